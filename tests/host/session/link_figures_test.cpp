// Round trips, the queueing delay handed to the bitrate step, and the statistics record.
#include <gtest/gtest.h>

#include "core/probe/probe.h"
#include "core/wire/message_coding.h"
#include "host/session/link_figures.h"
#include "platform/queue/test_loop.h"

using namespace lumi;
using namespace lumi::host;

namespace {

// Times given to the figures are in nanoseconds, so 108 * ms minus 100 * ms reads as a round trip
// of 8 ms.
constexpr std::uint64_t ms = 1'000'000;

class LinkFiguresTest : public ::testing::Test {
  protected:
    // A pong is the ping's own message sent back, so it carries the time the ping left and the
    // round trip is the arrival time minus that.
    Bytes pong(std::uint64_t t) { return core::MessageCoding::encode(core::PingMessage{t}); }
    // Looks through every tick in the probe's snapshot, so a metric counts as recorded even if
    // only one tick holds it.
    bool recorded(const std::string& key) {
        for (const auto& tick : probe.snapshot().ticks)
            if (tick.m.count(key)) return true;
        return false;
    }

    // Declaration order matters here: the probe takes the clock's address and the figures take the
    // probe and the state, so each must be built before its user and destroyed after it.
    platform::ManualClock clock;
    core::Probe probe{&clock};
    std::shared_ptr<CongestionState> state = std::make_shared<CongestionState>();
    LinkFigures figures{probe, state};
};

TEST_F(LinkFiguresTest, RoundTripsAreSmoothedAndForeignOrBrokenPongsIgnored) {
    figures.pingSent(100 * ms);
    figures.pongReceived(pong(100 * ms), 108 * ms);
    EXPECT_DOUBLE_EQ(figures.rttMillis(), 8);
    figures.pingSent(200 * ms);
    // The first sample of 8 ms was taken whole. This one is 18 ms and moves the average by a
    // twentieth of the difference: 8 + (18 - 8) * 0.05 = 8.5.
    figures.pongReceived(pong(200 * ms), 218 * ms);
    EXPECT_DOUBLE_EQ(figures.rttMillis(), 8.5);

    figures.pongReceived(pong(900 * ms), 901 * ms);  // later than any ping sent
    figures.pongReceived(Bytes{'{'}, 300 * ms);      // not a pong
    EXPECT_DOUBLE_EQ(figures.rttMillis(), 8.5);
    EXPECT_EQ(figures.congestion().pongs, 2);
}

TEST_F(LinkFiguresTest, NoQueueingDelayOrLinkMetricsBeforeTheFifthPong) {
    for (int i = 0; i < 4; ++i) {
        const std::uint64_t t = (100 + 20 * i) * ms;
        figures.pingSent(t);
        figures.pongReceived(pong(t), t + 5 * ms);
    }
    // Zero is also a possible answer after the fifth pong, so the return value alone proves
    // little; the absence and later presence of the two metrics tells the cases apart.
    EXPECT_EQ(figures.networkTick(), 0);
    EXPECT_FALSE(recorded("net.qdelay"));
    EXPECT_FALSE(recorded("net.level"));
    figures.pingSent(300 * ms);
    figures.pongReceived(pong(300 * ms), 305 * ms);
    EXPECT_GE(figures.networkTick(), 0);
    EXPECT_TRUE(recorded("net.qdelay"));
    EXPECT_TRUE(recorded("net.level"));
}

// Only changes into and out of saturation are events, with the figures of the moment; the level reaches
// the frame pipeline either way.
TEST_F(LinkFiguresTest, SaturationChangesAreRecordedWithTheirFigures) {
    // Five equal round trips of 5 ms pass the five-pong threshold and set the base to 5 ms,
    // against which the delays below are measured.
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t t = (100 + 20 * i) * ms;
        figures.pingSent(t);
        figures.pongReceived(pong(t), t + 5 * ms);
    }
    ASSERT_EQ(state->current(), CongestionState::Level::clear);
    figures.pingSent(300 * ms);            // left unanswered
    figures.evaluateCongestion(340 * ms);  // 40 ms late: rising, not recorded
    EXPECT_EQ(state->current(), CongestionState::Level::rising);
    figures.evaluateCongestion(400 * ms);  // 100 ms late: saturated
    EXPECT_EQ(state->current(), CongestionState::Level::saturated);
    // Read before the late pong arrives, because that pong's 100 ms sample would change the
    // average the event was recorded with.
    const double smoothedThen = figures.congestion().smoothedMs;
    figures.pongReceived(pong(300 * ms), 400 * ms);  // answered: the excess falls back
    EXPECT_NE(state->current(), CongestionState::Level::saturated);

    std::vector<core::Probe::Event> events;
    for (const auto& e : probe.snapshot().events)
        if (e.cat == "net") events.push_back(e);
    // Exactly two events show that the step to rising left none. It is an ASSERT because the lines
    // below index the vector.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "saturated");
    // The ping has waited 100 ms and the base is 5 ms, which leaves 95 ms of queueing.
    EXPECT_NEAR(events[0].v->at("qdelayMs"), 95, 1);
    EXPECT_EQ(events[0].v->at("baseMs"), 5);
    EXPECT_EQ(events[0].v->at("rttMs"), smoothedThen);
    EXPECT_EQ(events[1].name, "unsaturated");
}

TEST_F(LinkFiguresTest, StatisticsRecord) {
    LinkFigures::StreamFacts stream;
    stream.plan.fps = 30;
    stream.plan.codec = core::VideoCodec::hevc;
    stream.plan.effectiveProfile = core::QualityProfile::smooth;
    stream.planLink = core::LinkType::wifi;
    stream.width = 1920;
    stream.height = 1080;
    LinkFigures::Readings readings;
    readings.encodeMillis = 6;
    readings.targetBitrate = 12'500'000;
    readings.receiverInfo = core::ReceiverInfo{};
    readings.receiverInfo->forwardsKeyboard = true;

    auto none = figures.stats(stream, readings);
    EXPECT_EQ(none.decodeMs, 0);
    EXPECT_EQ(none.receiverFPS, 0);

    figures.pingSent(100 * ms);
    figures.pongReceived(pong(100 * ms), 110 * ms);
    figures.receiverStatsReceived(core::MessageCoding::encode(core::ReceiverStatsMessage{58, 4, 0}));
    auto s = figures.stats(stream, readings);
    // Half a frame interval at 30 fps (16.67 ms), half the 10 ms round trip, 6 ms of encoding and
    // the 4 ms of decoding the receiver reported: about 31.67 ms.
    EXPECT_NEAR(s.latencyMs, 1000.0 / 30 / 2 + 5 + 6 + 4, 1e-9);
    EXPECT_EQ(s.receiverFPS, 58);
    EXPECT_EQ(s.codec, "HEVC");
    EXPECT_EQ(s.resolution, "1920\u00D71080");
    EXPECT_EQ(s.targetMbps, 12.5);
    EXPECT_TRUE(s.receiverHasInput);
    EXPECT_EQ(s.effectiveProfile, core::QualityProfile::smooth);
    EXPECT_EQ(s.planLink, core::LinkType::wifi);

    figures.receiverStatsReceived(Bytes{'x'});  // unreadable: forgotten
    EXPECT_FALSE(figures.lastReceiverStats().has_value());
}

}  // namespace
