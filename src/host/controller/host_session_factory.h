#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "host/controller/controller_session.h"
#include "host/session/host_session.h"
#include "platform/discovery/service_browser.h"

namespace lumi::host {

// Builds the controller's sessions as real host sessions. A receiver found on the network is looked up
// when its session starts, so a receiver that moved to another address is still reached; typed
// addresses and USB-only receivers are reached directly.
// Thread: the host's main thread.
class HostSessionFactory final : public SessionFactory {
  public:
    using Address = std::pair<std::string, std::uint16_t>;
    using Resolve =
        std::function<void(const platform::ServiceEndpoint&, std::function<void(std::optional<Address>)>)>;

    struct Options {
        std::shared_ptr<const core::DeviceIdentity> identity;
        std::shared_ptr<core::TrustStore> trust;
        std::shared_ptr<SessionDisplays> displays;        // virtual displays, one per receiver
        std::shared_ptr<SessionDisplays> mirrorDisplays;  // the main display
        std::function<void()> releaseAllDisplays;
        HostSession::SourceFactory patternSource;
        HostSession::SourceFactory screenSource;
        HostSession::Tunnel usbmux;
        Resolve resolve;  // completes on the main queue
        // Installs a new session's input injector and cursor tracker makers (one pair per session).
        std::function<void(HostSession&)> equip;
        HostSession::Environment environment;
    };

    static constexpr const char* unresolvedText = "Récepteur introuvable sur le réseau.";

    explicit HostSessionFactory(Options options)
        : options_(std::make_shared<const Options>(std::move(options))) {}
    std::shared_ptr<ControllerSession> make(SessionRequest request) override;
    void releaseAllDisplays() override {
        if (options_->releaseAllDisplays) options_->releaseAllDisplays();
    }

  private:
    std::shared_ptr<const Options> options_;
};

}  // namespace lumi::host
