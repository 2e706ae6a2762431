#pragma once

#include <memory>

#include "app/app_delegate.h"

namespace lumi::app {

// The machine's own parts of the program, for AppDelegate: the app folder's identity shared by both
// roles, the receiver (its video shown full screen while a host streams), the host over $DISPLAY, the
// move into an Applications folder with its alerts, the tray's presence. Keeps what they share alive.
// Thread: the GUI thread.
class SystemParts {
  public:
    SystemParts(int argc, char** argv, std::shared_ptr<platform::Queue> mainQueue);
    ~SystemParts();
    // The parts; they keep what they share alive, even past this object.
    AppDelegate::Parts parts();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace lumi::app
