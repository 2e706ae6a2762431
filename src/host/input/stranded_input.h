#pragma once

#include <string_view>

#include "platform/input/event_poster.h"

namespace lumi::host {

// Keys and buttons that synthetic input still holds down on the X server while no session of this host
// posts: presses of a host that was killed (XTest presses outlive their client, so a key held for a
// receiver stays down after a crash, and so does every modifier it held). The host lets go of them when it
// starts and when it ends, as it removes the virtual displays a dead run left.
struct StrandedInput {
    // `when` names the moment in the log line ("at start", "at the end"). Answers what was released.
    static platform::EventPoster::Held release(platform::EventPoster& poster, std::string_view when);
    // The same on a connection of its own to $DISPLAY; nothing when no display answers.
    static platform::EventPoster::Held release(std::string_view when);
};

}  // namespace lumi::host
