#include "ui/model/host_model.h"

namespace lumi::ui {

const host::SessionInfo* HostState::session(const std::string& id) const {
    const auto found = sessions.find(id);
    return found == sessions.end() ? nullptr : &found->second;
}

std::optional<std::string> HostState::pointerCrossingNote(const std::string& id) const {
    const auto found = pointerCrossingNotes.find(id);
    if (found == pointerCrossingNotes.end()) return std::nullopt;
    return found->second;
}

}  // namespace lumi::ui
