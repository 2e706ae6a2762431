/*
 * Checks how a process identity, made of a pid and an eight-character boot id, is written as a
 * tag, parsed back and judged to be running or gone. The liveness tests fork real children, so
 * they have pids whose exit is certain.
 */
#include "platform/display/display_owner.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lumi::platform {
namespace {

TEST(DisplayOwner, TagsReadBackAndMalformedTagsAreNoOwner) {
    const DisplayOwner me = DisplayOwner::self();
    EXPECT_EQ(me.pid, getpid());
    EXPECT_EQ(me.boot.size(), 8u);
    EXPECT_EQ(DisplayOwner::parse(me.tag() + "-00001234-1280x800"), me);
    EXPECT_EQ(DisplayOwner::parse("o42.0a1b2c3d"), (DisplayOwner{42, "0a1b2c3d"}));
    // Apart from the empty string, these lack the owner prefix, the pid or the boot part, or have
    // seven boot digits, a negative pid, upper-case hex, a letter inside the pid, or a pid too
    // large for its type.
    for (const char* bad : {"", "00001234-1280x800", "o.0a1b2c3d", "o42", "o42.0a1b2c3", "o-1.0a1b2c3d",
                            "o42.0A1B2C3D", "o4x2.0a1b2c3d", "o99999999999999999999.0a1b2c3d"})
        EXPECT_FALSE(DisplayOwner::parse(bad)) << bad;
}

TEST(DisplayOwner, OnlyAKnownGoneProcessIsNotRunning) {
    const pid_t gone = fork();
    // _exit ends the child without running the exit handlers it inherited from the test program.
    if (gone == 0) _exit(0);
    ASSERT_GT(gone, 0);
    ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
    const auto boot = DisplayOwner::self().boot;
    EXPECT_FALSE((DisplayOwner{gone, boot}.mayBeRunning()));
    EXPECT_TRUE((DisplayOwner{getppid(), boot}.mayBeRunning()));
    EXPECT_TRUE(DisplayOwner::self().mayBeRunning());
    // Another boot's process cannot be checked from here.
    EXPECT_TRUE((DisplayOwner{gone, boot == "00000000" ? "11111111" : "00000000"}.mayBeRunning()));
}

// A crashed host that its parent has not reaped yet still answers kill(): it is gone all the same.
TEST(DisplayOwner, AnUnreapedProcessIsNotRunning) {
    const pid_t zombie = fork();
    if (zombie == 0) _exit(0);
    ASSERT_GT(zombie, 0);
    siginfo_t info{};
    // waitid blocks until the child has exited, so the checks below cannot race with it.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(zombie), &info, WEXITED | WNOWAIT), 0);  // exited, not reaped
    EXPECT_EQ(kill(zombie, 0), 0);
    EXPECT_FALSE((DisplayOwner{zombie, DisplayOwner::self().boot}.mayBeRunning()));
    ASSERT_EQ(waitpid(zombie, nullptr, 0), zombie);
}

}  // namespace
}  // namespace lumi::platform
