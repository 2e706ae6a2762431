/*
 * Checks how a ReceiverState turns into what the receiver's home screen shows. The look functions
 * of ReceiverHomeView and NetworkPill, and SignalBars::bars, are called directly with plain
 * values, so the tables of cases need no widget. A last test builds the real view, pushes states
 * through set() and reads back the visible labels, then clicks buttons to see the signals come
 * out. ready() and network() supply the base values from which the cases vary.
 */
#include "ui/receiver/receiver_home_view.h"

#include <gtest/gtest.h>

#include <QPushButton>

#include "ui/offscreen_app.h"
#include "ui/receiver/network_pill.h"
#include "ui/receiver/signal_bars.h"

namespace lumi::ui {
namespace {

using Block = ReceiverHomeView::Block;

// Leaves phase at its default, which the view is expected to show as Block::ready. Tests that need
// another block assign phase afterwards.
ReceiverState ready(bool enabled, bool advertising) {
    ReceiverState state;
    state.isEnabled = enabled;
    state.advertising = advertising;
    state.computerName = "atelier";
    return state;
}

TEST(ReceiverHomeLook, OneBlockPerPhaseRingsAndHintOnlyWhileReady) {
    // The three phases below start from an enabled, advertising state, which on its own would show
    // rings and hint. Their absence in the table therefore comes from the phase alone.
    ReceiverState pairing = ready(true, true);
    pairing.phase = receiver::PairingPhase{"MacBook de Léa", "482913"};
    ReceiverState connecting = ready(true, true);
    connecting.phase = receiver::ConnectingPhase{"MacBook de Léa"};
    ReceiverState streaming = ready(true, true);
    streaming.phase = receiver::StreamingPhase{"MacBook de Léa"};
    struct Case {
        const char* what;
        ReceiverState state;
        Block block;
        bool rings, hint;
        QString title;
    } cases[] = {
        {"ready, advertising", ready(true, true), Block::ready, true, true, "Prêt à recevoir"},
        {"ready, not advertising yet", ready(true, false), Block::ready, false, true, "Prêt à recevoir"},
        {"the role off", ready(false, false), Block::ready, false, false, "En pause"},
        {"pairing", pairing, Block::pairing, false, false, ""},
        {"connecting", connecting, Block::connecting, false, false, "Connexion de MacBook de Léa…"},
        {"streaming", streaming, Block::streaming, false, false, "Écran de MacBook de Léa"},
    };
    for (const auto& c : cases) {
        const auto look = ReceiverHomeView::look(c.state, false);
        EXPECT_EQ(look.block, c.block) << c.what;
        EXPECT_EQ(look.rings, c.rings) << c.what;
        EXPECT_EQ(look.hint, c.hint) << c.what;
        EXPECT_EQ(look.title, c.title) << c.what;
    }
    // The pairing block has an empty title in the table, so its code is compared here instead.
    EXPECT_EQ(ReceiverHomeView::look(pairing, false).code, "482913");

    // A message left from an earlier session passes through to the look, and a state without one
    // must give std::nullopt rather than an empty string.
    ReceiverState ended = ready(true, true);
    ended.lastMessage = "Arrêté par l’hôte";
    EXPECT_EQ(ReceiverHomeView::look(ended, false).lastMessage, "Arrêté par l’hôte");
    EXPECT_EQ(ReceiverHomeView::look(ready(true, true), false).lastMessage, std::nullopt);

    // The second argument picks the large set of sizes. The glyph area and the ring scale with the
    // glyph: at 132 they are 184.8 and 204.6, compared as doubles because the products are not
    // whole numbers.
    const auto small = ReceiverHomeView::look(ready(true, true), false);
    const auto large = ReceiverHomeView::look(ready(true, true), true);
    EXPECT_EQ(small.glyph, 78);
    EXPECT_EQ(large.glyph, 132);
    EXPECT_DOUBLE_EQ(large.glyphArea, 1.4 * 132);
    EXPECT_DOUBLE_EQ(large.ring, 1.55 * 132);
    EXPECT_EQ(large.spacing, 26);
    EXPECT_EQ(large.titleSize, 34);
}

// A null address leaves the optional empty, which is how a link that is up but has no address yet
// is described. The state with no network at all is a default NetworkState, not one made here.
NetworkState network(core::LinkType link, const char* address, int bars) {
    NetworkState state{true, link, std::nullopt, bars};
    if (address) state.address = address;
    return state;
}

// The port is shown only behind an address: the Thunderbolt case passes 52802 and still expects
// the bare link name. With no network the port is dropped as well, and bars is std::nullopt rather
// than 0, so "no reading" stays distinct from "no bar lit".
TEST(NetworkPillLook, LinkAddressPortAndBars) {
    struct Case {
        const char* what;
        NetworkState network;
        std::optional<std::uint16_t> port;
        const char* label;
        std::string_view symbol;
        bool warning;
        std::optional<int> bars;
    };
    const std::vector<Case> cases = {
        {"ethernet", network(core::LinkType::ethernet, "10.0.0.5", 4), std::nullopt, "Ethernet · 10.0.0.5",
         "network", false, 4},
        {"with a port", network(core::LinkType::ethernet, "10.0.0.5", 4), 52802, "Ethernet · 10.0.0.5:52802",
         "network", false, 4},
        {"wi-fi", network(core::LinkType::wifi, "192.168.1.20", 2), std::nullopt, "Wi-Fi · 192.168.1.20",
         "wifi", false, 2},
        {"thunderbolt without an address", network(core::LinkType::thunderbolt, nullptr, 4), 52802,
         "Thunderbolt", "bolt.horizontal.fill", false, 4},
        {"no network", NetworkState{}, 52802, "Pas de réseau", "exclamationmark.triangle.fill", true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        const auto look = NetworkPill::look(c.network, c.port);
        EXPECT_EQ(look.label, QString(c.label)) << c.what;
        EXPECT_EQ(look.symbol.name(), c.symbol) << c.what;
        EXPECT_EQ(look.warning, c.warning) << c.what;
        EXPECT_EQ(look.bars, c.bars) << c.what;
    }
}

// Heights rise by 3 from 4, giving 4, 7, 10 and 13. Lighting starts at the short end, so a level
// of 2 lights indexes 0 and 1.
TEST(SignalBarsLook, RisingBarsTheShortestLit) {
    const auto none = SignalBars::bars(0);
    const auto two = SignalBars::bars(2);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(none[i].height, 4 + 3 * i);
        EXPECT_FALSE(none[i].lit);
        EXPECT_EQ(two[i].lit, i < 2);
    }
}

class ReceiverHomeViewTest : public test::OffscreenWidgetTest {};

TEST_F(ReceiverHomeViewTest, TheWidgetsFollowThePhaseAndTheButtonsCallOut) {
    ReceiverHomeView view("macbook", "Choisissez cet ordinateur dans Lumitravex sur l’autre machine.", false);
    bool stopped = false;
    // Optional, so that a signal that never came differs from a refusal.
    std::optional<bool> answer;
    QObject::connect(&view, &ReceiverHomeView::stopRequested, [&] { stopped = true; });
    QObject::connect(&view, &ReceiverHomeView::pairingAnswered, [&](bool accept) { answer = accept; });
    view.show();

    view.set(ready(false, false));
    // Searches the children afresh on each call. Labels of blocks not on show can still exist as
    // children, so isVisibleTo filters them out; without it, text from an earlier phase could be
    // found after set().
    auto visibleTexts = [&] {
        QStringList texts;
        for (const QLabel* label : view.findChildren<QLabel*>())
            if (label->isVisibleTo(&view) && !label->text().isEmpty()) texts << label->text();
        return texts;
    };
    EXPECT_TRUE(visibleTexts().contains("En pause"));
    EXPECT_FALSE(visibleTexts().contains("Choisissez cet ordinateur dans Lumitravex sur l’autre machine."));

    ReceiverState streaming = ready(true, true);
    streaming.phase = receiver::StreamingPhase{"MacBook de Léa"};
    view.set(streaming);
    EXPECT_TRUE(visibleTexts().contains("Écran de MacBook de Léa"));
    EXPECT_FALSE(visibleTexts().contains("En pause"));
    // Finds the button by its caption among the visible ones. If none matches, nothing is clicked
    // and the check on stopped fails.
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->isVisibleTo(&view) && button->text() == "Arrêter") button->click();
    EXPECT_TRUE(stopped);

    ReceiverState pairing = ready(true, true);
    pairing.phase = receiver::PairingPhase{"MacBook de Léa", "482913"};
    view.set(pairing);
    EXPECT_TRUE(visibleTexts().contains("MacBook de Léa souhaite utiliser cet écran"));
    for (QPushButton* button : view.findChildren<QPushButton*>())
        if (button->isVisibleTo(&view) && button->text() == "Autoriser") button->click();
    // Comparing the optional with true fails both on a refusal and when no answer was emitted.
    EXPECT_EQ(answer, true);
}

}  // namespace
}  // namespace lumi::ui
