/*
 * Runs queue tasks on the Qt event loop, puts the video view in a frameless full-screen window,
 * and turns input events into printable lines. Work from any thread is posted to the application
 * object, so it runs on the GUI thread in a later turn of the loop, even when posted from that
 * thread. The window is built hidden and appears only through present(true).
 */
#include "receiver_window.h"

#include <QApplication>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>

#include <fmt/format.h>

#include "platform/log/log.h"
#include "platform/pointer/local_pointer.h"
#include "ui/video/video_view.h"
#include "ui/video/video_window.h"

namespace lumi::tools {

void QtQueue::async(platform::Task task) {
    QMetaObject::invokeMethod(qApp, std::move(task), Qt::QueuedConnection);
}

platform::CancelHandle QtQueue::asyncAfter(std::chrono::nanoseconds delay, platform::Task task) {
    // Shared by the timer's callback and the returned handle. Cancelling only sets the flag: the
    // timer still fires, but skips the task.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(delay).count());
    // The timer is started from the GUI thread because it needs a thread with a Qt event loop. The
    // delay therefore counts from when that thread gets to it, and is cut to whole milliseconds:
    // 1.9 ms becomes 1.
    async([ms, cancelled, task = std::move(task)] {
        QTimer::singleShot(ms, qApp, [cancelled, task] {
            if (!cancelled->load()) task();
        });
    });
    return platform::CancelHandle(
        std::make_shared<std::function<void()>>([cancelled] { *cancelled = true; }));
}

bool QtQueue::isCurrent() const {
    return QThread::currentThread() == qApp->thread();
}

ReceiverWindow::ReceiverWindow()
    : top_(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint)) {
    top_->setWindowTitle("Lumitravex");
    top_->setStyleSheet("background: black;");
    // The pointer of the display the window is on: raw motion at the edges, holding, hiding, warping.
    auto pointer = platform::openXLocalPointer();
    if (!pointer) platform::Log::session().warn("no pointer connection of our own: the pointer stays local");
    // Owned by top_ as its Qt parent; view_ is just a plain pointer to it.
    view_ = new ui::VideoView(new ui::VideoWindow(),
                              ui::VideoView::Options{std::move(pointer), nullptr, nullptr}, top_.get());
    auto* layout = new QVBoxLayout(top_.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(view_);
    if (auto* screen = QGuiApplication::primaryScreen()) top_->setGeometry(screen->geometry());
}

ReceiverWindow::~ReceiverWindow() = default;

void ReceiverWindow::present(bool on) {
    if (!on) {
        top_->hide();
        return;
    }
    // Read again at each showing, since the primary screen or its size may have changed.
    if (auto* screen = QGuiApplication::primaryScreen()) top_->setGeometry(screen->geometry());
    top_->show();
    top_->raise();
    top_->activateWindow();
    view_->setFocus(Qt::OtherFocusReason);
}

std::string inputLine(const core::InputEvent& e) {
    using Kind = core::InputEvent::Kind;
    const auto kind = core::rawValue(e.kind);
    if (e.kind == Kind::moveBy)
        return fmt::format("input moveBy dx={:.4f} dy={:.4f} seq={}", e.dx, e.dy, e.seq.value_or(0));
    if (e.kind == Kind::keyDown || e.kind == Kind::keyUp || e.kind == Kind::flagsChanged)
        return fmt::format("input {} code={}", kind, e.keyCode.value_or(-1));
    return fmt::format("input {} x={:.4f} y={:.4f}", kind, e.x, e.y);
}

}  // namespace lumi::tools
