// One host controller streaming the test pattern to several scripted receivers at once (each 1280x720@60,
// each decoding in software, all in this process): per receiver the delivered frame rate, the frame age
// at the receiver (capture stamp to arrival, one monotonic clock), the received bitrate and the session's
// target, then the shared Wi-Fi budget's split. The age is measured over a window that starts after a
// settling time, so that a shaped link shows where the bitrate has settled rather than the first burst.
//
// Usage: controller_bench [--receivers 1,2,4] [--settle S] [--seconds S] [--address A] [--link wifi]
//                         [--noise SHARE] [--shape MBITS,DELAYMS]
// --address: where the receivers listen (127.0.0.1 by default; bench/controller_bench.sh gives a veth
// interface's address inside a shaped network namespace); --link: what the receivers report their link
// to be, so that a non-loopback path is planned and budgeted as Wi-Fi; --noise: the share of the picture
// that is fresh noise every frame (0 to 1), so that the streams want more than a narrow link carries;
// --shape: each receiver behind its own relay of that rate and one-way delay (see shaped_relay.h).
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/probe/probe.h"
#include "fakes/fake_host_system.h"
#include "fakes/fake_session_display.h"
#include "host/controller/host_controller.h"
#include "host/controller/session_changes.h"
#include "host/controller/system_host.h"
#include "platform/fs/defaults.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"
#include "shaped_relay.h"
#include "support/pattern_source.h"
#include "support/scripted_receiver.h"

using namespace lumi;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::vector<int> counts{1, 2, 4};
    double settle = 10;
    double seconds = 5;
    std::string address = "127.0.0.1";
    std::optional<std::string> link;
    double noise = 0;
    // A narrow link between the host and every receiver: Mbit/s and one-way delay in ms (0: none).
    double shapeMbps = 0;
    double shapeDelayMs = 0;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

void run(int count, const Options& options) {
    const auto folder = std::filesystem::temp_directory_path() /
                        ("lumi-controller-bench-" + std::to_string(platform::monotonicNanos()));
    std::filesystem::create_directories(folder);
    std::vector<std::shared_ptr<test::ScriptedReceiver>> receivers;
    std::vector<std::unique_ptr<bench::ShapedRelay>> relays;  // one per receiver when shaped
    for (int i = 0; i < count; ++i) {
        test::ScriptedReceiver::Script script;
        script.pairing = test::ScriptedReceiver::Pairing::accept;
        script.info = core::ReceiverInfo{1280, 720, 1, 60};
        script.info->link = options.link;
        script.name = "Tablette " + std::to_string(i + 1);
        script.address = options.address;
        receivers.push_back(
            test::ScriptedReceiver::start(std::move(script), folder / ("receiver" + std::to_string(i))));
        if (options.shapeMbps > 0) {
            // A router's buffer: a quarter of a second of the link.
            const auto queue = static_cast<std::size_t>(options.shapeMbps * 1e6 / 8 / 4);
            relays.push_back(std::make_unique<bench::ShapedRelay>(
                options.address, receivers.back()->port(), options.shapeMbps * 1e6,
                static_cast<std::uint64_t>(options.shapeDelayMs * 1e6), queue));
        }
    }

    auto main = platform::SerialQueue::make("lumitravex.bench.main");
    core::Probe probe;
    platform::Defaults defaults{folder / "defaults.json"};
    auto identity = core::DeviceIdentity::makeEphemeral();
    auto trust = std::make_shared<core::TrustStore>(folder, core::TrustStore::hostFileName);
    auto displays = std::make_shared<test::FakeSessionDisplays>();
    std::mutex mutex;
    std::map<std::string, host::HostStats> lastStats;  // by receiver id

    host::SystemHost::Options o;
    o.mainQueue = main;
    o.folder = folder;
    o.identity = identity;
    o.trust = trust;
    o.defaults = &defaults;
    o.probe = &probe;
    o.localName = "Bench";
    o.screen = false;
    o.browse = false;
    o.watchUSB = false;
    o.monitorPath = false;
    o.watchSession = false;
    o.displays = displays;
    o.patternSource = [noise = options.noise](
                          const std::shared_ptr<host::SessionDisplay>&, std::int64_t w, std::int64_t h,
                          std::int64_t fps, std::shared_ptr<platform::Queue> queue,
                          bool) -> tl::expected<std::shared_ptr<host::SessionSource>, host::SourceError> {
        return test::PatternSource::make(static_cast<int>(w), static_cast<int>(h), fps, std::move(queue),
                                         noise);
    };
    o.sessionEnvironment.hardwareEncode = [](core::VideoCodec) { return false; };
    o.permissions =
        std::make_unique<test::FakePermissions>(std::make_shared<test::FakePermissions::Answers>());
    std::unique_ptr<host::SystemHost> system;
    std::shared_ptr<host::HostController> controller;
    std::optional<host::SessionChanges> changes;
    main->sync([&] {
        system = host::SystemHost::make(std::move(o));
        controller = system->controller();
        host::SessionChanges::Observer observer;
        observer.onStats = [&](const std::string& id, const host::HostStats& s) {
            std::lock_guard lock(mutex);
            lastStats[id] = s;
        };
        changes.emplace(controller, std::move(observer));
    });

    std::vector<std::string> ids;
    main->sync([&] {
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            const auto port = relays.empty() ? receivers[i]->port() : relays[i]->port();
            const std::string address = options.address + ":" + std::to_string(port);
            if (auto problem = controller->addManualAddress(address)) {
                std::printf("cannot add %s: %s\n", address.c_str(), problem->c_str());
                continue;
            }
            ids.push_back(std::string(host::ReceiverList::manualPrefix) + address);
        }
        for (const auto& r : controller->receivers())
            if (std::find(ids.begin(), ids.end(), r.id) != ids.end()) controller->connect(r);
    });

    bool started = true;
    for (auto& r : receivers)
        started = started && r->waitFor([](test::ScriptedReceiver& s) { return s.frames.size() > 10; }, 30s);
    if (!started) {
        std::printf("receivers=%d: a stream did not start\n", count);
    } else {
        std::this_thread::sleep_for(std::chrono::duration<double>(options.settle));
        const std::uint64_t t0 = platform::monotonicNanos();
        std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
        const std::uint64_t t1 = platform::monotonicNanos();
        const double wall = static_cast<double>(t1 - t0) / 1e9;
        std::vector<double> allAges;
        for (std::size_t i = 0; i < receivers.size(); ++i) {
            std::vector<double> ages;
            std::size_t bytes = 0;
            for (const auto& f : receivers[i]->framesCopy()) {
                if (f.receivedNanos < t0 || f.receivedNanos >= t1) continue;
                ages.push_back(static_cast<double>(f.receivedNanos - f.captureNanos) / 1e6);
                bytes += f.bytes;
            }
            allAges.insert(allAges.end(), ages.begin(), ages.end());
            host::HostStats stats;
            {
                std::lock_guard lock(mutex);
                if (i < ids.size()) stats = lastStats[ids[i]];
            }
            std::printf(
                "receivers=%d receiver=%zu fps=%.1f ageP50Ms=%.1f ageP99Ms=%.1f receivedMbps=%.2f "
                "sentMbps=%.2f targetMbps=%.2f rttMs=%.1f skipped=%lld\n",
                count, i + 1, static_cast<double>(ages.size()) / wall, percentile(ages, 0.5),
                percentile(ages, 0.99), static_cast<double>(bytes) * 8 / wall / 1e6, stats.bitrateMbps,
                stats.targetMbps, stats.rttMs, static_cast<long long>(stats.skippedFrames));
        }
        host::WifiBudget::Share budget;
        main->sync([&] { budget = controller->wifiBudget(); });
        std::printf("receivers=%d all ageP50Ms=%.1f ageP99Ms=%.1f budget wifiStreams=%d totalMbps=%.1f\n",
                    count, percentile(allAges, 0.5), percentile(allAges, 0.99), budget.wifiStreams,
                    budget.totalMbps);
    }
    std::fflush(stdout);

    main->sync([&] { controller->terminate(); });
    for (auto& r : receivers) r->waitFor([](test::ScriptedReceiver& s) { return s.closed; }, 5s);
    main->sync([&] {
        changes.reset();
        controller.reset();
        system.reset();
    });
    for (auto& r : receivers) r->shutdown();
    receivers.clear();
    relays.clear();
    main->sync([] {});
    std::filesystem::remove_all(folder);
}

std::vector<int> parseCounts(const std::string& text) {
    std::vector<int> counts;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (int n = std::atoi(item.c_str()); n > 0 && n <= 16) counts.push_back(n);
    return counts;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i], value = argv[i + 1];
        if (key == "--receivers")
            options.counts = parseCounts(value);
        else if (key == "--settle")
            options.settle = std::atof(value.c_str());
        else if (key == "--seconds")
            options.seconds = std::atof(value.c_str());
        else if (key == "--address")
            options.address = value;
        else if (key == "--link")
            options.link = value;
        else if (key == "--noise")
            options.noise = std::atof(value.c_str());
        else if (key == "--shape") {
            // MBITS,DELAYMS
            options.shapeMbps = std::atof(value.c_str());
            const auto comma = value.find(',');
            options.shapeDelayMs = comma == std::string::npos ? 0 : std::atof(value.c_str() + comma + 1);
        } else {
            std::fprintf(stderr, "unknown option %s\n", key.c_str());
            return 2;
        }
    }
    if ((argc - 1) % 2 != 0 || options.counts.empty() || options.seconds <= 0) {
        std::fprintf(stderr,
                     "usage: controller_bench [--receivers 1,2,4] [--settle S] [--seconds S] [--address A] "
                     "[--link wifi] [--noise SHARE] [--shape MBITS,DELAYMS]\n");
        return 2;
    }
    for (int count : options.counts) run(count, options);
    return 0;
}
