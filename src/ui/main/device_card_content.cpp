/*
 * Decides what a receiver's card says, without touching any widget. DeviceCardContent::of combines
 * the discovered receiver, its session if there is one, and the mirroring state into texts, chips
 * and an action set; the other functions each work out one part of it. A null session pointer is
 * normal input and means that no session exists. The results are plain values, which lets the card
 * compare two of them to see whether it must redraw.
 */
#include "ui/main/device_card_content.h"

#include <variant>

#include "platform/system/system_info.h"
#include "ui/format/number_format.h"

namespace lumi::ui {

namespace {

using State = host::HostSessionState;

// False for a null session, so a true result also tells the caller that `info` may be
// dereferenced.
template <class T>
bool is(const host::SessionInfo* info) {
    return info && std::holds_alternative<T>(info->state.value);
}

}  // namespace

// The first matching prefix wins: "MacBookPro18,1" gives "MacBook Pro", while "Mac14,2" gets as
// far as the last entry. An empty or unknown model gives "Mac". The views point to string
// literals, so they stay valid after the call.
std::string_view familyName(std::string_view model) {
    // Longer prefixes before the shorter ones they start with.
    static constexpr std::pair<std::string_view, std::string_view> table[] = {
        {"iPad", "iPad"},        {"MacBookAir", "MacBook Air"}, {"MacBookPro", "MacBook Pro"},
        {"MacBook", "MacBook"},  {"iMacPro", "iMac Pro"},       {"iMac", "iMac"},
        {"Macmini", "Mac mini"}, {"MacPro", "Mac Pro"},         {"Mac", "Mac"},
    };
    for (const auto& [prefix, name] : table)
        if (model.starts_with(prefix)) return name;
    return "Mac";
}

// For "iMac16,2" and "4096x2304" this gives "iMac · 4096 × 2304"; without a pixel size, just
// "iMac".
std::string deviceSubtitle(const host::DiscoveredReceiver& receiver) {
    std::string text(familyName(receiver.model));
    if (receiver.pixelSize && !receiver.pixelSize->empty()) {
        std::string size;
        for (char c : *receiver.pixelSize) {
            if (c == 'x')
                size += " \u00d7 ";
            else
                size += c;
        }
        text += " \u00b7 " + size;
    }
    return text;
}

// "482913" becomes "482 913"; a code of any other length is returned unchanged.
std::string groupedCode(std::string_view code) {
    if (code.size() != 6) return std::string(code);
    return std::string(code.substr(0, 3)) + " " + std::string(code.substr(3));
}

DeviceCardContent::Figures cardFigures(const host::HostStats& stats) {
    // The rate the receiver reports comes first; when it is zero or not a number, the comparison
    // fails and the host's own rate is used.
    const double fps = stats.receiverFPS > 0 ? stats.receiverFPS : stats.fps;
    return {NumberFormat::rounded(fps), NumberFormat::rounded(stats.latencyMs),
            NumberFormat::fixed(stats.bitrateMbps, 0)};
}

std::vector<DeviceCardContent::ChipContent> linkChips(const host::DiscoveredReceiver& receiver,
                                                      const host::SessionInfo* info) {
    using Chip = DeviceCardContent::ChipContent;
    // While streaming, the link in the statistics replaces what discovery found. Before the first
    // statistics, or for a link value outside the enum, the discovery chips below are used.
    if (is<State::Streaming>(info) && info->stats) {
        switch (info->stats->link) {
            case core::LinkType::ethernet:
                return {Chip{"network", "Ethernet", Tint::secondary}};
            case core::LinkType::thunderbolt:
                return {Chip{"bolt.horizontal.fill", "Thunderbolt", Tint::secondary}};
            case core::LinkType::wifi:
                return {Chip{"wifi", "Wi-Fi", Tint::secondary}};
            case core::LinkType::usb:
                return {Chip{"cable.connector", "USB", Tint::secondary}};
            case core::LinkType::loopback:
                return {Chip{"cable.connector", "Local", Tint::secondary}};
            case core::LinkType::other:
                return {Chip{"cable.connector", "R\u00e9seau", Tint::secondary}};
        }
    }
    std::vector<Chip> chips;
    // A receiver can have both the USB and the Ethernet chip; the general network chip appears
    // when neither applies, so the list is never empty.
    if (receiver.usbDeviceID) chips.push_back(Chip{"cable.connector", "USB", Tint::secondary});
    if (receiver.isWired()) chips.push_back(Chip{"network", "Ethernet", Tint::secondary});
    if (chips.empty()) chips.push_back(Chip{"wifi", "R\u00e9seau", Tint::secondary});
    return chips;
}

DeviceCardContent DeviceCardContent::of(const host::DiscoveredReceiver& receiver,
                                        const host::SessionInfo* info, bool mirrored,
                                        const std::optional<std::string>& crossingNote) {
    DeviceCardContent content;
    content.name = receiver.name;
    content.subtitle = deviceSubtitle(receiver);
    content.family = platform::SystemInfo::deviceKind(receiver.model);
    content.tealGlyph = content.family == "ipad";
    content.mirrored = mirrored;
    content.links = linkChips(receiver, info);
    // Added after the link chips and in any session state, because mirroring is passed in
    // separately.
    if (mirrored) content.links.push_back(ChipContent{"rectangle.on.rectangle", "Recopie", Tint::secondary});

    // get_if gives the code along with the test. A null session falls through every branch and,
    // like the states not named here, keeps the default chip, highlight and actions.
    if (const auto* awaiting = info ? std::get_if<State::AwaitingApproval>(&info->state.value) : nullptr) {
        content.stateChip = ChipContent{"lock.fill", "\u00c0 autoriser", Tint::orange};
        content.pairingLine = "Autorisez sur " + receiver.name + " \u2014 m\u00eame code :";
        content.code = groupedCode(awaiting->code);
        content.actions = Actions::cancel;
    } else if (is<State::Connecting>(info) || is<State::Starting>(info)) {
        content.stateChip = ChipContent{"arrow.triangle.2.circlepath", "Connexion", Tint::blue};
        content.actions = Actions::cancel;
    } else if (is<State::Streaming>(info)) {
        content.stateChip = ChipContent{"checkmark.circle.fill", "Connect\u00e9", Tint::green};
        content.highlighted = true;
        content.actions = Actions::streaming;
        // A stream may start before its statistics arrive: the card is then highlighted but has no
        // figures, and the crossing note is held back with them.
        if (info->stats) {
            content.figures = cardFigures(*info->stats);
            content.crossingNote = crossingNote;
        }
    }
    return content;
}

}  // namespace lumi::ui
