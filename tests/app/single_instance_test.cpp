#include "app/single_instance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace lumi::app {
namespace {

namespace fs = std::filesystem;

class SingleInstanceTest : public ::testing::Test {
  protected:
    SingleInstanceTest() {
        std::string pattern = (fs::temp_directory_path() / "single-instance-XXXXXX").string();
        folder = ::mkdtemp(pattern.data());
    }
    ~SingleInstanceTest() override { fs::remove_all(folder); }

    bool empty() const { return fs::is_empty(folder); }

    fs::path folder;
    const std::string name = SingleInstance::name(":7");
};

// The runtime folder is shared with the whole session: an instance that ends takes its lock file with it,
// and the next launch still gets the lock.
TEST_F(SingleInstanceTest, OneHolderAtATimeAndNoFileLeftWhenItEnds) {
    auto first = SingleInstance::acquire(folder, name);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(fs::exists(folder / (name + ".lock")));
    EXPECT_EQ(SingleInstance::acquire(folder, name), nullptr);

    first.reset();
    EXPECT_TRUE(empty());

    auto second = SingleInstance::acquire(folder, name);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(SingleInstance::acquire(folder, name), nullptr);
    second.reset();
    EXPECT_TRUE(empty());
}

// A crashed run leaves its lock file unlocked: the next launch takes it over, and removes it in the end.
TEST_F(SingleInstanceTest, TakesOverTheFileOfACrashedRun) {
    std::ofstream(folder / (name + ".lock")) << "";
    auto instance = SingleInstance::acquire(folder, name);
    ASSERT_NE(instance, nullptr);
    instance.reset();
    EXPECT_TRUE(empty());
}

}  // namespace
}  // namespace lumi::app
