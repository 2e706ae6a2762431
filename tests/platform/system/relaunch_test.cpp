/*
 * Runs Relaunch against real processes. Since a successful exec replaces the caller, the tests
 * fork first and let the child make the call; the parent learns the result from the exit status
 * and from a file the new program writes. Without a command, execReplacing() returns an error text
 * and can be tried in the parent.
 */
#include "platform/system/relaunch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

namespace lumi::platform {
namespace {

TEST(Relaunch, CurrentCommandIsThisExecutableWithItsArguments) {
    const auto command = Relaunch::currentCommand();
    EXPECT_EQ(command.file, std::filesystem::canonical("/proc/self/exe").string());
    ASSERT_FALSE(command.argv.empty());
    EXPECT_NE(command.argv[0].find("lumi_platform_tests"), std::string::npos);
}

// The new image gets every argument byte for byte (no shell word splitting or quoting) and none of our
// descriptors above 2.
TEST(Relaunch, ExecPassesArgumentsIntactAndClosesDescriptors) {
    const std::string out =
        std::filesystem::temp_directory_path() / ("lumi-relaunch-" + std::to_string(::getpid()));
    const std::string hostile = "it's a \"path\" with $HOME; `id` \\ %u";
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int held = ::open("/dev/null", O_RDONLY);  // not close-on-exec: the relaunch must close it
        ::dup2(held, 17);
        // The script gets out as $0 and the other arguments as $@, and prints one per line; an
        // argument split at its spaces would give more lines.
        const std::string script =
            "exec >\"$0\"; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; "
            "if [ -e /proc/self/fd/17 ]; then echo leaked; fi";
        Relaunch::execReplacing({"/bin/sh", {"sh", "-c", script, out, hostile, "second"}});
        ::_exit(99);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // This is the shell's own status; 99 would mean that execReplacing() came back.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::ifstream in(out);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, hostile + "\nsecond\n");
    std::filesystem::remove(out);
}

TEST(Relaunch, AFailedExecReportsWhy) {
    EXPECT_EQ(Relaunch::execReplacing({}), "no command");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child reports through its status: 42 for a returned reason, 1 for an empty one.
        // _exit skips the exit handlers copied from the test program.
        const auto error = Relaunch::execReplacing({"/nonexistent/lumitravex", {"lumitravex"}});
        ::_exit(error.empty() ? 1 : 42);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_EQ(WEXITSTATUS(status), 42);
}

}  // namespace
}  // namespace lumi::platform
