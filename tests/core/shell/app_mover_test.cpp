/*
 * Runs AppMover against a temporary home with real files, a real trash folder and real child
 * processes, while the alerts, the login item and the quit action are fakes that record calls. The
 * launch check classifies the program's place, may ask a question, and on consent performs the
 * move that other tests call directly through moveBundle. Results are read back from the disk, the
 * fakes and the probe's events. The last test leaves the mover aside and runs the relaunch helper
 * as a real process.
 */
#include "core/shell/app_mover.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "fakes/fake_app_folder.h"
#include "fakes/fake_login_item.h"
#include "platform/install/relaunch.h"
#include "platform/login/desktop_exec.h"

namespace lumi::core {
namespace {

using lumi::test::FakeAppFolder;
using lumi::test::FakeLoginItem;
namespace fs = std::filesystem;

// Answers the alerts as told and keeps what they showed.
struct ScriptedAlerts final : MoveAlerts {
    // The first field is the index of the pressed button, 0 to move and 1 to decline, and the
    // second tells whether the box was ticked. The default therefore declines without storing
    // anything.
    Answer answer{1, false};
    std::vector<Question> asked;
    std::vector<std::pair<std::string, std::string>> warnings;
    Answer ask(const Question& q) override {
        asked.push_back(q);
        return answer;
    }
    void warn(const std::string& message, const std::string& informative) override {
        warnings.emplace_back(message, informative);
    }
};

// A file that cannot be opened reads as an empty string, so comparing with known content also
// proves that the file exists.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Creates the missing parent folders. The default permissions include execute, because some of
// these files are run as programs.
void writeFile(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_all) {
    fs::create_directories(p.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // permissions change.
    std::ofstream(p, std::ios::binary) << text;
    fs::permissions(p, perms);
}

// A fake home with Downloads, Desktop and a trash, and a mover for a program at a given place.
struct MoverFixture : ::testing::Test {
    // Must stay the first member: home and defaults are initialised from it, and members are built
    // in declaration order.
    FakeAppFolder root;
    // The space is deliberate: the path has to survive quoting in the desktop entry and
    // percent-encoding in the trash record.
    fs::path home = root / "home me";
    platform::Defaults defaults{root / "defaults.json"};
    FakeLoginItem login;
    Probe probe;
    ScriptedAlerts alerts;
    // What the volume check answers, read at the time of the call; nullopt means that it cannot
    // tell.
    std::optional<bool> readOnly = false;
    int quits = 0;

    // Each call gives a fresh mover, like a new launch, but all of them share the fixture's
    // defaults, probe and fakes. A refusal stored by one is thus seen by the next. An AppImage is
    // its own executable; in the folder form the executable lies inside the bundle.
    AppMover mover(const fs::path& bundle, bool appImage = true, const fs::path& relativeExecutable = {},
                   std::vector<std::string> arguments = {}) {
        AppMover::Context context;
        context.arguments = std::move(arguments);
        context.pid = ::getpid();
        context.program = {bundle, appImage ? bundle : bundle / relativeExecutable, appImage};
        context.roots = {.home = home.string(),
                         .user = "me",
                         .downloads = (home / "Téléchargements").string(),
                         .desktop = (home / "Bureau").string(),
                         .systemApplications = (root / "opt/lumitravex").string()};
        AppMover::Services services{defaults,
                                    login,
                                    probe,
                                    alerts,
                                    platform::Trash(home / ".local/share/Trash"),
                                    platform::ApplicationEntry(home / ".local/share/applications"),
                                    [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); },
                                    [this] { ++quits; },
                                    [this](const fs::path&) { return readOnly; }};
        return AppMover(std::move(services), std::move(context));
    }

    // The probe keeps its events for the whole test, so callers that loop over cases look at the
    // last one.
    std::vector<Probe::Event> events(const std::string& name) {
        std::vector<Probe::Event> out;
        for (auto& e : probe.snapshot().events)
            if (e.cat == "app" && e.name == name) out.push_back(e);
        return out;
    }
};

TEST_F(MoverFixture, LaunchCheckOffersAccordingToPlaceAndAnswers) {
    struct Case {
        const char* what;
        fs::path bundle;
        bool declined;
        std::optional<bool> readOnlyVolume;
        bool asked;
        bool checkBox;
    };
    // A stored refusal silences the question in ordinary places, but not for a program running
    // from a temporary mount or a read-only volume. There the question comes back at each launch,
    // so it offers no box to stop it. A volume that cannot tell is treated as writable.
    const std::vector<Case> cases = {
        {"downloads", home / "Téléchargements/L.AppImage", false, false, true, true},
        {"downloads declined", home / "Téléchargements/L.AppImage", true, false, false, false},
        {"desktop", home / "Bureau/L.AppImage", false, false, true, true},
        {"user applications", home / "Applications/L.AppImage", false, false, false, false},
        {"translocated, declined", "/tmp/.mount_Lumi12/", true, false, true, false},
        {"read-only volume, declined", "/media/me/Clé USB/L.AppImage", true, true, true, false},
        {"writable volume, declined", "/media/me/Clé USB/L.AppImage", true, false, false, false},
        {"volume that cannot tell, declined", "/media/me/Clé USB/L.AppImage", true, std::nullopt, false,
         false},
        {"writable volume", "/media/me/Clé USB/L.AppImage", false, false, true, true},
        {"bare executable", "", false, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One fixture serves all the cases, so the questions and the stored refusal are reset
        // before each launch.
        alerts.asked.clear();
        defaults.setBool(AppMover::declinedKey, c.declined);
        readOnly = c.readOnlyVolume;
        mover(c.bundle).checkLocationAtLaunch();
        ASSERT_EQ(alerts.asked.size(), c.asked ? 1u : 0u);
        if (!c.asked) continue;
        const auto& q = alerts.asked[0];
        EXPECT_EQ(q.message, "Déplacer Lumitravex dans Applications ?");
        // The order matters, since the answer is an index into this list.
        EXPECT_EQ(q.buttons, (std::vector<std::string>{"Déplacer dans Applications", "Ne pas déplacer"}));
        EXPECT_EQ(q.suppression.has_value(), c.checkBox);
        EXPECT_EQ(q.suppression.value_or(""), c.checkBox ? "Ne plus demander" : "");
        // Only a read-only volume under /media gets the extra paragraph about unmounting, and the
        // volume's name comes from the path.
        const bool diskImage = c.readOnlyVolume.value_or(false) && c.bundle.string().rfind("/media", 0) == 0;
        EXPECT_EQ(q.informative.find("\n\nLe support «\u00a0Clé USB\u00a0» sera ensuite démonté.") !=
                      std::string::npos,
                  diskImage);
    }
    auto located = events("location");
    ASSERT_FALSE(located.empty());
    // The location is recorded even when no question follows: this event belongs to the last case,
    // the bare executable.
    EXPECT_EQ(located.back().s, (Probe::Texts{{"kind", "notABundle"}, {"declined", "0"}}));
    EXPECT_EQ(events("move").back().s, (Probe::Texts{{"result", "declined"}}));
}

TEST_F(MoverFixture, BareExecutablesSayWhereTheyCameFromAndAreNeverOffered) {
    using Unbundled = platform::RunningProgram::Unbundled;
    const std::pair<Unbundled, const char*> cases[] = {
        {Unbundled::system, "applications"},
        {Unbundled::buildTree, "development"},
        {Unbundled::unknown, "notABundle"},
    };
    for (const auto& [unbundled, kind] : cases) {
        SCOPED_TRACE(kind);
        AppMover::Context context;
        // An empty bundle path marks a bare executable. It sits in Downloads, where a bundle would
        // be offered a move, so the place alone must not trigger the question.
        context.program = {{}, home / "Téléchargements/lumitravex", false, unbundled};
        context.roots.home = home.string();
        context.roots.downloads = (home / "Téléchargements").string();
        // The wait and the volume check are null because this path has to finish without needing
        // either.
        AppMover bare({defaults, login, probe, alerts, platform::Trash(home / ".local/share/Trash"),
                       platform::ApplicationEntry(home / ".local/share/applications"), nullptr,
                       [this] { ++quits; }, nullptr},
                      context);
        bare.checkLocationAtLaunch();
        EXPECT_TRUE(alerts.asked.empty());
        EXPECT_EQ(events("location").back().s, (Probe::Texts{{"kind", kind}, {"declined", "0"}}));
    }
}

TEST_F(MoverFixture, OptOutsSkipTheCheckAndTickingTheBoxStoresTheRefusal) {
    const fs::path bundle = home / "Téléchargements/L.AppImage";
    mover(bundle, true, {}, {"--no-move-prompt"}).checkLocationAtLaunch();
    mover(bundle, true, {}, {"--demo"}).checkLocationAtLaunch();
    EXPECT_TRUE(alerts.asked.empty());
    // An opt-out ends the check before it records anything, unlike a place that merely needs no
    // question.
    EXPECT_TRUE(events("location").empty());

    // Declines and ticks the box, which stores the refusal. The second launch then stays silent
    // and the count remains 1.
    alerts.answer = {1, true};
    mover(bundle).checkLocationAtLaunch();
    EXPECT_TRUE(defaults.getBool(AppMover::declinedKey, false));
    mover(bundle).checkLocationAtLaunch();
    EXPECT_EQ(alerts.asked.size(), 1u);
}

TEST_F(MoverFixture, MovesCopiesSwapsAndTrashes) {
    const fs::path source = home / "Téléchargements/Lumitravex.AppImage";
    const fs::path destination = home / "Applications/Lumitravex.AppImage";
    writeFile(source, "new program");
    writeFile(destination, "old program");
    // The move has to rewrite only the program path in this entry: the flag, the %U field and the
    // icon must come through unchanged.
    writeFile(home / ".local/share/applications/lumitravex.desktop",
              "[Desktop Entry]\nType=Application\nName=Lumitravex\nExec=\"/old/place\" --flag %U\n"
              "TryExec=/old/place\nIcon=lumitravex\n");
    login.enabled = true;

    auto moved = mover(source).moveBundle();
    // Stops here on failure, since the lines below dereference the result.
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_EQ(moved->destination, destination);
    EXPECT_EQ(moved->executable, destination);
    EXPECT_EQ(slurp(destination), "new program");
    EXPECT_TRUE((fs::status(destination).permissions() & fs::perms::owner_exec) != fs::perms::none);
    // The copy that ran stays in Downloads; only the replaced one is in the trash, with its origin.
    EXPECT_EQ(slurp(source), "new program");
    const fs::path trash = home / ".local/share/Trash";
    EXPECT_EQ(slurp(trash / "files/Lumitravex.AppImage"), "old program");
    // A second item of the same name would carry this suffix, so its absence shows that just one
    // file was trashed.
    EXPECT_FALSE(fs::exists(trash / "files/Lumitravex.AppImage.2"));
    // The record holds the original path percent-encoded, with home me as home%20me. The root's
    // path is compared as it is, so it must contain nothing that needs encoding.
    EXPECT_NE(slurp(trash / "info/Lumitravex.AppImage.trashinfo")
                  .find("Path=" + root.path().string() + "/home%20me/Applications/Lumitravex.AppImage\n"),
              std::string::npos);
    // Nothing is left under a temporary name.
    for (const auto& e : fs::directory_iterator(home / "Applications"))
        EXPECT_EQ(e.path().filename(), "Lumitravex.AppImage");

    // The login item was enabled, so it has to follow the program to its new place, once.
    EXPECT_EQ(login.followed, std::vector<fs::path>{destination});
    const std::string entry = slurp(home / ".local/share/applications/lumitravex.desktop");
    EXPECT_NE(entry.find("Icon=lumitravex\n"), std::string::npos);
    EXPECT_NE(entry.find("TryExec=" + destination.string() + "\n"), std::string::npos);
    // Adding 5 skips Exec= and keeps the opening quote for the parser. Searching with the quote
    // avoids a match inside TryExec, whose value is unquoted.
    auto exec = entry.substr(entry.find("Exec=\"") + 5);
    auto args = platform::DesktopExec::parse(exec.substr(0, exec.find('\n')));
    ASSERT_TRUE(args);
    // The flag on each argument marks a field code, which is true for %U alone.
    EXPECT_EQ(*args, (std::vector<platform::DesktopExec::Argument>{
                         {destination.string(), false}, {"--flag", false}, {"%U", true}}));
    EXPECT_EQ(events("move").back().s, (Probe::Texts{{"result", "copied"}, {"to", destination.string()}}));
}

TEST_F(MoverFixture, RefusesToReplaceTheRunningCopyOrSomethingElse) {
    const fs::path source = home / "Téléchargements/Lumitravex.AppImage";
    writeFile(source, "program");
    struct Case {
        const char* what;
        std::function<void()> arrange;
    };
    // In the first two cases the destination is the running file itself, reached through a link,
    // so trashing it would remove the source. In the third, a folder stands where a single file
    // belongs.
    const std::vector<Case> cases = {
        {"a link to the running copy",
         [&] {
             fs::create_directories(home / "Applications");
             fs::create_symlink(source, home / "Applications/Lumitravex.AppImage");
         }},
        {"the Applications folder is a link to Downloads",
         [&] { fs::create_directory_symlink(home / "Téléchargements", home / "Applications"); }},
        {"a folder with the name",
         [&] { fs::create_directories(home / "Applications/Lumitravex.AppImage/x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // For a link this removes the link and not its target, so the source in Downloads survives
        // from one case to the next.
        fs::remove_all(home / "Applications");
        c.arrange();
        auto moved = mover(source).moveBundle();
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().code, AppMover::MoveError::cannotReplace);
        EXPECT_EQ(slurp(source), "program");
        // The refusal has to come before anything is put in the trash.
        EXPECT_FALSE(fs::exists(home / ".local/share/Trash/files"));
    }
}

TEST_F(MoverFixture, FailedMoveWarnsAndKeepsRunning) {
    const fs::path source = home / "Téléchargements/Lumitravex.AppImage";
    writeFile(source, "program");
    // A plain file at this path makes creating the folder fail, before any copy starts.
    writeFile(home / "Applications", "a file where the folder should be");
    // Button 0 accepts the move, so the launch check goes on to the failing step.
    alerts.answer = {0, false};
    mover(source).checkLocationAtLaunch();
    ASSERT_EQ(alerts.warnings.size(), 1u);
    EXPECT_EQ(alerts.warnings[0].first, "Impossible de déplacer Lumitravex");
    // rfind with position 0 can match only at the start, so this tests a prefix. The reason comes
    // first, then the instructions for moving by hand.
    EXPECT_EQ(alerts.warnings[0].second.rfind(
                  "Impossible de créer le dossier «\u00a0" + (home / "Applications").string(), 0),
              0u);
    EXPECT_NE(alerts.warnings[0].second.find("\n\nFaites-le à la main"), std::string::npos);
    EXPECT_EQ(events("move").back().s->at("result"), "failed");
    // Quitting belongs to a successful move; after a failure the user keeps the running copy.
    EXPECT_EQ(quits, 0);
    EXPECT_EQ(slurp(source), "program");

    EXPECT_EQ((AppMover::MoveError{AppMover::MoveError::copyFailed, 1, {}}.description()),
              "La copie a échoué (code 1).");
}

TEST_F(MoverFixture, UnpackedFolderReplacesOnlyItsOwnKindAndStopsRunningCopies) {
    // The folder form: <folder>/lumitravex beside the marker. The old copy in Applications is running.
    const fs::path source = home / "Bureau/Lumitravex";
    writeFile(source / "lumitravex", "#!/bin/sh\n");
    writeFile(source / ".lumitravex-bundle", "");
    const fs::path old = home / "Applications/Lumitravex";
    fs::create_directories(old);
    // A real program is needed here, so that the process's /proc entry names a path inside the old
    // folder.
    fs::copy_file("/bin/sleep", old / "lumitravex");
    writeFile(old / ".lumitravex-bundle", "");
    const std::string exe = (old / "lumitravex").string();
    auto running = platform::spawnDetached({exe, "30"}, {});
    ASSERT_TRUE(running);
    // A process that is the same program elsewhere is not ours to stop.
    auto bystander = platform::spawnDetached({"/bin/sleep", "30"}, {});
    ASSERT_TRUE(bystander);
    // Until the child has executed the new program, its link still names the test binary and the
    // mover could miss it. The loop waits for at most 100 × 10 ms, about one second.
    for (int i = 0; i < 100 && fs::read_symlink("/proc/" + std::to_string(*running) + "/exe").string() != exe;
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    auto moved = mover(source, false, "lumitravex").moveBundle();
    ASSERT_TRUE(moved) << moved.error().description();
    EXPECT_EQ(moved->executable, old / "lumitravex");
    EXPECT_EQ(slurp(old / "lumitravex"), "#!/bin/sh\n");
    int status = 0;
    // Returns as soon as the copy has ended, well before its 30 seconds if the move stopped it.
    // The status then shows that SIGTERM ended it.
    EXPECT_EQ(::waitpid(*running, &status, 0), *running);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    // With WNOHANG, 0 means that the child is still running. The test then kills and reaps it, so
    // no process is left behind.
    EXPECT_EQ(::waitpid(*bystander, &status, WNOHANG), 0);
    ::kill(*bystander, SIGKILL);
    ::waitpid(*bystander, &status, 0);
    // The replaced folder goes to the trash whole, including its marker.
    EXPECT_TRUE(fs::exists(home / ".local/share/Trash/files/Lumitravex/.lumitravex-bundle"));
    EXPECT_TRUE(fs::exists(source)) << "the copy that ran stays where it is";
}

TEST(Relaunch, ScriptWaitsForTheOldProcessThenStartsTheNewPath) {
    FakeAppFolder root;
    // Quotes, a dollar sign and spaces in the path show that the helper's shell script takes it
    // literally.
    const fs::path dir = root / "Mes \"Apps\" $HOME";
    const fs::path program = dir / "Lumi travex";
    // Writes its arguments, one per line, and the value of APPIMAGE to a marker file beside
    // itself, so the test can see how it was started.
    writeFile(program,
              "#!/bin/sh\n{ printf '%s\\n' \"$@\"; echo \"APPIMAGE=${APPIMAGE-unset}\"; } > \"$(dirname "
              "\"$0\")/marker\"\n");
    // The process that must end first; reaped below, so that it really goes away.
    auto old = platform::spawnDetached({"/bin/sleep", "0.3"}, {});
    ASSERT_TRUE(old);
    auto command =
        AppLocation::relaunchCommand(*old, program.string(), std::nullopt, {"--launched-at-login", "a b"});
    // The old AppImage variables must not reach the new program, or it would take itself for the
    // copy that is going away.
    auto env =
        AppLocation::relaunchEnvironment({"PATH=/usr/bin:/bin", "APPIMAGE=/x/L.AppImage", "APPDIR=/tmp/m"});
    auto helper = platform::spawnDetached(command, env);
    ASSERT_TRUE(helper);
    // 100 ms is well inside the 300 ms that the old process sleeps, so the marker cannot exist
    // yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(fs::exists(dir / "marker"));  // still waiting for the old process
    // The old process is reaped first: as a zombie it would keep its process id, and the helper
    // could go on waiting for it.
    int status = 0;
    ::waitpid(*old, &status, 0);
    ::waitpid(*helper, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The argument a b stays on one line, which shows that it was passed as a single argument.
    EXPECT_EQ(slurp(dir / "marker"), "--launched-at-login\na b\nAPPIMAGE=unset\n");
}

}  // namespace
}  // namespace lumi::core
