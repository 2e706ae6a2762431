#pragma once

#include <memory>

#include "host/input/input_displays.h"
#include "host/session/host_session.h"

namespace lumi::host {

// Gives a session the system's input injector (XTest on $DISPLAY) and cursor trackers (the shared pointer
// sampler and shape cache), both placing the streamed display through `displays`. One pair per session:
// they share its move acknowledgements, so the cursor reports the relative moves the injector posted.
// Thread: the host's main thread (before the session starts).
class SystemSessionInput {
  public:
    static void equip(HostSession& session, std::shared_ptr<InputDisplays> displays);
};

}  // namespace lumi::host
