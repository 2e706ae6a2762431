#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "host/display/display_layout.h"
#include "host/display/display_provider.h"
#include "platform/queue/queue.h"

namespace lumi::host {

// One extended display per key (the receiver's id), reused, reconfigured or replaced on each acquire, and
// released at once or after a delay (an acquire within the delay cancels it). A held display that is no
// longer online is never handed out again: acquire replaces it and release lets it go at once. Every
// change of the set of displays invalidates the display layout.
// acquire runs the run loop while a display is made or reconfigured (up to 11 s): other main-queue work,
// this registry's own calls included, may run meanwhile; the registry holds no reference across those
// waits and never leaves a display it made unreleased after releaseAll. A release of the key during the
// wait is the caller letting go (its session ended meanwhile): the acquire then ends `cancelled`, and a
// display made for it is released as that release asked (after its delay, at once without one).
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
    // Releases the key's display after `after` seconds (at once when <= 0, or when the display is no
    // longer online). Unknown keys are ignored.
    void release(const std::string& key, double after);
    // Releases every display at once (shutdown).
    void releaseAll();

    // The largest display the provider can make now for the key (in place of the one it holds); none
    // when the provider sets no limit.
    std::optional<platform::PixelSize> sizeLimit(const std::string& key) const;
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
    struct Release {
        std::uint64_t count = 0;  // releaseCount_ after it
        double after = 0;
    };

    void expire(const std::string& key);
    [[nodiscard]] tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> create(
        const std::string& key, const DisplayRequest& request, std::uint64_t epoch, std::uint64_t mark);
    // The key was released after the acquire that took `mark` began.
    bool releasedSince(const std::string& key, std::uint64_t mark) const;

    std::shared_ptr<DisplayProvider> provider_;
    std::shared_ptr<platform::Queue> mainQueue_;
    DisplayLayout& layout_;
    std::map<std::string, Entry> entries_;
    std::uint64_t releaseAllCount_ = 0;  // raised by releaseAll; an acquire that saw it change gives up
    std::uint64_t releaseCount_ = 0;     // raised by every release
    std::map<std::string, Release> lastRelease_;  // per key ever released (one per receiver)
};

}  // namespace lumi::host
