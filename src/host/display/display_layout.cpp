/*
 * Caches the bounds of the active displays so that callers seldom wait for the display system. A
 * read returns the stored snapshot at once and, if it is too old, also starts one refresh on a
 * queue; with no snapshot the caller fetches one itself. Fetches run outside the lock, so each
 * notes the generation it began with, and its result is stored only if invalidate() has not raised
 * that number since. The end of a display reconfiguration calls invalidate().
 */
#include "host/display/display_layout.h"

#include "core/probe/probe.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"

namespace lumi::host {

using platform::DisplayId;
using platform::DisplayRect;

std::vector<DisplayRect> DisplayLayout::Snapshot::orderedBounds() const {
    std::vector<DisplayRect> result;
    result.reserve(ids.size());
    // Walks ids rather than the map, because bounds() may have added displays to the map that are
    // not in ids.
    for (DisplayId id : ids)
        if (auto it = bounds.find(id); it != bounds.end()) result.push_back(it->second);
    return result;
}

DisplayLayout& DisplayLayout::shared() {
    // Never deleted, because refresh tasks and the observer capture a bare this.
    static DisplayLayout* layout =
        new DisplayLayout([] { return fetchActiveDisplays(*platform::DisplaySystem::shared()); },
                          [](DisplayId id) { return platform::DisplaySystem::shared()->bounds(id); },
                          [] { return platform::SystemClock::shared().nowSeconds(); },
                          platform::SerialQueue::make("lumitravex.display-layout"));
    return *layout;
}

DisplayLayout::DisplayLayout(Fetch fetch, FetchBounds fetchBounds, Clock clock,
                             std::shared_ptr<platform::Queue> refreshQueue, double maxAge)
    : fetch_(std::move(fetch)),
      fetchBounds_(std::move(fetchBounds)),
      clock_(std::move(clock)),
      maxAge_(maxAge),
      refreshQueue_(std::move(refreshQueue)) {}

std::pair<DisplayLayout::Snapshot, std::int64_t> DisplayLayout::currentSnapshot() {
    std::int64_t generation = 0;
    {
        std::unique_lock lock(lock_);
        generation = generation_;
        if (snapshot_) {
            if (!refreshing_ && clock_() - fetchedAt_ > maxAge_) {
                refreshing_ = true;
                Snapshot stale = *snapshot_;
                // finishRefresh takes this lock, so it is released before the task is posted.
                lock.unlock();
                refreshQueue_->async([this, generation] { finishRefresh(generation); });
                return {std::move(stale), generation};
            }
            return {*snapshot_, generation};
        }
    }
    Snapshot fresh = fetch_();
    core::Probe::shared().count("in.layout.fetch");
    std::lock_guard lock(lock_);
    if (generation_ == generation) {
        snapshot_ = fresh;
        fetchedAt_ = clock_();
    }
    return {std::move(fresh), generation};
}

void DisplayLayout::finishRefresh(std::int64_t generation) {
    Snapshot fresh = fetch_();
    core::Probe::shared().count("in.layout.fetch");
    std::lock_guard lock(lock_);
    // Leaves refreshing_ alone: invalidate() has cleared it, and a newer refresh may have set it
    // again.
    if (generation_ != generation) return;
    snapshot_ = std::move(fresh);
    fetchedAt_ = clock_();
    refreshing_ = false;
}

DisplayRect DisplayLayout::bounds(DisplayId display) {
    auto [snapshot, generation] = currentSnapshot();
    if (auto it = snapshot.bounds.find(display); it != snapshot.bounds.end()) return it->second;
    const DisplayRect rect = fetchBounds_(display);
    std::lock_guard lock(lock_);
    // Goes into the map but not into ids, so activeBounds() does not list it.
    if (generation_ == generation && snapshot_) snapshot_->bounds[display] = rect;
    return rect;
}

std::vector<DisplayRect> DisplayLayout::activeBounds() {
    return currentSnapshot().first.orderedBounds();
}

void DisplayLayout::invalidate() {
    std::lock_guard lock(lock_);
    snapshot_.reset();
    ++generation_;
    refreshing_ = false;
}

void DisplayLayout::observe(platform::DisplaySystem& system) {
    // Later calls do nothing, even with another system.
    std::call_once(observing_, [&] {
        system.addReconfigurationObserver([this](DisplayId, bool beginning) {
            if (!beginning) invalidate();
        });
    });
}

DisplayLayout::Snapshot DisplayLayout::fetchActiveDisplays(platform::DisplaySystem& system) {
    Snapshot snapshot;
    auto ids = system.activeDisplays();
    // A failed query gives an empty snapshot, and bounds() then asks for a display singly.
    if (!ids) return snapshot;
    snapshot.ids = *ids;
    for (DisplayId id : snapshot.ids) snapshot.bounds[id] = system.bounds(id);
    return snapshot;
}

}  // namespace lumi::host
