/*
 * Shows the test pattern in a window that ignores input, repainting it with a higher frame number
 * on each nextFrame().
 */
#include "ui/selftest/self_test_window.h"

#include <QPainter>

#include "ui/selftest/test_pattern.h"

namespace lumi::ui {

TestPatternWindow::TestPatternWindow() {
    setWindowFlags(flags);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Qt then skips erasing the background, which relies on TestPattern::paint() filling the whole
    // area.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::NoFocus);
    setWindowTitle("Lumitravex auto-test");
    setAccessibleName("Mire de l\u2019auto-test");
}

void TestPatternWindow::nextFrame() {
    ++frameNumber_;
    update();
}

void TestPatternWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    TestPattern::paint(painter, frameNumber_, width(), height());
}

}  // namespace lumi::ui
