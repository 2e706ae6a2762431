/*
 * Checks at launch where the program runs from, offers to move it into an Applications folder,
 * makes the copy and restarts from it. checkLocationAtLaunch classifies the place and decides
 * whether to ask; offerMove asks, then calls moveBundle and, on success, relaunchFromDestination,
 * which ends by quitting. The new copy is made beside its destination and then swapped in, so an
 * earlier copy stays in place until the new one is complete and can be swapped back if the trash
 * refuses it. The steps work from the Context captured beforehand and reach alerts, settings and
 * trash through Services.
 */
#include "core/shell/app_mover.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "platform/fs/app_paths.h"
#include "platform/install/bundle_files.h"
#include "platform/install/relaunch.h"
#include "platform/install/running_copies.h"
#include "platform/log/log.h"

namespace lumi::core {

namespace fs = std::filesystem;
using platform::BundleFiles;
using platform::Log;

namespace {

// Appended to opening() in the question, hence the leading blank line.
constexpr const char* moveTail =
    "\n\nLumitravex va se copier dans Applications puis se rouvrir. Si vous l’aviez épinglé dans le lanceur "
    "ou "
    "le panneau, retirez l’ancienne icône et gardez la nouvelle.";
// Appended to the error's description in the failure alert, so the user still has a way to finish
// the move.
constexpr const char* manualSteps =
    "\n\nFaites-le à la main : déplacez Lumitravex dans le dossier Applications de votre dossier personnel "
    "avec "
    "le gestionnaire de fichiers, puis ouvrez-le depuis là.";

// The first paragraph of the question, matched to the risk of the place. A translocated program
// shares the text for removable media, since both disappear with their mount; the kinds not listed
// get the general wording.
std::string opening(const AppLocation::Kind& kind) {
    switch (kind.kind) {
        case AppLocation::Kind::downloads:
            return "Lumitravex est ouvert depuis le dossier Téléchargements. S’il y est effacé ou déplacé, "
                   "l’app "
                   "disparaît et son raccourci dans le menu des applications ne mène plus nulle part.";
        case AppLocation::Kind::volume:
        case AppLocation::Kind::translocated:
            return "Lumitravex est ouvert directement depuis un support amovible ou une image disque montée. "
                   "Une "
                   "fois ce support démonté, l’app disparaît et son raccourci dans le menu des applications "
                   "ne "
                   "mène plus nulle part.";
        default:
            return "Lumitravex n’est pas dans le dossier Applications. S’il est effacé ou déplacé, l’app "
                   "disparaît "
                   "et son raccourci dans le menu des applications ne mène plus nulle part.";
    }
}

// Links are not followed, so a dangling link still counts as present and is not mistaken for a
// free name.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

}  // namespace

// The local code is the status number as text and hides the member of the same name, hence
// this->code in the switch. For folderFailed, path is the folder; for cannotReplace it is the full
// destination, split here into name and parent folder.
std::string AppMover::MoveError::description() const {
    const std::string code = std::to_string(status);
    switch (this->code) {
        case notABundle:
            return "Lumitravex ne tourne pas depuis une AppImage ni depuis un dossier d’application : il n’y "
                   "a rien "
                   "à déplacer.";
        case folderFailed:
            return "Impossible de créer le dossier «\u00a0" + path + "\u00a0» (code " + code + ").";
        case cannotReplace:
            return "Un élément «\u00a0" + fs::path(path).filename().string() +
                   "\u00a0» existe déjà dans «\u00a0" + fs::path(path).parent_path().string() +
                   "\u00a0» et ne peut pas être remplacé.";
        case stillRunning:
            return "Une autre copie de Lumitravex est ouverte et ne s’est pas fermée.";
        case copyFailed:
            return "La copie a échoué (code " + code + ").";
        case installFailed:
            return "Impossible de mettre la nouvelle copie en place (code " + code + ").";
        case trashFailed:
            return "Impossible de mettre l’ancienne copie à la corbeille (code " + code + ").";
    }
    return {};
}

// Takes one snapshot of arguments, environment and folders, which the rest of the class reads
// instead of asking the system again. The arguments start at index 1, so the program's own name is
// not passed on at relaunch.
AppMover::Context AppMover::Context::current(int argc, const char* const* argv) {
    Context c;
    for (int i = 1; i < argc; ++i) c.arguments.emplace_back(argv[i]);
    // The variable counts by being set at all, whatever its value.
    c.noMovePromptVariable = std::getenv("LUMITRAVEX_NO_MOVE_PROMPT") != nullptr;
    c.pid = ::getpid();
    c.program = platform::RunningProgram::current();
    c.roots.home = platform::AppPaths::homeDirectory().string();
    if (const char* user = std::getenv("USER")) c.roots.user = user;
    // Without USER, the last part of the home path serves as the name: /home/guest gives "guest".
    if (c.roots.user.empty() && !c.roots.home.empty())
        c.roots.user = fs::path(c.roots.home).filename().string();
    c.roots.downloads = platform::AppPaths::downloadDirectory().string();
    c.roots.desktop = platform::AppPaths::desktopDirectory().string();
    c.environment = platform::currentEnvironment();
    return c;
}

AppMover::AppMover(Services services, Context context)
    : services_(std::move(services)), context_(std::move(context)) {
    // Services left unset get working defaults here, so the other methods can call these three
    // without testing them. The default pump just sleeps, and the default quit ends the process
    // with status 0.
    if (!services_.pump) services_.pump = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!services_.quit) services_.quit = [] { std::exit(0); };
    if (!services_.readOnlyMount) services_.readOnlyMount = BundleFiles::readOnlyMount;
}

// With a bundle, the answer comes from classifying its path. Without one, a system install counts
// as applications and a build tree as development; an unknown origin falls through and is
// classified with an empty path.
AppLocation::Kind AppMover::kind() const {
    // A bare executable is never moved; the kind still says where it came from, for the probe.
    if (context_.program.bundle.empty()) {
        switch (context_.program.unbundled) {
            case platform::RunningProgram::Unbundled::system:
                return {AppLocation::Kind::applications, {}};
            case platform::RunningProgram::Unbundled::buildTree:
                return {AppLocation::Kind::development, {}};
            case platform::RunningProgram::Unbundled::unknown:
                break;
        }
    }
    return AppLocation::classify(context_.program.bundle.string(), context_.roots);
}

// Gives the mount path only for a volume known to be read-only. A writable stick, or a mount whose
// state can't be determined, gives nullopt and so is not announced for unmounting.
std::optional<std::string> AppMover::diskImage(const AppLocation::Kind& kind) const {
    if (kind.kind != AppLocation::Kind::volume) return std::nullopt;
    auto readOnly = services_.readOnlyMount(kind.volumePath);
    return readOnly.value_or(false) ? std::optional<std::string>(kind.volumePath) : std::nullopt;
}

// The variable and the two switches return before anything is classified or recorded. Otherwise
// the location event is written whether or not a move is offered, so the probe shows the kind and
// an earlier refusal in both cases.
void AppMover::checkLocationAtLaunch() {
    const auto& args = context_.arguments;
    if (context_.noMovePromptVariable || std::find(args.begin(), args.end(), "--demo") != args.end() ||
        std::find(args.begin(), args.end(), "--no-move-prompt") != args.end())
        return;
    const auto current = kind();
    const bool declined = services_.defaults.getBool(declinedKey, false);
    services_.probe.event("app", "location", std::nullopt,
                          Probe::Texts{{"kind", current.probeText()}, {"declined", declined ? "1" : "0"}});
    // The earlier refusal and the presence of a disk image are both handed to shouldOfferMove,
    // which takes the decision.
    const bool offer = current.shouldOfferMove(declined, diskImage(current).has_value());
    Log::session().info("running from {} ({}){}", context_.program.executable.string(), current.probeText(),
                        offer ? "; offering the move" : "");
    if (offer) offerMove(current);
}

// Button 0 is the move, matching the order of the labels; any other answer is recorded as
// declined. A failed move is logged, recorded and shown with the manual steps, and the program
// goes on running from where it is.
void AppMover::offerMove(const AppLocation::Kind& kind) {
    const auto volume = diskImage(kind);
    MoveAlerts::Question question;
    question.message = "Déplacer Lumitravex dans Applications ?";
    question.informative = opening(kind) + moveTail;
    question.buttons = {"Déplacer dans Applications", "Ne pas déplacer"};
    if (volume)
        question.informative += "\n\nLe support «\u00a0" + fs::path(*volume).filename().string() +
                                "\u00a0» sera ensuite démonté.";
    // The "don't ask again" box is left out for a translocated program and for a disk image, so a
    // refusal there is never remembered.
    if (kind.kind != AppLocation::Kind::translocated && !volume) question.suppression = "Ne plus demander";

    const auto answer = services_.alerts.ask(question);
    // The box counts only if it was shown, and it is stored before the button is looked at, so it
    // holds whichever button was pressed.
    if (question.suppression && answer.suppressed) services_.defaults.setBool(declinedKey, true);
    if (answer.button != 0) {
        services_.probe.event("app", "move", std::nullopt, Probe::Texts{{"result", "declined"}});
        return;
    }
    auto moved = moveBundle();
    if (moved) {
        relaunchFromDestination(*moved, volume);
        return;
    }
    const std::string description = moved.error().description();
    Log::session().error("moving the program failed: {}", description);
    services_.probe.event("app", "move", std::nullopt,
                          Probe::Texts{{"result", "failed"}, {"error", description}});
    services_.alerts.warn("Impossible de déplacer Lumitravex", description + manualSteps);
}

// The order matters: the checks and the closing of an older copy come before copying, and the menu
// and login entries are changed last, once the new copy is in place. A failure returns at once
// with the step that failed.
tl::expected<AppMover::Moved, AppMover::MoveError> AppMover::moveBundle() {
    const auto& program = context_.program;
    if (program.bundle.empty()) return tl::unexpected(MoveError{MoveError::notABundle, 0, {}});
    const auto current = kind();
    const fs::path source = program.bundle;
    // The runtime's mount point has a throwaway name; the copy gets the program's own.
    const std::string name = current.kind == AppLocation::Kind::translocated ? std::string("Lumitravex")
                                                                             : source.filename().string();

    // The choice of folder depends on whether the system one can be written.
    const bool systemWritable = BundleFiles::writableFolder(context_.roots.systemApplications);
    fs::path folder = AppLocation::applicationsDirectory(systemWritable, context_.roots);
    fs::path destination = folder / name;
    // An item already present in a folder that can't be written could not be replaced there, so
    // the folder is chosen again as if the system one were not writable.
    if (present(destination) && !BundleFiles::writableFolder(folder)) {
        folder = AppLocation::applicationsDirectory(false, context_.roots);
        destination = folder / name;
    }
    std::error_code ec;
    // A folder that already exists is not an error here.
    fs::create_directories(folder, ec);
    if (ec) return tl::unexpected(MoveError{MoveError::folderFailed, ec.value(), folder.string()});

    // Must be read before the swap: afterwards the destination exists in both cases, and this flag
    // is what tells whether an old copy has to go to the trash.
    const bool replacing = present(destination);
    if (replacing) {
        // Only an older copy of the program in the same form is replaced, never the running copy under
        // another name (a link), nor an unrelated file or folder that happens to carry the name.
        std::error_code e1, e2;
        // An AppImage must meet a regular file, and a program folder must meet a folder holding
        // the marker file. Because symlink_status doesn't follow links, a link at the destination
        // fails both tests.
        const bool sameForm =
            program.appImage ? fs::is_regular_file(fs::symlink_status(destination, e1))
                             : fs::is_directory(fs::symlink_status(destination, e1)) &&
                                   fs::is_regular_file(destination / platform::RunningProgram::marker, e2);
        if (!AppLocation::canReplace(destination.string(), folder.string(), name, source.string()) ||
            BundleFiles::sameFile(destination, source) || !sameForm)
            return tl::unexpected(MoveError{MoveError::cannotReplace, EEXIST, destination.string()});
        // The old executable is looked for at the same relative place: with source /a/App,
        // executable /a/App/bin/app and destination /b/App, it is /b/App/bin/app. An AppImage is a
        // single file, so the destination itself is passed instead.
        const fs::path oldExecutable =
            program.appImage ? fs::path() : destination / program.executable.lexically_relative(source);
        if (!platform::RunningCopies::terminate(oldExecutable, program.appImage ? destination : fs::path(),
                                                std::chrono::seconds(10), services_.pump))
            return tl::unexpected(MoveError{MoveError::stillRunning, 0, destination.string()});
    }

    // The copy is built under a temporary name, so a failed copy leaves the destination as it was.
    auto copy = BundleFiles::copyBeside(source, destination);
    if (!copy) return tl::unexpected(MoveError{MoveError::copyFailed, copy.error(), destination.string()});
    // When the swap fails, the temporary name still holds the new copy, which is removed.
    if (auto swapped = BundleFiles::swap(*copy, destination); !swapped) {
        fs::remove_all(*copy, ec);
        return tl::unexpected(MoveError{MoveError::installFailed, swapped.error(), destination.string()});
    }
    if (replacing) {
        // The old copy now waits under the temporary name; without room in the trash, put it back.
        if (auto trashed = services_.trash.put(*copy, destination); !trashed) {
            // After swapping back, the temporary name holds the new copy and can be deleted. If
            // the swap back fails, it still holds the old copy, so nothing is removed.
            if (BundleFiles::swap(*copy, destination)) fs::remove_all(*copy, ec);
            return tl::unexpected(MoveError{MoveError::trashFailed, trashed.error(), destination.string()});
        }
    }

    Moved moved{destination,
                program.appImage ? destination : destination / program.executable.lexically_relative(source)};
    services_.probe.event("app", "move", std::nullopt,
                          Probe::Texts{{"result", "copied"}, {"to", destination.string()}});
    Log::session().info("program copied to {}", destination.string());

    // The program is already in place by now, so a menu or login entry that can't be updated is
    // logged as a warning and does not fail the move.
    if (auto entry = services_.applicationEntry.pointTo(moved.executable); !entry)
        Log::session().warn("cannot update the application menu entry: {}", entry.error());
    if (auto login = services_.loginItem.follow(moved.executable); !login)
        Log::session().warn("the login item still starts the old copy: {}",
                            platform::describe(login.error()));
    // The copy that ran stays where the user put it (it may be their only copy, on a shared folder or a
    // stick): only a copy replaced in the Applications folder goes to the trash.
    return moved;
}

// The helper's command carries this process's pid, the new executable, the disk image if there is
// one, and the original arguments, so the new copy starts with the same options.
void AppMover::relaunchFromDestination(const Moved& moved, const std::optional<std::string>& volumePath) {
    const auto environment = AppLocation::relaunchEnvironment(context_.environment);
    const auto command =
        AppLocation::relaunchCommand(context_.pid, moved.executable.string(), volumePath, context_.arguments);
    if (auto spawned = platform::spawnDetached(command, environment); !spawned) {
        Log::session().error("cannot start the relaunch helper (errno {}); starting the new copy at once",
                             spawned.error());
        // Without the helper, the new copy is started directly while this process still runs, with
        // the same arguments and environment. The volume path is not used on this route.
        std::vector<std::string> direct = {moved.executable.string()};
        direct.insert(direct.end(), context_.arguments.begin(), context_.arguments.end());
        if (auto started = platform::spawnDetached(direct, environment); !started)
            Log::session().error("cannot start {} (errno {})", moved.executable.string(), started.error());
    }
    // Comes last because the default quit does not return, so nothing placed after it would run.
    services_.quit();
}

}  // namespace lumi::core
