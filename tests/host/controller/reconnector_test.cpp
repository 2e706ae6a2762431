/*
 * Checks when the host may reconnect to a receiver by itself, and how long it waits before trying
 * again. The remembered list lives in the defaults and counts only while auto-connect is armed.
 * Claims decide who may be tried, using the trust store and the suppressed ids, while retries are
 * timed on the test loop, so time moves only when a test advances it.
 */
#include "host/controller/reconnector.h"

#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "fakes/fake_app_folder.h"
#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

using namespace std::chrono_literals;

// The order of the members matters: defaults_ and trust_ take their paths from folder_, and probe_
// takes its clock from loop_, so those two must be built first and destroyed last.
class ReconnectorTest : public ::testing::Test {
  protected:
    Reconnector make() { return Reconnector(loop_, defaults_, probe_, trust_); }

    test::FakeAppFolder folder_;
    platform::Defaults defaults_{folder_.path() / "defaults.json"};
    std::shared_ptr<platform::TestLoop> loop_ = std::make_shared<platform::TestLoop>("lumitravex.main");
    core::Probe probe_{&loop_->clock()};
    std::shared_ptr<core::TrustStore> trust_ =
        std::make_shared<core::TrustStore>(folder_.path(), "host-trusted.json");
};

TEST_F(ReconnectorTest, RememberedListNeedsArmingAndTakesTheLastReceiver) {
    struct Case {
        bool armed;
        std::string last;
        std::vector<std::string> expected;
    };
    // The last receiver is appended when the stored list lacks it, so A with last B gives A, B,
    // while A with last A stays a single A. Disarmed, the stored values are ignored and the result
    // is empty.
    for (const auto& c : std::vector<Case>{{false, "B", {}}, {true, "B", {"A", "B"}}, {true, "A", {"A"}}}) {
        defaults_.setBool("autoConnectArmed", c.armed);
        defaults_.setStringArray("autoConnectReceivers", {"A"});
        defaults_.setString("lastReceiver", c.last);
        EXPECT_EQ(Reconnector::load(defaults_), c.expected) << c.armed << c.last;
        // A new Reconnector starts from the same list that load returns.
        EXPECT_EQ(make().remembered(), c.expected) << c.armed << c.last;
    }
}

// Who is let through for an auto-connect: trusted or typed, not live or wanted, not suppressed; a typed
// address once per arming, quietly.
TEST_F(ReconnectorTest, AutoConnectClaims) {
    trust_->trust({"T", "T", Bytes(32, 1), 0});
    auto r = make();
    EXPECT_TRUE(r.claimAutoConnect("T", false));
    EXPECT_FALSE(r.isQuiet("T"));
    EXPECT_FALSE(r.claimAutoConnect("T", true)) << "live or wanted";
    EXPECT_FALSE(r.claimAutoConnect("U", false)) << "never paired";
    r.suppress("T");
    EXPECT_FALSE(r.claimAutoConnect("T", false));
    r.allow("T");
    EXPECT_TRUE(r.claimAutoConnect("T", false));

    // The claims for T do not count here: a trusted receiver can be claimed repeatedly, so rearm
    // has nothing to give back until a typed address has used its one attempt.
    EXPECT_FALSE(r.rearm("réseau")) << "nothing tried yet";
    EXPECT_TRUE(r.claimAutoConnect("manual:10.0.0.9", false));
    EXPECT_TRUE(r.isQuiet("manual:10.0.0.9"));
    EXPECT_FALSE(r.claimAutoConnect("manual:10.0.0.9", false)) << "once per arming";
    // Returns true just once per quiet attempt, so a second call reports that there was nothing
    // left to end.
    EXPECT_TRUE(r.endQuiet("manual:10.0.0.9"));
    EXPECT_FALSE(r.endQuiet("manual:10.0.0.9"));
    EXPECT_TRUE(r.rearm("réveil"));
    EXPECT_TRUE(r.claimAutoConnect("manual:10.0.0.9", false));

    r.suppress("T");
    r.suppress("X");
    r.keepSuppressed([](const std::string& id) { return id == "T"; });
    r.allowAll();
    EXPECT_TRUE(r.claimAutoConnect("T", false));
}

// The delays of the back-off fire on the loop's clock; the first retry of a wired receiver that never
// streamed is fast, and a wired receiver alternates with and without the wire.
TEST_F(ReconnectorTest, RetriesWaitOnTheInjectedClock) {
    auto r = make();
    std::vector<std::pair<int, bool>> fired;
    auto record = [&](int attempt, bool fast) { fired.emplace_back(attempt, fast); };
    r.scheduleRetry("E", "Établi", true, record);
    // Stopping 1 ms short and then adding it pins the delay at exactly 200 ms. The second retry is
    // pinned the same way at 2000 ms, and is no longer fast.
    loop_->advance(199ms);
    EXPECT_TRUE(fired.empty());
    loop_->advance(1ms);
    EXPECT_EQ(fired, (std::vector<std::pair<int, bool>>{{1, true}}));
    r.scheduleRetry("E", "Établi", true, record);
    loop_->advance(1999ms);
    EXPECT_EQ(fired.size(), 1u);
    loop_->advance(1ms);
    EXPECT_EQ(fired.back(), (std::pair<int, bool>{2, false}));
    EXPECT_EQ(r.retryCount("E"), 2);
    // Streaming puts the count back to 0 but keeps an entry, whereas a request by the user removes
    // the entry, hence nullopt.
    r.streamed("E");
    EXPECT_EQ(r.retryCount("E"), 0);
    r.userAsked("E");
    EXPECT_EQ(r.retryCount("E"), std::nullopt);

    EXPECT_EQ(Reconnector::retryDelay(1, false), 1.0);
    // The delays fit doubling from one second up to a ceiling of 8: attempt 4 gives 1 × 2 × 2 × 2
    // = 8, and attempt 30 is still 8.
    EXPECT_EQ(Reconnector::retryDelay(4, false), 8.0);
    EXPECT_EQ(Reconnector::retryDelay(30, false), 8.0);
    EXPECT_TRUE(Reconnector::retryOverWire(2, false, true));
    EXPECT_FALSE(Reconnector::retryOverWire(3, false, true));
    EXPECT_FALSE(Reconnector::retryOverWire(2, false, false));
}

TEST_F(ReconnectorTest, RememberAndForgetStoreTheListWithArmingEvents) {
    auto r = make();
    r.remember("A");
    r.remember("B");
    r.remember("A");
    // Remembering A again moves it to the end instead of adding a second A.
    EXPECT_EQ(r.remembered(), (std::vector<std::string>{"B", "A"}));
    EXPECT_EQ(Reconnector::load(defaults_), r.remembered());
    r.drop("B");
    r.forget("A");
    r.forget("A");
    // The fallback is true, so false can only come from a stored value. lastReceiver survives the
    // forgetting, but load ignores it while disarmed.
    EXPECT_FALSE(defaults_.getBool("autoConnectArmed", true));
    EXPECT_EQ(defaults_.getString("lastReceiver", ""), "A");
    int armed = 0;
    for (const auto& e : probe_.snapshot().events) armed += e.name == "autoconnect-armed";
    // Three calls to remember and two to forget leave two events, so repeated calls do not each
    // record one.
    EXPECT_EQ(armed, 2);
}

}  // namespace
}  // namespace lumi::host
