/*
 * Puts one video view into a black frameless window and shows it over the primary screen on
 * request. The constructor builds everything but leaves the window hidden until present is called.
 */
#include "ui/video/receiver_window.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

#include "platform/log/log.h"
#include "platform/pointer/local_pointer.h"
#include "ui/video/video_view.h"
#include "ui/video/video_window.h"

namespace lumi::ui {

ReceiverWindow::ReceiverWindow()
    : top_(std::make_unique<QWidget>(nullptr, Qt::Window | Qt::FramelessWindowHint)) {
    top_->setWindowTitle("Lumitravex");
    top_->setStyleSheet("background: black;");
    // The pointer of the display the window is on: raw motion at the edges, holding, hiding, warping.
    auto pointer = platform::openXLocalPointer();
    if (!pointer) platform::Log::session().warn("no pointer connection of our own: the pointer stays local");
    // The view is a child of top_ and is deleted with it, so view_ does not own it. The two null
    // options make the view use the system clock and its own timers.
    view_ = new VideoView(new VideoWindow(), VideoView::Options{std::move(pointer), nullptr, nullptr},
                          top_.get());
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
    // Read again at each showing, as the screen may have changed since construction.
    if (auto* screen = QGuiApplication::primaryScreen()) top_->setGeometry(screen->geometry());
    top_->show();
    top_->raise();
    top_->activateWindow();
    view_->setFocus(Qt::OtherFocusReason);
}

}  // namespace lumi::ui
