/*
 * Supplies an advertiser that announces nothing; it drops both callbacks uncalled, so its owner
 * hears of no rename or failure.
 */
#include "receiver/service/service_advertiser.h"

#include <atomic>

#include "platform/log/log.h"

namespace lumi::receiver {

namespace {

class UnavailableAdvertiser final : public ServiceAdvertiser {
  public:
    void start(const std::string& name, const std::string& type, std::uint16_t port, const TxtRecord&,
               RenameCallback, FailureCallback) override {
        // exchange() returns the old value, so one start logs and later ones stay quiet, even when
        // two threads call at once.
        if (!logged_.exchange(true))
            platform::Log::net().info("no service advertising: {} ({}) is reachable by address only, port {}",
                                      name, type, port);
    }
    void updateTxt(const TxtRecord&) override {}
    void stop() override {}

  private:
    std::atomic<bool> logged_{false};
};

}  // namespace

std::shared_ptr<ServiceAdvertiser> ServiceAdvertiser::unavailable() {
    return std::make_shared<UnavailableAdvertiser>();
}

}  // namespace lumi::receiver
