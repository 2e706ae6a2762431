// A host session streaming the test pattern over loopback to the scripted receiver, which decodes every
// frame: delivered frames per second, capture-to-received latency (both ends read the same monotonic
// clock), its parts, skipped frames by reason and the process's CPU, for 10 s at each size.
// Usage: session_bench [seconds]
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <string_view>
#include <thread>
#include <vector>

#include "core/probe/probe.h"
#include "host/session/host_session.h"
#include "support/pattern_source.h"
#include "support/scripted_receiver.h"

using namespace lumi;
using namespace std::chrono_literals;

namespace {

// Runs a whole host session and its receiver in this one process and reports what happens inside a
// measured stretch of time. The display classes grant whatever size is asked for, and the session
// obtains its pictures through a factory callback that hands it a pattern source. Each run waits
// for the stream to get going, takes baseline readings, sleeps, takes the same readings again and
// reports the differences. Frames are picked afterwards by their receive time, so the warm-up does
// not count.
class AnyDisplay final : public host::SessionDisplay {
  public:
    AnyDisplay(std::int64_t w, std::int64_t h) : w_(w), h_(h) {}
    std::uint32_t displayID() const override { return 1; }
    bool extendsDesktop() const override { return true; }
    std::int64_t pixelWidth() const override { return w_; }
    std::int64_t pixelHeight() const override { return h_; }
    bool isModeApplied() const override { return true; }
    // Accepts the request without touching w_ and h_, so the size stays as constructed.
    bool reconfigure(const host::SessionDisplayRequest&, double) override { return true; }

  private:
    std::int64_t w_, h_;
};

class AnyDisplays final : public host::SessionDisplays {
  public:
    // Makes a new display of the requested pixel size on each call and keeps no record of it,
    // which leaves release with nothing to do.
    tl::expected<std::shared_ptr<host::SessionDisplay>, host::DisplayLeaseError> acquire(
        const std::string&, const host::SessionDisplayRequest& r) override {
        return std::make_shared<AnyDisplay>(r.pixelWidth, r.pixelHeight);
    }
    void release(const std::string&, double) override {}
    void invalidateLayout() override {}
};

// User plus system time of all threads in the process, so the receiver's decoding is included.
// Only the difference of two readings is used.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Nearest rank on a sorted copy; the caller's order is kept. Five values at p = 0.5 give 0.5 * 4 +
// 0.5 = 2.5, cut to index 2, the middle one. The empty check must come first, because size() - 1
// would wrap around.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Adds up the second element stored under the key in each tick of the probe's snapshot; a tick
// without the key adds nothing.
double metric(const std::string& key) {
    double sum = 0;
    for (const auto& tick : core::Probe::shared().snapshot().ticks)
        if (auto it = tick.m.find(key); it != tick.m.end()) sum += it->second[1];
    return sum;
}

void run(std::int64_t width, std::int64_t height, double seconds) {
    // The clock reading in the name gives each run its own folder, so the two sizes do not share a
    // trust store.
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lumi-session-bench-" + std::to_string(platform::monotonicNanos()));
    std::filesystem::create_directories(folder);
    test::ScriptedReceiver::Script script;
    script.info = core::ReceiverInfo{width, height, 1, 60};
    script.info->hardwareDecodeH264 = true;
    auto receiver = test::ScriptedReceiver::start(script, folder / "receiver");

    auto main = platform::SerialQueue::make("lumitravex.bench.main");
    host::HostSessionEnvironment environment;
    environment.mainQueue = main;
    environment.hardwareEncode = [](core::VideoCodec) { return false; };  // h264
    auto trust = std::make_shared<core::TrustStore>(folder, core::TrustStore::hostFileName);
    std::shared_ptr<test::PatternSource> pattern;  // the newest source: the session may restart it
    // The source factory captures pattern by reference, so that variable has to outlive the
    // session.
    auto session = host::HostSession::make(
        {"bench", "Bench", "127.0.0.1", receiver->port(), std::nullopt}, std::nullopt,
        core::DeviceIdentity::makeEphemeral(), trust, "Bench", core::QualityProfile::smooth,
        std::make_shared<AnyDisplays>(),
        [&pattern](const std::shared_ptr<host::SessionDisplay>&, std::int64_t w, std::int64_t h,
                   std::int64_t fps, std::shared_ptr<platform::Queue> queue,
                   bool) -> tl::expected<std::shared_ptr<host::SessionSource>, host::SourceError> {
            pattern =
                test::PatternSource::make(static_cast<int>(w), static_cast<int>(h), fps, std::move(queue));
            return pattern;
        },
        environment);
    std::atomic<std::int64_t> skipped{0};
    // Keeps the newest total instead of adding up, so the skips of the measured stretch are the
    // difference of two readings.
    session->onStats = [&](const host::HostStats& s) { skipped = s.skippedFrames; };
    main->sync([&] { session->start(); });
    // More than 30 frames must arrive before measuring, which keeps start-up out of the figures.
    // After 20 s without them this size is given up and main goes on to the next.
    if (!receiver->waitFor([](test::ScriptedReceiver& r) { return r.frames.size() > 30; }, 20s)) {
        std::printf("%lldx%lld: the stream did not start\n", static_cast<long long>(width),
                    static_cast<long long>(height));
        return;
    }
    const auto start = receiver->streamStartsCopy().front();
    const double busy0 = metric("enc.skip.busy"), net0 = metric("enc.skip.net"),
                 cong0 = metric("enc.skip.cong");
    const std::int64_t skipped0 = skipped.load();
    const double cpu0 = cpuSeconds();
    const auto drawn0 = pattern->framesDrawn();
    const std::uint64_t t0 = platform::monotonicNanos();
    // This thread only sleeps while the stream runs on others. Rates are later divided by t1 - t0,
    // since a sleep may overrun.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const std::uint64_t t1 = platform::monotonicNanos();
    const double cpu1 = cpuSeconds();
    const auto drawn = pattern->framesDrawn() - drawn0;
    const std::int64_t skipped1 = skipped.load();
    const double busy = metric("enc.skip.busy") - busy0, net = metric("enc.skip.net") - net0,
                 cong = metric("enc.skip.cong") - cong0;

    std::vector<double> latency, encode, send;
    std::int64_t delivered = 0, decoded = 0;
    for (const auto& f : receiver->framesCopy()) {
        // A frame received exactly at t0 counts, one at t1 does not. A frame captured before t0
        // but received after it counts too.
        if (f.receivedNanos < t0 || f.receivedNanos >= t1) continue;
        ++delivered;
        decoded += f.decoded;
        const double total = static_cast<double>(f.receivedNanos - f.captureNanos) / 1e6;
        latency.push_back(total);
        encode.push_back(f.encodeMicros / 1000.0);
        // Whatever the encoder did not take: a total of 12.5 ms with encodeMicros at 4000 leaves
        // 8.5 ms.
        send.push_back(total - f.encodeMicros / 1000.0);
    }
    const double wall = static_cast<double>(t1 - t0) / 1e9;
    const double p50 = percentile(latency, 0.5), p99 = percentile(latency, 0.99);
    // Medians need not add up: encode times 1, 1, 10 with send times 1, 10, 1 have a p50 of 11 for
    // the totals, but parts of 2.
    const double parts = percentile(encode, 0.5) + percentile(send, 0.5);
    // Both ratios print 0 when their divisor is 0, as when no frame arrived. The CPU figure can
    // exceed 100% because several threads may run at once.
    std::printf(
        "%s %lldx%lld@%lld (stream %lldx%lld@%lld): source %.1f fps, %.1f fps delivered (%lld decoded), "
        "latency p50 %.2f ms "
        "p99 %.2f ms (p99/p50 %.2f); capture→encoded p50 %.2f ms + sent→received p50 %.2f ms = %.2f ms "
        "(p50/parts %.2f); skipped %lld by the statistics (by reason: busy %.0f, net %.0f, cong %.0f); CPU "
        "%.0f%% of one "
        "core "
        "(host and receiver in one process)\n",
        std::string(core::rawValue(start.codec)).c_str(), static_cast<long long>(width),
        static_cast<long long>(height), 60LL, static_cast<long long>(start.width),
        static_cast<long long>(start.height), static_cast<long long>(start.fps),
        static_cast<double>(drawn) / wall, delivered / wall, static_cast<long long>(decoded), p50, p99,
        p50 > 0 ? p99 / p50 : 0, percentile(encode, 0.5), percentile(send, 0.5), parts,
        parts > 0 ? p50 / parts : 0, static_cast<long long>(skipped1 - skipped0), busy, net, cong,
        100.0 * (cpu1 - cpu0) / wall);
    std::fflush(stdout);
    session->stopNow();
    // The result is ignored: if the receiver has not seen the close within 5 s, the teardown goes
    // on.
    receiver->waitFor([](test::ScriptedReceiver& r) { return r.closed; }, 5s);
    receiver->shutdown();
    session.reset();
    receiver.reset();
    // Removed last, because the trust store and the receiver were both given paths inside it.
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 10;
    if (argc > 1) {
        const std::string_view text = argv[1];
        const bool help = text == "--help" || text == "-h";
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), seconds);
        // The whole argument must be a number, so "10s" is refused. Writing !(seconds >= 1) also
        // refuses "nan", which from_chars accepts and which seconds < 1 would let through.
        if (help || argc > 2 || ec != std::errc() || end != text.data() + text.size() || !(seconds >= 1) ||
            seconds > 3600) {
            if (!help)
                std::fprintf(stderr, "session_bench: the duration is from 1 to 3600 seconds: %s\n", argv[1]);
            std::fputs("usage: session_bench [seconds, default 10]\n", help ? stdout : stderr);
            return help ? 0 : 2;
        }
    }
    // One size after the other, so the two sessions do not compete for the CPU.
    run(1280, 720, seconds);
    run(1920, 1080, seconds);
    return 0;
}
