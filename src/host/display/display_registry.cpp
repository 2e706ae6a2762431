#include "host/display/display_registry.h"

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/log/log.h"
#include "platform/queue/main_queue.h"

namespace lumi::host {

namespace {
// Longer delays than a day are taken as a day: the conversion to nanoseconds must not overflow.
constexpr double longestDelay = 86400;
}  // namespace

std::shared_ptr<DisplayRegistry> DisplayRegistry::make(std::shared_ptr<DisplayProvider> provider,
                                                       std::shared_ptr<platform::Queue> mainQueue,
                                                       DisplayLayout& layout) {
    return std::shared_ptr<DisplayRegistry>(
        new DisplayRegistry(std::move(provider), std::move(mainQueue), layout));
}

std::shared_ptr<DisplayRegistry> DisplayRegistry::make(std::shared_ptr<DisplayProvider> provider) {
    return make(std::move(provider), platform::MainQueue::get(), DisplayLayout::shared());
}

DisplayRegistry::DisplayRegistry(std::shared_ptr<DisplayProvider> provider,
                                 std::shared_ptr<platform::Queue> mainQueue, DisplayLayout& layout)
    : provider_(std::move(provider)), mainQueue_(std::move(mainQueue)), layout_(layout) {}

std::shared_ptr<ExtendedDisplay> DisplayRegistry::display(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? nullptr : it->second.display;
}

std::optional<platform::PixelSize> DisplayRegistry::sizeLimit(const std::string& key) const {
    auto it = entries_.find(key);
    return provider_->sizeLimit(it == entries_.end() ? 0 : it->second.display->displayID());
}

tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> DisplayRegistry::acquire(
    const std::string& key, const DisplayRequest& request) {
    const std::uint64_t epoch = releaseAllCount_;
    const std::uint64_t mark = releaseCount_;
    auto it = entries_.find(key);
    if (it != entries_.end() && !it->second.display->isOnline()) {
        // Switched off behind our back (the desktop's settings, xrandr): handing it out again would stream
        // nothing. It is given up and a new one made.
        platform::Log::display().warn("display {} held for a receiver is no longer online: replaced",
                                      it->second.display->displayID());
        it->second.pendingRelease.cancel();
        std::shared_ptr<ExtendedDisplay> dead = std::move(it->second.display);
        entries_.erase(it);
        dead->release();
        layout_.invalidate();
        it = entries_.end();
    }
    if (it != entries_.end()) {
        it->second.pendingRelease.cancel();
        it->second.pendingRelease = {};
        if (it->second.request == request) return it->second.display;

        // reconfigure runs the loop: other work may release or replace this key meanwhile, so nothing
        // found before it is used after it.
        std::shared_ptr<ExtendedDisplay> display = it->second.display;
        const bool reconfigured = display->reconfigure(request);
        if (releaseAllCount_ != epoch) return tl::unexpected(DisplayProviderError::cancelled);
        // The caller gave its lease up during the wait (its session ended): the release stands.
        if (releasedSince(key, mark)) return tl::unexpected(DisplayProviderError::cancelled);
        it = entries_.find(key);
        if (it != entries_.end() && it->second.display == display) {
            it->second.pendingRelease.cancel();
            it->second.pendingRelease = {};
            if (reconfigured || (display->pixelWidth() == request.pixelWidth &&
                                 display->pixelHeight() == request.pixelHeight)) {
                it->second.request = request;
                layout_.invalidate();
                return display;
            }
            entries_.erase(it);
            display->release();
        }
        // Otherwise whoever took the display from the key during the wait has released it.
    }
    return create(key, request, epoch, mark);
}

bool DisplayRegistry::releasedSince(const std::string& key, std::uint64_t mark) const {
    auto it = lastRelease_.find(key);
    return it != lastRelease_.end() && it->second.count > mark;
}

tl::expected<std::shared_ptr<ExtendedDisplay>, DisplayProviderError> DisplayRegistry::create(
    const std::string& key, const DisplayRequest& request, std::uint64_t epoch, std::uint64_t mark) {
    auto made = provider_->makeDisplay(request);
    if (!made) return tl::unexpected(made.error());
    std::shared_ptr<ExtendedDisplay> display = *made;
    if (releaseAllCount_ != epoch) {
        // Everything was released while this display was being made (shutdown): it must not outlive that.
        display->release();
        layout_.invalidate();
        return tl::unexpected(DisplayProviderError::cancelled);
    }
    if (releasedSince(key, mark)) {
        // The key was released while its display was being made (the session ended meanwhile): as if
        // made before that release. Kept for the grace the release asked for, so that a reconnection
        // gets it back, unless an acquire that came after the release holds the key by now.
        const double after = lastRelease_[key].after;
        if (entries_.count(key) == 0) {
            entries_.emplace(key, Entry{display, request, {}});
            layout_.invalidate();
            release(key, after);
        } else {
            display->release();
            layout_.invalidate();
        }
        return tl::unexpected(DisplayProviderError::cancelled);
    }
    auto it = entries_.find(key);
    if (it != entries_.end()) {
        // Another acquire of the key finished during the wait; the later one wins, as in sequence.
        it->second.pendingRelease.cancel();
        if (it->second.request == request) {
            display->release();
            it->second.pendingRelease = {};
            layout_.invalidate();
            return it->second.display;
        }
        std::shared_ptr<ExtendedDisplay> old = std::move(it->second.display);
        it->second = Entry{display, request, {}};
        old->release();
    } else {
        entries_.emplace(key, Entry{display, request, {}});
    }
    layout_.invalidate();
    return display;
}

void DisplayRegistry::release(const std::string& key, double after) {
    // Remembered also for a key with no display yet: an acquire of it that is still waiting for its
    // display learns that its caller let go.
    lastRelease_[key] = Release{++releaseCount_, after};
    auto it = entries_.find(key);
    if (it == entries_.end()) return;
    it->second.pendingRelease.cancel();
    it->second.pendingRelease = {};
    // A display that went offline cannot be given back to anyone: kept for the grace it would only sit
    // on an output and be handed out dead.
    if (after > 0 && it->second.display->isOnline()) {
        const auto delay = platform::delayOf(std::min(after, longestDelay));
        std::weak_ptr<DisplayRegistry> weak = weak_from_this();
        DisplayLayout* layout = &layout_;
        it->second.pendingRelease = mainQueue_->asyncAfter(delay, [weak, key, layout] {
            if (auto self = weak.lock())
                self->expire(key);
            else
                layout->invalidate();
        });
        return;
    }
    std::shared_ptr<ExtendedDisplay> display = std::move(it->second.display);
    entries_.erase(it);
    display->release();
    layout_.invalidate();
}

void DisplayRegistry::expire(const std::string& key) {
    if (auto it = entries_.find(key); it != entries_.end()) {
        std::shared_ptr<ExtendedDisplay> display = std::move(it->second.display);
        entries_.erase(it);
        display->release();
    }
    layout_.invalidate();
}

void DisplayRegistry::releaseAll() {
    ++releaseAllCount_;
    // A display still being made or changed must not keep the host waiting for it (up to 11 s).
    provider_->cancelWaits();
    std::vector<std::string> keys;
    for (const auto& [key, entry] : entries_) keys.push_back(key);
    for (const auto& key : keys) {
        auto it = entries_.find(key);
        if (it == entries_.end()) continue;
        it->second.pendingRelease.cancel();
        std::shared_ptr<ExtendedDisplay> display = std::move(it->second.display);
        entries_.erase(it);
        display->release();
        layout_.invalidate();
    }
}

}  // namespace lumi::host
