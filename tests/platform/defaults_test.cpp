/*
 * Tests how the JSON-backed settings store copes with files it cannot use and with values of the
 * wrong type. An unusable defaults.json is moved aside and the store starts empty, yet can be
 * written again at once. A value of the wrong type only costs that key: the caller gets its own
 * default, and the session log gets one line. Each case works in its own folder.
 */
#include "platform/fs/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fakes/fake_app_folder.h"
#include "platform/log/log.h"
#include "support/log_capture.h"

namespace lumi::platform {
namespace {

using test::FakeAppFolder;
namespace fs = std::filesystem;

TEST(Defaults, DamagedFileStartsEmptyAndIsKeptAside) {
    struct Case {
        const char* what;
        std::function<void(const FakeAppFolder&)> damage;
    };
    const std::vector<Case> cases = {
        {"truncated", [](const FakeAppFolder& d) { d.write("defaults.json", "{\"a\": tr"); }},
        {"not an object", [](const FakeAppFolder& d) { d.write("defaults.json", "[1,2]"); }},
        {"nested 100000 deep",
         [](const FakeAppFolder& d) {
             // Valid JSON, but nested so deeply that a parser recursing once per level could
             // exhaust the stack.
             d.write("defaults.json", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
         }},
        {"folder in its place", [](const FakeAppFolder& d) { fs::create_directory(d / "defaults.json"); }},
        {"link to elsewhere",
         [](const FakeAppFolder& d) {
             // The target holds true for the same key, so the false read below proves that the
             // link was not followed.
             d.write("elsewhere.json", "{\"a\": true}");
             fs::create_symlink(d / "elsewhere.json", d / "defaults.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAppFolder dir;
        c.damage(dir);
        Defaults defaults(dir / "defaults.json");
        EXPECT_FALSE(defaults.getBool("a", false));
        // symlink_status looks at the entry itself, so a link that was moved aside counts as a
        // link.
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "defaults.json.unreadable")));

        defaults.setBool("a", true);
        EXPECT_EQ(FakeAppFolder::mode(dir / "defaults.json"), 0600);
        // A second instance reads the file while the first is still alive, so setBool itself must
        // have written it.
        EXPECT_TRUE(Defaults(dir / "defaults.json").getBool("a", false));
        // Exists only in the link case: saving must replace the link and leave its target
        // untouched.
        if (fs::exists(dir / "elsewhere.json")) {
            EXPECT_EQ(dir.read("elsewhere.json"), "{\"a\": true}");
        }
    }
}

// A value of another type than the one read (a text where a switch is expected) reads as the default and is
// named in one log line, however often it is read; values of the right type say nothing.
TEST(Defaults, ValueOfAnotherTypeIsTheDefaultAndNamedOnce) {
    FakeAppFolder dir;
    dir.write("defaults.json",
              R"({"autoConnect": "oui", "count": 2.5, "ratio": "x", "profile": 3, "list": ["a", 1],
                  "fine": true})");
    // Capturing starts before the store is built, so lines logged while loading would be counted
    // too.
    test::LogCapture log(Log::session());
    Defaults defaults(dir / "defaults.json");
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(defaults.getBool("autoConnect", true));
        EXPECT_FALSE(defaults.getBool("autoConnect", false));
        // 2.5 is neither rounded nor cut to 2; the caller's 7 comes back.
        EXPECT_EQ(defaults.getInt("count", 7), 7);
        EXPECT_EQ(defaults.getDouble("ratio", 0.5), 0.5);
        EXPECT_EQ(defaults.getString("profile", "auto"), "auto");
        EXPECT_EQ(defaults.getStringArray("list", {"z"}), std::vector<std::string>{"z"});
        EXPECT_TRUE(defaults.getBool("fine", false));
        EXPECT_FALSE(defaults.getBool("missing", false));
    }
    const auto lines = log.lines();
    // One line each for autoConnect, count, ratio, profile and list, despite three rounds and two
    // reads of autoConnect per round. The missing key adds none.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(log.count(R"("autoConnect" holds string where a boolean is expected)"), 1u);
    EXPECT_EQ(log.count(R"("count" holds number where an integer is expected)"), 1u);
    EXPECT_EQ(log.count(R"("list" holds array where an array of strings is expected)"), 1u);
    EXPECT_EQ(log.count("fine"), 0u);
}

}  // namespace
}  // namespace lumi::platform
