#include "core/link/handshake_limit.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumi::core {
namespace {

// A connection as the limit sees it: how far it has come.
struct Link {
    HandshakeProgress progress = HandshakeProgress::nothingHeard;
    bool answered = false;  // shorthand for the furthest progress
    HandshakeProgress handshakeProgress() const {
        return answered ? HandshakeProgress::helloAnswered : progress;
    }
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

// Past the limit the connection that came least far goes (silent, then part of a hello, then its hello
// answered), the oldest of those; the newcomer never.
TEST(HandshakeLimit, PastTheLimitTheLeastProgressGoesFirst) {
    using P = HandshakeProgress;
    BasicHandshakeLimit<Link> limit(4);
    std::vector<std::shared_ptr<Link>> links;
    links.reserve(16);  // add() appends while a comparison already holds an element
    for (P p : {P::helloAnswered, P::helloBegun, P::nothingHeard, P::helloBegun}) {
        links.push_back(std::make_shared<Link>(Link{p}));
        EXPECT_FALSE(limit.admit(links.back()));
    }
    auto add = [&] {
        links.push_back(std::make_shared<Link>());
        return limit.admit(links.back());
    };
    EXPECT_EQ(add(), links[2]) << "the silent one, though younger than the others";
    EXPECT_EQ(add(), links[4]) << "the earlier newcomer, silent too";
    links[5]->progress = P::helloBegun;
    EXPECT_EQ(add(), links[1]) << "none silent but the newcomer: the oldest that began a hello";
    EXPECT_EQ(add(), links[6]) << "silent";
    for (std::size_t i : {3, 5, 7}) links[i]->progress = P::helloAnswered;
    EXPECT_EQ(add(), links[0]) << "all answered but the newcomer: the oldest";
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
