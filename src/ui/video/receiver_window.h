#pragma once

#include <QWidget>
#include <memory>

namespace lumi::ui {

class VideoView;

// The receiver's frameless window covering the main screen, filled by the video view (renderer, cursor
// overlay, input capture, pointer crossing on $DISPLAY's pointer). Needs a QApplication.
// Thread: the GUI thread.
class ReceiverWindow {
  public:
    ReceiverWindow();
    ~ReceiverWindow();
    VideoView& view() { return *view_; }
    QWidget& window() { return *top_; }
    // Shown over the whole screen with the keyboard focus (a stream started), or hidden.
    void present(bool on);

  private:
    std::unique_ptr<QWidget> top_;
    VideoView* view_ = nullptr;
};

}  // namespace lumi::ui
