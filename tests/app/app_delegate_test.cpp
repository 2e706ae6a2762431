/*
 * Runs the application delegate over fake services and a real offscreen Qt application, and checks
 * its launch order, windows, pairing and shutdown. Each test takes a set of factories from the
 * fixture, hands them to a delegate and, in nearly every case, launches it. The factories write
 * their names into a shared list, which shows what was built and when. Results that arrive through
 * the main queue need the Qt loop to turn, so the tests wait for them in `pump`. Each delegate is
 * shut down and waited for while the fixture's fakes are still alive.
 */
#include "app/app_delegate.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QScreen>
#include <QTest>
#include <chrono>
#include <thread>

#include "app/window_parts.h"
#include "fakes/fake_app_folder.h"
#include "fakes/fake_host_system.h"
#include "fakes/fake_login_item.h"
#include "fakes/fake_power_assertions.h"
#include "fakes/fake_service_advertiser.h"
#include "fakes/fake_video_surface.h"
#include "platform/queue/main_queue.h"
#include "ui/demo/demo_data.h"
#include "ui/main/device_card.h"
#include "ui/main/main_view.h"
#include "ui/onboarding/onboarding_dialog.h"
#include "ui/queue/qt_main_queue.h"
#include "ui/settings/settings_window.h"
#include "ui/theme/switch_button.h"

namespace lumi::app {
namespace {

using namespace std::chrono_literals;

// The program's delegate over fakes: every part records when it is made, in `order`.
class AppDelegateTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Must come before the QApplication is made, which picks its platform plugin as it is
        // constructed; offscreen needs no display.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // QApplication keeps references to argc and argv, so they are static and live as long as
        // it does. Qt allows one application object at a time, so the whole suite shares this one.
        static int argc = 1;
        static char name[] = "app_delegate_test";
        static char* argv[] = {name, nullptr};
        app_ = new QApplication(argc, argv);
    }
    static void TearDownTestSuite() {
        delete app_;
        app_ = nullptr;
    }

    // The factories capture the fixture and lend its fakes, so a delegate must not outlive the
    // test. A test may replace single factories in the returned struct before handing it over.
    AppDelegate::Parts parts(bool tray = true) {
        AppDelegate::Parts p;
        p.mainQueue = queue;
        p.defaults = &defaults;
        p.loginItem = &loginItem;
        p.checkLocation = [this] { order.push_back("location"); };
        p.recordLaunch = [this] { order.push_back("launch"); };
        p.makeReceiver = [this] {
            order.push_back("receiver");
            receiver::ReceiverController::Environment e;
            e.mainQueue = queue;
            e.power = power;
            e.defaults = &defaults;
            e.service.advertiser = advertiser;
            e.service.bindAddress = "127.0.0.1";
            e.computerName = "Poste";
            // The probes give a default path and no values, so the receiver's network state does
            // not depend on the machine running the test.
            e.network = receiver::NetworkStatus::make(
                queue, {[] { return receiver::NetworkStatus::Path{}; },
                        [](const std::string&) { return std::optional<std::string>(); },
                        [](const std::string&) { return std::optional<int>(); }});
            ReceiverRole role;
            role.controller = receiver::ReceiverController::make(core::DeviceIdentity::makeEphemeral(),
                                                                 folder.path(), 0, surface, e);
            role.present = [this](bool on) { presented.push_back(on); };
            return role;
        };
        p.makeHost = [this] {
            order.push_back("host");
            host::SystemHost::Options o;
            o.mainQueue = queue;
            o.folder = folder.path();
            o.identity = core::DeviceIdentity::makeEphemeral();
            o.defaults = &defaults;
            o.screen = false;
            // With browsing and the watchers off, no device turns up by itself: cards come only
            // from the demo data or from an address the test adds.
            o.browse = o.watchUSB = o.monitorPath = o.watchSession = false;
            o.permissions =
                std::make_unique<test::FakePermissions>(std::make_shared<test::FakePermissions::Answers>());
            return host::SystemHost::make(std::move(o));
        };
        p.applyDemo = [this](host::HostController&, receiver::ReceiverController&) {
            order.push_back("demo");
        };
        // A constant yes: when a launch still reports the program as inside the applications
        // folder, the check was not taken into account. The demo case relies on this.
        p.runsOutsideApplications = [] { return true; };
        p.makeMainView = [this](const AppContext& context) -> QWidget* {
            // Both roles must already be in the context when the main view is made; otherwise the
            // suffix makes the comparison of `order` fail. Returning null leaves the window
            // without content, which is enough for the tests that look only at the delegate.
            order.push_back(std::string("mainView") +
                            (context.host && context.receiver ? "" : " without roles"));
            return nullptr;
        };
        p.trayAvailable = [tray] { return tray; };
        p.onboardingDone = [] { return false; };
        // Only recorded, so a test can go on pumping events after a quit.
        p.quitLoop = [this] { order.push_back("quitLoop"); };
        return p;
    }

    // Runs the main queue (the Qt loop) until `done` holds.
    template <class F>
    bool pump(F done) {
        // The steady clock keeps the limit at ten seconds even if the system time changes. Events
        // are processed before `done` is asked, so at least one pass always runs; false means the
        // time ran out.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            if (done()) return true;
        }
        return false;
    }

    static QApplication* app_;
    std::shared_ptr<ui::QtMainQueue> queue = ui::QtMainQueue::make();
    test::FakeAppFolder folder;
    // Members are built in the order they are declared: `folder` must stay above this one, and
    // `queue` above `advertiser`, since each is used to build the other.
    platform::Defaults defaults{folder.path() / "defaults.json"};
    test::FakeLoginItem loginItem;
    std::shared_ptr<test::FakePowerAssertions> power = std::make_shared<test::FakePowerAssertions>();
    std::shared_ptr<test::FakeServiceAdvertiser> advertiser =
        std::make_shared<test::FakeServiceAdvertiser>(queue);
    std::shared_ptr<test::FakeVideoSurface> surface = std::make_shared<test::FakeVideoSurface>();
    std::vector<std::string> order;
    std::vector<bool> presented;
};
QApplication* AppDelegateTest::app_ = nullptr;

// The window stays hidden for one combination only, a start at login with a tray to open it from.
// With atLogin true, tray true gives windowShown false, and tray false gives true.
TEST_F(AppDelegateTest, LaunchBuildsEachPartInOrderAndFollowsItsSwitches) {
    struct Case {
        const char* name;
        bool demo, atLogin, tray;
        std::vector<std::string> order;
        bool windowShown, advertises, onboarding, outside;
    };
    const std::vector<Case> cases = {
        {"plain",
         false,
         false,
         true,
         {"location", "launch", "receiver", "host", "mainView"},
         true,
         true,
         true,
         true},
        {"at login with a tray: no window",
         false,
         true,
         true,
         {"location", "launch", "receiver", "host", "mainView"},
         false,
         true,
         true,
         true},
        {"at login without a tray: the window is the only way in",
         false,
         true,
         false,
         {"location", "launch", "receiver", "host", "mainView"},
         true,
         true,
         true,
         true},
        {"demo: no move check, sample state, no receiver, no onboarding",
         true,
         false,
         true,
         {"launch", "receiver", "host", "demo", "mainView"},
         true,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        // The fixture outlives each round, so what the previous case recorded is dropped first;
        // otherwise the wait for an advertiser start below would end at once on an old entry.
        order.clear();
        advertiser->starts.clear();
        {
            AppDelegate delegate({c.demo, c.atLogin}, parts(c.tray));
            delegate.launch();
            EXPECT_EQ(order, c.order) << c.name;
            ASSERT_TRUE(delegate.mainWindow()) << c.name;
            EXPECT_EQ(delegate.mainWindow()->windowTitle(), "Lumitravex");
            EXPECT_EQ(delegate.mainWindow()->isVisible(), c.windowShown) << c.name;
            EXPECT_EQ(delegate.context().receiver->isEnabled(), c.advertises) << c.name;
            EXPECT_EQ(delegate.context().ui->showOnboarding.get(), c.onboarding) << c.name;
            EXPECT_EQ(delegate.context().ui->appOutsideApplications.get(), c.outside) << c.name;
            EXPECT_EQ(delegate.statusMenu()->trayIcon() != nullptr, c.tray) << c.name;
            // The demo leaves the receiver off, so there is no advertising to wait for. In the
            // other cases the start arrives through the queue, while the switch below changes the
            // role within the call and needs no pump.
            if (!c.demo) {
                ASSERT_TRUE(pump([&] { return !advertiser->starts.empty(); })) << c.name;
                // The switch drives the role both ways.
                delegate.context().settings->setReceiverEnabled(false);
                EXPECT_FALSE(delegate.context().receiver->isEnabled()) << c.name;
                delegate.context().settings->setReceiverEnabled(true);
                EXPECT_TRUE(delegate.context().receiver->isEnabled()) << c.name;
            }
            bool done = false;
            delegate.shutdown([&] { done = true; });
            ASSERT_TRUE(pump([&] { return done; })) << c.name;
        }
    }
}

// Without a tray the status entries sit in the window's menu bar, beside the main menu.
TEST_F(AppDelegateTest, WithoutATrayTheStatusEntriesJoinTheMenuBar) {
    AppDelegate delegate({}, parts(false));
    delegate.launch();
    QStringList menus;
    for (auto* action : delegate.mainWindow()->menuBar()->actions()) menus << action->text();
    // The whole list is compared, so a missing, extra or reordered menu fails too.
    EXPECT_EQ(menus, (QStringList{"Lumitravex", "Édition", "Fenêtre", "Écrans"}));
    bool done = false;
    delegate.shutdown([&] { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
}

TEST_F(AppDelegateTest, TheSettingsWindowIsMadeOnceAndReopenRaisesTheMainWindow) {
    // Demo off, at login on: with a tray the main window starts hidden, so its being visible at
    // the end can only come from `reopen`.
    AppDelegate delegate({false, true}, parts(true));
    delegate.launch();
    EXPECT_FALSE(delegate.mainWindow()->isVisible());
    delegate.showSettings();
    QWidget* first = delegate.settingsWindow();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->windowTitle(), "Réglages");
    // Closing must hide the window and not delete it. The second request comes by another way, the
    // context's openSettings, and has to find the same object.
    first->close();
    delegate.context().ui->openSettings();
    EXPECT_EQ(delegate.settingsWindow(), first);
    EXPECT_TRUE(first->isVisible());

    delegate.reopen();
    EXPECT_TRUE(delegate.mainWindow()->isVisible());
    bool done = false;
    delegate.shutdown([&] { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
}

// Ctrl+I switches the statistics box from the main window and from the settings window alike (its label
// names the shortcut), as Qt delivers the key to whichever window is active.
TEST_F(AppDelegateTest, CtrlIWorksInTheMainAndTheSettingsWindow) {
    AppDelegate delegate({}, parts(true));
    delegate.launch();
    delegate.showSettings();
    auto& receiver = *delegate.context().receiver;
    ASSERT_FALSE(receiver.showStatsOverlay());
    bool expected = false;
    for (QWidget* window : {static_cast<QWidget*>(delegate.mainWindow()), delegate.settingsWindow()}) {
        SCOPED_TRACE(window->windowTitle().toStdString());
        // Qt matches shortcuts against the active window, so the key is sent only once the
        // activation has taken effect.
        window->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_I, Qt::ControlModifier);
        expected = !expected;
        EXPECT_EQ(receiver.showStatsOverlay(), expected);
    }
    bool done = false;
    delegate.shutdown([&] { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
}

// The program's windows over the running roles: the demonstration's receivers as cards; otherwise the
// guide over the main window, a typed address as a card, and the settings bound to the controllers.
TEST_F(AppDelegateTest, TheWindowsShowTheRunningRoles) {
    // Puts the real views in place of the fixture's empty one, and real sample data in place of
    // the recorded "demo" entry.
    auto withWindows = [this] {
        auto p = parts();
        p.makeMainView = [this](const AppContext& context) { return makeMainView(context, defaults); };
        p.makeSettingsView = [](const AppContext& context) { return makeSettingsView(context); };
        p.applyDemo = [](host::HostController& host, receiver::ReceiverController&) {
            ui::DemoData::apply(host);
        };
        return p;
    };
    // Hands the result back because gtest's ASSERT macros return void and cannot be used in a
    // lambda that returns bool.
    auto end = [this](AppDelegate& delegate) {
        bool done = false;
        delegate.shutdown([&] { done = true; });
        return pump([&] { return done; });
    };
    {
        AppDelegate delegate({true, false}, withWindows());
        delegate.launch();
        auto* view = delegate.mainWindow()->findChild<ui::MainView*>();
        ASSERT_TRUE(view && view->hostSection());
        EXPECT_EQ(view->hostSection()->cards().size(), 3u);
        EXPECT_EQ(delegate.mainWindow()->findChild<ui::OnboardingDialog*>(), nullptr);
        ASSERT_TRUE(end(delegate));
    }
    {
        AppDelegate delegate({}, withWindows());
        delegate.launch();
        auto* view = delegate.mainWindow()->findChild<ui::MainView*>();
        ASSERT_TRUE(view && view->hostSection());
        auto* guide = delegate.mainWindow()->findChild<ui::OnboardingDialog*>();
        // The guide is due because the fixture answers that onboarding has not been done.
        ASSERT_TRUE(guide);
        EXPECT_TRUE(guide->isVisible());

        EXPECT_TRUE(view->hostSection()->cards().empty());
        // No value back means the address was taken. The cards go from none to one without a pump,
        // so the view follows the host within the call.
        EXPECT_EQ(delegate.context().host->addManualAddress("127.0.0.1:9"), std::nullopt);
        EXPECT_EQ(view->hostSection()->cards().size(), 1u);

        delegate.showSettings();
        ASSERT_TRUE(qobject_cast<ui::SettingsWindow*>(delegate.settingsWindow()));
        ui::SwitchButton* cursor = nullptr;
        for (auto* button : delegate.settingsWindow()->findChildren<ui::SwitchButton*>())
            if (button->accessibleName().startsWith("Curseur dessin")) cursor = button;
        ASSERT_TRUE(cursor);
        // The binding is tried both ways. If the host starts with false, the click must make it
        // true, and setting the host back to false must then uncheck the switch.
        EXPECT_EQ(cursor->isChecked(), delegate.context().host->localCursor());
        const bool before = delegate.context().host->localCursor();
        cursor->click();
        EXPECT_NE(delegate.context().host->localCursor(), before);
        EXPECT_EQ(cursor->isChecked(), delegate.context().host->localCursor());
        delegate.context().host->setLocalCursor(!cursor->isChecked());
        EXPECT_EQ(cursor->isChecked(), delegate.context().host->localCursor());
        ASSERT_TRUE(end(delegate));
    }
}

// A receiver typed by its address becomes a card; "Utiliser comme écran" starts a session that shows the
// pairing code on the card, the same code the receiver shows (both roles of one program, on loopback).
TEST_F(AppDelegateTest, ATypedReceiverShowsThePairingCodeOnItsCard) {
    auto p = parts();
    p.makeMainView = [this](const AppContext& context) { return makeMainView(context, defaults); };
    AppDelegate delegate({}, std::move(p));
    delegate.launch();
    auto& receiver = *delegate.context().receiver;
    // The port is known only once the receiver listens, and the address typed below needs it.
    ASSERT_TRUE(pump([&] { return receiver.listeningPort().has_value(); }));
    auto* view = delegate.mainWindow()->findChild<ui::MainView*>();
    ASSERT_TRUE(view && view->hostSection());
    const std::string address = "127.0.0.1:" + std::to_string(*receiver.listeningPort());
    EXPECT_EQ(delegate.context().host->addManualAddress(address), std::nullopt);
    ASSERT_EQ(view->hostSection()->cards().size(), 1u);
    ui::DeviceCard* card = view->hostSection()->cards()[0];
    QAbstractButton* use = nullptr;
    for (auto* button : card->findChildren<QAbstractButton*>())
        if (button->text() == QString::fromUtf8("Utiliser comme \u00e9cran")) use = button;
    ASSERT_TRUE(use);
    use->click();
    using Pairing = receiver::ReceiverController::Pairing;
    ASSERT_TRUE(pump([&] { return std::holds_alternative<Pairing>(receiver.phase()); }));
    const std::string code = std::get<Pairing>(receiver.phase()).code;
    ASSERT_EQ(code.size(), 6u);
    // The card shows the six digits in two groups: a code 123456 is looked for as "123 456".
    const QString grouped = QString::fromStdString(code.substr(0, 3) + " " + code.substr(3));
    EXPECT_TRUE(pump([&] {
        // The card is fetched again on each pass, so the search does not rely on the earlier
        // pointer still being the card shown. Visibility is asked relative to the view, so it does
        // not matter whether the window itself is on screen.
        for (auto* label : view->hostSection()->cards()[0]->findChildren<QLabel*>())
            if (label->text() == grouped && label->isVisibleTo(view)) return true;
        return false;
    })) << grouped.toStdString();
    bool done = false;
    delegate.shutdown([&] { done = true; });
    ASSERT_TRUE(pump([&] { return done; }));
}

// A screen added or removed reaches the receiver (a crossed pointer comes back), as long as the delegate
// lives.
TEST_F(AppDelegateTest, ScreensAddedOrRemovedReachTheReceiver) {
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    {
        AppDelegate delegate({}, parts());
        delegate.launch();
        // Drops the holds recorded during the launch, so that only those caused by the two signals
        // are compared.
        surface->holdChanges.clear();
        Q_EMIT qGuiApp->screenAdded(screen);
        Q_EMIT qGuiApp->screenRemoved(screen);
        // Each signal sets the "screens" hold and lifts it again, so two signals leave four
        // entries, without any pump.
        EXPECT_EQ(surface->holdChanges,
                  (std::vector<std::string>{"screens+", "screens-", "screens+", "screens-"}));
        bool done = false;
        delegate.shutdown([&] { done = true; });
        ASSERT_TRUE(pump([&] { return done; }));
    }
    // The fake surface belongs to the fixture and is still there, so a connection that outlived
    // the delegate would leave an entry here.
    surface->holdChanges.clear();
    Q_EMIT qGuiApp->screenAdded(screen);
    EXPECT_TRUE(surface->holdChanges.empty()) << "told after the delegate was gone";
}

// Every end runs one shutdown: a second request (a signal during quit) waits for the first and ends
// nothing twice; a shutdown before the launch built anything touches nothing.
TEST_F(AppDelegateTest, TheShutdownRunsOnceWhateverAsksAndWhenever) {
    {
        AppDelegate early({}, parts());
        bool done = false;
        early.shutdown([&] { done = true; });
        ASSERT_TRUE(pump([&] { return done; }));
        // No factory ran: the shutdown must not build a part just to end it.
        EXPECT_TRUE(order.empty());
    }
    AppDelegate delegate({}, parts());
    delegate.launch();
    // Waits until the receiver advertises, so the shutdown has a running role to end.
    ASSERT_TRUE(pump([&] { return !advertiser->starts.empty(); }));
    order.clear();
    // Counters and not flags, so that a callback run twice would be noticed.
    int first = 0, second = 0;
    delegate.quit();
    delegate.shutdown([&] { ++first; });
    delegate.shutdown([&] { ++second; });
    // Checked before any pump: the role goes off within the call, while the callbacks may come
    // later.
    EXPECT_FALSE(delegate.context().receiver->isEnabled()) << "the role is off at once";
    ASSERT_TRUE(pump([&] { return first == 1 && second == 1; }));
    // Three requests, one entry: the loop is told to quit once, and nothing is built again.
    EXPECT_EQ(order, std::vector<std::string>{"quitLoop"});
    delegate.shutdown([&] { ++first; });
    // The count goes from 1 to 2 with no pump, so once the end is reached the callback runs inside
    // the call.
    EXPECT_EQ(first, 2) << "after the end: at once";
}

}  // namespace
}  // namespace lumi::app
