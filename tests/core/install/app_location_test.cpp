/*
 * Checks the rules that decide where the running app lies, whether to offer moving it to an
 * applications folder, and how to start it again from there. Paths are normalised first, then
 * sorted into kinds by comparing them with the given roots, and the kind decides about the offer.
 * Before a move, canReplace guards the target; afterwards relaunchCommand and relaunchEnvironment
 * build the new process's arguments and variables. The roots are passed in, so the classification
 * does not depend on the machine's real home folder.
 */
#include "core/install/app_location.h"

#include <gtest/gtest.h>

namespace lumi::core {
namespace {

using Kind = AppLocation::Kind;

// Downloads and desktop have localised names here, so a rule that looked for the English names
// would fail.
const AppLocation::Roots roots{.home = "/home/me",
                               .user = "me",
                               .downloads = "/home/me/Téléchargements",
                               .desktop = "/home/me/Bureau",
                               .systemApplications = "/opt/lumitravex"};

TEST(AppLocation, Normalize) {
    EXPECT_EQ(AppLocation::normalize("/home/me/Applications/./X.AppImage"),
              "/home/me/Applications/X.AppImage");
    // ".." removes the part before it and doubled slashes become one. At the root ".." has nothing
    // left to remove, so the path stays "/".
    EXPECT_EQ(AppLocation::normalize("/home/me/Downloads/../Applications//X"), "/home/me/Applications/X");
    EXPECT_EQ(AppLocation::normalize("/../.."), "/");
    EXPECT_EQ(AppLocation::normalize(""), "/");
    // A relative path is read as starting at the root, and the slash at its end is dropped.
    EXPECT_EQ(AppLocation::normalize("a/b/"), "/a/b");
}

// A volume's path ends at the mount folder: /media/me/X when the part after /media is the user's
// name, but /media/cdrom0 or /mnt/usb when it is not.
TEST(AppLocation, ClassifyOnLinuxRoots) {
    struct Case {
        const char* path;
        Kind expected;
    };
    // Several paths fit two rules. A ".mount_" folder wins over the applications folder around it,
    // and a build folder wins over the downloads folder it lies in.
    const std::vector<Case> cases = {
        {"/home/me/Applications/./Lumitravex.AppImage", {Kind::userApplications}},
        {"/home/me/Téléchargements/../Applications/Lumitravex", {Kind::userApplications}},
        {"/opt/lumitravex/Lumitravex.AppImage", {Kind::applications}},
        {"/tmp/.mount_LumitrAbC123", {Kind::translocated}},
        {"/home/me/Applications/.mount_x/usr", {Kind::translocated}},
        {"/media/me/Clé 1.2/Lumitravex.AppImage", {Kind::volume, "/media/me/Clé 1.2"}},
        {"/run/media/me/DISK/sub/Lumitravex", {Kind::volume, "/run/media/me/DISK"}},
        {"/mnt/usb/Lumitravex.AppImage", {Kind::volume, "/mnt/usb"}},
        {"/media/cdrom0/Lumitravex.AppImage", {Kind::volume, "/media/cdrom0"}},
        {"/media/me/Lumitravex.AppImage", {Kind::other}},  // the user's media folder itself is no volume
        {"/home/me/Téléchargements/lumitravex/build/Lumitravex.AppImage", {Kind::development}},
        {"/home/me/Téléchargements/Lumitravex.AppImage", {Kind::downloads}},
        {"/home/me/Téléchargements/sub/Lumitravex", {Kind::downloads}},
        {"/home/me/Bureau/Lumitravex.AppImage", {Kind::desktop}},
        {"/home/me/Lumitravex.AppImage", {Kind::other}},
        {"/home/me/Téléchargements", {Kind::other}},  // the folder itself, not something inside it
        {"", {Kind::notABundle}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(AppLocation::classify(c.path, roots), c.expected);
    }
    EXPECT_EQ(AppLocation::classify("/media/me/Clé 1.2/X", roots).probeText(), "volume /media/me/Clé 1.2");
    EXPECT_EQ(AppLocation::classify("/home/me/X", roots).probeText(), "other");
}

TEST(AppLocation, DisabledUserDirsPointingAtHomeClaimNothing) {
    AppLocation::Roots disabled = roots;
    // With the slash at its end removed this is the home folder. If it counted as downloads, each
    // file anywhere in the home folder would be offered for moving.
    disabled.downloads = "/home/me/";  // xdg-user-dirs writes $HOME for a disabled folder
    disabled.desktop = "";
    EXPECT_EQ(AppLocation::classify("/home/me/X.AppImage", disabled), Kind{Kind::other});
    EXPECT_EQ(AppLocation::classify("/home/me/Bureau/X.AppImage", disabled), Kind{Kind::other});
}

TEST(AppLocation, OfferMatrix) {
    struct Case {
        Kind kind;
        bool offered, offeredWhenDeclined, offeredAsDiskImage;
    };
    // Only the translocated kind is still offered after the user has declined. Volume, downloads
    // and desktop are offered until then, and the remaining kinds not at all.
    const std::vector<Case> cases = {
        {{Kind::translocated}, true, true, true},    {{Kind::volume, "/media/me/X"}, true, false, true},
        {{Kind::downloads}, true, false, true},      {{Kind::desktop}, true, false, true},
        {{Kind::applications}, false, false, false}, {{Kind::userApplications}, false, false, false},
        {{Kind::development}, false, false, false},  {{Kind::other}, false, false, false},
        {{Kind::notABundle}, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind.name());
        // The first argument says whether the user has declined before, the second whether the
        // volume is a read-only image.
        EXPECT_EQ(c.kind.shouldOfferMove(false, false), c.offered);
        EXPECT_EQ(c.kind.shouldOfferMove(true, false), c.offeredWhenDeclined);
        // Only a volume can be a read-only image; for it, declining does not count.
        if (c.kind.kind == Kind::volume) {
            EXPECT_EQ(c.kind.shouldOfferMove(true, true), c.offeredAsDiskImage);
        }
    }
}

// The first argument chooses between the system folder and the applications folder in the user's
// home.
TEST(AppLocation, ApplicationsDirectoryAndReplaceGuard) {
    EXPECT_EQ(AppLocation::applicationsDirectory(true, roots), "/opt/lumitravex");
    EXPECT_EQ(AppLocation::applicationsDirectory(false, roots), "/home/me/Applications");

    const std::string folder = "/home/me/Applications";
    // Allowed because the target, once normalised, is exactly the folder plus the plain name, and
    // the source is a different file.
    EXPECT_TRUE(AppLocation::canReplace("/home/me/Applications/./X.AppImage", folder, "X.AppImage",
                                        "/home/me/Téléchargements/X.AppImage"));
    EXPECT_FALSE(
        AppLocation::canReplace("/home/me/Other/X.AppImage", folder, "X.AppImage", "/tmp/X.AppImage"));
    // The target's parent does equal the normalised folder, /home/me, so the check has to fail on
    // the name, which is not a plain file name.
    EXPECT_FALSE(AppLocation::canReplace("/home/me/X", folder + "/..", "../X", "/tmp/X"));
    // The names ".." and "." would lead to the folder's parent and to the folder itself; replacing
    // either would remove far more than one app.
    EXPECT_FALSE(AppLocation::canReplace("/home/me", folder, "..", "/tmp/X"));
    EXPECT_FALSE(AppLocation::canReplace("/home/me/Applications", folder, ".", "/tmp/X"));
    EXPECT_FALSE(AppLocation::canReplace("/home/me/Applications/X", folder, "", "/tmp/X"));
    // Source and target are the same file once normalised, and clearing the target would destroy
    // what is about to be moved.
    EXPECT_FALSE(
        AppLocation::canReplace("/home/me/Applications/X", folder, "X", "/home/me/Applications/./X"));
}

TEST(AppLocation, RelaunchCommandKeepsPathsOutOfTheScript) {
    // Quotes, $HOME and backticks would all be interpreted by the shell if the path were pasted
    // into the script text.
    const std::string path = "/home/me/Applications/a \"b\" $HOME `x`.AppImage";
    auto plain = AppLocation::relaunchCommand(4242, path, std::nullopt, {});
    // After the shell, "-c" and the script come the script's own parameters: $0 is the label, $1
    // the process number, $2 the path and $3 the volume.
    ASSERT_EQ(plain.size(), 7u);
    EXPECT_EQ(plain[0], "/bin/sh");
    EXPECT_EQ(plain[1], "-c");
    EXPECT_EQ(plain[2].find("gio"), std::string::npos);
    EXPECT_EQ(plain[2].find(path), std::string::npos);
    EXPECT_EQ(plain[3], "lumitravex-relaunch");
    EXPECT_EQ(plain[4], "4242");
    EXPECT_EQ(plain[5], path);
    // Without a volume its place is still filled, so that launch arguments start at $4 in both
    // forms.
    EXPECT_EQ(plain[6], "");

    auto withVolume = AppLocation::relaunchCommand(7, path, "/media/me/Clé", {"--launched-at-login"});
    ASSERT_EQ(withVolume.size(), 8u);
    // The script with a volume is the plain one with the unmount put in before "app=". It reads
    // the volume from $3, so this path stays out of the script too.
    EXPECT_EQ(withVolume[2], plain[2].substr(0, plain[2].find("app=")) +
                                 "gio mount -u \"$3\" >/dev/null 2>&1; " +
                                 plain[2].substr(plain[2].find("app=")));
    EXPECT_EQ(withVolume[6], "/media/me/Clé");
    EXPECT_EQ(withVolume[7], "--launched-at-login");
}

// A new start must not inherit the variables that describe the old mount, which may be gone by
// then. From the library path only the entries below APPDIR are taken out.
TEST(AppLocation, RelaunchEnvironmentDropsTheRuntimesVariables) {
    auto env = AppLocation::relaunchEnvironment({
        "HOME=/home/me",
        "APPIMAGE=/home/me/Téléchargements/X.AppImage",
        "APPDIR=/tmp/.mount_X1",
        "ARGV0=./X.AppImage",
        "OWD=/home/me",
        "LD_LIBRARY_PATH=/tmp/.mount_X1/usr/lib:/opt/other/lib:/tmp/.mount_X1/lib",
        "APPIMAGE_EXTRACT_AND_RUN=1",
    });
    // /opt/other/lib lies outside /tmp/.mount_X1 and stays. APPIMAGE_EXTRACT_AND_RUN stays as
    // well, so names are matched whole and not by how they begin.
    EXPECT_EQ(env, (std::vector<std::string>{"HOME=/home/me", "LD_LIBRARY_PATH=/opt/other/lib",
                                             "APPIMAGE_EXTRACT_AND_RUN=1"}));
    // When no entry of the library path is left, the variable is dropped and not passed on empty.
    EXPECT_EQ(AppLocation::relaunchEnvironment({"APPDIR=/a", "LD_LIBRARY_PATH=/a/lib"}),
              std::vector<std::string>{});
    // Without the runtime, the user's own library path stays.
    EXPECT_EQ(AppLocation::relaunchEnvironment({"LD_LIBRARY_PATH=/a/lib"}),
              std::vector<std::string>{"LD_LIBRARY_PATH=/a/lib"});
}

}  // namespace
}  // namespace lumi::core
