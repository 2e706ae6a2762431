#include "platform/fs/defaults.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "fakes/fake_app_folder.h"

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
             d.write("defaults.json", "{\"a\":" + std::string(100000, '[') + std::string(100000, ']') + "}");
         }},
        {"folder in its place", [](const FakeAppFolder& d) { fs::create_directory(d / "defaults.json"); }},
        {"link to elsewhere",
         [](const FakeAppFolder& d) {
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
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "defaults.json.unreadable")));

        defaults.setBool("a", true);
        EXPECT_EQ(FakeAppFolder::mode(dir / "defaults.json"), 0600);
        EXPECT_TRUE(Defaults(dir / "defaults.json").getBool("a", false));
        if (fs::exists(dir / "elsewhere.json")) {
            EXPECT_EQ(dir.read("elsewhere.json"), "{\"a\": true}");
        }
    }
}

}  // namespace
}  // namespace lumi::platform
