// lumitravex-display: lists the displays, or makes a virtual display through the host's provider and
// holds it for a while.
//   lumitravex-display list
//   lumitravex-display virtual <W>x<H>@<Hz> [--retina] [--hold S]
// Exit codes: 0 done, 1 failure, 2 usage, 3 virtual displays unsupported here.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <fmt/format.h>

#include "host/display/display_modes.h"
#include "host/display/virtual_display_provider.h"
#include "platform/display/display_system.h"
#include "platform/display/run_loop.h"
#include "platform/display/virtual_display.h"

using namespace lumi;

namespace {

// The sizes and rates a virtual display may ask for; beyond them no X server makes one.
constexpr int kMaxSide = 16384;
constexpr double kMaxRate = 240;

// Returns 2, so a caller can report a mistake and end with `return usage(...)`. An empty `reason`
// leaves out the first line, and `out` lets --help print the same text to stdout.
int usage(const std::string& reason = {}, std::FILE* out = stderr) {
    if (!reason.empty()) std::fprintf(stderr, "lumitravex-display: %s\n", reason.c_str());
    std::fputs(
        "usage: lumitravex-display list\n"
        "       lumitravex-display virtual <W>x<H>@<Hz> [--retina] [--hold S]\n",
        out);
    return 2;
}

// Both commands need the X server first; without one they say so the same way.
int noServer() {
    std::fputs("lumitravex-display: no X server with RandR 1.5 on $DISPLAY\n", stderr);
    return 1;
}

// Rounds each value to the nearest whole number. The plus signs are fixed text, so a display left
// of the origin reads like 1920x1080+-1920+0.
std::string boundsText(const platform::DisplayRect& r) {
    return fmt::format("{}x{}+{}+{}", std::lround(r.width), std::lround(r.height), std::lround(r.x),
                       std::lround(r.y));
}

int list() {
    auto system = platform::makeX11DisplaySystem();
    if (!system) return noServer();
    auto ids = system->activeDisplays();
    if (!ids) return 1;
    const platform::DisplayId main = system->mainDisplay();
    for (platform::DisplayId id : *ids) {
        // A display without a current mode is still listed, with mode=none.
        auto mode = system->currentMode(id);
        std::printf("display id=%u bounds=%s main=%s mode=%s\n", id, boundsText(system->bounds(id)).c_str(),
                    id == main ? "yes" : "no", mode ? host::DisplayModes::describe(*mode).c_str() : "none");
    }
    return 0;
}

// Waits for SIGINT or SIGTERM (blocked in every thread), at most `seconds` when that is not negative.
void hold(double seconds) {
    // Must hold the same signals that makeVirtual blocks. Left unblocked, SIGINT or SIGTERM would
    // by default end the process before the display is released.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    if (seconds < 0) {
        int sig = 0;
        sigwait(&set, &sig);
        return;
    }
    // Splits the time into whole seconds and nanoseconds: 2.5 gives 2 and 500000000. Taking off
    // the floor keeps the second part below one billion, as sigtimedwait requires.
    timespec left{static_cast<time_t>(seconds), static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
    // A signal from the set returns its number and a timeout fails with EAGAIN; both end the loop.
    // Only an interruption by some other handled signal waits again.
    while (sigtimedwait(&set, nullptr, &left) < 0 && errno == EINTR) {
    }
}

// Checks every argument before touching signals or the X server, so a bad command line gives 2
// even where no server runs.
int makeVirtual(int argc, char** argv) {
    if (argc < 3) return usage("virtual needs a size, e.g. 1920x1080@60");
    int width = 0, height = 0;
    double rate = 0;
    char tail = 0;
    // The extra %c catches trailing text: 1920x1080@60 converts three fields, 1920x1080@60Hz four
    // and 1920x1080 two, so only the first passes.
    if (std::sscanf(argv[2], "%dx%d@%lf%c", &width, &height, &rate, &tail) != 3)
        return usage(fmt::format("the size is <W>x<H>@<Hz>, e.g. 1920x1080@60: {}", argv[2]));
    bool retina = false;
    // Negative means no --hold was given, and hold() then waits for a signal without limit. The
    // option itself refuses negative values, so the two can't be confused.
    double holdSeconds = -1;
    for (int i = 3; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--retina") {
            retina = true;
        } else if (arg == "--hold") {
            if (i + 1 >= argc) return usage("--hold needs a number of seconds");
            char* end = nullptr;
            const char* text = argv[++i];
            holdSeconds = std::strtod(text, &end);
            // Refuses text with no number, trailing characters such as 5s, and nan, which would
            // slip through both range comparisons. The upper limit also keeps the later conversion
            // to time_t in range.
            if (end == text || *end != '\0' || !std::isfinite(holdSeconds) || holdSeconds < 0 ||
                holdSeconds > 1e6)
                return usage(fmt::format("--hold wants a number of seconds from 0 to 1000000: {}", text));
        } else {
            return usage("unknown argument " + arg);
        }
    }
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide)
        return usage(fmt::format("each side is from 1 to {} points: {}x{}", kMaxSide, width, height));
    // %lf also reads nan, for which both comparisons are false, hence the separate finite check.
    if (!std::isfinite(rate) || rate < 1 || rate > kMaxRate)
        return usage(fmt::format("the refresh rate is from 1 to {:.0f} Hz: {}", kMaxRate, rate));

    // Every thread started from here on inherits the blocked signals; hold() takes them.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // A signal that arrives during the setup below stays pending until hold() takes it, so a
    // display already made still gets released.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    auto system = platform::makeX11DisplaySystem();
    if (!system) return noServer();
    auto virtuals = platform::makeX11VirtualDisplaySystem();
    (void)virtuals->removeLeftovers();
    if (!virtuals->isSupported()) {
        std::puts("unsupported");
        return 3;
    }
    host::DisplayModes modes(system, std::make_shared<platform::SleepingRunLoop>());
    host::VirtualDisplayProvider provider(virtuals, modes);

    host::DisplayRequest request;
    request.name = "lumitravex-display";
    // Processes running side by side have different ids, so their displays get different serial
    // numbers.
    request.serialNumber = static_cast<std::uint32_t>(getpid());
    request.pointWidth = width;
    request.pointHeight = height;
    // With --retina, 1920x1080 points become 3840x2160 pixels. The side limit applies to points,
    // so a pixel side can reach 32768.
    request.pixelWidth = retina ? 2 * std::int64_t(width) : width;
    request.pixelHeight = retina ? 2 * std::int64_t(height) : height;
    request.hiDPI = retina;
    request.refreshRate = rate;

    auto display = provider.makeDisplay(request);
    if (!display) {
        // The provider can still report no support after the check above passed; the output and
        // exit code are the same for both.
        if (display.error() == host::DisplayProviderError::unsupported) {
            std::puts("unsupported");
            return 3;
        }
        std::fprintf(stderr, "%s\n", std::string(host::userText(display.error())).c_str());
        return 1;
    }
    const platform::DisplayId id = (*display)->displayID();
    // Mode and bounds are read back from the display system, so the line shows what is in effect,
    // not what was requested.
    auto mode = system->currentMode(id);
    std::printf("virtual id=%u bounds=%s mode=%s applied=%s\n", id, boundsText(system->bounds(id)).c_str(),
                mode ? host::DisplayModes::describe(*mode).c_str() : "none",
                (*display)->isModeApplied() ? "yes" : "no");
    // Output to a pipe is buffered, so without this a calling script would not see the id until
    // the hold is over.
    std::fflush(stdout);
    hold(holdSeconds);
    (*display)->release();
    std::puts("released");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage("list or virtual?");
    const std::string command = argv[1];
    if (command == "--help" || command == "-h") {
        usage({}, stdout);
        return 0;
    }
    if (command == "list") return argc == 2 ? list() : usage("list takes no argument");
    if (command == "virtual") return makeVirtual(argc, argv);
    return usage("unknown command " + command);
}
