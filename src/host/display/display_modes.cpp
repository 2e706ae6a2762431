/*
 * Reads and switches display modes through the display system and waits for changes by polling.
 * apply repeats select and then checks isApplied, since a switch that reports success can still be
 * one to another mode; waitOnline polls isOnline in the same way. Both step the run loop between
 * polls, and both compare the shared cancel counter with the value read at their start, so work
 * run inside a step can end them through cancelWaits.
 */
#include "host/display/display_modes.h"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "core/probe/probe.h"
#include "platform/log/log.h"

namespace lumi::host {

using platform::DisplayId;
using platform::DisplayMode;
using platform::Log;

DisplayModes::DisplayModes(std::shared_ptr<platform::DisplaySystem> system,
                           std::shared_ptr<platform::RunLoop> loop)
    : system_(std::move(system)), loop_(std::move(loop)) {}

DisplayModes DisplayModes::shared() {
    return DisplayModes(platform::DisplaySystem::shared(), platform::RunLoop::shared());
}

std::vector<DisplayMode> DisplayModes::all(DisplayId display) const {
    return system_->allModes(display);
}

bool DisplayModes::select(DisplayId display, std::int64_t pixelWidth, std::int64_t pixelHeight,
                          std::int64_t pointWidth) const {
    const auto modes = all(display);
    for (const auto& m : modes)
        Log::display().debug("mode {}x{} pt, {}x{} px @{:f}", m.width, m.height, m.pixelWidth, m.pixelHeight,
                             m.refreshRate);
    // From here on one of the two passes below always sets chosen, so it can be dereferenced
    // without a check.
    if (modes.empty()) return false;

    // The pixel size must match; the point width is only a preference. For 3024x1964 px at 1512
    // pt, a 3024 pt mode listed first is held until the 1512 pt one replaces it, and is kept if
    // none does.
    const DisplayMode* chosen = nullptr;
    for (const auto& m : modes) {
        if (m.pixelWidth != pixelWidth || m.pixelHeight != pixelHeight) continue;
        if (!chosen) chosen = &m;
        if (m.width == pointWidth) {
            chosen = &m;
            break;
        }
    }
    // With no mode of the wanted pixel size, the one with the most pixels is taken, the first
    // listed among equals. A true result therefore doesn't prove that the wanted size is in force.
    if (!chosen) {
        for (const auto& m : modes)
            if (!chosen || m.pixelWidth * m.pixelHeight > chosen->pixelWidth * chosen->pixelHeight)
                chosen = &m;
    }

    // The pixel height is not compared: a mode of the same width and points is taken as the same.
    if (auto current = system_->currentMode(display); current && current->pixelWidth == chosen->pixelWidth &&
                                                      current->width == chosen->width &&
                                                      current->height == chosen->height)
        return true;
    return system_->configureMode(display, *chosen).has_value();
}

bool DisplayModes::apply(DisplayId display, std::int64_t pixelWidth, std::int64_t pixelHeight,
                         std::int64_t pointWidth, double timeout) const {
    if (isApplied(display, pixelWidth, pixelHeight, pointWidth)) return true;
    const double deadline = loop_->now() + timeout;
    // Read before the first slice, so that a cancel during any of them is seen while earlier ones
    // are ignored.
    const std::uint64_t mark = cancels_->load();
    long attempts = 0;
    for (;;) {
        // The list is read afresh each round, so a mode that turns up late is found. select is
        // called only once the exact mode is listed; before that it would switch to a substitute.
        for (const auto& m : all(display)) {
            if (m.pixelWidth != pixelWidth || m.pixelHeight != pixelHeight || m.width != pointWidth) continue;
            (void)select(display, pixelWidth, pixelHeight, pointWidth);
            ++attempts;
            if (isApplied(display, pixelWidth, pixelHeight, pointWidth)) {
                if (attempts >= 2)
                    Log::display().info("display {}: mode applied after {} attempts", display, attempts);
                return true;
            }
            // One attempt per round, even if the list holds the same mode twice.
            break;
        }
        // Tested after the attempt, so a timeout of 0 still gets one try.
        if (loop_->now() >= deadline) break;
        loop_->runFor(std::chrono::milliseconds(50));
        if (cancelledSince(mark)) return isApplied(display, pixelWidth, pixelHeight, pointWidth);
    }

    std::string offered;
    for (const auto& m : all(display)) {
        if (!offered.empty()) offered += ' ';
        offered += describe(m);
    }
    Log::display().error("display {}: {}x{} px @ {} pt not applied in time; offered: {}", display, pixelWidth,
                         pixelHeight, pointWidth, offered);
    core::Probe::shared().event(
        "display", "modeTimeout",
        core::Probe::Values{
            {"px", double(pixelWidth)}, {"py", double(pixelHeight)}, {"pt", double(pointWidth)}},
        core::Probe::Texts{{"offered", offered}});
    if (std::getenv("LUMITRAVEX_DEBUG_MODES") != nullptr) {
        std::fputs(fmt::format("[modes] {} wanted {}x{}@{}pt offered: {}\n", display, pixelWidth, pixelHeight,
                               pointWidth, offered)
                       .c_str(),
                   stdout);
        std::fflush(stdout);
    }
    // Last resort: select may now settle for another point width or the largest mode, and its
    // result tells about the mode it chose.
    return select(display, pixelWidth, pixelHeight, pointWidth);
}

bool DisplayModes::isApplied(DisplayId display, std::int64_t pixelWidth, std::int64_t pixelHeight,
                             std::int64_t pointWidth) const {
    // An unreadable current mode counts as not applied.
    auto current = system_->currentMode(display);
    return current && current->pixelWidth == pixelWidth && current->pixelHeight == pixelHeight &&
           current->width == pointWidth;
}

platform::PixelSize DisplayModes::currentPixelSize(DisplayId display) const {
    if (auto current = system_->currentMode(display)) return {current->pixelWidth, current->pixelHeight};
    return system_->pixelSize(display);
}

bool DisplayModes::isOnline(DisplayId display) const {
    auto online = system_->onlineDisplays();
    if (!online) return false;
    for (DisplayId id : *online)
        if (id == display) return true;
    return false;
}

bool DisplayModes::waitOnline(DisplayId display, double timeout) const {
    const double deadline = loop_->now() + timeout;
    const std::uint64_t mark = cancels_->load();
    while (loop_->now() < deadline && !cancelledSince(mark)) {
        if (isOnline(display)) return true;
        loop_->runFor(std::chrono::milliseconds(50));
    }
    // A last look catches a display that came online during the final slice, and answers for a
    // timeout of 0.
    return isOnline(display);
}

void DisplayModes::cancelWaits() const {
    // A counter needs no reset, unlike a flag: each new wait starts from the current value.
    cancels_->fetch_add(1);
}

std::string DisplayModes::describe(const DisplayMode& mode) {
    return fmt::format("{}x{}@{}x{}", mode.width, mode.height, mode.pixelWidth, mode.pixelHeight);
}

}  // namespace lumi::host
