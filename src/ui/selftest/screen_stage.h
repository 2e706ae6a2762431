#pragma once

#include <memory>

#include "platform/display/display_system.h"
#include "platform/input/event_poster.h"
#include "platform/input/pointer_reader.h"
#include "ui/selftest/self_test.h"

namespace lumi::ui {

class TestPatternWindow;

// The self-test on this desktop: displays from the display system, the pointer read and warped on the X
// server (connections of its own), the pattern in a TestPatternWindow placed on the display's screen.
// Thread: the GUI thread.
class ScreenStage final : public SelfTestStage {
  public:
    // Any of the three may be null: no display is then found, or the pointer stays where it is.
    ScreenStage(std::shared_ptr<platform::DisplaySystem> displays,
                std::unique_ptr<platform::PointerReader> reader,
                std::unique_ptr<platform::EventPoster> poster);
    // On $DISPLAY.
    static std::unique_ptr<ScreenStage> open();
    ~ScreenStage() override;

    std::optional<StageRect> displayBounds(std::uint32_t displayID) override;
    std::optional<StagePoint> pointer() override;
    void warp(StagePoint point) override;
    void showPattern(StageRect display, StageRect frame) override;
    void nextPatternFrame() override;
    void hidePattern() override;

    TestPatternWindow* window() const { return window_.get(); }

  private:
    std::shared_ptr<platform::DisplaySystem> displays_;
    std::unique_ptr<platform::PointerReader> reader_;
    std::unique_ptr<platform::EventPoster> poster_;
    std::unique_ptr<TestPatternWindow> window_;
};

}  // namespace lumi::ui
