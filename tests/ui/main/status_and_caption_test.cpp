/*
 * Checks two pure text functions and the demo data that one of the tests starts from. The status
 * line is computed from the switch and a receiver state of phase, network and fallback port, and
 * comes back as a text with a dot colour. The quality caption is computed from a host state, so
 * its test edits one demo state step by step, and each expectation depends on the edits before it.
 * The last test pins the receivers and sessions that these captions rely on.
 */
#include <gtest/gtest.h>

#include "core/stream/quality_profile_titles.h"
#include "ui/demo/demo_data.h"
#include "ui/main/quality_caption.h"
#include "ui/main/receiver_status_line.h"

namespace lumi::ui {
namespace {

using State = host::HostSessionState;

TEST(ReceiverStatusLine, Table) {
    const NetworkState wifi{true, core::LinkType::wifi, "192.168.1.20", 3};
    // Online but without an address: the line stops at the link name, and the fallback port 52802
    // is not shown, since it is only ever written after an address.
    const NetworkState noAddress{true, core::LinkType::ethernet, std::nullopt, 0};
    const NetworkState offline{false, core::LinkType::other, std::nullopt, 0};
    struct Case {
        bool enabled;
        receiver::ReceiverPhase phase;
        NetworkState network;
        std::optional<std::uint16_t> fallbackPort;
        const char* text;
        Tint dot;
    } cases[] = {
        {true, receiver::ReadyPhase{}, wifi, std::nullopt,
         "Pr\u00eat \u00e0 recevoir \u00b7 Wi-Fi \u00b7 192.168.1.20", Tint::green},
        {true, receiver::ReadyPhase{}, wifi, 52802,
         "Pr\u00eat \u00e0 recevoir \u00b7 Wi-Fi \u00b7 192.168.1.20:52802", Tint::green},
        {true, receiver::ReadyPhase{}, noAddress, 52802, "Pr\u00eat \u00e0 recevoir \u00b7 Ethernet",
         Tint::green},
        {true, receiver::ReadyPhase{}, offline, std::nullopt,
         "Pr\u00eat \u00e0 recevoir \u00b7 pas de r\u00e9seau", Tint::orange},
        {true, receiver::PairingPhase{"MacBook Pro", "123456"}, wifi, std::nullopt,
         "MacBook Pro demande l\u2019autorisation", Tint::orange},
        {true, receiver::ConnectingPhase{"bureau"}, wifi, std::nullopt, "Connexion de bureau\u2026",
         Tint::orange},
        {true, receiver::StreamingPhase{"bureau"}, wifi, std::nullopt,
         "Utilis\u00e9 comme \u00e9cran par bureau", Tint::blue},
        // The switch off wins over every phase.
        {false, receiver::StreamingPhase{"bureau"}, wifi, std::nullopt,
         "D\u00e9sactiv\u00e9 \u2014 les autres Mac ne voient pas celui-ci", Tint::secondary},
        {false, receiver::ReadyPhase{}, offline, std::nullopt,
         "D\u00e9sactiv\u00e9 \u2014 les autres Mac ne voient pas celui-ci", Tint::secondary},
    };
    for (const auto& c : cases) {
        // A new state for each case, so nothing carries over from the previous row.
        ReceiverState state;
        state.phase = c.phase;
        state.network = c.network;
        state.fallbackPort = c.fallbackPort;
        EXPECT_EQ(ReceiverStatusLine::of(c.enabled, state), (ReceiverStatusLine{c.text, c.dot})) << c.text;
    }
}

// A streaming session whose statistics hold only what the caption reads: the effective profile,
// the measured link and the plan's link.
host::SessionInfo streamingWith(std::optional<core::QualityProfile> effective, core::LinkType link,
                                std::optional<core::LinkType> planLink) {
    host::HostStats stats;
    stats.effectiveProfile = effective;
    stats.link = link;
    stats.planLink = planLink;
    return {State{State::Streaming{}}, stats};
}

TEST(QualityCaption, Rules) {
    HostState state = DemoData::state();
    EXPECT_EQ(qualityCaption(state), "Auto : Texte (Ethernet)");

    // With a profile chosen by hand the caption describes that choice; the sessions, untouched
    // since the Auto caption above, no longer show in it.
    state.profile = core::QualityProfile::text;
    EXPECT_EQ(qualityCaption(state), "Nettet\u00e9 maximale, id\u00e9al pour lire et coder");
    state.profile = core::QualityProfile::smooth;
    EXPECT_EQ(qualityCaption(state), "Priorit\u00e9 \u00e0 la fluidit\u00e9");
    state.profile = core::QualityProfile::lowBandwidth;
    EXPECT_EQ(qualityCaption(state), "Pour un Wi-Fi charg\u00e9");

    // Auto has nothing to report without sessions, so the caption falls back to a general
    // sentence. The receivers stay in the state, and their names are needed again below.
    state.profile = core::QualityProfile::auto_;
    state.sessions.clear();
    EXPECT_EQ(qualityCaption(state), "S\u2019adapte \u00e0 la connexion");

    // Two streams that disagree: one part per stream, in the order of the receivers; the plan's link
    // wins over the measured one; a stream without an effective profile or statistics is left out.
    state.sessions["demo-mini"] =
        streamingWith(core::QualityProfile::smooth, core::LinkType::wifi, std::nullopt);
    // Measured as other but planned as Ethernet, so the caption must say Ethernet. The iMac is
    // added after the mini and still comes first in the expected text.
    state.sessions["demo-imac"] =
        streamingWith(core::QualityProfile::text, core::LinkType::other, core::LinkType::ethernet);
    state.sessions["demo-ipad"] = streamingWith(std::nullopt, core::LinkType::wifi, std::nullopt);
    // The expected text is built by the same summary function, so this checks which streams are
    // passed on, with which link and in which order, not the wording.
    EXPECT_EQ(
        qualityCaption(state),
        *core::autoSummary({{"iMac d\u2019Nilo", core::QualityProfile::text, core::LinkType::ethernet},
                            {"Mac mini du salon", core::QualityProfile::smooth, core::LinkType::wifi}}));
    // The iPad now streams without any statistics and the mini is gone, so the iMac alone decides
    // the caption.
    state.sessions["demo-ipad"] = {State{State::Streaming{}}, std::nullopt};
    state.sessions.erase("demo-mini");
    EXPECT_EQ(qualityCaption(state), "Auto : Texte (Ethernet)");
}

TEST(DemoData, ReceiversAndSessions) {
    const HostState state = DemoData::state();
    ASSERT_EQ(state.receivers.size(), 3u);
    EXPECT_EQ(state.receivers[0].id, "demo-imac");
    EXPECT_EQ(state.receivers[1].id, "demo-ipad");
    EXPECT_EQ(state.receivers[2].id, "demo-mini");
    EXPECT_EQ(state.sessions.size(), 2u);
    EXPECT_EQ(state.session("demo-ipad")->state, (State{State::AwaitingApproval{"482913"}}));
    EXPECT_EQ(state.session("demo-imac")->stats, DemoData::streamingStats());
    // A receiver that is listed but has no session gives a null pointer, so callers must check
    // before they read it.
    EXPECT_EQ(state.session("demo-mini"), nullptr);
}

}  // namespace
}  // namespace lumi::ui
