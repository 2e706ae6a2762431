/*
 * Checks how a program path is quoted into the Exec value of a desktop entry and read back, and
 * how the login item that stores such an entry is switched on, switched off and pointed at a new
 * path. The DesktopExec tests work on strings alone. The fixture tests let the item write its
 * file, take the Exec line out with execOf and pass it to DesktopExec::parse, so they compare the
 * decoded arguments and do not depend on the quoting.
 */
#include "platform/login/autostart_login_item.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fakes/fake_app_folder.h"
#include "platform/login/desktop_exec.h"

namespace lumi::platform {
namespace {

using test::FakeAppFolder;
namespace fs = std::filesystem;

// Returns what follows the first "Exec=" found at the start of a line, still escaped, which is the
// form DesktopExec::parse takes; nullopt if no line begins that way.
std::optional<std::string> execOf(const std::string& entry) {
    std::istringstream in(entry);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("Exec=", 0) == 0) return line.substr(5);
    return std::nullopt;
}

TEST(DesktopExec, HostilePathsRoundTrip) {
    const std::vector<std::string> paths = {
        "/home/me/Applications/Lumitravex.AppImage",
        "/home/me/Mes Applications/Lumi travex",
        "/tmp/a\"b/c",
        "/tmp/it's/x",
        "/tmp/$HOME/x",
        "/tmp/`id`/x",
        "/tmp/back\\slash\\\\two",
        "/tmp/100%/%U/%%",
        "/tmp/a;rm -rf ~;/x",
        "/tmp/é ü/☃",
    };
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        auto value = DesktopExec::value({path, "--launched-at-login"});
        ASSERT_TRUE(value);
        auto args = DesktopExec::parse(*value);
        ASSERT_TRUE(args);
        ASSERT_EQ(args->size(), 2u);
        // The false flag marks literal text. It matters most for "/tmp/100%/%U/%%": its %U belongs
        // to a folder name and must not come back as a field code.
        EXPECT_EQ((*args)[0], (DesktopExec::Argument{path, false}));
        EXPECT_EQ((*args)[1], (DesktopExec::Argument{"--launched-at-login", false}));
    }
}

// Percent signs go another way: they are doubled, with no backslash, so % becomes %%. A dollar
// takes both layers: $ becomes \$ and then \\$ in the file.
TEST(DesktopExec, WritesBothEscapingLayers) {
    // A quote and a backslash each get the Exec backslash, then the file doubles every backslash.
    EXPECT_EQ(DesktopExec::value({"/a\"b\\c$d%e"}), R"("/a\\"b\\\\c\\$d%%e")");
    // Only arguments that need quotes get them, apart from the program path: /x is quoted, --plain
    // stays bare, and "two words" is quoted for its space.
    EXPECT_EQ(DesktopExec::value({"/x", "--plain", "two words"}), R"("/x" --plain "two words")");
}

TEST(DesktopExec, RefusesControlCharactersAndMalformedValues) {
    // A raw newline would end the Exec line and let the rest of the path become a key of its own.
    EXPECT_FALSE(DesktopExec::value({"/tmp/a\nExec=evil"}));
    EXPECT_FALSE(DesktopExec::value({"/tmp/a\tb"}));
    EXPECT_FALSE(DesktopExec::value({""}));
    // In turn: a quote never closed, a backslash with nothing after it, a percent sign with no
    // code, an escaped letter that takes no escape, and a dollar outside quotes.
    for (const char* bad : {"\"/open", "/a\\", "/a %", R"("/a\\q")", "/a$b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(DesktopExec::parse(bad));
    }
    auto withCode = DesktopExec::parse("\"/opt/x\" %U");
    ASSERT_TRUE(withCode);
    EXPECT_EQ((*withCode)[1], (DesktopExec::Argument{"%U", true}));
}

// Declaration order matters: both paths are built from root, and item takes autostart. The program
// name holds a space, quotes and a dollar, so the fixture's entries go through the escaping too.
struct LoginFixture : ::testing::Test {
    FakeAppFolder root;
    fs::path autostart = root / "config/autostart";
    fs::path program = root / "Mes Apps/Lumi \"$x\".AppImage";
    AutostartLoginItem item{autostart, [this] { return std::optional<fs::path>(program); }};
};

TEST_F(LoginFixture, OnWritesTheEntryOffRemovesIt) {
    EXPECT_FALSE(item.isEnabled());
    EXPECT_TRUE(item.setEnabled(false));  // already off
    ASSERT_TRUE(item.setEnabled(true));
    EXPECT_TRUE(item.isEnabled());
    const std::string first = root.read("config/autostart/lumitravex.desktop");
    // rfind with position 0 can match only at the start, so this pins the header and the order of
    // the first keys.
    EXPECT_EQ(first.rfind("[Desktop Entry]\nType=Application\nName=Lumitravex\nExec=", 0), 0u);
    auto args = DesktopExec::parse(*execOf(first));
    ASSERT_TRUE(args);
    ASSERT_EQ(args->size(), 2u);
    EXPECT_EQ((*args)[0].text, program.string());
    EXPECT_EQ((*args)[1].text, "--launched-at-login");

    ASSERT_TRUE(item.setEnabled(true));  // twice: the same file again
    EXPECT_EQ(root.read("config/autostart/lumitravex.desktop"), first);

    ASSERT_TRUE(item.setEnabled(false));
    EXPECT_FALSE(item.isEnabled());
}

TEST_F(LoginFixture, FollowRewritesOnlyAnEntryThatIsOn) {
    const fs::path moved = root / "Applications/Lumitravex.AppImage";
    // With no entry present, follow succeeds but must not create one.
    ASSERT_TRUE(item.follow(moved));
    EXPECT_FALSE(item.isEnabled());
    ASSERT_TRUE(item.setEnabled(true));
    // The new path comes from the argument; the item's callback still returns the old program.
    ASSERT_TRUE(item.follow(moved));
    auto args = DesktopExec::parse(*execOf(root.read("config/autostart/lumitravex.desktop")));
    EXPECT_EQ((*args)[0].text, moved.string());
}

TEST_F(LoginFixture, FailuresLeaveTheItemOff) {
    fs::create_directories(root / "config");
    // A plain file at this path keeps the folder from being made, so the entry cannot be written.
    std::ofstream(autostart) << "a file where the folder should be";
    EXPECT_EQ(item.setEnabled(true), tl::unexpected(LoginItemError::writeFailed));
    EXPECT_FALSE(item.isEnabled());

    AutostartLoginItem unknown(root / "other", [] { return std::optional<fs::path>(); });
    EXPECT_EQ(unknown.setEnabled(true), tl::unexpected(LoginItemError::noExecutable));
    AutostartLoginItem unsafe(root / "other", [] { return std::optional<fs::path>("/tmp/a\nb"); });
    EXPECT_EQ(unsafe.setEnabled(true), tl::unexpected(LoginItemError::unsafePath));
    // Both refusals must come before anything is written.
    EXPECT_FALSE(fs::exists(root / "other/lumitravex.desktop"));
}

}  // namespace
}  // namespace lumi::platform
