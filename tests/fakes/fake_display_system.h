/*
 * Models a set of displays whose modes can be listed, changed and made to fail on request. The
 * displays live in a map, while a separate vector gives their listing order, and the two must hold
 * the same ids; add and remove keep them in step. Changing a mode updates the stored display but
 * tells no observer, so a test that wants a reconfiguration notice calls report itself, usually
 * with true before the change and false after it.
 */
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "platform/display/display_system.h"

namespace lumi::test {

// A display system held in memory that records what was asked of it. Single-threaded.
class FakeDisplaySystem final : public platform::DisplaySystem {
  public:
    struct Display {
        platform::DisplayRect bounds;
        std::vector<platform::DisplayMode> modes;
        // Must be below modes.size() when set, since currentMode indexes without a check. Recheck
        // it after editing modes.
        std::optional<std::size_t> current;  // index into modes
        bool online = true;
        bool active = true;
        platform::PhysicalSize physical{};
    };

    // The handle is what configureMode matches on, so it should be unique within a display. The
    // last field is left at its default.
    static platform::DisplayMode mode(std::uint64_t handle, std::int64_t pointWidth, std::int64_t pointHeight,
                                      std::int64_t pixelWidth, std::int64_t pixelHeight, double rate = 60) {
        return {handle, pointWidth, pointHeight, pixelWidth, pixelHeight, rate, {}};
    }

    std::map<platform::DisplayId, Display> displays;
    // The first entry also serves as the main display.
    std::vector<platform::DisplayId> order;  // listing order
    std::vector<std::pair<platform::DisplayId, platform::DisplayMode>> configured;
    std::optional<double> dpi;     // the desktop's Xft.dpi
    // Refusals are used up before ignores. With both counters at 1, the first call fails, the
    // second succeeds without a change and the third takes effect.
    int refuseNextConfigures = 0;  // that many configureMode calls fail
    int ignoreNextConfigures = 0;  // that many succeed without changing the mode
    int activeListCalls = 0;
    int boundsCalls = 0;

    void add(platform::DisplayId id, Display display) {
        displays[id] = std::move(display);
        // Adding an id again replaces its data but keeps its place in the order, so the main
        // display does not shift.
        if (std::find(order.begin(), order.end(), id) == order.end()) order.push_back(id);
    }
    void remove(platform::DisplayId id) {
        displays.erase(id);
        order.erase(std::remove(order.begin(), order.end(), id), order.end());
    }
    void report(platform::DisplayId id, bool beginning) {
        // Observers run at once, in the order they were added. One that adds another observer from
        // inside the call would invalidate this loop.
        for (auto& o : observers_) o(id, beginning);
    }
    std::size_t observerCount() const { return observers_.size(); }

    tl::expected<std::vector<platform::DisplayId>, platform::DisplaySystemError> activeDisplays() override {
        ++activeListCalls;
        return list([](const Display& d) { return d.active; });
    }
    tl::expected<std::vector<platform::DisplayId>, platform::DisplaySystemError> onlineDisplays() override {
        return list([](const Display& d) { return d.online; });
    }
    // Zero stands for no display when the list is empty.
    platform::DisplayId mainDisplay() override { return order.empty() ? 0 : order.front(); }
    platform::DisplayRect bounds(platform::DisplayId id) override {
        ++boundsCalls;
        auto it = displays.find(id);
        return it == displays.end() ? platform::DisplayRect{} : it->second.bounds;
    }
    std::vector<platform::DisplayMode> allModes(platform::DisplayId id) override {
        auto it = displays.find(id);
        return it == displays.end() ? std::vector<platform::DisplayMode>{} : it->second.modes;
    }
    std::optional<platform::DisplayMode> currentMode(platform::DisplayId id) override {
        auto it = displays.find(id);
        if (it == displays.end() || !it->second.current) return std::nullopt;
        return it->second.modes[*it->second.current];
    }
    platform::PixelSize pixelSize(platform::DisplayId id) override {
        // Derived from the bounds, not from the current mode, and any fraction is cut off. A
        // successful configureMode updates both.
        auto it = displays.find(id);
        if (it == displays.end()) return {};
        return {static_cast<std::int64_t>(it->second.bounds.width),
                static_cast<std::int64_t>(it->second.bounds.height)};
    }
    platform::PhysicalSize physicalSize(platform::DisplayId id) override {
        auto it = displays.find(id);
        return it == displays.end() ? platform::PhysicalSize{} : it->second.physical;
    }
    std::optional<double> desktopDpi() override { return dpi; }
    tl::expected<void, platform::DisplaySystemError> configureMode(platform::DisplayId id,
                                                                   const platform::DisplayMode& m) override {
        // Recorded before any outcome is decided, so refused and ignored calls appear here too.
        configured.emplace_back(id, m);
        if (refuseNextConfigures > 0) {
            --refuseNextConfigures;
            return tl::unexpected(platform::DisplaySystemError::refused);
        }
        if (ignoreNextConfigures > 0) {
            --ignoreNextConfigures;
            // Reports success with the old mode still in place, so a caller finds out only by
            // reading the mode back.
            return {};
        }
        auto it = displays.find(id);
        if (it == displays.end()) return tl::unexpected(platform::DisplaySystemError::noSuchDisplay);
        for (std::size_t i = 0; i < it->second.modes.size(); ++i)
            if (it->second.modes[i].handle == m.handle) {
                // The index picks the stored mode, but the new bounds come from the mode passed
                // in. With 2560x1600 pixels the bounds become 2560 by 1600 whatever the point
                // size, and the origin stays put.
                it->second.current = i;
                it->second.bounds.width = double(m.pixelWidth);
                it->second.bounds.height = double(m.pixelHeight);
                return {};
            }
        // The display exists but has no mode with this handle.
        return tl::unexpected(platform::DisplaySystemError::refused);
    }
    void addReconfigurationObserver(ReconfigurationObserver observer) override {
        observers_.push_back(std::move(observer));
    }

  private:
    template <typename F>
    std::vector<platform::DisplayId> list(F keep) const {
        std::vector<platform::DisplayId> ids;
        // Follows the listing order rather than the map's id order. at() throws if an id was put
        // in the order without a display.
        for (auto id : order)
            if (keep(displays.at(id))) ids.push_back(id);
        return ids;
    }
    // Nothing removes an observer, so whatever one captures must stay valid for as long as report
    // may be called.
    std::vector<ReconfigurationObserver> observers_;
};

}  // namespace lumi::test
