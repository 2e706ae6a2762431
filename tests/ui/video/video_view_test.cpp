#include "ui/video/video_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include "core/probe/probe.h"
#include "fakes/fake_local_pointer.h"
#include "platform/codec/pixel_buffer.h"
#include "platform/queue/test_loop.h"
#include "support/cursor_report.h"
#include "ui/receiver/fullscreen_presenter.h"
#include "ui/video/video_view_surface.h"
#include "ui/video/video_window.h"
#include "ui/x_server_suite.h"

// Xlib last: its macros clash with Qt and gtest.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
// Names Qt uses for its own event types.
#undef KeyPress
#undef KeyRelease
#undef FocusIn
#undef FocusOut

namespace lumi::ui {
namespace {

using Kind = core::InputEvent::Kind;

class VideoViewTest : public test::XServerSuite<> {
  protected:
    // A view of `width` × `height` at the screen's top-left, showing a 1920 × 1080 picture.
    void open(int width, int height, std::unique_ptr<platform::LocalPointer> pointer = nullptr,
              std::shared_ptr<platform::Queue> timers = nullptr, const platform::Clock* clock = nullptr) {
        const auto before = renderThreads();
        auto* window = new VideoWindow;
        // The render queue's thread is the one that appeared with the window: the GL driver's threads,
        // which it starts later and which take its name, are not ours to wait for.
        for (auto tid : renderThreads())
            if (!before.count(tid)) renderThread_ = tid;
        view_ = std::make_unique<VideoView>(window, VideoView::Options{std::move(pointer), timers, clock});
        view_->setWindowFlags(Qt::FramelessWindowHint);
        view_->setGeometry(0, 0, width, height);
        view_->onInput = [this](const core::InputEvent& e) { sent_.push_back(e); };
        view_->onKeyEscape = [this] { ++escapes_; };
        view_->show();
        auto pool = platform::PixelBufferPool::make(1920, 1080);
        window->renderer()->enqueue(pool->create());
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (window->renderer()->contentRect().width == 0 && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_GT(window->renderer()->contentRect().width, 0);
    }
    // The render queue's thread ends on its own after the view (it may drop the last reference itself):
    // wait for it, so none is still drawing when the application and its plugins go away.
    void TearDown() override {
        view_.reset();
        if (!renderThread_) return;
        const auto task = std::filesystem::path("/proc/self/task") / std::to_string(renderThread_);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::filesystem::exists(task) && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(std::filesystem::exists(task)) << "the render queue's thread outlived its view";
    }
    // Threads named after the render queue ("lumitravex.render", cut to Linux's 15 characters).
    static std::set<long> renderThreads() {
        std::set<long> tids;
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            if (std::getline(comm, name) && name == "mitravex.render")
                tids.insert(std::stol(entry.path().filename().string()));
        }
        return tids;
    }

    QWindow* target() const { return view_->videoWindow(); }
    void mouse(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons,
               Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QMouseEvent e(type, at, at, button, buttons, mods);
        QCoreApplication::sendEvent(target(), &e);
    }
    void key(QEvent::Type type, int xKeycode, unsigned stateBefore, bool repeat = false) {
        QKeyEvent e(type, 0, Qt::NoModifier, xKeycode, 0, stateBefore, QString(), repeat);
        QCoreApplication::sendEvent(target(), &e);
    }

    std::unique_ptr<VideoView> view_;
    std::vector<core::InputEvent> sent_;
    int escapes_ = 0;
    long renderThread_ = 0;
};

TEST_F(VideoViewTest, MapsPointerPositionsIntoThePicture) {
    open(1280, 800);  // the picture lies at (0, 40, 1280, 720)
    view_->setForwarding(true);
    mouse(QEvent::MouseButtonPress, {640, 400}, Qt::LeftButton, Qt::LeftButton);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].kind, Kind::down);
    EXPECT_DOUBLE_EQ(sent_[0].x, 0.5);
    EXPECT_DOUBLE_EQ(sent_[0].y, 0.5);
    EXPECT_EQ(sent_[0].clicks, 1);
    // A drag that leaves the picture for the band above is clamped to its edge.
    mouse(QEvent::MouseMove, {640, 10}, Qt::NoButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, {640, 10}, Qt::LeftButton, Qt::NoButton);
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[1].kind, Kind::drag);
    EXPECT_DOUBLE_EQ(sent_[1].y, 0.0);
    EXPECT_EQ(sent_[2].kind, Kind::up);
    sent_.clear();

    struct Case {
        double y;
        std::optional<double> sent;
    };
    // On the band nothing goes out; within 2 % of the picture it is taken and clamped.
    const Case cases[] = {
        {20, std::nullopt}, {40 - 0.01 * 720, 0.0}, {40 - 0.03 * 720, std::nullopt}, {760, 1.0}};
    for (const auto& c : cases) {
        sent_.clear();
        mouse(QEvent::MouseButtonPress, {100, c.y}, Qt::RightButton, Qt::RightButton);
        if (!c.sent) {
            EXPECT_TRUE(sent_.empty()) << c.y;
            continue;
        }
        ASSERT_EQ(sent_.size(), 1u) << c.y;
        EXPECT_EQ(sent_[0].kind, Kind::rightDown);
        EXPECT_DOUBLE_EQ(sent_[0].y, *c.sent) << c.y;
        mouse(QEvent::MouseButtonRelease, {100, c.y}, Qt::RightButton, Qt::NoButton);
    }

    // Nothing at all while not forwarding.
    view_->setForwarding(false);
    sent_.clear();
    mouse(QEvent::MouseButtonPress, {640, 400}, Qt::LeftButton, Qt::LeftButton);
    EXPECT_TRUE(sent_.empty());
}

// Clicks as the X server and Qt deliver them: Qt follows the second press of a double click with a
// double-click event of its own. The host gets one down and one up per press, counted 1, 2, 3.
TEST_F(VideoViewTest, RealMultipleClicksSendOneDownAndOneUpPerPress) {
    open(1280, 800);
    view_->setForwarding(true);
    Display* user = XOpenDisplay(server_->display().c_str());
    ASSERT_TRUE(user);
    using Sent = std::pair<Kind, std::optional<std::int64_t>>;
    struct Case {
        const char* name;
        unsigned button;
        int presses;
        std::vector<Sent> want;
    };
    const Case cases[] = {
        {"single", 1, 1, {{Kind::down, 1}, {Kind::up, 1}}},
        {"double", 1, 2, {{Kind::down, 1}, {Kind::up, 1}, {Kind::down, 2}, {Kind::up, 2}}},
        {"triple",
         1,
         3,
         {{Kind::down, 1}, {Kind::up, 1}, {Kind::down, 2}, {Kind::up, 2}, {Kind::down, 3}, {Kind::up, 3}}},
        {"right double",
         3,
         2,
         {{Kind::rightDown, std::nullopt},
          {Kind::rightUp, std::nullopt},
          {Kind::rightDown, std::nullopt},
          {Kind::rightUp, std::nullopt}}},
    };
    int x = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case at a place of its own, far beyond the double-click distance from the last one.
        x += 200;
        XTestFakeMotionEvent(user, -1, x, 400, CurrentTime);
        XSync(user, False);
        QTest::qWait(50);
        sent_.clear();
        for (int i = 0; i < c.presses; ++i) {
            XTestFakeButtonEvent(user, c.button, True, CurrentTime);
            XTestFakeButtonEvent(user, c.button, False, CurrentTime);
            XSync(user, False);
            QTest::qWait(30);
        }
        // Long enough for anything extra Qt makes of the presses to arrive too.
        QTest::qWait(300);
        std::vector<Sent> got;
        for (const auto& e : sent_)
            if (e.kind != Kind::move && e.kind != Kind::drag) got.emplace_back(e.kind, e.clicks);
        EXPECT_EQ(got, c.want);
    }
    XCloseDisplay(user);
}

TEST_F(VideoViewTest, WheelNotchesAndTouchpadScrolls) {
    open(1280, 800);
    view_->setForwarding(true);
    QWheelEvent notch({640, 400}, {640, 400}, QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(target(), &notch);
    QWheelEvent touchpad({640, 400}, {640, 400}, QPoint(0, 4), QPoint(0, 30), Qt::NoButton, Qt::NoModifier,
                         Qt::ScrollUpdate, false);
    QCoreApplication::sendEvent(target(), &touchpad);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].kind, Kind::scroll);
    EXPECT_DOUBLE_EQ(sent_[0].dy, 10);
    EXPECT_EQ(sent_[0].scrollPhase, std::nullopt);
    EXPECT_DOUBLE_EQ(sent_[1].dy, 4);
    EXPECT_EQ(sent_[1].scrollPhase, 2);
    EXPECT_EQ(sent_[1].momentumPhase, 0);
}

TEST_F(VideoViewTest, KeysByPositionFlagsAndTheStopChord) {
    open(1280, 800);
    view_->setForwarding(true);
    key(QEvent::KeyPress, 50, 0);    // Shift_L
    key(QEvent::KeyPress, 38, 0x1);  // a
    mouse(QEvent::MouseButtonPress, {640, 400}, Qt::LeftButton, Qt::LeftButton, Qt::ShiftModifier);
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].kind, Kind::flagsChanged);
    EXPECT_EQ(sent_[1].kind, Kind::keyDown);
    EXPECT_EQ(sent_[1].keyCode, 0);
    EXPECT_EQ(sent_[1].flags, 0x20002u);  // the left Shift's side bit travels with keys
    EXPECT_EQ(sent_[2].flags, 0x20000u);  // never with the pointer

    // Releasing everything: the button first, then the keys, then the modifiers.
    sent_.clear();
    view_->setForwarding(false);
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].kind, Kind::up);
    EXPECT_EQ(sent_[1].kind, Kind::keyUp);
    EXPECT_EQ(sent_[1].keyCode, 0);
    EXPECT_EQ(sent_[2].kind, Kind::flagsChanged);
    EXPECT_TRUE(view_->held().isIdle());

    // Control+Alt+Super+Escape stops, with or without forwarding, and is never sent.
    for (bool forwarding : {false, true}) {
        view_->setForwarding(forwarding);
        sent_.clear();
        escapes_ = 0;
        key(QEvent::KeyPress, 37, 0);
        key(QEvent::KeyPress, 64, 0x4);
        key(QEvent::KeyPress, 133, 0x4 | 0x8);
        key(QEvent::KeyPress, 9, 0x4 | 0x8 | 0x40);
        EXPECT_EQ(escapes_, 1) << forwarding;
        for (const auto& e : sent_) EXPECT_NE(e.keyCode, 53) << forwarding;
        key(QEvent::KeyRelease, 9, 0x4 | 0x8 | 0x40);
        key(QEvent::KeyRelease, 133, 0x4 | 0x8 | 0x40);
        key(QEvent::KeyRelease, 64, 0x4 | 0x8);
        key(QEvent::KeyRelease, 37, 0x4);
    }
    // Escape alone: forwarded while forwarding, a stop otherwise.
    sent_.clear();
    escapes_ = 0;
    key(QEvent::KeyPress, 9, 0);
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].keyCode, 53);
    EXPECT_EQ(escapes_, 0);
    key(QEvent::KeyRelease, 9, 0);
    view_->setForwarding(false);
    key(QEvent::KeyPress, 9, 0);
    EXPECT_EQ(escapes_, 1);
}

TEST_F(VideoViewTest, LosingFocusReleasesWhatIsHeld) {
    open(1280, 800);
    view_->setForwarding(true);
    key(QEvent::KeyPress, 38, 0);
    key(QEvent::KeyPress, 38, 0, true);  // auto-repeat: a second press, no release in between
    key(QEvent::KeyRelease, 38, 0, true);
    mouse(QEvent::MouseButtonPress, {640, 400}, Qt::RightButton, Qt::RightButton);
    sent_.clear();
    QFocusEvent out(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
    QCoreApplication::sendEvent(target(), &out);
    ASSERT_EQ(sent_.size(), 2u);
    EXPECT_EQ(sent_[0].kind, Kind::rightUp);
    EXPECT_EQ(sent_[1].kind, Kind::keyUp);
    // Hiding the view releases too; with nothing held nothing goes out.
    key(QEvent::KeyPress, 39, 0);
    sent_.clear();
    view_->hide();
    ASSERT_EQ(sent_.size(), 1u);
    EXPECT_EQ(sent_[0].keyCode, 1);
    sent_.clear();
    view_->releaseHeld();
    EXPECT_TRUE(sent_.empty());
}

// Full screen with keyboard forwarding off, the program's real pair: the presenter and the view. Escape
// reaches the view at once wherever the X focus lands in the full-screen window, and after each move of
// it: on the top-level (a window manager answering the activation after Qt moved the focus on) or on the
// picture's own window (a click). Each case presents anew, as each stream does, and the focus check a
// second later finds the view holding the keyboard.
TEST_F(VideoViewTest, InFullScreenKeysReachTheViewWhereverTheFocusLands) {
    open(1280, 800);
    auto loop = std::make_shared<platform::TestLoop>("lumitravex.main");
    core::Probe probe{&loop->clock()};
    QWidget main;
    main.setWindowTitle("main");
    main.show();
    FullscreenPresenter presenter(view_.get(), FullscreenPresenter::Options{&main, loop, &probe, {}});
    Display* wm = XOpenDisplay(server_->display().c_str());
    ASSERT_TRUE(wm);
    const auto escape = XKeysymToKeycode(wm, XStringToKeysym("Escape"));
    auto settle = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done() && std::chrono::steady_clock::now() < deadline) QTest::qWait(10);
        return done();
    };
    enum class Focus { topLevel, picture };
    const std::vector<Focus> cases[] = {
        {}, {Focus::topLevel}, {Focus::picture}, {Focus::picture, Focus::topLevel}};
    std::size_t checks = 0;
    for (const auto& moves : cases) {
        SCOPED_TRACE(moves.size());
        presenter.present();
        QWidget* top = presenter.window();
        ASSERT_TRUE(settle([&] { return top->isActiveWindow(); }));
        auto escapeStops = [&] {
            QTest::qWait(20);
            escapes_ = 0;
            XTestFakeKeyEvent(wm, escape, True, CurrentTime);
            XTestFakeKeyEvent(wm, escape, False, CurrentTime);
            XSync(wm, False);
            return settle([&] { return escapes_ == 1; });
        };
        EXPECT_TRUE(escapeStops());
        for (Focus move : moves) {
            QWindow* target = move == Focus::topLevel ? top->windowHandle() : view_->videoWindow();
            XSetInputFocus(wm, static_cast<Window>(target->winId()), RevertToParent, CurrentTime);
            XSync(wm, False);
            ASSERT_TRUE(settle([&] { return QGuiApplication::focusWindow() == target; }));
            EXPECT_TRUE(escapeStops())
                << "focus moved to the " << (move == Focus::topLevel ? "top-level" : "picture");
        }

        loop->advance(std::chrono::seconds(1));
        std::vector<core::Probe::Event> records;
        for (const auto& event : probe.snapshot().events)
            if (event.cat == "r.present" && event.name == "focus") records.push_back(event);
        ASSERT_EQ(records.size(), ++checks);
        EXPECT_EQ(records.back().v->at("firstResponder"), 1);
        EXPECT_EQ(records.back().v->at("key"), 1);
        presenter.dismiss();
        ASSERT_TRUE(settle([&] { return main.isActiveWindow(); }));
    }
    XCloseDisplay(wm);
}

std::vector<core::InputEvent> relativeMoves(const std::vector<core::InputEvent>& events) {
    std::vector<core::InputEvent> moves;
    for (const auto& e : events)
        if (e.kind == Kind::moveBy) moves.push_back(e);
    return moves;
}

TEST_F(VideoViewTest, CrossingHoldsThePointerWhileTheHostHasItAndGivesItBack) {
    auto pointer = std::make_unique<test::FakeLocalPointer>();
    auto* p = pointer.get();
    auto loop = std::make_shared<platform::TestLoop>();
    open(1920, 1080, std::move(pointer), loop, &loop->clock());
    view_->setForwarding(true);
    view_->setMouseFocusOverride(true);
    view_->announceCrossing(true);
    // X event times run on the monotonic clock, as the crossing's does.
    auto stamp = [&] { return static_cast<std::uint32_t>(loop->clock().nowNanos() / 1'000'000); };
    using Raw = platform::LocalPointer::RawMotion;
    using Button = platform::LocalPointer::Button;
    auto push = [&](int times) {
        p->at = {1919, 540};
        for (int i = 0; i < times; ++i) p->queued.push_back(Raw{10, 0, stamp() + i});
        view_->pumpPointer();
    };

    push(3);
    auto moves = relativeMoves(sent_);
    ASSERT_EQ(moves.size(), 3u);
    for (std::size_t i = 0; i < moves.size(); ++i) {
        EXPECT_EQ(moves[i].seq, static_cast<std::int64_t>(i + 1));
        EXPECT_DOUBLE_EQ(moves[i].dx, 10.0 / 1920);
    }
    EXPECT_FALSE(p->isHeld);

    // The host's cursor left its display: ours is held and hidden, motion and clicks go to the host.
    auto out = test::cursorReport(1.0, 0.5, false, 3);
    view_->applyCursor(&out);
    EXPECT_EQ(view_->crossing().mode(), core::PointerCrossing::Mode::remote);
    EXPECT_TRUE(p->isHeld);
    EXPECT_TRUE(p->isHidden);
    sent_.clear();
    p->queued = {Raw{-5, 2, stamp()}, Button{1, true, stamp()}, Button{1, false, stamp()}};
    view_->pumpPointer();
    ASSERT_EQ(sent_.size(), 3u);
    EXPECT_EQ(sent_[0].kind, Kind::moveBy);
    EXPECT_EQ(sent_[0].seq, 4);
    EXPECT_EQ(sent_[1].kind, Kind::down);
    EXPECT_EQ(sent_[1].relative, true);
    EXPECT_DOUBLE_EQ(sent_[1].x, 1.0);
    EXPECT_EQ(sent_[1].clicks, std::nullopt);
    EXPECT_EQ(sent_[2].kind, Kind::up);
    EXPECT_EQ(p->hides, 1);

    // Back inside: the pointer reappears where the host's cursor came back.
    auto in = test::cursorReport(0.9, 0.25, true, 4);
    view_->applyCursor(&in);
    EXPECT_EQ(view_->crossing().mode(), core::PointerCrossing::Mode::absolute);
    EXPECT_FALSE(p->isHeld);
    EXPECT_FALSE(p->isHidden);
    ASSERT_EQ(p->warps.size(), 1u);
    EXPECT_EQ(p->warps[0], (platform::LocalPointer::Position{1728, 270}));

    // No report for 2 s: the watchdog lets the pointer go.
    loop->advance(std::chrono::seconds(2));
    push(1);
    out.ack = 5;
    view_->applyCursor(&out);
    ASSERT_TRUE(p->isHeld);
    for (int i = 0; i < 8; ++i) loop->advance(std::chrono::milliseconds(250));
    EXPECT_TRUE(p->isHeld);
    loop->advance(std::chrono::milliseconds(250));
    EXPECT_FALSE(p->isHeld);
    EXPECT_FALSE(p->isHidden);
    EXPECT_EQ(view_->crossing().lastExit(), core::PointerCrossing::Exit::watchdog);

    // Losing the focus (the screen locks) while crossed brings the pointer back too.
    loop->advance(std::chrono::seconds(2));
    push(1);
    out.ack = 6;
    view_->applyCursor(&out);
    ASSERT_TRUE(p->isHeld);
    view_->setMouseFocusOverride(std::nullopt);
    view_->setSystemHold("lock", true);
    EXPECT_FALSE(view_->crossingFocus());
    EXPECT_FALSE(p->isHeld);
    EXPECT_EQ(view_->crossing().lastExit(), core::PointerCrossing::Exit::focus);
    view_->resetCrossing();
}

// The controller's calls through the surface: its handlers, set after the surface, get the view's input,
// and the end of a crossed session leaves the pointer free and shown.
TEST_F(VideoViewTest, TheControllersSurfaceEndsACrossedSessionWithThePointerFree) {
    auto pointer = std::make_unique<test::FakeLocalPointer>();
    auto* p = pointer.get();
    auto loop = std::make_shared<platform::TestLoop>();
    open(1920, 1080, std::move(pointer), loop, &loop->clock());
    VideoViewSurface surface(*view_);
    std::vector<core::InputEvent> toHost;
    surface.onInput = [&](const core::InputEvent& e) { toHost.push_back(e); };
    surface.setForwardsInput(true);
    surface.setLocalCursor(true);
    view_->setMouseFocusOverride(true);
    surface.announceCrossing(true);

    p->at = {1919, 540};
    const auto t = static_cast<std::uint32_t>(loop->clock().nowNanos() / 1'000'000);
    p->queued = {platform::LocalPointer::RawMotion{10, 0, t}};
    view_->pumpPointer();
    auto out = test::cursorReport(1.0, 0.5, false, 1);
    surface.applyCursor(&out);
    p->queued = {platform::LocalPointer::Button{1, true, t}};
    view_->pumpPointer();
    ASSERT_EQ(relativeMoves(toHost).size(), 1u);
    EXPECT_EQ(toHost.back().kind, Kind::down);
    ASSERT_TRUE(p->isHeld && p->isHidden);
    EXPECT_TRUE(view_->held().leftButton);

    // The host is gone: nothing is sent, nothing stays held here.
    toHost.clear();
    surface.resetCrossing();
    surface.clearHeld();
    surface.setLocalCursor(false);
    EXPECT_FALSE(p->isHeld);
    EXPECT_FALSE(p->isHidden);
    EXPECT_FALSE(view_->held().leftButton);
    EXPECT_TRUE(toHost.empty());
    EXPECT_FALSE(view_->crossing().isEnabled());
}

TEST_F(VideoViewTest, PushesAtAnEdgeTheHostDoesNotOfferGiveOneHint) {
    auto pointer = std::make_unique<test::FakeLocalPointer>();
    auto* p = pointer.get();
    auto loop = std::make_shared<platform::TestLoop>();
    open(1920, 1080, std::move(pointer), loop, &loop->clock());
    std::vector<std::string> hints;
    view_->onCrossingHint = [&](const core::CrossingHint& h) { hints.push_back(h.id()); };
    view_->setForwarding(true);
    view_->setHostIsMac(false);
    view_->announceCrossing(false);
    p->at = {1919, 540};
    auto push = [&](double dx) {
        p->queued.push_back(platform::LocalPointer::RawMotion{dx, 0, 0});
        view_->pumpPointer();
        loop->advance(std::chrono::milliseconds(100));
    };
    push(10);
    push(10);
    push(-10);  // away from the edge: not a push
    EXPECT_TRUE(hints.empty());
    push(10);
    EXPECT_EQ(hints, (std::vector<std::string>{"notOfferedPC"}));
    for (int i = 0; i < 6; ++i) push(10);  // not again within its cooldown
    EXPECT_EQ(hints.size(), 1u);
    EXPECT_TRUE(relativeMoves(sent_).empty());
}

TEST_F(VideoViewTest, PushesAtTheEdgeOfTheRealPointerDriveTheHost) {
    auto local = platform::openXLocalPointer(server_->display());
    ASSERT_TRUE(local);
    open(1920, 1080, std::move(local));
    Display* user = XOpenDisplay(server_->display().c_str());
    ASSERT_TRUE(user);
    auto where = [&] {
        Window root, child;
        int rx, ry, wx, wy;
        unsigned mask;
        XQueryPointer(user, DefaultRootWindow(user), &root, &child, &rx, &ry, &wx, &wy, &mask);
        return platform::LocalPointer::Position{rx, ry};
    };
    auto pumpUntil = [&](std::size_t moves) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (relativeMoves(sent_).size() < moves && std::chrono::steady_clock::now() < deadline) {
            QApplication::processEvents();
            view_->pumpPointer();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    // To the edge first, before anything is forwarded: that motion is the user's own.
    XTestFakeMotionEvent(user, -1, 1919, 540, CurrentTime);
    XSync(user, False);
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        view_->pumpPointer();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    view_->setForwarding(true);
    view_->setMouseFocusOverride(true);
    view_->announceCrossing(true);
    sent_.clear();
    for (int i = 0; i < 5; ++i) XTestFakeRelativeMotionEvent(user, 10, 0, CurrentTime);
    XSync(user, False);
    pumpUntil(5);
    auto moves = relativeMoves(sent_);
    ASSERT_EQ(moves.size(), 5u);
    EXPECT_EQ(moves.back().seq, 5);

    auto out = test::cursorReport(1.0, 0.5, false, 5);
    view_->applyCursor(&out);
    ASSERT_EQ(view_->crossing().mode(), core::PointerCrossing::Mode::remote);
    XTestFakeRelativeMotionEvent(user, -300, 0, CurrentTime);
    XSync(user, False);
    pumpUntil(6);
    EXPECT_EQ(relativeMoves(sent_).size(), 6u);
    EXPECT_EQ(where(), (platform::LocalPointer::Position{1919, 540}));  // held in place

    auto in = test::cursorReport(0.5, 0.5, true, 6);
    view_->applyCursor(&in);
    EXPECT_EQ(view_->crossing().mode(), core::PointerCrossing::Mode::absolute);
    EXPECT_EQ(where(), (platform::LocalPointer::Position{960, 540}));
    XTestFakeRelativeMotionEvent(user, 10, 0, CurrentTime);
    XSync(user, False);
    EXPECT_EQ(where(), (platform::LocalPointer::Position{970, 540}));  // free again
    view_.reset();
    XCloseDisplay(user);
}

}  // namespace
}  // namespace lumi::ui
