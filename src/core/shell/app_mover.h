#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "core/install/app_location.h"
#include "core/probe/probe.h"
#include "core/shell/move_alerts.h"
#include "platform/fs/defaults.h"
#include "platform/install/application_entry.h"
#include "platform/install/running_program.h"
#include "platform/install/trash.h"
#include "platform/login/login_item.h"

namespace lumi::core {

// Offers to move the running program into an Applications folder when it runs from a place that can go
// away (Downloads, the Desktop, removable media, the AppImage runtime's mount), moves it there and starts
// the new copy. Main thread; the alerts are modal and the copy is synchronous.
class AppMover {
  public:
    static constexpr const char* declinedKey = "moveToApplicationsDeclined";

    struct MoveError {
        enum Code {
            notABundle,
            folderFailed,
            cannotReplace,
            stillRunning,
            copyFailed,
            installFailed,
            trashFailed
        };
        Code code;
        int status = 0;    // errno value, where one applies
        std::string path;  // the folder or item concerned
        // The French text for the failure alert.
        std::string description() const;
        bool operator==(const MoveError&) const = default;
    };

    struct Moved {
        std::filesystem::path destination;  // the AppImage file or the folder
        std::filesystem::path executable;   // what to start
    };

    // What the mover reads of this process and this user.
    struct Context {
        std::vector<std::string> arguments;  // without the program name
        bool noMovePromptVariable = false;   // LUMITRAVEX_NO_MOVE_PROMPT is set
        pid_t pid = 0;
        platform::RunningProgram program;
        AppLocation::Roots roots;
        std::vector<std::string> environment;
        // From this process: argv, the environment, /proc/self/exe, $HOME and the XDG user dirs.
        static Context current(int argc, const char* const* argv);
    };

    struct Services {
        platform::Defaults& defaults;
        platform::LoginItem& loginItem;
        Probe& probe;
        MoveAlerts& alerts;
        platform::Trash trash;
        platform::ApplicationEntry applicationEntry;
        // Runs the caller's event loop for about the given time while running copies quit.
        std::function<void(std::chrono::milliseconds)> pump;
        // Ends this process after the relaunch is under way.
        std::function<void()> quit;
        // Whether a volume is mounted read-only (nullopt: cannot tell); statvfs unless replaced.
        std::function<std::optional<bool>(const std::filesystem::path&)> readOnlyMount;
    };

    AppMover(Services services, Context context);

    // The launch check: classify, record, and offer the move when the rules say so.
    void checkLocationAtLaunch();
    // The alert, then the move and the relaunch when accepted. The relaunch ends the process (through
    // the quit hook); on failure the user is told and the launch goes on.
    void offerMove(const AppLocation::Kind& kind);
    void offerMove() { offerMove(kind()); }
    // Copies the program into the Applications folder; an older copy replaced there goes to the trash, the
    // copy that ran stays where it is.
    [[nodiscard]] tl::expected<Moved, MoveError> moveBundle();
    // Starts `moved` once this process has gone, with this process's arguments, then quits.
    void relaunchFromDestination(const Moved& moved, const std::optional<std::string>& volumePath);

    AppLocation::Kind kind() const;
    // The read-only volume a kind names, the one the relaunch unmounts; nullopt for everything else.
    std::optional<std::string> diskImage(const AppLocation::Kind& kind) const;

  private:
    Services services_;
    Context context_;
};

}  // namespace lumi::core
