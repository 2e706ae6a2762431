/*
 * Checks how a discovered receiver and an optional session become what a device card shows:
 * subtitle, link chips, state chip, actions, pairing code and figures. The small functions are
 * tested first, on tables of inputs and expected texts, then DeviceCardContent::of, which joins
 * them. Nothing here opens a window or keeps state between tests. A session is passed by pointer,
 * and a null pointer means that the receiver has none.
 */
#include "ui/main/device_card_content.h"

#include <gtest/gtest.h>

#include <limits>

#include "ui/demo/demo_data.h"

namespace lumi::ui {
namespace {

using State = host::HostSessionState;
using Info = host::HostController::SessionInfo;
using Chips = std::vector<std::string>;

// The result of the parse is dereferenced unchecked, so the address must stay one that
// manualReceiver accepts.
host::DiscoveredReceiver manual() {
    return *host::ReceiverList::manualReceiver("192.168.1.20");
}

// Reduces chips to their texts, in order, so that a whole row can be compared at once. Symbols are
// lost here and are checked apart.
Chips texts(const std::vector<DeviceCardContent::ChipContent>& chips) {
    Chips out;
    for (const auto& chip : chips) out.push_back(chip.text);
    return out;
}

TEST(DeviceCardContent, FamilyNamesAndSubtitles) {
    // Several names share a beginning, so the more specific one has to win: "MacBookAir10,1" also
    // starts with "MacBook" and "Mac", yet gives "MacBook Air". Anything unknown falls back to
    // "Mac", and case counts, as "ipad17,4" shows.
    struct Case {
        const char* model;
        const char* family;
    } cases[] = {
        {"MacBookAir10,1", "MacBook Air"},
        {"MacBookPro18,3", "MacBook Pro"},
        {"MacBook9,1", "MacBook"},
        {"iMacPro1,1", "iMac Pro"},
        {"iMac16,2", "iMac"},
        {"Macmini9,1", "Mac mini"},
        {"MacPro7,1", "Mac Pro"},
        {"iPad17,4", "iPad"},
        {"Mac14,2", "Mac"},
        {"manual", "Mac"},
        {"Linux", "Mac"},
        {"ipad17,4", "Mac"},
    };
    for (const auto& c : cases) EXPECT_EQ(familyName(c.model), c.family) << c.model;

    EXPECT_EQ(deviceSubtitle(DemoData::imac()), "iMac \u00b7 4096 \u00d7 2304");
    EXPECT_EQ(deviceSubtitle(DemoData::ipad()), "iPad \u00b7 2752 \u00d7 2064");
    EXPECT_EQ(deviceSubtitle(DemoData::mini()), "Mac mini \u00b7 3840 \u00d7 2160");
    EXPECT_EQ(deviceSubtitle(manual()), "Mac");
    // An empty size must read like no size: the family alone, with no separator left hanging after
    // it.
    auto empty = manual();
    empty.pixelSize = "";
    EXPECT_EQ(deviceSubtitle(empty), "Mac");
}

TEST(DeviceCardContent, LinkChipsBeforeAndDuringStreaming) {
    auto usbWired = DemoData::ipad();
    usbWired.interfaceTypes = {platform::InterfaceType::wiredEthernet};
    host::HostStats stats;
    stats.link = core::LinkType::wifi;
    const Info streaming{State{State::Streaming{}}, stats};
    // Streaming but without statistics: there is no measured link to show, so the chips fall back
    // to what the receiver announced.
    const Info streamingBare{State{State::Streaming{}}, std::nullopt};
    const Info connecting{State{State::Connecting{}}, stats};

    EXPECT_EQ(texts(linkChips(usbWired, nullptr)), (Chips{"USB", "Ethernet"}));
    EXPECT_EQ(texts(linkChips(usbWired, &connecting)), (Chips{"USB", "Ethernet"}))
        << "stats count only streaming";
    EXPECT_EQ(texts(linkChips(usbWired, &streaming)), (Chips{"Wi-Fi"}));
    EXPECT_EQ(texts(linkChips(usbWired, &streamingBare)), (Chips{"USB", "Ethernet"}));
    // A typed receiver has announced no interface, so it gets the generic word with the "wifi"
    // symbol. LinkType::other below has the same word but the "cable.connector" symbol, which is
    // why symbols are compared too.
    const auto typed = linkChips(manual(), nullptr);
    ASSERT_EQ(texts(typed), (Chips{"R\u00e9seau"}));
    EXPECT_EQ(typed[0].symbol.name(), "wifi");

    struct Case {
        core::LinkType link;
        const char* text;
        const char* symbol;
    } cases[] = {
        {core::LinkType::ethernet, "Ethernet", "network"},
        {core::LinkType::thunderbolt, "Thunderbolt", "bolt.horizontal.fill"},
        {core::LinkType::wifi, "Wi-Fi", "wifi"},
        {core::LinkType::usb, "USB", "cable.connector"},
        {core::LinkType::loopback, "Local", "cable.connector"},
        {core::LinkType::other, "R\u00e9seau", "cable.connector"},
    };
    for (const auto& c : cases) {
        // The link must be set before Info is built, because Info holds its own copy of the
        // statistics.
        stats.link = c.link;
        const Info info{State{State::Streaming{}}, stats};
        const auto chips = linkChips(manual(), &info);
        ASSERT_EQ(chips.size(), 1u);
        EXPECT_EQ(chips[0].text, c.text);
        EXPECT_EQ(chips[0].symbol.name(), c.symbol);
    }
}

TEST(DeviceCardContent, ChipHighlightAndActionsPerState) {
    using A = DeviceCardContent::Actions;
    // An empty state means no session, and an empty chip means that no state chip may appear. An
    // ended session gives the same card as none, with or without a reason, so the user can connect
    // again.
    struct Case {
        std::optional<State> state;
        std::optional<const char*> chip;
        bool highlighted;
        A actions;
    } cases[] = {
        {std::nullopt, std::nullopt, false, A::connect},
        {State{State::AwaitingApproval{"482913"}}, "\u00c0 autoriser", false, A::cancel},
        {State{State::Connecting{}}, "Connexion", false, A::cancel},
        {State{State::Starting{}}, "Connexion", false, A::cancel},
        {State{State::Streaming{}}, "Connect\u00e9", true, A::streaming},
        {State{State::Ended{}}, std::nullopt, false, A::connect},
        {State{State::Ended{"Refus\u00e9", true}}, std::nullopt, false, A::connect},
    };
    for (const auto& c : cases) {
        // Held in a local because of() receives a pointer to it; the session has to live through
        // the call.
        const std::optional<Info> info = c.state ? std::optional(Info{*c.state, std::nullopt}) : std::nullopt;
        const auto content =
            DeviceCardContent::of(DemoData::mini(), info ? &*info : nullptr, false, std::nullopt);
        const std::string name = c.state ? std::string(c.state->name()) : "none";
        EXPECT_EQ(content.stateChip.has_value(), c.chip.has_value()) << name;
        // EXPECT_EQ above does not stop the test, so both sides are checked again before either
        // optional is dereferenced.
        if (c.chip && content.stateChip) {
            EXPECT_EQ(content.stateChip->text, *c.chip) << name;
        }
        EXPECT_EQ(content.highlighted, c.highlighted) << name;
        EXPECT_EQ(content.actions, c.actions) << name;
        EXPECT_FALSE(content.figures) << "no statistics: no figures, " << name;
    }
}

TEST(DeviceCardContent, PairingCodeAndFigures) {
    // Only a code of exactly six characters is split in two; five, seven or none come back
    // unchanged.
    EXPECT_EQ(groupedCode("482913"), "482 913");
    EXPECT_EQ(groupedCode("48291"), "48291");
    EXPECT_EQ(groupedCode(""), "");
    EXPECT_EQ(groupedCode("4829134"), "4829134");

    const Info awaiting{State{State::AwaitingApproval{"482913"}}, std::nullopt};
    const auto pairing = DeviceCardContent::of(DemoData::ipad(), &awaiting, false, std::nullopt);
    EXPECT_EQ(pairing.pairingLine, "Autorisez sur iPad Pro d\u2019Nilo \u2014 m\u00eame code :");
    EXPECT_EQ(pairing.code, "482 913");

    const double inf = std::numeric_limits<double>::infinity();
    // The receiver's rate replaces the host's when it is above zero: 60 and 30 show "30", while
    // 59.5 and 0 show "60". Halves differ by figure: a latency of 14.5 goes up to "15", whereas
    // bitrates of 37.5 and 36.5 go to the even "38" and "36". Infinite, NaN or absurdly large
    // values become a dash instead of being converted to an integer.
    struct Case {
        double fps, receiverFPS, latency, bitrate;
        DeviceCardContent::Figures figures;
    } cases[] = {
        {59.5, 0, 14.49, 37.6, {"60", "14", "38"}},
        {60, 30, 14.5, 37.5, {"30", "15", "38"}},
        {60, 0, 0, 36.5, {"60", "0", "36"}},
        {inf, 0, std::nan(""), inf, {"\u2013", "\u2013", "\u2013"}},
        {1e300, 0, -1e300, 1e3, {"\u2013", "\u2013", "1000"}},
        {60, 0, 14, 1e300, {"60", "14", "\u2013"}},  // a peer's bitrate out of all reason
    };
    for (const auto& c : cases) {
        host::HostStats stats;
        stats.fps = c.fps;
        stats.receiverFPS = c.receiverFPS;
        stats.latencyMs = c.latency;
        stats.bitrateMbps = c.bitrate;
        EXPECT_EQ(cardFigures(stats), c.figures) << c.fps << " " << c.receiverFPS;
    }
}

TEST(DeviceCardContent, MirroringChipAndCrossingNote) {
    const Info streaming{State{State::Streaming{}}, DemoData::streamingStats()};
    const auto content =
        DeviceCardContent::of(DemoData::imac(), &streaming, true, "Sa souris passe par la gauche.");
    // The link chip comes from the statistics, and the mirroring chip, asked for by the third
    // argument, follows it.
    EXPECT_EQ(texts(content.links), (Chips{"Ethernet", "Recopie"}));
    EXPECT_EQ(content.crossingNote, "Sa souris passe par la gauche.");
    EXPECT_EQ(content.figures, (DeviceCardContent::Figures{"60", "14", "38"}));
    // Without statistics yet: no figures and no note, still highlighted with its streaming actions.
    const Info bare{State{State::Streaming{}}, std::nullopt};
    const auto early = DeviceCardContent::of(DemoData::imac(), &bare, false, "note");
    EXPECT_FALSE(early.figures);
    EXPECT_FALSE(early.crossingNote);
    EXPECT_TRUE(early.highlighted);
    EXPECT_EQ(early.actions, DeviceCardContent::Actions::streaming);
}

}  // namespace
}  // namespace lumi::ui
