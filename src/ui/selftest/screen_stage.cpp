/*
 * Gives a self-test its access to the real screen: display bounds, pointer reading and moving, and
 * a test pattern window. Positions come in as root-window pixels and are converted to Qt's logical
 * coordinates only to place the window. The display, reader and poster objects may each be null,
 * and the calls that need them then return nothing or do nothing.
 */
#include "ui/selftest/screen_stage.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <algorithm>
#include <cmath>

#include "platform/log/log.h"
#include "ui/selftest/self_test_window.h"

namespace lumi::ui {

namespace {

// The Qt screen that shows a rectangle of root-window pixels: the one whose origin is the rectangle's
// display origin (Qt keeps a screen's origin in pixels and scales its size), else the one holding its
// centre; with the rectangle in that screen's logical pixels.
std::pair<QScreen*, QRect> logicalPlace(const StageRect& frame, const StageRect& display) {
    for (QScreen* screen : QGuiApplication::screens()) {
        const QRect g = screen->geometry();
        if (g.x() == static_cast<int>(display.x) && g.y() == static_cast<int>(display.y)) {
            const double dpr = screen->devicePixelRatio() > 0 ? screen->devicePixelRatio() : 1.0;
            // Only the offset inside the display is scaled, as the origin is already in pixels.
            // With a display at x 1920 and a ratio of 2, a frame at 2120 that is 800 wide lands at
            // 1920 + 200 / 2 = 2020, 400 wide.
            const QRect r(static_cast<int>(std::lround(display.x + (frame.x - display.x) / dpr)),
                          static_cast<int>(std::lround(display.y + (frame.y - display.y) / dpr)),
                          static_cast<int>(std::lround(frame.width / dpr)),
                          static_cast<int>(std::lround(frame.height / dpr)));
            return {screen, r};
        }
    }
    const QRect r(static_cast<int>(std::lround(frame.x)), static_cast<int>(std::lround(frame.y)),
                  static_cast<int>(std::lround(frame.width)), static_cast<int>(std::lround(frame.height)));
    // No origin matched, so the rectangle is used unscaled. The screen is null when the centre
    // lies on none, and the caller has to allow for that.
    return {QGuiApplication::screenAt(r.center()), r};
}

}  // namespace

ScreenStage::ScreenStage(std::shared_ptr<platform::DisplaySystem> displays,
                         std::unique_ptr<platform::PointerReader> reader,
                         std::unique_ptr<platform::EventPoster> poster)
    : displays_(std::move(displays)), reader_(std::move(reader)), poster_(std::move(poster)) {}

std::unique_ptr<ScreenStage> ScreenStage::open() {
    return std::make_unique<ScreenStage>(platform::DisplaySystem::shared(), platform::XPointerReader::open(),
                                         platform::XEventPoster::open());
}

ScreenStage::~ScreenStage() = default;

std::optional<StageRect> ScreenStage::displayBounds(std::uint32_t displayID) {
    // An ID of 0 is treated as no display.
    if (!displays_ || displayID == 0) return std::nullopt;
    const auto active = displays_->activeDisplays();
    // Bounds are asked only for a display in the active list; a failed listing also gives no
    // result.
    if (!active || std::find(active->begin(), active->end(), displayID) == active->end()) return std::nullopt;
    const platform::DisplayRect b = displays_->bounds(displayID);
    if (b.isEmpty()) return std::nullopt;
    return StageRect{b.x, b.y, b.width, b.height};
}

std::optional<StagePoint> ScreenStage::pointer() {
    if (!reader_) return std::nullopt;
    const auto p = reader_->read();
    if (!p) return std::nullopt;
    return StagePoint{p->x, p->y};
}

void ScreenStage::warp(StagePoint point) {
    if (poster_) poster_->warp(point.x, point.y);
}

void ScreenStage::showPattern(StageRect display, StageRect frame) {
    const auto [screen, rect] = logicalPlace(frame, display);
    // Replaces any earlier pattern window, which is destroyed here.
    window_ = std::make_unique<TestPatternWindow>();
    if (screen) {
        // Asking for the ID makes Qt create the native window now; before that windowHandle()
        // would be null and the screen could not be chosen ahead of show().
        window_->winId();
        if (auto* handle = window_->windowHandle()) handle->setScreen(screen);
    }
    window_->setGeometry(rect);
    window_->show();
    platform::Log::session().info("self-test: pattern window at {},{} {}x{}", rect.x(), rect.y(),
                                  rect.width(), rect.height());
}

void ScreenStage::nextPatternFrame() {
    // Does nothing before showPattern() or after hidePattern().
    if (window_) window_->nextFrame();
}

void ScreenStage::hidePattern() {
    if (window_) window_->hide();
    window_.reset();
}

}  // namespace lumi::ui
