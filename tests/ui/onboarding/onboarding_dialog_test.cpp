/*
 * Drives the onboarding dialog as a user would, with clicks and key presses on Qt's offscreen
 * platform, and reads the result back from its widgets. A scene supplies what the guide depends
 * on: stored defaults, the shared UI flags, two published permissions and a log of the requested
 * actions. Tests change a published value and expect the open page to follow at once, without
 * running the event loop. The last two tests go through the flag that opens the guide over a
 * window, and check what finishing and Escape leave behind.
 */
#include "ui/onboarding/onboarding_dialog.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <string>
#include <vector>

#include "fakes/fake_app_folder.h"
#include "ui/offscreen_app.h"

namespace lumi::ui {
namespace {

using platform::Published;

// Everything a dialog's model points to. The model holds raw pointers and callbacks into this
// object, so a scene must stay in place and outlive the dialog; the tests declare it first for
// that reason.
struct Scene {
    // Declared before the defaults, whose file path is built from it during construction.
    test::FakeAppFolder dir;
    platform::Defaults defaults{dir / "defaults.json"};
    core::UIState ui;
    Published<bool> screen{false}, accessibility{false};
    std::vector<std::string> calls;

    Scene() {
        ui.moveToApplications = [this] { calls.push_back("moveToApplications"); };
    }
    OnboardingModel model(bool withHost) {
        OnboardingModel m;
        m.ui = &ui;
        m.defaults = &defaults;
        // Without a host the optional part stays empty, and the guide then skips the permissions
        // page.
        if (withHost)
            m.host = OnboardingModel::Host{watched(screen), watched(accessibility),
                                           [this] { calls.push_back("requestScreen"); },
                                           [this] { calls.push_back("requestAccessibility"); }};
        return m;
    }
};

// The page shown, whether "Retour" shows, and the primary button's title.
std::string state(const OnboardingDialog& dialog) {
    // Pages are recognised by object name, and "?" stands for none found. The back button counts
    // only if it is really visible, which needs a shown dialog, so call show() before this. A
    // result reads like "ready back Commencer".
    QWidget* page = nullptr;
    for (const char* name : {"welcome", "permissions", "ready"})
        if (auto* w = dialog.findChild<QWidget*>(name)) page = w;
    return (page ? page->objectName().toStdString() : "?") +
           (dialog.backButton()->isVisible() ? " back " : " ") + dialog.primaryButton()->text().toStdString();
}

class OnboardingDialogTest : public test::OffscreenWidgetTest {};

TEST_F(OnboardingDialogTest, PagesAndButtonsWithAndWithoutAHostAndReturnActsAsThePrimaryButton) {
    struct Case {
        bool host;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {false, {"welcome Continuer", "ready back Commencer"}},
        {true, {"welcome Continuer", "permissions back Continuer", "ready back Commencer"}},
    };
    for (const auto& c : cases) {
        // The same walk is made twice, by clicks and by Return, and must show the same pages.
        for (bool byKey : {false, true}) {
            SCOPED_TRACE(std::string(c.host ? "host" : "no host") + (byKey ? ", Return" : ", clicks"));
            Scene scene;
            OnboardingDialog dialog(scene.model(c.host));
            dialog.show();
            std::vector<std::string> shown;
            for (std::size_t i = 0; i < c.shown.size(); ++i) {
                shown.push_back(state(dialog));
                // Stops on the last page without pressing its button, so the dialog is still open
                // for the Return check below. With a host, three pages are recorded after two
                // presses.
                if (i + 1 == c.shown.size()) break;
                if (byKey)
                    QTest::keyClick(&dialog, Qt::Key_Return);
                else
                    dialog.primaryButton()->click();
            }
            EXPECT_EQ(shown, c.shown);
            EXPECT_EQ(dialog.width(), 600);
            // Return goes to the primary button even from "Retour".
            dialog.backButton()->setFocus();
            QTest::keyClick(dialog.backButton(), Qt::Key_Return);
            // The recorded flag and the closed dialog together show that Return finished the
            // guide; had "Retour" taken the key, the guide would still be open on an earlier page.
            EXPECT_TRUE(scene.defaults.getBool("onboardingDone", false));
            EXPECT_FALSE(dialog.isVisible());
        }
    }
}

TEST_F(OnboardingDialogTest, RetourGoesBackAPage) {
    Scene scene;
    OnboardingDialog dialog(scene.model(true));
    dialog.show();
    // Two presses lead from welcome through permissions to ready, so the two steps back below end
    // on the first page, where "Retour" is hidden again.
    dialog.primaryButton()->click();
    dialog.primaryButton()->click();
    dialog.backButton()->click();
    EXPECT_EQ(state(dialog), "permissions back Continuer");
    dialog.backButton()->click();
    EXPECT_EQ(state(dialog), "welcome Continuer");
}

TEST_F(OnboardingDialogTest, PermissionRowsFollowTheHostWhileThePageShows) {
    Scene scene;
    // Set before the dialog exists, so the page has to read the current value and not only later
    // changes.
    scene.accessibility.set(true);
    OnboardingDialog dialog(scene.model(true));
    dialog.show();
    // Leaves the welcome page, so that the permission cards can be looked up.
    QTest::keyClick(&dialog, Qt::Key_Return);
    auto* screenCard = dialog.findChild<QWidget*>("screenRecording");
    auto* accessCard = dialog.findChild<QWidget*>("accessibility");
    ASSERT_TRUE(screenCard && accessCard);
    // The button a card offers, or null if it has none to show. Visibility is asked relative to
    // the card, so the answer does not depend on whether the window itself is on screen.
    auto offers = [](QWidget* card) {
        for (auto* b : card->findChildren<QPushButton*>())
            if (b->isVisibleTo(card)) return b;
        return static_cast<QPushButton*>(nullptr);
    };
    // Whether the card shows its "Autorisé" label. The label may exist while hidden, so finding
    // the text is not enough.
    auto grants = [](QWidget* card) {
        for (auto* l : card->findChildren<QLabel*>())
            if (l->text() == "Autorisé") return l->isVisibleTo(card);
        return false;
    };
    ASSERT_TRUE(offers(screenCard));
    EXPECT_FALSE(grants(screenCard));
    EXPECT_FALSE(offers(accessCard));
    EXPECT_TRUE(grants(accessCard));
    // The click only logs a request; the permission itself changes when the test sets the
    // published value below.
    offers(screenCard)->click();
    EXPECT_EQ(scene.calls, std::vector<std::string>{"requestScreen"});

    // Both values flip while the page is open, so each card must swap its button and label,
    // independently of the other.
    scene.screen.set(true);
    scene.accessibility.set(false);
    EXPECT_FALSE(offers(screenCard));
    EXPECT_TRUE(grants(screenCard));
    ASSERT_TRUE(offers(accessCard));
    // "Continuer" works whatever the permissions say, and Return on an "Autoriser…" still moves on.
    QTest::keyClick(offers(accessCard), Qt::Key_Return);
    EXPECT_EQ(dialog.navigation().current(), OnboardingNavigation::Page::ready);
    // Still only the first request: Return on the focused button did not ask for accessibility.
    EXPECT_EQ(scene.calls, std::vector<std::string>{"requestScreen"});
}

TEST_F(OnboardingDialogTest, ReadyPageShowsTheMoveWarningOrTheHintAsTheLocationChanges) {
    Scene scene;
    scene.ui.appOutsideApplications.set(true);
    OnboardingDialog dialog(scene.model(false));
    dialog.show();
    // Without a host, one press is enough to reach the ready page.
    dialog.primaryButton()->click();
    auto* warning = dialog.findChild<QWidget*>("moveWarning");
    auto* hint = dialog.findChild<QWidget*>("moveHint");
    ASSERT_TRUE(warning && hint);
    EXPECT_TRUE(warning->isVisible());
    EXPECT_FALSE(hint->isVisible());
    dialog.findChild<QPushButton*>("moveToApplications")->click();
    EXPECT_EQ(scene.calls, std::vector<std::string>{"moveToApplications"});
    // Asking for the move does not count as finishing the guide.
    EXPECT_FALSE(scene.defaults.getBool("onboardingDone", false));

    scene.ui.appOutsideApplications.set(false);
    EXPECT_FALSE(warning->isVisible());
    EXPECT_TRUE(hint->isVisible());
}

TEST_F(OnboardingDialogTest, TheFlagOpensTheGuideOverTheWindowAndCommencerRecordsItAndClosesIt) {
    Scene scene;
    QWidget window;
    window.show();
    // The model comes from a callback and no dialog is made yet; setting the flag is what creates
    // one as a child of the window.
    presentOnboarding(&window, scene.ui, [&] { return scene.model(false); });
    EXPECT_FALSE(window.findChild<OnboardingDialog*>());
    scene.ui.showOnboarding.set(true);
    auto* dialog = window.findChild<OnboardingDialog*>();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    // Welcome, then ready: the second click is "Commencer", which finishes.
    dialog->primaryButton()->click();
    dialog->primaryButton()->click();
    EXPECT_TRUE(scene.defaults.getBool("onboardingDone", false));
    EXPECT_TRUE(OnboardingDialog::completed(scene.defaults));
    // Finishing also lowers the flag, so a later set(true) is a real change. The dialog pointer is
    // still read below, which requires that closing does not delete the dialog on the spot.
    EXPECT_FALSE(scene.ui.showOnboarding.get());
    EXPECT_FALSE(dialog->isVisible());
}

TEST_F(OnboardingDialogTest, EscapeHidesTheGuideForThisRunWithoutRecordingIt) {
    Scene scene;
    QWidget window;
    window.show();
    presentOnboarding(&window, scene.ui, [&] { return scene.model(true); });
    scene.ui.showOnboarding.set(true);
    auto* dialog = window.findChild<OnboardingDialog*>();
    ASSERT_TRUE(dialog);
    QTest::keyClick(dialog, Qt::Key_Escape);
    EXPECT_FALSE(dialog->isVisible());
    // Escape lowers the flag as finishing does, but leaves the stored default alone, so the guide
    // does not count as completed.
    EXPECT_FALSE(scene.ui.showOnboarding.get());
    EXPECT_FALSE(OnboardingDialog::completed(scene.defaults));
    // Shown again, the guide starts over at the welcome page.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    scene.ui.showOnboarding.set(true);
    auto dialogs = window.findChildren<OnboardingDialog*>();
    ASSERT_FALSE(dialogs.isEmpty());
    // Children are listed in the order they were added, so the last one is the newest dialog even
    // if an earlier one were still there.
    auto* again = dialogs.last();
    EXPECT_TRUE(again->isVisible());
    EXPECT_EQ(again->navigation().page(), 0);
}

}  // namespace
}  // namespace lumi::ui
