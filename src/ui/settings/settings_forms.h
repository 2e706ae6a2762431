#pragma once

#include <string_view>
#include <vector>

namespace lumi::ui {

// The settings window's three tabs as data: which controls each shows, in order, and with which text.
// The window builds one widget per item and binds it to the item's owner. Pure.
namespace settings {

enum class Control {
    openAtLogin,         // switch, AppSettings
    receiverEnabled,     // switch, AppSettings
    autoConnect,         // switch, host controller
    forgetButton,        // button: the receiver's hosts, then the host's receivers
    profilePicker,       // radio group "Qualité", host controller
    localCursor,         // switch, host controller
    pictureNote,         // note shown in place of the host's picture settings
    showStats,           // switch, receiver controller
    forwardsKeyboard,    // switch, receiver controller
    stopCaption,         // caption naming the stop chord
    allowsTouchControl,  // switch, host controller
    accessibilityRow,    // status row, host controller
};

struct Item {
    Control control;
    std::string_view text;
    int section = 0;  // items of one section share a group box; only the general form has two
};

struct Tab {
    std::string_view label;
    std::string_view symbol;
    std::vector<Item> items;
};

inline constexpr std::string_view windowTitle = "Réglages";
inline constexpr std::string_view qualityTitle = "Qualité";

// The three tabs in order; the host role's controls only when there is a host controller.
std::vector<Tab> tabs(bool hasHost);

struct AccessibilityStatus {
    std::string_view symbol;
    bool granted;  // green when granted, the system orange otherwise
    std::string_view text;
    bool offersRequest;  // "Autoriser…" while the permission is missing
};

// The status row follows the permission alone, whatever the remote-control switch says.
AccessibilityStatus accessibilityStatus(bool granted);
inline constexpr std::string_view requestText = "Autoriser…";

}  // namespace settings
}  // namespace lumi::ui
