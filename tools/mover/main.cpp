// lumitravex-mover: a test driver for the move into an Applications folder. It runs the launch check as
// the application does, with alerts answered on the command line and printed, one line per event:
//   running exe=<path>                 at start, the executable this process runs from
//   location kind=<kind>               the launch check's classification
//   ask message=<text> box=<0|1>       the question (box: the "do not ask again" check box is shown)
//   warn message=<text> text=<text>    the failure alert
//   moved to=<path>                    the copy is in place; the relaunch follows
//   done                               the launch check returned (no move, or a failed one)
// Flags: --accept (answer "move"), --never-ask (tick the check box), --login-item (turn the login item on
// first when it is off). Every flag is handed on to the relaunched copy.
#include <cstdio>
#include <cstring>
#include <string>

#include "core/probe/probe.h"
#include "core/shell/app_mover.h"
#include "platform/fs/defaults.h"
#include "platform/login/autostart_login_item.h"

namespace {

using namespace lumi;

struct PrintedAlerts final : core::MoveAlerts {
    bool accept = false;
    bool neverAsk = false;
    Answer ask(const Question& q) override {
        std::printf("ask message=%s box=%d\n", q.message.c_str(), q.suppression ? 1 : 0);
        std::fflush(stdout);
        return {accept ? 0u : 1u, neverAsk};
    }
    void warn(const std::string& message, const std::string& informative) override {
        std::printf("warn message=%s text=%s\n", message.c_str(), informative.c_str());
        std::fflush(stdout);
    }
};

}  // namespace

int main(int argc, char** argv) {
    PrintedAlerts alerts;
    bool loginItem = false;
    const char* usage = "usage: lumitravex-mover [--accept] [--never-ask] [--login-item]\n";
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--accept")) {
            alerts.accept = true;
        } else if (!std::strcmp(argv[i], "--never-ask")) {
            alerts.neverAsk = true;
        } else if (!std::strcmp(argv[i], "--login-item")) {
            loginItem = true;
        } else if (!std::strcmp(argv[i], "--help") || !std::strcmp(argv[i], "-h")) {
            std::fputs(usage, stdout);
            return 0;
        } else {
            std::fprintf(stderr, "lumitravex-mover: unknown argument %s\n%s", argv[i], usage);
            return 2;
        }
    }
    auto context = core::AppMover::Context::current(argc, argv);
    std::printf("running exe=%s\n", context.program.executable.c_str());

    platform::AutostartLoginItem login;
    if (loginItem && !login.isEnabled() && !login.setEnabled(true)) {
        std::printf("login item failed\n");
        return 1;
    }
    core::AppMover::Services services{platform::Defaults::standard(),
                                      login,
                                      core::Probe::shared(),
                                      alerts,
                                      platform::Trash(),
                                      platform::ApplicationEntry(),
                                      nullptr,
                                      nullptr,
                                      nullptr};
    // The relaunch helper is under way when this runs: report where the copy went, then end.
    services.quit = [] {
        for (const auto& e : core::Probe::shared().snapshot().events)
            if (e.cat == "app" && e.name == "move" && e.s && e.s->count("to"))
                std::printf("moved to=%s\n", e.s->at("to").c_str());
        std::fflush(stdout);
        std::exit(0);
    };
    core::AppMover mover(std::move(services), context);
    std::printf("location kind=%s\n", mover.kind().probeText().c_str());
    std::fflush(stdout);
    mover.checkLocationAtLaunch();
    std::printf("done\n");
    return 0;
}
