// lumi_fake_usbmuxd: the in-process usbmuxd stand-in served on its own, so end-to-end scripts can point
// a real program at it through USBMUXD_SOCKET_ADDRESS. It announces one USB device whose tunnels lead to
// 127.0.0.1:<tunnel port>, prints "ready path=<path>", then one line per request the daemon got
// ("request <type> tag=<tag>", with " device=<id> port=<port>" for Connect, the port in host order), and
// "stopped" after SIGINT or SIGTERM.
#include <signal.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "support/fake_usbmuxd.h"

namespace {

const char* kUsage =
    "usage: lumi_fake_usbmuxd --socket PATH --tunnel-port PORT [--device-id N] [--serial TEXT]\n";

// Accepts only text that is a number from end to end and within low..high. "80x", an empty text
// and 70000 for a 16-bit type all fail, and out then keeps its old value.
template <typename T>
bool parseNumber(std::string_view text, T& out, T low, T high) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value < low || value > high) return false;
    out = value;
    return true;
}

void printLine(const std::string& line) {
    // Flushed line by line because stdout into a pipe is otherwise held back in a buffer, and a
    // script waiting for "ready" would not see it.
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Builds the output line for one request. A field that is missing or of the wrong type shows as
// "?", so malformed requests are still printed.
std::string describe(const lumi::test::FakeUsbmuxd::Request& request) {
    auto text = [&](const char* key) -> std::string {
        auto it = request.body.find(key);
        return it != request.body.end() && it->second.string() ? *it->second.string() : "?";
    };
    auto number = [&](const char* key) -> std::optional<std::int64_t> {
        auto it = request.body.find(key);
        if (it == request.body.end() || !it->second.integer()) return std::nullopt;
        return *it->second.integer();
    };
    std::string line = "request " + text("MessageType") + " tag=" + std::to_string(request.tag);
    if (text("MessageType") == "Connect") {
        auto device = number("DeviceID");
        // Example for the swap below: port 8080 is 0x1f90 and arrives as 0x901f, that is 36895;
        // exchanging the two bytes gives 8080 again.
        auto port = number("PortNumber");
        line += " device=" + (device ? std::to_string(*device) : std::string("?"));
        // The wire carries the port's two bytes swapped.
        line += " port=" + (port ? std::to_string(((*port & 0xff) << 8) | ((*port >> 8) & 0xff)) : "?");
    }
    return line;
}

}  // namespace

// Exits with 0 after a stop signal or --help, 1 when the daemon cannot be set up, and 2 for bad
// arguments.
int main(int argc, char** argv) {
    std::string socketPath;
    std::uint16_t tunnelPort = 0;
    std::int64_t deviceID = 1;
    std::string serial = "FAKE0001";
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (flag != "--socket" && flag != "--tunnel-port" && flag != "--device-id" && flag != "--serial") {
            std::fprintf(stderr, "lumi_fake_usbmuxd: unknown argument %s\n%s", argv[i], kUsage);
            return 2;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "lumi_fake_usbmuxd: %s needs a value\n%s", argv[i], kUsage);
            return 2;
        }
        // This moves i on to the value, so the error message further down finds the flag at i - 1.
        const std::string_view value = argv[++i];
        bool ok = true;
        if (flag == "--socket")
            socketPath = value;
        else if (flag == "--tunnel-port")
            ok = parseNumber<std::uint16_t>(value, tunnelPort, 1, 65535);
        else if (flag == "--device-id")
            ok = parseNumber<std::int64_t>(value, deviceID, 1, INT32_MAX);
        else
            serial = value;
        if (!ok) {
            std::fprintf(stderr, "lumi_fake_usbmuxd: bad %s %s\n%s", argv[i - 1], argv[i], kUsage);
            return 2;
        }
    }
    // Port 0 can only mean that the option was not given, since the parser refuses values below 1.
    if (socketPath.empty() || tunnelPort == 0) {
        std::fprintf(stderr, "lumi_fake_usbmuxd: %s is required\n%s",
                     socketPath.empty() ? "--socket" : "--tunnel-port", kUsage);
        return 2;
    }

    // Signals are taken by this thread only, never by the daemon's threads.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    // Must come before start(): new threads inherit this mask, and sigtimedwait needs the signals
    // to be blocked.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    // A script that closes its end of the output pipe must not kill the program.
    signal(SIGPIPE, SIG_IGN);

    try {
        lumi::test::FakeUsbmuxd daemon(lumi::test::FakeUsbmuxd::SocketPath{socketPath});
        daemon.attached = {lumi::test::FakeUsbmuxd::device(deviceID, serial)};
        daemon.tunnelPort = tunnelPort;
        daemon.start();
        printLine("ready path=" + daemon.path());
        std::size_t printed = 0;
        for (;;) {
            timespec tick{0, 100'000'000};
            // Waits up to 100 ms and gives the signal number, or -1 on a timeout, so this is also
            // the polling interval for new requests.
            const bool stop = sigtimedwait(&stopSignals, nullptr, &tick) > 0;
            // Fetched after the wait, so requests recorded before the stop signal are still
            // printed before "stopped". The daemon only appends to its list, which keeps the
            // printed index valid from one copy to the next.
            auto requests = daemon.requests();
            for (; printed < requests.size(); ++printed) printLine(describe(requests[printed]));
            if (stop) break;
        }
        daemon.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "lumi_fake_usbmuxd: %s\n", e.what());
        return 1;
    }
    printLine("stopped");
    return 0;
}
