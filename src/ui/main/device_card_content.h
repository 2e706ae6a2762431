#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/controller/session_info.h"
#include "host/discovery/receiver_browser.h"
#include "host/session/host_stats.h"
#include "ui/theme/symbols.h"

namespace lumi::ui {

// Colours the host section's pieces are drawn in, named so the content stays a plain value.
enum class Tint { secondary, orange, blue, green, red };

// What one device card shows, decided from its receiver and session entry alone; the card widget only
// draws it.
struct DeviceCardContent {
    struct ChipContent {
        SymbolName symbol;
        std::string text;
        Tint tint;
        bool operator==(const ChipContent&) const = default;
    };
    struct Figures {
        std::string fps;      // "60", with the unit "i/s"
        std::string latency;  // "14", with the unit "ms"
        std::string bitrate;  // "38", with the unit "Mb/s"
        bool operator==(const Figures&) const = default;
    };
    enum class Actions { connect, cancel, streaming };

    std::string name;
    std::string subtitle;
    std::string family;  // device kind for the glyph ("ipad", "imac", …)
    bool tealGlyph = false;
    std::optional<ChipContent> stateChip;
    std::vector<ChipContent> links;          // the mirroring chip included, last
    std::optional<std::string> pairingLine;  // "Autorisez sur <name> — même code :"
    std::optional<std::string> code;         // grouped
    std::optional<Figures> figures;
    std::optional<std::string> crossingNote;
    bool highlighted = false;
    Actions actions = Actions::connect;
    bool mirrored = false;

    static DeviceCardContent of(const host::DiscoveredReceiver& receiver, const host::SessionInfo* info,
                                bool mirrored, const std::optional<std::string>& crossingNote);
    bool operator==(const DeviceCardContent&) const = default;
};

// The model family a card's subtitle names: the first prefix of the table that begins the identifier.
std::string_view familyName(std::string_view model);
// Family name and pixel size ("4096x2304" → "4096 × 2304"), the parts present joined by " · ".
std::string deviceSubtitle(const host::DiscoveredReceiver& receiver);
// A six-character code as two groups of three; any other length unchanged.
std::string groupedCode(std::string_view code);
DeviceCardContent::Figures cardFigures(const host::HostStats& stats);
std::vector<DeviceCardContent::ChipContent> linkChips(const host::DiscoveredReceiver& receiver,
                                                      const host::SessionInfo* info);

}  // namespace lumi::ui
