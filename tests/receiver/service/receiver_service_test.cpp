#include "receiver/service/receiver_service.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

#include "fakes/fake_service_advertiser.h"
#include "platform/queue/test_loop.h"
#include "platform/system/unique_fd.h"
#include "support/log_capture.h"

namespace lumi::receiver {
namespace {

using namespace std::chrono_literals;

// A listening socket on 127.0.0.1 that holds a port the way another program would.
class HeldPort {
  public:
    explicit HeldPort(std::uint16_t port = 0) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 4) == 0;
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
    }
    ~HeldPort() { release(); }
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    bool ok() const { return ok_; }
    std::uint16_t port() const { return port_; }

  private:
    int fd_ = -1;
    bool ok_ = false;
    std::uint16_t port_ = 0;
};

// An open client connection; empty when the connect failed. Kept open while the test waits for the
// service to see it: a connection ended before it is accepted never reaches the service.
platform::UniqueFd connectTo(std::uint16_t port) {
    platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
    return fd;
}

class ReceiverServiceTest : public ::testing::Test {
  protected:
    std::shared_ptr<ReceiverService> make(std::uint16_t port) {
        ReceiverService::Environment environment;
        environment.mainQueue = loop;
        environment.advertiser = advertiser;
        environment.bindAddress = "127.0.0.1";
        environment.modelIdentifier = "Test Model";
        auto s = ReceiverService::make("Bureau", "0A1B-ID", "2560x1440", port, environment);
        s->onStateChange = [this](bool listening) { states.push_back(listening); };
        s->onConnection = [this](std::shared_ptr<platform::Connection> c) {
            ++connections;
            c->cancel();
        };
        return s;
    }
    // Runs the main loop until `done` holds; the listeners report from their own thread.
    template <class P>
    bool pump(P done, int rounds = 2000) {
        // The listeners report from their own thread; a loaded machine can take seconds.
        for (int i = 0; i < rounds; ++i) {
            loop->runUntilIdle();
            if (done()) return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }
    bool nextState(bool expected) {
        const auto before = states.size();
        if (!pump([&] { return states.size() > before; })) return false;
        return states.back() == expected;
    }

    test::NetLogCapture log;
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>();
    std::shared_ptr<test::FakeServiceAdvertiser> advertiser =
        std::make_shared<test::FakeServiceAdvertiser>(loop);
    std::vector<bool> states;
    int connections = 0;
};

TEST_F(ReceiverServiceTest, AdvertisesTheFixedPortWithTheFourTxtKeys) {
    HeldPort probe;  // a free port: taken, then given back
    const auto port = probe.port();
    probe.release();
    auto service = make(port);
    service->start();
    ASSERT_TRUE(nextState(true));
    EXPECT_EQ(service->listenerPort(), port);
    EXPECT_FALSE(service->fallbackPort());
    ASSERT_EQ(advertiser->starts.size(), 1u);
    const auto& a = advertiser->starts[0];
    EXPECT_EQ(a.name, "Bureau");
    EXPECT_EQ(a.type, "_lumitravex._tcp");
    EXPECT_EQ(a.port, port);
    EXPECT_EQ(a.txt, (platform::TxtRecord{
                         {"id", "0A1B-ID"}, {"model", "Test Model"}, {"v", "1"}, {"px", "2560x1440"}}));
    EXPECT_TRUE(log.contains("advertising Bureau on port " + std::to_string(port)));
    advertiser->collide("Bureau #2");
    loop->runUntilIdle();
    EXPECT_TRUE(log.contains("service name Bureau is taken: advertising as Bureau #2"));
    auto client = connectTo(port);
    ASSERT_TRUE(client);
    EXPECT_TRUE(pump([&] { return connections == 1; }));

    service->stop();
    EXPECT_EQ(advertiser->state(), platform::ServiceAdvertiser::State::idle);
    loop->advance(10s);
    EXPECT_FALSE(service->isListening()) << "a stopped service never starts again by itself";
}

TEST_F(ReceiverServiceTest, AFixedPortHeldElsewhereMovesToAnyPortAfterThreeFailuresThenComesBack) {
    HeldPort held;
    ASSERT_TRUE(held.ok());
    auto service = make(held.port());
    service->start();
    // Counted from before each advance: a listener's report may arrive while the clock advances.
    std::size_t seen = 0;
    for (int attempt = 1; attempt <= 3; ++attempt) {
        SCOPED_TRACE(attempt);
        ASSERT_TRUE(pump([&] { return states.size() > seen; }));
        EXPECT_FALSE(states[seen++]);
        if (attempt < 3) {  // after the third, the fallback listener may already be up
            EXPECT_FALSE(service->isListening());
            EXPECT_FALSE(log.contains("fixed port still in use"));
            loop->advance(2s);
        }
    }
    EXPECT_TRUE(log.contains(
        "fixed port still in use after 3 attempts: listening on any port (no USB until it is free)"));
    loop->advance(2s);
    // The fallback listener may report before or while the clock advances: wait for the state, not a change.
    ASSERT_TRUE(pump([&] { return !states.empty() && states.back(); }));
    ASSERT_TRUE(service->listenerPort());
    EXPECT_NE(*service->listenerPort(), held.port());
    EXPECT_EQ(service->fallbackPort(), service->listenerPort());
    EXPECT_EQ(advertiser->starts.back().port, *service->listenerPort());

    // Still held 30 s later: the probe fails quietly and tries again.
    loop->advance(30s);
    pump([] { return false; }, 500);
    EXPECT_EQ(service->fallbackPort(), service->listenerPort());

    // Once the port is free, a refresh tries it at once; both ports then lead to the service.
    held.release();
    service->refresh();
    ASSERT_TRUE(nextState(true));
    EXPECT_TRUE(log.contains("fixed port " + std::to_string(held.port()) +
                             " available again (USB and address connections)"));
    EXPECT_FALSE(service->fallbackPort());
    EXPECT_NE(*service->listenerPort(), held.port()) << "the main listener stays where it is";
    auto first = connectTo(held.port());
    auto second = connectTo(*service->listenerPort());
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(pump([&] { return connections == 2; }));
}

TEST_F(ReceiverServiceTest, AnyPortFromTheStartNeverProbesAndShowsNoFallback) {
    auto service = make(0);
    service->start();
    ASSERT_TRUE(nextState(true));
    EXPECT_FALSE(service->fallbackPort());
    service->refresh();
    loop->advance(60s);
    pump([] { return false; }, 500);
    EXPECT_FALSE(log.contains("available again"));
    EXPECT_EQ(advertiser->starts.size(), 2u) << "refresh announces the record again";
}

}  // namespace
}  // namespace lumi::receiver
