#pragma once

#include <memory>
#include <optional>

#include "core/wire/control_messages.h"

namespace lumi::receiver {

// What the receiver knows of, and does to, this machine's own main screen: the facts it announces to a
// host, the switch to the mode that shows a stream pixel for pixel, and the undoing of that switch.
// Thread: main.
class LocalDisplay {
  public:
    virtual ~LocalDisplay() = default;
    // The main screen's facts (the capability flags left false); none when there is no screen.
    [[nodiscard]] virtual std::optional<core::ReceiverInfo> mainScreenInfo() = 0;
    // Puts the main screen in its best mode; true when it is in that mode afterwards.
    [[nodiscard]] virtual bool applyBestMode() = 0;
    // Undoes every mode change made for this program.
    virtual void restore() = 0;

    // No screen to read or switch: the receiver then announces the fixed facts of a 1080p screen.
    static std::shared_ptr<LocalDisplay> none();
};

}  // namespace lumi::receiver
