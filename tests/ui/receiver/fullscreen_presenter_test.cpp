/*
 * Tests the presenter that moves a view into a borderless full-screen window, hides the main
 * window and the cursor, and undoes all of it on dismissal. The choice of screen and the refit
 * rule are static functions, checked first with plain values. The remaining tests use real
 * windows, and two clocks run side by side: Qt's event loop, pumped until the window system has
 * caught up, and a manual loop that moves the presenter's own delay. What the presenter did is
 * also read from the events it records in a probe.
 */
#include "ui/receiver/fullscreen_presenter.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <cstdlib>

#include "platform/queue/test_loop.h"
#include "ui/x_server_suite.h"

namespace lumi::ui {
namespace {

using Screen = FullscreenPresenter::Screen;

TEST(FullscreenScreens, TheMainWindowsScreenComesFirstThenThePrimaryThenTheFirst) {
    const Screen a{"A", {0, 0, 1920, 1080}}, b{"B", {1920, 0, 2560, 1440}};
    EXPECT_EQ(FullscreenPresenter::chooseScreen(b, a, {a, b}), b);
    // The list starts with b, so getting a shows that the primary screen was preferred to the
    // first one.
    EXPECT_EQ(FullscreenPresenter::chooseScreen(std::nullopt, a, {b, a}), a);
    EXPECT_EQ(FullscreenPresenter::chooseScreen(std::nullopt, std::nullopt, {b, a}), b);
    EXPECT_EQ(FullscreenPresenter::chooseScreen(std::nullopt, std::nullopt, {}), std::nullopt);
}

TEST(FullscreenScreens, RefitFollowsThePresentedScreenElseTheCurrentOneAndOnlyOnAChange) {
    const Screen a{"A", {0, 0, 1920, 1080}}, b{"B", {1920, 0, 2560, 1440}};
    // Same name as b with another geometry: a screen is followed by its name through a mode
    // change.
    const Screen bResized{"B", {1920, 0, 1280, 720}};
    // Each row gives the screens present, the window's current screen and its frame. A result is
    // wanted only if the frame must change; nullopt means leave the window as it is.
    struct Case {
        const char* what;
        std::vector<Screen> all;
        std::optional<Screen> current;
        QRect frame;
        std::optional<QRect> want;
    } cases[] = {
        {"unchanged", {a, b}, b, b.geometry, std::nullopt},
        {"the covered screen changed its mode", {a, bResized}, bResized, b.geometry, bResized.geometry},
        {"the covered screen is gone: the window's own screen", {a}, a, b.geometry, a.geometry},
        {"gone, and already fitting the current one", {a}, a, a.geometry, std::nullopt},
        {"gone, and no current screen either", {a}, std::nullopt, b.geometry, std::nullopt},
    };
    // "B" is the screen being covered. In the second row it is found by name at 1280 by 720, which
    // differs from the old 2560 by 1440 frame, so the new geometry is returned. Where B is gone,
    // the current screen decides.
    for (const auto& c : cases)
        EXPECT_EQ(FullscreenPresenter::refitTarget("B", c.all, c.current, c.frame), c.want) << c.what;
}

class FullscreenPresenterTest : public test::XServerSuite<> {
  protected:
    // Builds a visible main window and a view without a parent, then a presenter that gets plain
    // pointers to both, the manual loop and the probe.
    void SetUp() override {
        main_ = std::make_unique<QLineEdit>();
        main_->setWindowTitle("main");
        main_->show();
        view_ = std::make_unique<QLineEdit>();  // any focusable widget stands for the video view
        presenter_ = std::make_unique<FullscreenPresenter>(
            view_.get(), FullscreenPresenter::Options{main_.get(), loop_, &probe_, {}});
    }
    // The presenter goes first, because its destruction still hands the view back and shows the
    // main window again.
    void TearDown() override {
        presenter_.reset();
        view_.reset();
        main_.reset();
    }

    // Window geometry and activation arrive from the X server some time after the call, so this
    // runs Qt's events until the condition holds, for at most five seconds of real time. The final
    // call to done gives the answer, also after a timeout.
    template <class Done>
    static bool settle(Done done) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < 5000) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    // The recorded events of this name in the presenter's category, in the order of the snapshot.
    std::vector<core::Probe::Event> events(const std::string& name) {
        std::vector<core::Probe::Event> found;
        for (const auto& event : probe_.snapshot().events)
            if (event.cat == "r.present" && event.name == name) found.push_back(event);
        return found;
    }

    // Counts visible top-level widgets; a view inside the full-screen window is a child and does
    // not count.
    static int visibleWindows() {
        int count = 0;
        for (const QWidget* widget : QApplication::topLevelWidgets()) count += widget->isVisible() ? 1 : 0;
        return count;
    }

    // Must be declared before the probe, which keeps a pointer to this loop's clock.
    std::shared_ptr<platform::TestLoop> loop_ = std::make_shared<platform::TestLoop>("lumitravex.main");
    core::Probe probe_{&loop_->clock()};
    std::unique_ptr<QLineEdit> main_;
    std::unique_ptr<QLineEdit> view_;
    std::unique_ptr<FullscreenPresenter> presenter_;
};

TEST_F(FullscreenPresenterTest, TwoPresentsGiveOneWindowAndTwoDismissalsUndoItOnce) {
    presenter_->present();
    presenter_->present();
    ASSERT_TRUE(presenter_->presenting());
    QWidget* window = presenter_->window();
    ASSERT_NE(window, nullptr);
    // The view itself is moved into the window, not copied or drawn a second time.
    EXPECT_TRUE(window->isAncestorOf(view_.get()));
    ASSERT_TRUE(settle([&] { return window->geometry() == window->screen()->geometry(); }));
    EXPECT_TRUE(window->windowFlags() & Qt::FramelessWindowHint);
    EXPECT_TRUE(window->windowState() & Qt::WindowFullScreen);
    EXPECT_FALSE(main_->isVisible());
    // The main window is hidden, so the full-screen window is the only one left, even after two
    // presents.
    EXPECT_EQ(visibleWindows(), 1);
    ASSERT_NE(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::BlankCursor);
    ASSERT_EQ(events("begin").size(), 1u);
    EXPECT_EQ(events("begin")[0].v->at("w"), window->screen()->geometry().width());
    EXPECT_EQ(events("begin")[0].v->at("scale"), 1);

    presenter_->dismiss();
    presenter_->dismiss();
    EXPECT_FALSE(presenter_->presenting());
    // The presenter reports no window once dismissed, but the widget is kept alive: it is read on
    // the next line and comes back on the next present.
    EXPECT_EQ(presenter_->window(), nullptr);
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(main_->isVisible());
    // One hide, one show: nothing of ours is left on the cursor stack.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_EQ(events("end").size(), 1u);

    // Again, in another order: the cursor stays balanced and the same window comes back.
    presenter_->dismiss();
    // Two presents with a refit between them still need only one dismissal, because a repeated
    // present does not push a second cursor.
    presenter_->present();
    presenter_->refit("check");
    presenter_->present();
    EXPECT_EQ(presenter_->window(), window);
    presenter_->dismiss();
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST_F(FullscreenPresenterTest, TheFocusCheckRecordsOneSecondLaterUnlessDismissedBefore) {
    presenter_->present();
    // The check reads the window's state when it fires, so activation has to be complete before
    // the manual clock moves.
    ASSERT_TRUE(settle([&] { return presenter_->window()->isActiveWindow(); }));
    // The delay is exactly 1000 ms on the manual clock: nothing at 999, one event a millisecond
    // later.
    loop_->advance(std::chrono::milliseconds(999));
    EXPECT_TRUE(events("focus").empty());
    loop_->advance(std::chrono::milliseconds(1));
    ASSERT_EQ(events("focus").size(), 1u);
    const auto v = *events("focus")[0].v;
    EXPECT_EQ(v.at("key"), 1);
    EXPECT_EQ(v.at("firstResponder"), 1);
    presenter_->dismiss();

    presenter_->present();
    presenter_->dismiss();
    // Twice the delay passes after the dismissal and the count stays at one, so dismissing cancels
    // the pending check.
    loop_->advance(std::chrono::seconds(2));
    EXPECT_EQ(events("focus").size(), 1u);
}

TEST_F(FullscreenPresenterTest, RefitRecordsOnlyWhenTheFrameChanges) {
    presenter_->present();
    QWidget* window = presenter_->window();
    const QRect screen = window->screen()->geometry();
    ASSERT_TRUE(settle([&] { return window->geometry() == screen; }));
    // The frame already equals the screen, so nothing is recorded.
    presenter_->refit("screens");
    EXPECT_TRUE(events("refit").empty());

    // Leaves full screen first, so that the small geometry can take effect; the wait then makes
    // sure the refit starts from a width of 300.
    window->showNormal();
    window->setGeometry(10, 10, 300, 200);
    ASSERT_TRUE(settle([&] { return window->geometry().width() == 300; }));
    presenter_->refit("screens");
    ASSERT_EQ(events("refit").size(), 1u);
    const auto refit = events("refit")[0];
    EXPECT_EQ(refit.v->at("fromW"), 300);
    EXPECT_EQ(refit.v->at("w"), screen.width());
    EXPECT_EQ(refit.s->at("reason"), "screens");
    // The event is recorded at once, while the window reaches the new size only after further
    // events.
    EXPECT_TRUE(settle([&] { return window->geometry() == screen; }));
}

TEST_F(FullscreenPresenterTest, DestroyingThePresenterHandsTheViewBackAndShowsTheCursor) {
    presenter_->present();
    presenter_.reset();
    // Without a parent the view is owned by the fixture alone; left inside the window, it would be
    // deleted with it and then again by its unique_ptr.
    EXPECT_EQ(view_->parentWidget(), nullptr);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(main_->isVisible());
}

}  // namespace
}  // namespace lumi::ui
