/*
 * Checks that the main window keeps its content reachable inside the screen's work area. The first
 * test covers the arithmetic of fit() on plain rectangles; the others show a real window under
 * openbox on a private X server. The server, window manager and application are started once, in
 * that order, and shared by the suite, while each test gets its own settings, models and window.
 * Tests publish a state, let the event loop run in settle(), then compare the framed window with
 * the work area.
 */
#include "ui/main/fitting_hosting_controller.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QScrollBar>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fakes/fake_login_item.h"
#include "platform/fs/defaults.h"
#include "platform/x11/x_window_frame.h"
#include "ui/demo/demo_data.h"
#include "ui/main/main_view.h"
#include "ui/model/preview_models.h"
#include "ui/receiver/pairing_card.h"
#include "ui/x_server_suite.h"

namespace lumi::ui {
namespace {

using Fit = FittingHostingController::Fit;

TEST(FittingWindow, TheWindowTakesWhatItsContentWantsWithinTheWorkArea) {
    const QRect screen(0, 0, 1366, 768);
    const QMargins frame(1, 24, 1, 4);  // a title bar and thin borders
    const QMargins none;
    // Sizes leave the frame out, while positions are those of the frame's top left corner. In the
    // pairing case the frame adds 24 + 4 = 28, so y becomes 768 - 719 - 28 = 21 and the frame ends
    // exactly at 768. The last field of Fit tells whether the content scrolls. The room is the
    // area less the frame, 768 - 28 = 740 here, so content 740 tall still fits without scrolling.
    struct Case {
        const char* what;
        QSize wanted;
        QMargins frame;
        QPoint at;
        QRect area;
        Fit fit;
    } cases[] = {
        {"fits where it is", {660, 500}, frame, {353, 100}, screen, {{660, 500}, {353, 100}, false}},
        {"a pairing request grows it below the edge: it moves up",
         {660, 719},
         frame,
         {353, 212},
         screen,
         {{660, 719}, {353, 768 - 719 - 28}, false}},
        {"taller than the screen: it scrolls, wider by the bar, at the top",
         {660, 900},
         frame,
         {310, -50},
         QRect(0, 0, 1280, 800),
         {{672, 800 - 28}, {310, 0}, true}},
        {"exactly as tall as the room: no scrolling",
         {660, 740},
         frame,
         {0, 10},
         screen,
         {{660, 740}, {0, 0}, false}},
        {"a panel at the top: below it",
         {660, 500},
         frame,
         {353, 0},
         QRect(0, 32, 1366, 736),
         {{660, 500}, {353, 32}, false}},
        {"a panel at the bottom: above it, scrolling",
         {660, 700},
         frame,
         {353, 100},
         QRect(0, 0, 1366, 720),
         {{672, 692}, {353, 0}, true}},
        {"past the right edge of a second screen",
         {660, 500},
         frame,
         {2500, 100},
         QRect(1366, 0, 1280, 800),
         {{660, 500}, {1366 + 1280 - 662, 100}, false}},
        {"not yet managed: no frame", {660, 900}, none, {0, 0}, screen, {{672, 768}, {0, 0}, true}},
        {"a screen narrower than the content",
         {660, 900},
         frame,
         {50, 50},
         QRect(0, 0, 640, 480),
         {{638, 452}, {0, 0}, true}},
    };
    // The 12 is the width of the scroll bar, added only when scrolling: 660 becomes 672. The
    // result is still capped by the area, as on the 640 wide screen, where the two side borders
    // leave 638.
    for (const auto& c : cases)
        EXPECT_EQ(FittingHostingController::fit(c.wanted, 12, c.frame, c.at, c.area), c.fit) << c.what;
}

// The main window as the program builds it (a menu bar over the main view in the hosting controller),
// through openbox on an X server of the test's own, on the screens the program meets: 1366x768 and
// 1280x800, with the demonstration's screens and with a pairing request.
class FittingWindowOnScreen : public test::XServerSuite<> {
  protected:
    static void SetUpTestSuite() {
        startServer(test::XServer::Options{false, "1366x768"});
        // Without a server nothing below can work, so the statics stay null and 0, which
        // TearDownTestSuite accepts.
        if (!server_) return;
        wmPid_ = startWindowManager();
        ASSERT_GT(wmPid_, 0) << "openbox did not manage the screen";
        app_ = test::makeTestApplication();
        // Ownership leaves the smart pointer for a static raw one; TearDownTestSuite deletes it
        // before the application.
        frames_ = platform::XWindowFrame::open().release();
        ASSERT_TRUE(frames_);
        // openbox announces itself before it is done starting, and a window mapped in between can stay
        // unmanaged (seen on a loaded machine): wait until it frames a window, mapping it again if need be.
        QWidget probe;
        // Twenty attempts of up to three seconds each, so about a minute at worst. Hiding and
        // showing maps the window anew, which gives openbox another chance to frame it, and frame
        // extents on the probe are the proof that it did.
        probe.setWindowTitle("probe");
        probe.resize(100, 100);
        bool managed = false;
        for (int attempt = 0; attempt < 20 && !managed; ++attempt) {
            probe.hide();
            probe.show();
            managed = settle([&] { return frames_->extentsOf(probe.winId()).has_value(); }, 3000);
        }
        ASSERT_TRUE(managed) << "openbox did not manage a window";
    }
    static void TearDownTestSuite() {
        delete frames_;
        frames_ = nullptr;
        delete app_;
        app_ = nullptr;
        // The test matters: kill() with a process id of 0 would signal the test's own process
        // group. The window manager is stopped while its server is still up.
        if (wmPid_ > 0) kill(wmPid_, SIGTERM);
        XServerSuite::TearDownTestSuite();
    }

    // openbox on the test's server; its process id once it manages the screen, else 0.
    static pid_t startWindowManager() {
        // The name carries this process's id, so that test programs running at the same time do
        // not read each other's file.
        const auto file =
            std::filesystem::temp_directory_path() / ("lumi-fit-wm-" + std::to_string(getpid()));
        // The shell puts openbox in the background and writes its id with $!. The exit status is
        // therefore that of echo and says nothing about openbox; the loop below finds that out.
        if (server_->run("openbox --sm-disable >/dev/null 2>&1 & echo $! >" + file.string()) != 0) return 0;
        pid_t pid = 0;
        // If the file can't be read the id remains 0, which SetUpTestSuite treats as failure.
        std::ifstream(file) >> pid;
        std::filesystem::remove(file);
        // A window manager that follows the EWMH standard sets this property on the root window
        // once it is in charge. It is looked for up to 100 times, with a tenth of a second between
        // tries, so for at least ten seconds before giving up.
        for (int i = 0; i < 100; ++i) {
            if (server_->run("xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q window") == 0)
                return pid;
            usleep(100 * 1000);
        }
        // It never took charge: stop it here, since the caller receives 0 and could not.
        if (pid > 0) kill(pid, SIGTERM);
        return 0;
    }

    // The screen at w x h, as a monitor of that mode would be (with-x's modeline).
    static void setScreen(int w, int h) {
        const std::string mode = std::to_string(w) + "x" + std::to_string(h) + "_fit";
        // Totals include the blanking around the visible picture. The clock is in MHz for 60
        // frames a second: 1366 x 768 gives 1526 x 791 x 60 / 1e6, about 72.42.
        const int ht = w + 160, vt = h + 23;
        const std::string clock = std::to_string(static_cast<double>(ht) * vt * 60 / 1e6);
        // Errors from the first two commands are dropped, because the mode may already exist from
        // an earlier call. The semicolons let the switch to the mode run whatever they returned.
        server_->run("xrandr --newmode " + mode + " " + clock + " " + std::to_string(w) + " " +
                     std::to_string(w + 48) + " " + std::to_string(w + 80) + " " + std::to_string(ht) + " " +
                     std::to_string(h) + " " + std::to_string(h + 3) + " " + std::to_string(h + 9) + " " +
                     std::to_string(vt) + " +hsync +vsync 2>/dev/null; xrandr --addmode screen " + mode +
                     " 2>/dev/null; xrandr --output screen --mode " + mode + " --fb " + std::to_string(w) +
                     "x" + std::to_string(h));
        // Qt learns of the new size through X events, so it has to be waited for. The comparison
        // is with the work area, which equals the whole screen only while no panel reserves room.
        ASSERT_TRUE(settle([&] {
            QScreen* screen = QGuiApplication::primaryScreen();
            return screen && screen->availableGeometry() == QRect(0, 0, w, h);
        })) << "the screen did not become "
            << w << "x" << h;
    }

    // Runs the event loop until done() holds or ms milliseconds have passed. The condition is
    // called many times, so it must be free of side effects, and it is asked once more at the end
    // so that a change made by the last round of events still counts.
    template <class Done>
    static bool settle(Done done, int ms = 15000) {
        QElapsedTimer timer;
        timer.start();
        while (!done() && timer.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 20);
        return done();
    }

    void SetUp() override {
        // The settings are built on the defaults, so the defaults come first here and go last in
        // TearDown. Both states are published before any window exists, so a view starts from
        // them.
        folder_ = std::filesystem::temp_directory_path() / ("lumi-fit-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        defaults_ = std::make_unique<platform::Defaults>(folder_ / "defaults.json");
        settings_ = std::make_unique<core::AppSettings>(*defaults_, loginItem_);
        receiverState_.isEnabled = receiverState_.advertising = true;
        receiverState_.network = {true, core::LinkType::ethernet, "192.168.1.42", 4};
        receiver_.publish(receiverState_);
        host_.publish(DemoData::state());
    }
    void TearDown() override {
        // The window goes first, since its view was built on the settings released next. A test
        // that never showed a window leaves a null QPointer, and deleting null does nothing.
        delete window_.data();
        settings_.reset();
        defaults_.reset();
        std::filesystem::remove_all(folder_);
    }

    // Builds and shows the window at the middle of the screen, as the program does.
    void showWindow() {
        auto* window = new QMainWindow();
        window->setWindowTitle("Lumitravex");
        MainView::Parts parts;
        // Supplies the real pairing card, so that the tests measure its true height and find its
        // real buttons.
        parts.pairingCard = [](const QString& hostName, const QString& code,
                               std::function<void(bool)> answer) {
            return PairingCard::make(hostName, code, std::move(answer));
        };
        view_ = new MainView(&host_, receiver_, *settings_, ui_, std::move(parts));
        hosting_ = new FittingHostingController(view_);
        // The main window takes ownership of the hosting controller. view_ and hosting_ are only
        // borrowed and become invalid as soon as the window is deleted.
        window->setCentralWidget(hosting_);
        window->menuBar()->addMenu("Lumitravex");
        window->menuBar()->addMenu(QString::fromUtf8("\u00c9crans"));
        // Fitting comes before the move, because centring uses the window's width and height.
        hosting_->refit();
        const QRect area = window->screen()->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
        window->show();
        window_ = window;
    }

    // Changes the phase alone and keeps the rest of the published state. It works with or without
    // a window: an open one follows, and a later one starts with the request.
    void askToPair() {
        receiverState_.phase = receiver::PairingPhase{"MacBook Pro de L\u00e9a", "482913"};
        receiver_.publish(receiverState_);
    }

    // The window with the frame openbox announces for it (Qt's own figure may be out of date).
    static QRect framed(const QWidget& window) {
        // Without extents the bare geometry is returned, and inside() reads that equality as "not
        // managed yet".
        const auto extents = frames_->extentsOf(window.winId());
        if (!extents) return window.geometry();
        return window.geometry().marginsAdded({extents->left, extents->top, extents->right, extents->bottom});
    }

    // The window, frame included, lies inside the screen's work area, and openbox manages it.
    bool inside() const {
        if (!window_ || !window_->isVisible()) return false;
        // A frame equal to the geometry means that openbox has not framed the window, so fitting
        // the area is not enough by itself.
        const QRect frame = framed(*window_);
        return frame != window_->geometry() && window_->screen()->availableGeometry().contains(frame);
    }

    // Text for failure messages. It dereferences window_, so a window must have been shown first.
    std::string where() const {
        const QRect f = framed(*window_), g = window_->geometry();
        const QRect a = window_->screen()->availableGeometry();
        return "frame " + std::to_string(f.x()) + "," + std::to_string(f.y()) + " " +
               std::to_string(f.width()) + "x" + std::to_string(f.height()) + ", window " +
               std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x" +
               std::to_string(g.height()) + ", area " + std::to_string(a.width()) + "x" +
               std::to_string(a.height());
    }

    // `widget` shows whole in the scrolled view.
    bool inView(const QWidget* widget) const {
        // Null is accepted because answer() returns it until the card exists. Being visible is not
        // enough for Qt either: a widget scrolled out of the viewport still counts as visible,
        // hence the comparison of rectangles in global coordinates.
        if (!widget || !widget->isVisible()) return false;
        const QRect shown(hosting_->viewport()->mapToGlobal(QPoint(0, 0)), hosting_->viewport()->size());
        return shown.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()));
    }

    // Looks the button up afresh on each call, by its exact text, because the card appears only
    // after the request has been handled. Gives null while there is no card.
    QAbstractButton* answer(const char* text) const {
        QWidget* card = view_->thisMacCard()->pairingCard();
        if (!card) return nullptr;
        for (auto* button : card->findChildren<QAbstractButton*>())
            if (button->text() == QString::fromUtf8(text)) return button;
        return nullptr;
    }

    // The window holds the content whole, or scrolls it with its bar showing.
    bool showsAllOrScrolls() const {
        const int content = view_->height();
        const int room = hosting_->viewport()->height();
        return content <= room || hosting_->verticalScrollBar()->isVisible();
    }

    // Static members belong to the suite; the others are made anew for each test.
    static inline pid_t wmPid_ = 0;
    static inline platform::XWindowFrame* frames_ = nullptr;
    std::filesystem::path folder_;
    std::unique_ptr<platform::Defaults> defaults_;
    test::FakeLoginItem loginItem_;
    // Declared after the defaults and the login item it refers to, so it is destroyed before them
    // even if TearDown is not reached.
    std::unique_ptr<core::AppSettings> settings_;
    core::UIState ui_;
    PreviewHostModel host_;
    PreviewReceiverModel receiver_;
    ReceiverState receiverState_;
    // Turns null by itself when the window is deleted, which makes a second delete harmless.
    QPointer<QMainWindow> window_;
    MainView* view_ = nullptr;
    FittingHostingController* hosting_ = nullptr;
};

TEST_F(FittingWindowOnScreen, APairingRequestStaysOnScreenWithItsAnswersInView) {
    struct Size {
        int w, h;
    } sizes[] = {{1366, 768}, {1280, 800}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(std::to_string(size.w) + "x" + std::to_string(size.h));
        setScreen(size.w, size.h);
        // On the first pass there is no window yet. On the second, the old window and its pending
        // request must both go, so that the new one opens without a pairing card and the growth is
        // tested again.
        delete window_.data();
        receiverState_.phase = receiver::ReadyPhase{};
        receiver_.publish(receiverState_);
        showWindow();
        // openbox frames and places the window in its own time, so the result is polled, not read
        // once.
        EXPECT_TRUE(settle([&] { return inside(); }))
            << "the demonstration's window leaves the screen: " << where();
        EXPECT_TRUE(settle([&] { return showsAllOrScrolls(); }));

        // The request comes while the window is open: it grows, moves or scrolls, and shows both answers.
        askToPair();
        EXPECT_TRUE(settle([&] {
            return inside() && inView(answer("Refuser")) && inView(answer("Autoriser"));
        })) << "window "
            << where();
        EXPECT_TRUE(settle([&] { return showsAllOrScrolls(); }));
    }
}

TEST_F(FittingWindowOnScreen, AWindowOpenedDuringTheRequestAndAPanelThatTakesRoomAreFollowed) {
    setScreen(1280, 800);
    // The request comes before the window here, so the very first fitting has to include the
    // pairing card.
    askToPair();
    showWindow();
    ASSERT_TRUE(settle([&] { return inside() && inView(answer("Autoriser")); })) << where();

    // A panel along the bottom edge reserves room (a strut): the work area shrinks, the window follows.
    const int panel = 120;
    QWidget strut;
    strut.setWindowTitle("panel");
    // Placed over the strip it will reserve: y from 680 to 800, across the whole width.
    strut.setGeometry(0, 800 - panel, 1280, panel);
    strut.show();
    ASSERT_TRUE(settle([&] { return strut.windowHandle() && strut.isVisible(); }));
    // The four values are left, right, top and bottom, so only the bottom edge is reserved. The
    // property is set on the panel's window from outside, through xprop, which needs the window to
    // exist already.
    ASSERT_EQ(
        server_->run("xprop -id " + std::to_string(strut.winId()) +
                     " -f _NET_WM_STRUT 32c -set _NET_WM_STRUT '0, 0, 0, " + std::to_string(panel) + "'"),
        0);
    // All three conditions must hold in the same round: the area has shrunk to 800 - 120 = 680 or
    // less, the framed window lies within it, and the answer can still be reached.
    EXPECT_TRUE(settle([&] {
        return window_->screen()->availableGeometry().height() <= 800 - panel && inside() &&
               inView(answer("Autoriser"));
    })) << "work area "
        << window_->screen()->availableGeometry().height() << ", " << where();
}

}  // namespace
}  // namespace lumi::ui
