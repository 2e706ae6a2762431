#pragma once

#include <QWindow>
#include <cstdint>
#include <memory>
#include <mutex>

#include "receiver/render/video_renderer.h"

namespace lumi::ui {

// The surface the host's picture is drawn on: a native OpenGL window whose frames are drawn and swapped
// on the renderer's own queue, so decoded frames never wait for the GUI thread. When the OpenGL renderer
// is a software one, frames are drawn on the CPU and put on the window as X images instead. Embed it in
// widgets with QWidget::createWindowContainer. Thread: the GUI thread; the renderer draws on its render
// queue.
class VideoWindow : public QWindow {
    Q_OBJECT
  public:
    explicit VideoWindow(QWindow* parent = nullptr);
    ~VideoWindow() override;

    const std::shared_ptr<receiver::VideoRenderer>& renderer() const { return renderer_; }

    // What the render queue may touch of the window, under one lock.
    struct Link {
        std::mutex mutex;
        QWindow* window = nullptr;
        bool exposed = false;
        bool surface = false;      // the native surface exists: it goes before the window when a parent dies
        std::uint64_t native = 0;  // the native window, while `surface`
    };

  protected:
    void exposeEvent(QExposeEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

  private:
    void updateSize();
    std::shared_ptr<Link> link_;
    std::shared_ptr<receiver::VideoRenderer> renderer_;
};

}  // namespace lumi::ui
