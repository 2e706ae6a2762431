#pragma once

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/controller/session_info.h"
#include "receiver/controller/receiver_phase.h"
#include "ui/model/host_model.h"

namespace lumi::app {

// What the status menu shows, read from the host's model and the settings when it is built.
struct StatusMenuState {
    struct Receiver {
        std::string id;
        std::string name;
        bool live = false;  // the host holds a live session for it: shown checked
        bool operator==(const Receiver&) const = default;
    };
    bool hasHost = false;
    std::vector<Receiver> receivers;  // in the host's order
    bool receiverEnabled = false;
    bool operator==(const StatusMenuState&) const = default;
};

// One line of the status menu.
struct StatusMenuEntry {
    enum class Action { none, toggleReceiver, toggleReceiverRole, selfTest, createReport, openMain, quit };
    enum class Kind { item, separator };
    Kind kind = Kind::item;
    std::string title;
    Action action = Action::none;
    std::string receiverID;  // toggleReceiver: the receiver it names
    bool enabled = true;
    bool checkable = false;
    bool checked = false;
    std::string shortcut;  // "Ctrl+Q"
    bool operator==(const StatusMenuEntry&) const = default;
};

// The menu's entries for a state, in order.
std::vector<StatusMenuEntry> statusMenuEntries(const StatusMenuState& state);

// The state from the host's; `host` null: no host role.
StatusMenuState statusMenuState(const ui::HostState* host, bool receiverEnabled);

// The icon is active while a stream runs in either role.
bool statusIconActive(const std::map<std::string, host::SessionInfo>& sessions,
                      const receiver::ReceiverPhase& phase);

// Connects to or disconnects from the listed receiver with this id; an id no longer listed (the list
// changed while the menu was open) does nothing.
void toggleReceiver(ui::HostModel& host, const std::string& receiverID);

}  // namespace lumi::app
