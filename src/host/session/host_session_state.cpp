/*
 * Maps the active alternative of `value` to its text by index, so the cases must follow the order
 * in `Value`.
 */
#include "host/session/host_session_state.h"

namespace lumi::host {

std::string_view HostSessionState::name() const {
    switch (value.index()) {
        case 0:
            return "awaitingApproval";
        case 1:
            return "ended";
        case 2:
            return "connecting";
        case 3:
            return "starting";
        default:
            return "streaming";
    }
}

}  // namespace lumi::host
