/*
 * Describes the local screen to the host and switches it to its best mode while a stream is shown.
 * The native pixel size decides the best mode, which in turn feeds both the announced scale and
 * the switch. A successful switch is recorded in switched_, and restore() uses that record to put
 * back the earlier mode unless the mode has changed since. The destructor calls restore() too, so
 * a forgotten call is still made up for on normal destruction.
 */
#include "receiver/display/desktop_local_display.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/video/codec_support.h"
#include "platform/log/log.h"

namespace lumi::receiver {

using platform::DisplayId;
using platform::DisplayMode;
using platform::Log;
using platform::PixelSize;

namespace {

constexpr double kUnscaledDpi = 96;
constexpr double kMaxScale = 4;
constexpr double kFallbackRefresh = 60;

// Accepts the text only if all of it, apart from surrounding spaces, is one number: " 1.5 " gives
// 1.5, while "1.5x", an empty text and "-1" give none. from_chars ignores the locale, so the
// decimal sign is always a point.
std::optional<double> positiveNumber(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    // from_chars also parses "inf" and "nan", which would otherwise spoil the scale.
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

}  // namespace

DesktopLocalDisplay::DesktopLocalDisplay(Environment environment)
    : displays_(environment.displays ? std::move(environment.displays) : platform::DisplaySystem::shared()),
      variable_(std::move(environment.variable)),
      hardwareDecode_(std::move(environment.hardwareDecode)) {
    if (!variable_)
        variable_ = [](const char* name) -> std::optional<std::string> {
            const char* value = std::getenv(name);
            return value ? std::optional<std::string>(value) : std::nullopt;
        };
    if (!hardwareDecode_)
        hardwareDecode_ = [](core::VideoCodec codec) { return core::CodecSupport::hardwareDecode(codec); };
}

DesktopLocalDisplay::~DesktopLocalDisplay() {
    restore();
}

// An unusable factor or dpi counts as 1 and leaves the other in force. For example, a factor of
// 1.5 at 120 dpi gives 1.5 * 1.25 = 1.875; times 4 that is 7.5, rounded to 8, so the result is 2.
// A product of 0.5 is raised to 1, and one of 6 is cut to 4.
double DesktopLocalDisplay::desktopScale(const std::optional<std::string>& qtScaleFactor,
                                         std::optional<double> xftDpi) {
    double scale = 1;
    if (auto factor = qtScaleFactor ? positiveNumber(*qtScaleFactor) : std::nullopt) scale *= *factor;
    if (xftDpi && std::isfinite(*xftDpi) && *xftDpi > 0) scale *= *xftDpi / kUnscaledDpi;
    scale = std::round(scale * 4) / 4;
    return std::clamp(scale, 1.0, kMaxScale);
}

PixelSize DesktopLocalDisplay::nativePixelSize(DisplayId display) {
    // The first mode marked native wins, and the display's plain pixel size is the last resort
    // when there is no current mode either.
    for (const auto& mode : displays_->allModes(display))
        if (mode.native) return {mode.pixelWidth, mode.pixelHeight};
    if (auto current = displays_->currentMode(display)) return {current->pixelWidth, current->pixelHeight};
    return displays_->pixelSize(display);
}

std::optional<DisplayMode> DesktopLocalDisplay::bestMode(DisplayId display) {
    const PixelSize native = nativePixelSize(display);
    std::optional<DisplayMode> single;
    for (const auto& mode : displays_->allModes(display)) {
        if (mode.pixelWidth != native.width || mode.pixelHeight != native.height) continue;
        // A 2x mode ends the search at once, even after a 1x mode was found; the first 1x mode is
        // only remembered. With 3840 native pixels across, a mode 1920 points wide beats one 3840
        // wide. Modes of any other density are passed over.
        if (mode.width * 2 == native.width) return mode;
        if (mode.width == native.width && !single) single = mode;
    }
    return single;
}

core::ReceiverInfo DesktopLocalDisplay::info(DisplayId display) {
    core::ReceiverInfo info;
    const PixelSize native = nativePixelSize(display);
    info.pixelWidth = native.width;
    info.pixelHeight = native.height;
    const auto best = bestMode(display);
    // A best mode of 3840 pixels over 1920 points gives 2, which is used as it is. With a 1x mode,
    // or 0 for no best mode, the desktop's scale decides instead. The max() guards against
    // dividing by a width of zero.
    const double modeScale =
        best ? double(best->pixelWidth) / double(std::max<std::int64_t>(best->width, 1)) : 0;
    info.scale =
        modeScale > 1 ? modeScale : desktopScale(variable_("QT_SCALE_FACTOR"), displays_->desktopDpi());
    // Unlike the size and scale, the refresh rate comes from the mode in force now, not from the
    // best one. A missing, non-finite or non-positive rate becomes 60.
    const auto current = displays_->currentMode(display);
    info.refreshRate = current && std::isfinite(current->refreshRate) && current->refreshRate > 0
                           ? current->refreshRate
                           : kFallbackRefresh;
    const auto physical = displays_->physicalSize(display);
    info.physicalWidthMM = physical.width;
    info.physicalHeightMM = physical.height;
    info.hardwareDecodeH264 = hardwareDecode_(core::VideoCodec::h264);
    info.hardwareDecodeHEVC = hardwareDecode_(core::VideoCodec::hevc);
    return info;
}

std::optional<core::ReceiverInfo> DesktopLocalDisplay::mainScreenInfo() {
    const DisplayId main = displays_->mainDisplay();
    // Display id 0 stands for no main display, so there is nothing to announce.
    if (main == 0) return std::nullopt;
    return info(main);
}

bool DesktopLocalDisplay::applyBestMode() {
    const DisplayId main = displays_->mainDisplay();
    return main != 0 && applyBestMode(main);
}

// Returns true when the best mode is in force afterwards, whether or not a switch was needed.
bool DesktopLocalDisplay::applyBestMode(DisplayId display) {
    const auto best = bestMode(display);
    if (!best) return false;
    // Read before switching, because this is the mode that restore() will go back to; without it
    // no switch is tried.
    const auto current = displays_->currentMode(display);
    if (!current) return false;
    // Nothing is recorded here, so restore() leaves alone a display that was already in its best
    // mode. A record from an earlier switch stays as it was.
    if (current->pixelWidth == best->pixelWidth && current->width == best->width) return true;
    if (auto done = displays_->configureMode(display, *best); !done) {
        Log::display().warn("display {} stays in mode {}: the switch to {} was refused", display,
                            current->name, best->name);
        return false;
    }
    // A second switch keeps the mode of before the first: that is the one to go back to.
    auto [entry, first] = switched_.try_emplace(display, Switch{*current, *best});
    // try_emplace leaves an existing entry untouched, so only `applied` moves on: after A to B and
    // then B to C, the entry holds original A and applied C. restore() compares against `applied`,
    // so a stale B would make it take C for someone else's choice.
    if (!first) entry->second.applied = *best;
    Log::display().info("display {} switched from mode {} ({}x{}) to {} ({}x{}) while a stream is shown",
                        display, current->name, current->pixelWidth, current->pixelHeight, best->name,
                        best->pixelWidth, best->pixelHeight);
    return true;
}

void DesktopLocalDisplay::restore() {
    // The records are taken out first, so a second call, such as the destructor's after an
    // explicit restore(), finds nothing to do. The clear() is needed because a moved-from map has
    // no guaranteed content.
    auto switched = std::move(switched_);
    switched_.clear();
    for (const auto& [display, change] : switched) {
        const auto current = displays_->currentMode(display);
        if (!current) continue;  // the display is gone or off: nothing to put back
        if (current->handle != change.applied.handle) {
            // Someone chose another mode meanwhile; going back would undo their choice.
            Log::display().info("display {} left in mode {}: it was changed after our switch", display,
                                current->name);
            continue;
        }
        // A refusal is only logged: the record is already gone, so a later restore() does not try
        // again, and the remaining displays are still handled.
        if (auto done = displays_->configureMode(display, change.original); !done)
            Log::display().warn("display {} could not go back to mode {}", display, change.original.name);
        else
            Log::display().info("display {} back in mode {}", display, change.original.name);
    }
}

}  // namespace lumi::receiver
