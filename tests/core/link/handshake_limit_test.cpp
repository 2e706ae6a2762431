#include "core/link/handshake_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumi::core {
namespace {

// A connection as the limit sees it: whether its hello was answered.
struct Link {
    bool answered = false;
    bool answeredHello() const { return answered; }
};

TEST(HandshakeLimit, PastTheLimitTheOldestThatShowedNothingGoesElseTheOldest) {
    BasicHandshakeLimit<Link> limit(3);
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(16);  // add() appends while a comparison already holds an element
    auto add = [&] {
        links.push_back(std::make_shared<Link>());
        return limit.admit(links.back());
    };
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(add());
    limit.leave(links[0].get());  // authenticated: no longer counted
    EXPECT_FALSE(add());
    EXPECT_EQ(add(), links[1]);  // the oldest still waiting
    links[2].reset();            // a closed and dropped link frees its place
    EXPECT_FALSE(add());
    EXPECT_EQ(limit.size(), 3u);  // 3, 4, 5

    links[3]->answered = true;
    EXPECT_EQ(add(), links[4]) << "an answered link stays over a newer one that showed nothing";
    links[5]->answered = true;
    links[6]->answered = true;
    EXPECT_EQ(add(), links[3]) << "all answered but the newcomer: the oldest goes, never the newcomer";
    EXPECT_EQ(limit.size(), 3u);
}

// Connections that send a hello and go no further, far more than the limit, around a real peer that
// answers: the real peer keeps its place until it authenticates.
TEST(HandshakeLimit, AFloodThatStopsAtItsHelloNeverPushesOutAnAnsweredPeer) {
    BasicHandshakeLimit<Link> limit;
    std::vector<std::shared_ptr<Link>> held;  // the flood's connections, open until dropped
    auto real = std::make_shared<Link>();
    for (int i = 0; i < 10'000; ++i) {
        if (i == 500) {
            auto dropped = limit.admit(real);
            std::erase(held, dropped);
        }
        if (i == 520) real->answered = true;  // its hello was processed twenty arrivals later
        held.push_back(std::make_shared<Link>());
        auto dropped = limit.admit(held.back());
        ASSERT_NE(dropped, real) << "at arrival " << i;
        std::erase(held, dropped);
    }
    EXPECT_EQ(limit.size(), BasicHandshakeLimit<Link>::defaultLimit);
    limit.leave(real.get());
    EXPECT_EQ(limit.size(), BasicHandshakeLimit<Link>::defaultLimit - 1);
}

}  // namespace
}  // namespace lumi::core
