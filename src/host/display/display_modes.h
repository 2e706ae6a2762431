#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/display_system.h"
#include "platform/display/display_types.h"
#include "platform/display/run_loop.h"

namespace lumi::host {

// Lists a display's modes, picks the one matching a wanted pixel size and point width, switches to it for
// this session only, and retries until it holds or a deadline passes (with diagnostics when it never
// does). The waits step the run loop in 0.05 s slices, so other main-thread work runs during them.
// Thread: the host's main thread. Holds no state of its own between calls.
class DisplayModes {
  public:
    static constexpr double slice = 0.05;

    DisplayModes(std::shared_ptr<platform::DisplaySystem> system, std::shared_ptr<platform::RunLoop> loop);
    // Over DisplaySystem::shared() and RunLoop::shared().
    static DisplayModes shared();

    std::vector<platform::DisplayMode> all(platform::DisplayId display) const;
    // True when the chosen mode is current or the switch to it completed.
    bool select(platform::DisplayId display, std::int64_t pixelWidth, std::int64_t pixelHeight,
                std::int64_t pointWidth) const;
    // True when the wanted mode is in force, at once or before `timeout` seconds have passed.
    bool apply(platform::DisplayId display, std::int64_t pixelWidth, std::int64_t pixelHeight,
               std::int64_t pointWidth, double timeout) const;
    bool isApplied(platform::DisplayId display, std::int64_t pixelWidth, std::int64_t pixelHeight,
                   std::int64_t pointWidth) const;
    platform::PixelSize currentPixelSize(platform::DisplayId display) const;
    bool isOnline(platform::DisplayId display) const;
    bool waitOnline(platform::DisplayId display, double timeout) const;
    // "<points w>x<points h>@<pixels w>x<pixels h>", e.g. "1512x982@3024x1964".
    static std::string describe(const platform::DisplayMode& mode);
    // Ends every wait running now, on this object and on its copies, as if its deadline had passed
    // (without the diagnostics of a mode that did not take): the host is letting its displays go.
    // Later waits run as usual.
    void cancelWaits() const;
    // Whether cancelWaits ran since cancelMark() gave `mark`: a caller with several waits in a row stops
    // between them.
    std::uint64_t cancelMark() const { return cancels_->load(); }
    bool cancelledSince(std::uint64_t mark) const { return cancels_->load() != mark; }

    platform::DisplaySystem& system() const { return *system_; }

  private:
    std::shared_ptr<platform::DisplaySystem> system_;
    std::shared_ptr<platform::RunLoop> loop_;
    std::shared_ptr<std::atomic<std::uint64_t>> cancels_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

}  // namespace lumi::host
