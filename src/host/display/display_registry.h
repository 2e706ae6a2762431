#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include <tl/expected.hpp>

#include "host/display/display_layout.h"
#include "host/display/display_provider.h"
#include "platform/queue/queue.h"

namespace lumi::host {

// One extended display per key (the receiver's id), reused, reconfigured or replaced on each acquire, and
// released at once or after a delay (an acquire within the delay cancels it). Every change of the set of
// displays invalidates the display layout.
// acquire runs the run loop while a display is made or reconfigured (up to 11 s): other main-queue work,
// this registry's own calls included, may run meanwhile; the registry holds no reference across those
// waits and never leaves a display it made unreleased after releaseAll.
// Thread: the host's main thread; delayed releases run on the main queue given.
class DisplayRegistry final : public std::enable_shared_from_this<DisplayRegistry> {
  public:
    // `mainQueue` runs the delayed releases; `layout` is invalidated after each change.
    [[nodiscard]] static std::shared_ptr<DisplayRegistry> make(std::shared_ptr<DisplayProvider> provider,
                                                               std::shared_ptr<platform::Queue> mainQueue,
                                                               DisplayLayout& layout);
    // Over the main queue and the shared layout.
    [[nodiscard]] static std::shared_ptr<DisplayRegistry> make(std::shared_ptr<DisplayProvider> provider);

    [[nodiscard]] tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> acquire(
        const std::string& key, const DisplayRequest& request);
    // Releases the key's display after `after` seconds (at once when <= 0). Unknown keys are ignored.
    void release(const std::string& key, double after);
    // Releases every display at once (shutdown).
    void releaseAll();

    DisplayProvider& provider() const { return *provider_; }
    // The display held for the key (pending release included), or null.
    std::shared_ptr<ExtendedDisplay> display(const std::string& key) const;
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::shared_ptr<ExtendedDisplay> display;
        DisplayRequest request;
        platform::CancelHandle pendingRelease;
    };

    DisplayRegistry(std::shared_ptr<DisplayProvider> provider, std::shared_ptr<platform::Queue> mainQueue,
                    DisplayLayout& layout);
    void expire(const std::string& key);
    [[nodiscard]] tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> create(
        const std::string& key, const DisplayRequest& request, std::uint64_t epoch);

    std::shared_ptr<DisplayProvider> provider_;
    std::shared_ptr<platform::Queue> mainQueue_;
    DisplayLayout& layout_;
    std::map<std::string, Entry> entries_;
    std::uint64_t releaseAllCount_ = 0;  // raised by releaseAll; an acquire that saw it change gives up
};

}  // namespace lumi::host
