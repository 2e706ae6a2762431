/*
 * Stands in for a machine with no main screen: it reports no facts, never claims the best mode,
 * and has nothing to restore.
 */
#include "receiver/display/local_display.h"

namespace lumi::receiver {

namespace {

class NoLocalDisplay final : public LocalDisplay {
  public:
    std::optional<core::ReceiverInfo> mainScreenInfo() override { return std::nullopt; }
    bool applyBestMode() override { return false; }
    void restore() override {}
};

}  // namespace

std::shared_ptr<LocalDisplay> LocalDisplay::none() {
    return std::make_shared<NoLocalDisplay>();
}

}  // namespace lumi::receiver
