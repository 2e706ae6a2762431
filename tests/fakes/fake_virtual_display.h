/*
 * Imitates a virtual display backend: creating gives a display object, applying settings turns its
 * mode list into an entry of the shared fake display system, and destroying the object takes that
 * entry out again. Each display holds a reference to the system that made it and logs into it, so
 * that system must outlive its displays. Without a display system, calls are only recorded and
 * checked against the scripted refusals.
 */
#pragma once

#include <memory>
#include <vector>

#include "fakes/fake_display_system.h"
#include "platform/display/virtual_display.h"

namespace lumi::test {

// Virtual displays in memory, recorded. With a FakeDisplaySystem, an applied mode list shows up there as
// the X11 backend lays it out: per size the 1x mode and, with hiDPI when twice the size fits, the 2x mode.
class FakeVirtualDisplaySystem final : public platform::VirtualDisplaySystem {
  public:
    struct Applied {
        platform::DisplayId id;
        std::vector<platform::VirtualDisplayMode> modes;
        bool hiDPI;
    };

    explicit FakeVirtualDisplaySystem(std::shared_ptr<FakeDisplaySystem> displays = nullptr)
        : displays_(std::move(displays)) {}

    bool supported = true;
    bool refuseCreate = false;
    bool zeroId = false;
    int refuseApplies = 0;  // that many applySettings calls are refused
    // The screen's limit: a first mode beyond it is refused as too large; also what sizeLimit answers.
    platform::PixelSize limit;
    bool comesOnline = true;  // applied displays are listed online
    bool startsInFirstMode = true;
    platform::DisplayId nextId = 100;
    std::vector<platform::VirtualDisplayDescriptor> created;
    std::vector<Applied> applied;
    std::vector<platform::DisplayId> removed;

    bool isSupported() override { return supported; }
    std::unique_ptr<platform::VirtualDisplay> create(const platform::VirtualDisplayDescriptor& d) override {
        created.push_back(d);
        if (refuseCreate) return nullptr;
        // Counts successes only, whereas `created` also lists refused attempts.
        ++made;
        // With `zeroId` set, `nextId` is not advanced, so the next normal display still gets the
        // number that was due.
        return std::make_unique<Display>(*this, zeroId ? 0 : nextId++, d);
    }
    int removeLeftovers() override { return 0; }
    platform::PixelSize sizeLimit(platform::DisplayId) override { return limit; }
    // Displays made and not yet removed.
    int live() const { return made - static_cast<int>(removed.size()); }
    int made = 0;

  private:
    class Display final : public platform::VirtualDisplay {
      public:
        Display(FakeVirtualDisplaySystem& owner, platform::DisplayId id, platform::VirtualDisplayDescriptor d)
            : owner_(owner), id_(id), descriptor_(std::move(d)) {}
        ~Display() override {
            owner_.removed.push_back(id_);
            if (owner_.displays_) owner_.displays_->remove(id_);
        }
        platform::DisplayId displayID() const override { return id_; }
        tl::expected<void, platform::VirtualDisplayRefusal> applySettings(
            const std::vector<platform::VirtualDisplayMode>& modes, bool hiDPI) override {
            // Logged before any refusal, so `applied` counts attempts.
            owner_.applied.push_back({id_, modes, hiDPI});
            if (owner_.refuseApplies > 0) {
                --owner_.refuseApplies;
                return tl::unexpected(platform::VirtualDisplayRefusal::refused);
            }
            const auto& limit = owner_.limit;
            // Only the first mode is measured, and a limit width of 0 turns the check off.
            if (!modes.empty() && limit.width > 0 &&
                (modes.front().width > limit.width || modes.front().height > limit.height))
                return tl::unexpected(platform::VirtualDisplayRefusal::tooLarge);
            if (!owner_.displays_) return {};
            auto& system = *owner_.displays_;
            FakeDisplaySystem::Display shown;
            // Works on a copy of the listed entry, so nothing shows in the display system until
            // the final add.
            if (auto it = system.displays.find(id_); it != system.displays.end()) shown = it->second;
            std::optional<platform::DisplayMode> current;
            // Saved by value, since the index means nothing once the list is cleared and rebuilt.
            if (shown.current) current = shown.modes[*shown.current];
            shown.modes.clear();
            shown.current.reset();
            for (const auto& m : modes) {
                for (int scale : {1, 2}) {
                    if (scale == 2 && !hiDPI) continue;
                    const std::int64_t pw = std::int64_t(m.width) * scale,
                                       ph = std::int64_t(m.height) * scale;
                    // A size that doesn't fit is skipped, not refused. With a maximum of
                    // 2560x1440, a 1920x1080 mode keeps its 1x form, but the 2x form needs
                    // 3840x2160 and is dropped.
                    if (pw > descriptor_.maxPixelsWide || ph > descriptor_.maxPixelsHigh) continue;
                    shown.modes.push_back(
                        FakeDisplaySystem::mode(++handles_, m.width, m.height, pw, ph, m.refreshRate));
                    // Keeps the earlier mode selected if its size is still offered. The refresh
                    // rate is not compared, and among several matches the last wins.
                    if (current && current->width == m.width && current->pixelWidth == pw &&
                        current->pixelHeight == ph)
                        shown.current = shown.modes.size() - 1;
                }
            }
            // When nothing fits, returning here leaves the previously listed entry untouched.
            if (shown.modes.empty()) return tl::unexpected(platform::VirtualDisplayRefusal::refused);
            if (!shown.current && owner_.startsInFirstMode) shown.current = 0;
            if (shown.current) {
                // Bounds are in pixels, not scaled units: a 1280x720 mode at 2x gives 2560x1440.
                shown.bounds.width = double(shown.modes[*shown.current].pixelWidth);
                shown.bounds.height = double(shown.modes[*shown.current].pixelHeight);
            }
            shown.online = owner_.comesOnline;
            shown.active = owner_.comesOnline;
            system.add(id_, shown);
            return {};
        }

      private:
        FakeVirtualDisplaySystem& owner_;
        platform::DisplayId id_;
        platform::VirtualDisplayDescriptor descriptor_;
        // Starts each display's handles in a range of its own: id 100 begins after 6553600, so its
        // first mode gets 6553601. The counter runs on across applies, so a rebuilt list gets new
        // handles.
        std::uint64_t handles_ = std::uint64_t(id_) << 16;
    };

    std::shared_ptr<FakeDisplaySystem> displays_;
};

}  // namespace lumi::test
