#pragma once

#include <QSocketNotifier>
#include <functional>
#include <memory>

#include "platform/system/unique_fd.h"

namespace lumi::app {

// SIGTERM, SIGINT and SIGHUP reach the event loop through a pipe: the handler only writes the signal's
// number into it, and `onSignal` runs on the GUI thread when the loop reads it. One instance per process.
// Thread: the GUI thread (the handler: any).
class StopSignals {
  public:
    static std::unique_ptr<StopSignals> install(std::function<void(int signal)> onSignal);
    ~StopSignals();

  private:
    StopSignals() = default;
    platform::UniqueFd read_;
    platform::UniqueFd write_;
    std::unique_ptr<QSocketNotifier> notifier_;
    std::function<void(int)> onSignal_;
};

}  // namespace lumi::app
