#pragma once

#include <memory>

#include "host/input/input_displays.h"
#include "host/session/host_session.h"
#include "host/session/registry_session_displays.h"
#include "platform/queue/queue.h"

namespace lumi::host {

// The real pieces a host session runs on, over the X display named by DISPLAY: a virtual display per
// receiver where the server has a spare output (else the main display, mirrored), screen capture of the
// leased display, the test pattern, XTest input and the cursor trackers. Making them also clears what a
// crashed host left on the server: its virtual displays, and the keys and buttons it held down.
// Thread: made and used on the host's main thread.
struct SystemHostPieces {
    std::shared_ptr<RegistrySessionDisplays> displays;        // one per receiver
    std::shared_ptr<RegistrySessionDisplays> mirrorDisplays;  // the main display
    HostSession::SourceFactory screenSource;
    HostSession::SourceFactory patternSource;
    std::shared_ptr<InputDisplays> inputDisplays;
    bool virtualDisplays = false;  // false: `displays` mirrors the main display too

    // Delayed display releases run on `mainQueue`.
    static SystemHostPieces make(std::shared_ptr<platform::Queue> mainQueue);
    // Installs the session's input injector and cursor tracker makers.
    void equip(HostSession& session) const;
    void releaseAll() const;
    // Lets go of the keys and buttons synthetic input still holds on the X server (StrandedInput); `make`
    // does it first, the host again at its end.
    void releaseHeldInput() const;
};

}  // namespace lumi::host
