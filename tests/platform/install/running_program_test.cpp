#include "platform/install/running_program.h"

#include <gtest/gtest.h>

#include <fstream>

#include "fakes/fake_app_folder.h"

namespace lumi::platform {
namespace {

using test::FakeAppFolder;
namespace fs = std::filesystem;

TEST(RunningProgram, FindsTheShippedForm) {
    FakeAppFolder root;
    fs::create_directories(root / "Lumitravex/bin");
    std::ofstream(root / "Lumitravex/.lumitravex-bundle");
    std::ofstream(root / "L.AppImage");
    fs::create_directories(root / "build/bin");

    // The AppImage named by the runtime wins over the mount the executable lives in.
    auto image = RunningProgram::locate(root / "L.AppImage", "/tmp/.mount_L1/usr/bin/lumitravex");
    EXPECT_EQ(image.bundle, root / "L.AppImage");
    EXPECT_TRUE(image.appImage);
    // A stale $APPIMAGE that names nothing is ignored; the mount is then the bundle.
    auto mount = RunningProgram::locate(root / "gone.AppImage", "/tmp/.mount_L1/usr/bin/lumitravex");
    EXPECT_EQ(mount.bundle, "/tmp/.mount_L1");
    EXPECT_FALSE(mount.appImage);

    auto folder = RunningProgram::locate(std::nullopt, root / "Lumitravex/bin/lumitravex");
    EXPECT_EQ(folder.bundle, root / "Lumitravex");
    EXPECT_EQ(folder.executable, root / "Lumitravex/bin/lumitravex");

    // Bare executables: the Debian package's, a build folder's, and one that is neither.
    std::ofstream(root / "build/CMakeCache.txt");
    auto built = RunningProgram::locate(std::nullopt, root / "build/bin/lumitravex");
    EXPECT_TRUE(built.bundle.empty());
    EXPECT_EQ(built.unbundled, RunningProgram::Unbundled::buildTree);
    auto installed = RunningProgram::locate(std::nullopt, "/usr/bin/lumitravex");
    EXPECT_TRUE(installed.bundle.empty());
    EXPECT_EQ(installed.unbundled, RunningProgram::Unbundled::system);
    EXPECT_EQ(RunningProgram::locate(std::nullopt, root / "elsewhere/lumitravex").unbundled,
              RunningProgram::Unbundled::unknown);
}

}  // namespace
}  // namespace lumi::platform
