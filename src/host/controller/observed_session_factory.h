#pragma once

#include <functional>
#include <memory>
#include <string>

#include "host/controller/controller_session.h"

namespace lumi::host {

// A session factory that shows an observer every state and statistics report of the sessions it makes,
// just before the controller gets them; everything else passes through. For diagnostic tools and tests,
// which need each state even where the controller only keeps the newest.
// Thread: the host's main thread, as the factory it wraps.
class ObservedSessionFactory final : public SessionFactory {
  public:
    struct Observer {
        std::function<void(const std::string& receiverID, const HostSessionState&)> onState;
        std::function<void(const std::string& receiverID, const HostStats&)> onStats;
    };

    ObservedSessionFactory(std::shared_ptr<SessionFactory> inner, Observer observer)
        : inner_(std::move(inner)), observer_(std::make_shared<const Observer>(std::move(observer))) {}

    std::shared_ptr<ControllerSession> make(SessionRequest request) override;
    void releaseAllDisplays() override { inner_->releaseAllDisplays(); }

  private:
    std::shared_ptr<SessionFactory> inner_;
    std::shared_ptr<const Observer> observer_;
};

}  // namespace lumi::host
