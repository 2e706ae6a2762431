#include "host/input/move_acknowledgement.h"

#include <gtest/gtest.h>

namespace lumi::host {
namespace {

TEST(MoveAcknowledgement, ConfirmsOnArrivalOrAfterTheTimeout) {
    double now = 10;
    MoveAcknowledgement ack([&] { return now; });
    EXPECT_EQ(ack.confirmed(core::Point{0, 0}), 0);  // nothing posted yet

    ack.noteMove(5, {100, 100});
    EXPECT_EQ(ack.confirmed(core::Point{103, 100}), 0);     // not there yet
    EXPECT_EQ(ack.confirmed(core::Point{101.5, 98.5}), 5);  // within 1.5 on both axes

    now = 16;
    ack.noteMove(6, {200, 200});
    now = 16.140625;
    EXPECT_EQ(ack.confirmed(std::nullopt), 5);
    now = 16.15625;
    EXPECT_EQ(ack.confirmed(std::nullopt), 6);  // taken as done once 0.15 s have passed

    // Jumps straight to the newest and never goes back.
    ack.noteMove(7, {300, 300});
    ack.noteMove(8, {310, 300});
    EXPECT_EQ(ack.confirmed(core::Point{300, 300}), 6);
    EXPECT_EQ(ack.confirmed(core::Point{310, 301}), 8);
    EXPECT_EQ(ack.confirmed(core::Point{0, 0}), 8);
}

}  // namespace
}  // namespace lumi::host
