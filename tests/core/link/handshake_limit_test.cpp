#include "core/link/handshake_limit.h"

#include <gtest/gtest.h>

#include "platform/queue/serial_queue.h"

namespace lumi::core {
namespace {

TEST(HandshakeLimit, PastTheLimitTheOldestWaitingLinkGoes) {
    auto queue = platform::SerialQueue::make("lumitravex.test.limit");
    auto identity = DeviceIdentity::makeEphemeral();
    auto makeLink = [&] {
        return PeerLink::make(platform::Connection::make("127.0.0.1", 9, {}), DeviceRole::receiver, identity,
                              "Tablette", queue);
    };
    HandshakeLimit limit(3);
    std::vector<std::shared_ptr<PeerLink>> links;
    for (int i = 0; i < 3; ++i) {
        links.push_back(makeLink());
        EXPECT_FALSE(limit.admit(links.back()));
    }
    limit.leave(links[0].get());  // authenticated: no longer counted
    links.push_back(makeLink());
    EXPECT_FALSE(limit.admit(links.back()));
    links.push_back(makeLink());
    EXPECT_EQ(limit.admit(links.back()), links[1]);  // the oldest still waiting
    links[2].reset();                                // a closed and dropped link frees its place
    links.push_back(makeLink());
    EXPECT_FALSE(limit.admit(links.back()));
    EXPECT_EQ(limit.size(), 3u);
}

}  // namespace
}  // namespace lumi::core
