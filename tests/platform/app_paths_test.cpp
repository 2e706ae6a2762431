#include "platform/fs/app_paths.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/fs/atomic_file.h"
#include "support/scoped_env.h"

namespace lumi::platform {
namespace {

namespace fs = std::filesystem;

using test::ScopedEnv;

class AppPathsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "lumi-paths-XXXXXX").string();
        root_ = ::mkdtemp(tmpl.data());
    }
    void TearDown() override { fs::remove_all(root_); }
    fs::path root_;
};

// Home folders on another disk: the user's data and config folders are links to real folders. The app
// folder is made inside them, so identity and trust survive the session.
TEST_F(AppPathsTest, FollowsTheUsersLinkedDataAndConfigFolders) {
    fs::create_directories(root_ / "disk/share");
    fs::create_directories(root_ / "disk/config");
    fs::create_directories(root_ / "home/.local");
    fs::create_directory_symlink(root_ / "disk/share", root_ / "home/.local/share");
    fs::create_directory_symlink(root_ / "disk/config", root_ / "home/.config");
    ScopedEnv home("HOME", (root_ / "home").string());
    ScopedEnv data("XDG_DATA_HOME", "");
    ScopedEnv config("XDG_CONFIG_HOME", "");

    EXPECT_EQ(AppPaths::appDirectory(), root_ / "home/.local/share/Lumitravex");
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(root_ / "disk/share/Lumitravex")));
    EXPECT_EQ(AppPaths::configDirectory(), root_ / "home/.config/Lumitravex");

    // $XDG_DATA_HOME itself a link: followed too.
    fs::create_directory_symlink(root_ / "disk/share", root_ / "xdg-data");
    ScopedEnv xdg("XDG_DATA_HOME", (root_ / "xdg-data").string());
    EXPECT_EQ(AppPaths::appDirectory(), root_ / "xdg-data/Lumitravex");
}

// Links are refused where the program makes the folders itself: the app folder and below.
TEST_F(AppPathsTest, RefusesALinkedAppFolderOrSubfolder) {
    fs::create_directories(root_ / "share");
    fs::create_directories(root_ / "elsewhere");
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "share/Lumitravex");
    ScopedEnv data("XDG_DATA_HOME", (root_ / "share").string());
    EXPECT_NE(AppPaths::appDirectory(), root_ / "share/Lumitravex");

    EXPECT_FALSE(ensurePrivateDirectory(root_ / "share/Lumitravex"));
    EXPECT_TRUE(ensurePrivateDirectory(root_ / "share/Lumitravex/below"));  // the link is a parent here
    fs::create_directory_symlink(root_ / "elsewhere", root_ / "keys");
    EXPECT_FALSE(writeFileAtomically(root_ / "keys/identity.key", asBytes("x")));
    fs::create_directory_symlink(root_ / "missing", root_ / "dangling");
    EXPECT_FALSE(ensurePrivateDirectory(root_ / "dangling/sub"));
}

}  // namespace
}  // namespace lumi::platform
