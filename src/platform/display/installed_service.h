#pragma once

#include <memory>
#include <mutex>
#include <utility>

namespace lumi::platform {

// The process-wide instance of a service: the one installed (by the program or a test), else one made on
// first use.
// Thread: any (its own lock).
template <typename Service>
class InstalledService {
  public:
    // The installed instance, or the one `make` returns, kept from then on.
    template <typename Make>
    std::shared_ptr<Service> get(Make make) {
        std::lock_guard lock(mutex_);
        if (!service_) service_ = make();
        return service_;
    }

    void install(std::shared_ptr<Service> service) {
        std::lock_guard lock(mutex_);
        service_ = std::move(service);
    }

  private:
    std::mutex mutex_;
    std::shared_ptr<Service> service_;
};

}  // namespace lumi::platform
