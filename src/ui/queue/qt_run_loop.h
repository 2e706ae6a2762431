#pragma once

#include <chrono>

#include "platform/display/run_loop.h"

namespace lumi::ui {

// The waits of display creation and mode changes (up to 11 s) on the GUI thread: each slice runs a nested
// Qt event loop, so the windows keep drawing and answering, and the main queue's work (posted to Qt's
// loop) runs meanwhile, a session's end included. Install it with platform::RunLoop::install once the
// application object exists. Outside the GUI thread, or without an application, a slice only sleeps.
// Thread: the GUI thread.
class QtRunLoop final : public platform::RunLoop {
  public:
    double now() override;
    void runFor(std::chrono::nanoseconds slice) override;
};

}  // namespace lumi::ui
