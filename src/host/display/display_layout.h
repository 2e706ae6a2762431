#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "platform/display/display_system.h"
#include "platform/display/display_types.h"
#include "platform/queue/queue.h"

namespace lumi::host {

// The process-wide cached arrangement of the active displays and their bounds (root pixels, origin at the
// screen's top-left corner, y downwards). Served from memory; a snapshot older than maxAge is refreshed in
// the background (served stale meanwhile); an invalidation drops it, so the next read fetches at once.
// Invalidated by the display system's reconfiguration events (see observe) and by the host whenever it
// adds, changes or removes a display.
// Thread: any thread; one lock guards the cache, fetches run outside it.
class DisplayLayout {
  public:
    struct Snapshot {
        std::vector<platform::DisplayId> ids;  // active displays, main display first
        std::map<platform::DisplayId, platform::DisplayRect> bounds;
        // The rectangles of `ids` in order, skipping ids without bounds.
        std::vector<platform::DisplayRect> orderedBounds() const;
        bool operator==(const Snapshot&) const = default;
    };
    using Fetch = std::function<Snapshot()>;
    using FetchBounds = std::function<platform::DisplayRect(platform::DisplayId)>;
    using Clock = std::function<double()>;

    // Over DisplaySystem::shared(), refreshed on "lumitravex.display-layout".
    static DisplayLayout& shared();

    DisplayLayout(Fetch fetch, FetchBounds fetchBounds, Clock clock,
                  std::shared_ptr<platform::Queue> refreshQueue, double maxAge = 1.0);
    DisplayLayout(const DisplayLayout&) = delete;
    DisplayLayout& operator=(const DisplayLayout&) = delete;

    // The snapshot and the generation it was read in.
    std::pair<Snapshot, std::int64_t> currentSnapshot();
    // Bounds of any display id, also one missing from the active list (remembered until the next refresh).
    platform::DisplayRect bounds(platform::DisplayId display);
    std::vector<platform::DisplayRect> activeBounds();
    void invalidate();
    // Invalidates on every completed reconfiguration the system reports; installed once.
    void observe(platform::DisplaySystem& system);

    static Snapshot fetchActiveDisplays(platform::DisplaySystem& system);

  private:
    void finishRefresh(std::int64_t generation);

    Fetch fetch_;
    FetchBounds fetchBounds_;
    Clock clock_;
    double maxAge_;
    std::shared_ptr<platform::Queue> refreshQueue_;
    std::mutex lock_;
    std::optional<Snapshot> snapshot_;
    double fetchedAt_ = 0;
    std::int64_t generation_ = 0;
    bool refreshing_ = false;
    std::once_flag observing_;
};

}  // namespace lumi::host
