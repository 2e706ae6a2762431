#pragma once

#include <functional>
#include <memory>
#include <string>

namespace lumi::platform {

class SerialQueue;

// Tells that the pointer moved (or took another shape) without asking the server where it is, so that a
// reader can stop asking while nothing happens.
// Thread: take, await and cancel from the owner's serial queue; the callback runs on the watch queue.
class PointerMotion {
  public:
    virtual ~PointerMotion() = default;
    // Whether motion arrived since the last call; never blocks.
    [[nodiscard]] virtual bool take() = 0;
    // Calls `onMotion` once when motion arrives (soon when some is already waiting), on the watch queue.
    // A later await or cancel replaces it.
    virtual void await(std::function<void()> onMotion) = 0;
    virtual void cancel() = 0;
};

// XInput 2 raw motion (device motion of every pointer, XTest's included, whatever window it is over and
// whoever grabs it) and XFixes cursor notices on the root window of `display` (empty: $DISPLAY), on a
// connection of its own, waited for on `watchQueue`'s thread. A warp moves the pointer without raw motion:
// readers still look now and then. nullptr when the server does not answer or lacks XInput 2.
[[nodiscard]] std::unique_ptr<PointerMotion> openXPointerMotion(std::shared_ptr<SerialQueue> watchQueue,
                                                                const std::string& display = {});

}  // namespace lumi::platform
