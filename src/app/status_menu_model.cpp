/*
 * Turns the host's state and one setting into a flat list of menu entries, without touching a
 * widget. statusMenuState copies what the menu needs into a snapshot and statusMenuEntries lays it
 * out in a fixed order. toggleReceiver acts on the host's current state, not on that snapshot, so
 * a stale menu cannot connect a receiver that has left the list.
 */
#include "app/status_menu_model.h"

#include <algorithm>

namespace lumi::app {

namespace {

StatusMenuEntry item(std::string title, StatusMenuEntry::Action action) {
    StatusMenuEntry entry;
    entry.title = std::move(title);
    entry.action = action;
    return entry;
}

StatusMenuEntry separator() {
    StatusMenuEntry entry;
    entry.kind = StatusMenuEntry::Kind::separator;
    return entry;
}

StatusMenuEntry disabled(std::string title) {
    StatusMenuEntry entry = item(std::move(title), StatusMenuEntry::Action::none);
    entry.enabled = false;
    return entry;
}

}  // namespace

// A host with two receivers gives a heading, 2 receivers, a separator and the 7 fixed entries, 11
// in all. Without a host only the 7 remain, and the menu does not start with a separator.
std::vector<StatusMenuEntry> statusMenuEntries(const StatusMenuState& state) {
    using Action = StatusMenuEntry::Action;
    std::vector<StatusMenuEntry> entries;
    if (state.hasHost) {
        entries.push_back(disabled("Écrans disponibles"));
        if (state.receivers.empty()) entries.push_back(disabled("Aucun écran trouvé"));
        for (const auto& receiver : state.receivers) {
            auto entry = item(receiver.name, Action::toggleReceiver);
            entry.receiverID = receiver.id;
            entry.checkable = true;
            entry.checked = receiver.live;
            entries.push_back(std::move(entry));
        }
        entries.push_back(separator());
    }
    auto role = item("Utiliser cet ordinateur comme écran", Action::toggleReceiverRole);
    role.checkable = true;
    role.checked = state.receiverEnabled;
    entries.push_back(std::move(role));
    entries.push_back(separator());
    entries.push_back(item("Sonde : lancer l’auto-test", Action::selfTest));
    entries.push_back(item("Sonde : créer le rapport de test", Action::createReport));
    entries.push_back(separator());
    entries.push_back(item("Ouvrir Lumitravex…", Action::openMain));
    auto quit = item("Quitter Lumitravex", Action::quit);
    quit.shortcut = "Ctrl+Q";
    entries.push_back(std::move(quit));
    return entries;
}

StatusMenuState statusMenuState(const ui::HostState* host, bool receiverEnabled) {
    StatusMenuState state;
    state.receiverEnabled = receiverEnabled;
    // receiverEnabled is already set, so the role entry is right even without a host.
    if (!host) return state;
    state.hasHost = true;
    for (const auto& r : host->receivers)
        state.receivers.push_back({r.id, r.name, host->hasLiveSession(r.id)});
    return state;
}

bool statusIconActive(const std::map<std::string, host::SessionInfo>& sessions,
                      const receiver::ReceiverPhase& phase) {
    // One streaming session is enough; an empty map gives false.
    const bool hostStreams = std::any_of(sessions.begin(), sessions.end(),
                                         [](const auto& entry) { return entry.second.state.isStreaming(); });
    return hostStreams || std::holds_alternative<receiver::StreamingPhase>(phase);
}

void toggleReceiver(ui::HostModel& host, const std::string& receiverID) {
    const auto& state = host.state().get();
    const auto& list = state.receivers;
    // The match is by id, since the name is only a title and need not be unique.
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& r) { return r.id == receiverID; });
    if (found == list.end()) return;
    // The live check is made now: a session that ended while the menu was open leads to a connect,
    // whatever the check mark showed.
    if (state.hasLiveSession(receiverID)) {
        host.disconnect(receiverID);
        return;
    }
    const host::DiscoveredReceiver receiver = *found;  // connect may publish a new state
    host.connect(receiver);
}

}  // namespace lumi::app
