/*
 * Drives the real settings window offscreen and checks the loop between its controls and the
 * owners of the settings. A click runs a bound setter, the setter changes a published value, and
 * that change comes back to the control. Owners holds the values and logs the setter calls, so a
 * test can tell a click from a change made elsewhere. The window's model refers back into Owners,
 * so each test declares Owners before the window and destroys it after.
 */
#include "ui/settings/settings_window.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabWidget>
#include <memory>
#include <string>
#include <vector>

#include "core/shell/app_settings.h"
#include "fakes/fake_app_folder.h"
#include "fakes/fake_login_item.h"
#include "ui/offscreen_app.h"
#include "ui/theme/switch_button.h"

namespace lumi::ui {
namespace {

using core::QualityProfile;
using platform::Published;

// The owners of the settings: the real app settings over a fake login item, and published values with
// recording setters in place of the two controllers.
struct Owners {
    // The member order matters: defaults takes its path from dir, and app is built on defaults and
    // login, so dir has to be constructed first and destroyed last.
    test::FakeAppFolder dir;
    platform::Defaults defaults{dir / "defaults.json"};
    test::FakeLoginItem login;
    // Null until the first call of model(), so a test may use it only after that.
    std::unique_ptr<core::AppSettings> app;
    Published<bool> showStats{false}, forwards{true}, autoConnect{true}, localCursor{true}, touch{true},
        accessibility{false};
    Published<QualityProfile> profile{QualityProfile::auto_};
    // Setter calls in the order they happen, as "name=value", or the bare name for an action
    // without a value.
    std::vector<std::string> calls;

    template <class T>
    Bound<T> recorded(Published<T>& value, const std::string& name) {
        // The setter logs before it publishes, and a test that calls value.set directly leaves no
        // entry. The lambda holds this and a reference to value, so the result must not outlive
        // Owners. The cast to int gives bools and profiles one format: true is logged as 1, a
        // profile as its number.
        return bound<T>(value, [this, &value, name](T v) {
            calls.push_back(name + "=" + std::to_string(static_cast<int>(v)));
            value.set(v);
        });
    }

    SettingsModel model(bool withHost) {
        // A second call reuses the same settings object, so models made from one Owners share
        // their state.
        if (!app) app = std::make_unique<core::AppSettings>(defaults, login);
        SettingsModel m;
        // The two application settings go through the real AppSettings and leave no entry in
        // calls; tests look for their effect in the fake login item and in defaults.
        m.openAtLogin = bound<bool>(app->openAtLogin(), [this](bool v) { app->setOpenAtLogin(v); });
        m.receiverEnabled =
            bound<bool>(app->receiverEnabled(), [this](bool v) { app->setReceiverEnabled(v); });
        m.showStats = recorded(showStats, "showStats");
        m.forwardsKeyboard = recorded(forwards, "forwardsKeyboard");
        m.forgetTrustedHosts = [this] { calls.push_back("forgetTrustedHosts"); };
        // Without a host, m.host stays empty, and that is how the window learns to leave the
        // host's controls out.
        if (withHost) {
            SettingsModel::Host h;
            h.autoConnect = recorded(autoConnect, "autoConnect");
            h.profile = recorded(profile, "profile");
            h.localCursor = recorded(localCursor, "localCursor");
            h.allowsTouchControl = recorded(touch, "allowsTouchControl");
            // Watched without a setter: the window shows the permission but cannot change it, so a
            // test grants it through accessibility.set.
            h.accessibilityGranted = watched(accessibility);
            h.requestAccessibility = [this] { calls.push_back("requestAccessibility"); };
            h.forgetPairedReceivers = [this] { calls.push_back("forgetPairedReceivers"); };
            m.host = std::move(h);
        }
        return m;
    }
};

// The texts a tab shows, top to bottom: labels and buttons that are not hidden.
std::vector<std::string> texts(QWidget* page) {
    std::vector<std::string> out;
    // The order is that of the object tree, a parent before its children, not one worked out from
    // positions on the screen.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would show if the page did, so this also works for
        // tabs that are not the current one. Symbol labels are skipped because their text is an
        // icon font character, not words.
        if (!w->isVisibleTo(page) || w->objectName() == "symbol") continue;
        QString text;
        if (auto* label = qobject_cast<QLabel*>(w)) text = label->text();
        if (auto* button = qobject_cast<QAbstractButton*>(w)) text = button->text();
        // Widgets that are neither label nor button leave the text empty and drop out here.
        if (!text.isEmpty()) out.push_back(text.toStdString());
    }
    return out;
}

// Returns the first widget of type T with this accessible name, so finding a control also proves
// that a screen reader gets that name for it.
template <class T = QAbstractButton>
T* named(QWidget* root, const std::string& accessibleName) {
    for (T* w : root->findChildren<T*>())
        if (w->accessibleName().toStdString() == accessibleName) return w;
    // Marks the test as failed and names the missing control, but does not end the test; the
    // caller gets null.
    ADD_FAILURE() << "no control named " << accessibleName;
    return nullptr;
}

class SettingsWindowTest : public test::OffscreenWidgetTest {};

TEST_F(SettingsWindowTest,
       WithoutAHostEachTabHoldsTheReceiverAndApplicationSettingsAndForgetTouchesTheReceiver) {
    Owners owners;
    SettingsWindow window(owners.model(false));
    ASSERT_EQ(window.tabs()->count(), 3);
    EXPECT_EQ(window.windowTitle().toStdString(), "Réglages");
    EXPECT_EQ(window.size(), QSize(560, 420));
    EXPECT_EQ(window.tabs()->currentIndex(), 0);
    EXPECT_EQ(texts(window.tabs()->widget(0)),
              (std::vector<std::string>{"Ouvrir Lumitravex à l’ouverture de session",
                                        "Utiliser cet ordinateur comme écran pour d’autres Mac",
                                        "Oublier les appareils appairés…"}));
    EXPECT_EQ(
        texts(window.tabs()->widget(1)),
        (std::vector<std::string>{"Les réglages d’image s’appliquent à l’ordinateur qui partage son écran.",
                                  "Afficher les statistiques sur l’écran récepteur (Ctrl+I)"}));
    EXPECT_EQ(texts(window.tabs()->widget(2)),
              (std::vector<std::string>{
                  "Quand cet ordinateur sert d’écran, son clavier et sa souris contrôlent l’autre Mac",
                  "Pour quitter le plein écran : Ctrl+Alt+Super+Échap."}));
    named(&window, "Oublier les appareils appairés…")->click();
    // One entry alone: without a host there are no paired receivers to forget.
    EXPECT_EQ(owners.calls, std::vector<std::string>{"forgetTrustedHosts"});
}

TEST_F(SettingsWindowTest, WithAHostForgetRunsTheReceiverFirstThenTheHost) {
    Owners owners;
    SettingsWindow window(owners.model(true));
    // After the heading, each of the four profiles gives two texts, its title and then its
    // description.
    EXPECT_EQ(texts(window.tabs()->widget(1)),
              (std::vector<std::string>{"Qualité", "Auto", "S’adapte à la connexion", "Texte",
                                        "Netteté maximale, idéal pour lire et coder", "Fluide",
                                        "Priorité à la fluidité", "Économie", "Pour un Wi-Fi chargé",
                                        "Curseur dessiné par l’écran récepteur (plus réactif)",
                                        "Afficher les statistiques sur l’écran récepteur (Ctrl+I)"}));
    named(&window, "Oublier les appareils appairés…")->click();
    // The vectors compare in order, so the same two calls the other way round would fail.
    EXPECT_EQ(owners.calls, (std::vector<std::string>{"forgetTrustedHosts", "forgetPairedReceivers"}));
}

TEST_F(SettingsWindowTest, SwitchesWriteTheirOwnerAndFollowItWithoutEcho) {
    // One row per switch: its accessible name, the Owners field behind it, and the name its setter
    // logs. The pointer to member lets a row pick the field out of an Owners that does not exist
    // yet.
    struct Case {
        const char* name;
        Published<bool> Owners::*value;
        const char* call;
    };
    const std::vector<Case> cases = {
        {"Afficher les statistiques sur l’écran récepteur (Ctrl+I)", &Owners::showStats, "showStats"},
        {"Quand cet ordinateur sert d’écran, son clavier et sa souris contrôlent l’autre Mac",
         &Owners::forwards, "forwardsKeyboard"},
        {"Se reconnecter automatiquement aux écrans utilisés", &Owners::autoConnect, "autoConnect"},
        {"Curseur dessiné par l’écran récepteur (plus réactif)", &Owners::localCursor, "localCursor"},
        {"Autoriser le contrôle depuis l’iPad ou l’autre Mac", &Owners::touch, "allowsTouchControl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so calls starts empty and no earlier click has changed a value.
        Owners owners;
        SettingsWindow window(owners.model(true));
        auto* toggle = named<SwitchButton>(&window, c.name);
        ASSERT_TRUE(toggle);
        Published<bool>& value = owners.*c.value;
        // Read rather than assumed, because showStats starts false and the others true; the rows
        // so cover both directions.
        const bool initial = value.get();
        EXPECT_EQ(toggle->isChecked(), initial);
        toggle->click();
        // For showStats the click goes from false to true and logs "showStats=1"; for
        // forwardsKeyboard it goes from true to false and logs "forwardsKeyboard=0".
        EXPECT_EQ(owners.calls, std::vector<std::string>{std::string(c.call) + "=" + (initial ? "0" : "1")});
        EXPECT_EQ(value.get(), !initial);
        // A change made elsewhere (the menu, another window) moves the switch and calls no setter.
        value.set(initial);
        EXPECT_EQ(toggle->isChecked(), initial);
        // Still the one entry from the click; a second would mean that the switch wrote the value
        // back to its owner when it followed the change.
        EXPECT_EQ(owners.calls.size(), 1u);
    }
}

TEST_F(SettingsWindowTest, ApplicationSwitchesReachTheAppSettingsAndTheLoginSwitchSpringsBack) {
    Owners owners;
    // The fake login item turns the request down, so the click alone must not leave the switch on.
    owners.login.refuses = true;
    SettingsWindow window(owners.model(false));
    auto* login = named<SwitchButton>(&window, "Ouvrir Lumitravex à l’ouverture de session");
    login->click();
    // The request did reach the login item once; the setting and the switch stay off because it
    // was refused.
    EXPECT_EQ(owners.login.calls, std::vector<bool>{true});
    EXPECT_FALSE(owners.app->openAtLogin().get());
    EXPECT_FALSE(login->isChecked());

    owners.login.refuses = false;
    login->click();
    EXPECT_TRUE(owners.login.enabled);
    EXPECT_TRUE(login->isChecked());

    auto* receiver = named<SwitchButton>(&window, "Utiliser cet ordinateur comme écran pour d’autres Mac");
    EXPECT_TRUE(receiver->isChecked());  // on by default
    receiver->click();
    // The fallback passed here is true, so false can only come from a stored value, not from a
    // missing key.
    EXPECT_FALSE(owners.defaults.getBool("receiverEnabled", true));
    owners.app->setReceiverEnabled(true);  // the status menu
    EXPECT_TRUE(receiver->isChecked());
}

TEST_F(SettingsWindowTest, AccessibilityRowFollowsThePermissionWhateverTheSwitchSays) {
    // Runs with touch control on and off, since the row depends on the permission alone.
    for (bool touch : {true, false}) {
        SCOPED_TRACE(touch ? "control allowed" : "control off");
        Owners owners;
        owners.touch.set(touch);
        SettingsWindow window(owners.model(true));
        QWidget* row = window.findChild<QWidget*>("accessibilityRow");
        ASSERT_TRUE(row);
        auto* request = window.findChild<QPushButton*>("requestAccessibility");
        EXPECT_EQ(texts(row), (std::vector<std::string>{"Accessibilité non autorisée", "Autoriser…"}));
        request->click();
        // The button only asks. The row changes when the published permission does, in the next
        // step.
        EXPECT_EQ(owners.calls, std::vector<std::string>{"requestAccessibility"});
        owners.accessibility.set(true);
        EXPECT_EQ(texts(row), std::vector<std::string>{"Accessibilité autorisée"});
        // Once the permission is granted the button is hidden but still exists, so the pointer
        // stays valid.
        EXPECT_FALSE(request->isVisibleTo(row));
    }
}

TEST_F(SettingsWindowTest, PickingAProfileReachesTheHostAndTheHostsProfileChecksItsChoice) {
    Owners owners;
    SettingsWindow window(owners.model(true));
    auto* automatic = named<QRadioButton>(&window, "Auto");
    auto* text = named<QRadioButton>(&window, "Texte");
    auto* smooth = named<QRadioButton>(&window, "Fluide");
    EXPECT_TRUE(automatic->isChecked());
    text->click();
    // The recorded setter logs the profile as an int, and QualityProfile::text is 1.
    EXPECT_EQ(owners.calls, std::vector<std::string>{"profile=1"});
    EXPECT_EQ(owners.profile.get(), QualityProfile::text);
    // Set on the published value, as if the host had changed it, so it passes by the recording
    // setter.
    owners.profile.set(QualityProfile::smooth);
    EXPECT_TRUE(smooth->isChecked());
    EXPECT_FALSE(text->isChecked());
    // Checking another radio button from outside must not count as a pick, so the log keeps its
    // single entry.
    EXPECT_EQ(owners.calls.size(), 1u);
}

}  // namespace
}  // namespace lumi::ui
