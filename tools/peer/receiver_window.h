#pragma once

#include <QWidget>
#include <memory>
#include <string>

#include "core/wire/control_messages.h"
#include "platform/queue/queue.h"

namespace lumi::ui {
class VideoView;
}

namespace lumi::tools {

// The Qt event loop as a queue (the receiver's main queue when it draws in a window).
// Thread: any; the tasks run on the GUI thread.
class QtQueue final : public platform::Queue {
  public:
    void async(platform::Task task) override;
    platform::CancelHandle asyncAfter(std::chrono::nanoseconds delay, platform::Task task) override;
    bool isCurrent() const override;
    const std::string& label() const override { return label_; }

  private:
    std::string label_ = "lumitravex.main";
};

// The receiver's frameless window covering the screen, filled by the video view (renderer, cursor overlay,
// input capture, pointer crossing on $DISPLAY's pointer). Needs a QApplication.
// Thread: the GUI thread.
class ReceiverWindow {
  public:
    ReceiverWindow();
    ~ReceiverWindow();
    ui::VideoView& view() { return *view_; }
    // Shown over the whole screen with the keyboard focus (a stream started), or hidden.
    void present(bool on);

  private:
    std::unique_ptr<QWidget> top_;
    ui::VideoView* view_ = nullptr;
};

// "input moveBy dx=<f> dy=<f> seq=<n>", "input <kind> code=<mac key code>" or "input <kind> x=<nx> y=<ny>".
std::string inputLine(const core::InputEvent& event);

}  // namespace lumi::tools
