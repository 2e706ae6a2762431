/*
 * Drives the widgets of the main window off screen, with fake models standing in for the host and
 * the receiver. Tests work in two directions: they change a model's state and read what the
 * widgets show, or they click a widget and read the calls the fake recorded. The fixture gives
 * each test its own settings, stored in a temporary folder. Where a change replaces widgets,
 * settle() has to run before the result is read, so that the old ones are really gone.
 */
#include "ui/main/main_view.h"

#include <gtest/gtest.h>

#include <unistd.h>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <filesystem>

#include "fakes/fake_host_model.h"
#include "fakes/fake_login_item.h"
#include "fakes/fake_receiver_model.h"
#include "platform/fs/defaults.h"
#include "ui/demo/demo_data.h"
#include "ui/main/address_popover.h"
#include "ui/main/content_height.h"
#include "ui/main/device_card.h"
#include "ui/main/empty_screens_card.h"
#include "ui/main/notice_card.h"
#include "ui/main/quality_bar.h"
#include "ui/offscreen_app.h"
#include "ui/theme/elided_label.h"
#include "ui/theme/switch_button.h"

namespace lumi::ui {
namespace {

using State = host::HostSessionState;
using Calls = std::vector<std::string>;

// Returns the first button with exactly this text, or null. Hidden ones are skipped, since a card
// may keep buttons it does not show. isVisibleTo() asks whether the button would show if root did,
// so root itself need not be on screen.
template <class T = QAbstractButton>
T* findButton(const QWidget& root, const QString& text) {
    for (auto* button : root.findChildren<T*>())
        if (button->text() == text && button->isVisibleTo(&root)) return button;
    return nullptr;
}

// Compares the whole text, never a part of it. Elided labels are searched separately because the
// QLabel search does not cover them.
bool showsText(const QWidget& root, const QString& text) {
    for (auto* label : root.findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(&root)) return true;
    for (auto* label : root.findChildren<ElidedLabel*>())
        if (label->text() == text && label->isVisibleTo(&root)) return true;
    return false;
}

class MainWindowWidgets : public test::OffscreenWidgetTest {
  protected:
    void SetUp() override {
        // The process id keeps test programs that run at the same time out of each other's folder.
        // The folder must exist before the defaults open their file in it.
        folder_ = std::filesystem::temp_directory_path() / ("lumi-main-view-" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
        defaults_ = std::make_unique<platform::Defaults>(folder_ / "defaults.json");
        settings_ = std::make_unique<core::AppSettings>(*defaults_, loginItem_);
    }
    void TearDown() override {
        // Settings are released before the defaults they were built on, and the folder goes when
        // nobody uses its file any more.
        settings_.reset();
        defaults_.reset();
        std::filesystem::remove_all(folder_);
    }
    // Runs the deferred deletions of replaced widgets.
    static void settle() {
        // Objects given to deleteLater() wait for a DeferredDelete event, which processEvents()
        // alone does not deliver outside a running event loop. It is therefore sent by name first;
        // the second call then handles what the deletions caused.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    std::filesystem::path folder_;
    std::unique_ptr<platform::Defaults> defaults_;
    test::FakeLoginItem loginItem_;
    // Holds references to the two members above it, so it must stay declared after them.
    std::unique_ptr<core::AppSettings> settings_;
    core::UIState ui_;
};

TEST_F(MainWindowWidgets, EmptyListShowsTheEmptyCardAndKeepsTheOtherBlocks) {
    // No receiver is put in, so the list is empty while an error and the USB advice are both
    // present: the empty card must not push the other blocks out.
    HostState state;
    state.lastError = "Connexion impossible";
    state.suggestsUSB = true;
    test::FakeHostModel host(state);
    HostSection section(host, {[](QWidget*, HelpTopic) {}});
    EXPECT_TRUE(section.findChild<EmptyScreensCard*>()->isVisibleTo(&section));
    EXPECT_TRUE(section.cards().empty());
    EXPECT_TRUE(showsText(section, QString::fromUtf8("\u00c9crans \u00e0 proximit\u00e9")));
    EXPECT_TRUE(showsText(section, "Connexion impossible"));
    EXPECT_TRUE(showsText(
        section, QString::fromUtf8("Deux \u00e9crans en Wi-Fi : branchez l\u2019iPad en USB pour plus "
                                   "de fluidit\u00e9.")));
    EXPECT_TRUE(section.findChild<QualityBar*>()->isVisibleTo(&section));
    // The default state has the screen permission. The card exists all the same and is only
    // hidden, which is why findChild can be dereferenced.
    EXPECT_FALSE(section.findChild<PermissionCard*>()->isVisibleTo(&section));

    // publish() replaces the whole state, so the earlier error vanishes along with the empty card.
    host.publish(DemoData::state());
    EXPECT_FALSE(section.findChild<EmptyScreensCard*>()->isVisibleTo(&section));
    EXPECT_EQ(section.cards().size(), 3u);
    EXPECT_FALSE(showsText(section, "Connexion impossible"));
}

TEST_F(MainWindowWidgets, CardActionsReachTheModel) {
    test::FakeHostModel host(DemoData::state());
    HostSection section(host, {[](QWidget*, HelpTopic) {}});
    // Fatal on purpose: the three indexes below would run past the end of a shorter list.
    ASSERT_EQ(section.cards().size(), 3u);
    // These references are used again after the updates further down, which relies on a card being
    // redrawn in place, not replaced, when its session changes.
    auto& imac = *section.cards()[0];
    auto& ipad = *section.cards()[1];
    auto& mini = *section.cards()[2];
    EXPECT_TRUE(imac.highlighted());
    EXPECT_FALSE(ipad.highlighted());
    EXPECT_TRUE(showsText(ipad, "482 913"));
    EXPECT_TRUE(showsText(imac, "60"));

    // One click for each kind of card: no session, waiting for approval, streaming. Cancelling and
    // disconnecting are different buttons but reach the model as the same "disconnect" call.
    QTest::mouseClick(findButton(mini, QString::fromUtf8("Utiliser comme \u00e9cran")), Qt::LeftButton);
    QTest::mouseClick(findButton(ipad, "Annuler"), Qt::LeftButton);
    QTest::mouseClick(findButton(imac, QString::fromUtf8("D\u00e9connecter")), Qt::LeftButton);
    EXPECT_EQ(host.calls, (Calls{"connect demo-mini", "disconnect demo-ipad", "disconnect demo-imac"}));

    // A session that changes state redraws its card with the new actions; the old button goes safely.
    host.update([](HostState& s) { s.sessions["demo-mini"] = {State{State::Connecting{}}, std::nullopt}; });
    settle();
    EXPECT_EQ(findButton(mini, QString::fromUtf8("Utiliser comme \u00e9cran")), nullptr);
    ASSERT_NE(findButton(mini, "Annuler"), nullptr);
    // An ended session offers the connection again, even when it ended with a reason.
    host.update([](HostState& s) {
        s.sessions["demo-mini"] = {State{State::Ended{"perdu", true}}, std::nullopt};
    });
    settle();
    EXPECT_NE(findButton(mini, QString::fromUtf8("Utiliser comme \u00e9cran")), nullptr);
}

TEST_F(MainWindowWidgets, TypedReceiverIsRemovedByItsID) {
    HostState state;
    auto typed = *host::ReceiverList::manualReceiver("10.0.0.7:52802");
    typed.name = "Tablette";  // a name that is not the address
    state.receivers = {typed};
    // The typed address is listed beside the receiver, so the end of the test can check that the
    // removal reached this list as well.
    state.manualAddresses = {"10.0.0.7:52802"};
    test::FakeHostModel host(state);
    HostSection section(host, {[](QWidget*, HelpTopic) {}});
    ASSERT_EQ(section.cards().size(), 1u);
    EXPECT_EQ(section.cards()[0]->contextMenuPolicy(), Qt::CustomContextMenu);
    // Called directly, without opening the context menu. The identifier is "manual:" followed by
    // the address and port, so the changed name must play no part in finding the entry.
    section.removeTypedReceiver(typed.id);
    EXPECT_EQ(host.calls, (Calls{"remove-receiver manual:10.0.0.7:52802"}));
    EXPECT_TRUE(host.state().get().manualAddresses.empty());
}

TEST_F(MainWindowWidgets, AddressPopover) {
    test::FakeHostModel host;
    // Counts the successes: the callback must run once for an accepted address and not at all for
    // a refused one.
    int done = 0;
    AddressPopover popover(host, [&] { ++done; });
    EXPECT_FALSE(popover.addButton()->isEnabled());
    // The button follows the trimmed text, so blanks alone leave it disabled just like an empty
    // field.
    popover.field()->setText(" \t ");
    EXPECT_FALSE(popover.addButton()->isEnabled()) << "spaces and tabs only";
    // Return on an empty field still asks the controller, which explains.
    popover.field()->clear();
    // The Return key does not go through the button, so it works while the button is disabled.
    QTest::keyClick(popover.field(), Qt::Key_Return);
    EXPECT_EQ(popover.error(), QString(host::ReceiverList::invalidAddressText));
    EXPECT_EQ(done, 0);

    popover.field()->setText("pas une adresse");
    QTest::mouseClick(popover.addButton(), Qt::LeftButton);
    EXPECT_TRUE(popover.error());
    EXPECT_EQ(popover.field()->text(), "pas une adresse") << "the typed text stays";

    popover.field()->setText(" 192.168.1.20 ");
    EXPECT_TRUE(popover.addButton()->isEnabled());
    QTest::mouseClick(popover.addButton(), Qt::LeftButton);
    EXPECT_FALSE(popover.error()) << "success clears the error";
    EXPECT_TRUE(popover.field()->text().isEmpty());
    EXPECT_EQ(done, 1);
    EXPECT_EQ(popover.listedAddresses(), (std::vector<QString>{"192.168.1.20"}));

    // Opened again: an empty field, no error, the address listed.
    AddressPopover again(host, [] {});
    EXPECT_TRUE(again.field()->text().isEmpty());
    EXPECT_FALSE(again.error());
    EXPECT_EQ(again.listedAddresses(), (std::vector<QString>{"192.168.1.20"}));
    // Relies on the remove button being the last one created; the tooltip is checked first, so
    // that another order fails here instead of clicking something else.
    auto* remove = again.findChildren<QAbstractButton*>().back();
    ASSERT_EQ(remove->toolTip(), "Retirer");
    QTest::mouseClick(remove, Qt::LeftButton);
    // The row is removed later, not during its own button's click, so the deletion has to be run
    // before the list is read.
    settle();
    EXPECT_TRUE(again.listedAddresses().empty());
    // Removing the last address removes the divider and the list.
    for (auto* frame : again.findChildren<QFrame*>())
        if (frame->frameShape() == QFrame::HLine) {
            EXPECT_FALSE(frame->isVisibleTo(&again));
        }
}

TEST_F(MainWindowWidgets, SectionOpensAndClosesThePopover) {
    test::FakeHostModel host;
    HostSection section(host, {[](QWidget*, HelpTopic) {}});
    section.show();
    QTest::mouseClick(section.addressButton(), Qt::LeftButton);
    ASSERT_NE(section.addressPopover(), nullptr);
    section.addressPopover()->field()->setText("192.168.1.30");
    // Takes the same path as the add button, without needing to find it.
    section.addressPopover()->add();
    // Closing the popover deletes it later; addressPopover() is expected to be null only after
    // that has run.
    settle();
    EXPECT_EQ(section.addressPopover(), nullptr) << "closed after a successful addition";
    // The host started empty, so this card comes from the address just added.
    EXPECT_EQ(section.cards().size(), 1u);
}

// The popover hangs from its button as a window of its own: it takes the height its wrapped texts need,
// before and after an error, at the usual font size and at a larger one.
TEST_F(MainWindowWidgets, ThePopoverShowsItsTextsWhole) {
    // Two checks for each visible label, as either may fail alone: a label can be too short for
    // its wrapped text, or tall enough and yet cut by the popover's edge. Its rectangle is
    // therefore mapped to the popover's coordinates first.
    const auto expectWhole = [](const AddressPopover& popover, const std::string& when) {
        EXPECT_EQ(popover.height(), contentHeight(popover, AddressPopover::kWidth)) << when;
        for (auto* label : popover.findChildren<QLabel*>()) {
            if (!label->isVisibleTo(&popover)) continue;
            const QRect at(label->mapTo(&popover, QPoint(0, 0)), label->size());
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << when << ": " << label->text().toStdString();
            EXPECT_TRUE(popover.contentsRect().contains(at)) << when << ": " << label->text().toStdString();
        }
    };
    // Both texts are refused, the empty one included, so each row is measured twice: once as
    // opened and once with the error's extra lines.
    struct Case {
        const char* what;
        double fontScale;
        const char* typed;
    } cases[] = {
        {"usual font, empty field", 1.0, ""},
        {"usual font, an invalid address", 1.0, "pas une adresse"},
        {"larger font, empty field", 1.6, ""},
        {"larger font, an invalid address", 1.6, "pas une adresse"},
    };
    for (const auto& c : cases) {
        test::FakeHostModel host;
        HostSection section(host, {[](QWidget*, HelpTopic) {}});
        section.show();
        QTest::mouseClick(section.addressButton(), Qt::LeftButton);
        AddressPopover* popover = section.addressPopover();
        ASSERT_NE(popover, nullptr) << c.what;
        // The size is read through QFontInfo because QFont::pixelSize() gives -1 for a font set in
        // points. The cast cuts the fraction: 13 pixels x 1.6 = 20.8 gives 20.
        if (c.fontScale != 1.0) {
            for (auto* widget : popover->findChildren<QWidget*>()) {
                QFont font = widget->font();
                font.setPixelSize(static_cast<int>(QFontInfo(font).pixelSize() * c.fontScale));
                widget->setFont(font);
            }
        }
        // Font changes reach the layout through posted events, so the height is right only once
        // they have been handled.
        QCoreApplication::processEvents();
        expectWhole(*popover, std::string(c.what) + ", opened");
        popover->field()->setText(QString::fromUtf8(c.typed));
        QTest::keyClick(popover->field(), Qt::Key_Return);
        // Fatal, because without an error the second measurement would only repeat the first.
        ASSERT_TRUE(popover->error()) << c.what;
        QCoreApplication::processEvents();
        expectWhole(*popover, std::string(c.what) + ", with its error");
        // Finishes with this popover while the section and the host of this round still exist.
        popover->close();
        settle();
    }
}

TEST_F(MainWindowWidgets, PermissionCardForms) {
    HostState state;
    state.hasScreenPermission = false;
    test::FakeHostModel host(state);
    // Collects the topics that the section asks help for. Help goes through this callback and not
    // through the model, so the recorded calls below must not mention it.
    std::vector<HelpTopic> helps;
    HostSection section(host, {[&](QWidget*, HelpTopic topic) { helps.push_back(topic); }});
    auto* card = section.findChild<PermissionCard*>();
    ASSERT_TRUE(card->isVisibleTo(&section));
    QTest::mouseClick(findButton(*card, QString::fromUtf8("Autoriser\u2026")), Qt::LeftButton);
    QTest::mouseClick(findButton(*card, QString::fromUtf8("Ouvrir l\u2019aide")), Qt::LeftButton);
    // Same card, new form: the pointer taken above stays valid, and the buttons inside it change.
    host.update([](HostState& s) { s.screenPermissionNeedsRelaunch = true; });
    settle();
    EXPECT_TRUE(showsText(*card, "Relancez Lumitravex"));
    QTest::mouseClick(findButton(*card, "Relancer Lumitravex"), Qt::LeftButton);
    EXPECT_EQ(host.calls, (Calls{"requestScreenPermission", "relaunch"}));
    EXPECT_EQ(helps, (std::vector<HelpTopic>{HelpTopic::screenCapture}));

    // The accessibility card depends on its own flag and not on the screen permission, which is
    // still missing here. Only visibility changes, so no settle() is needed.
    EXPECT_FALSE(section.findChild<AccessibilityCard*>()->isVisibleTo(&section));
    host.update([](HostState& s) { s.needsAccessibilityPermission = true; });
    EXPECT_TRUE(section.findChild<AccessibilityCard*>()->isVisibleTo(&section));
}

TEST_F(MainWindowWidgets, QualityBarFollowsAndSetsTheProfile) {
    test::FakeHostModel host(DemoData::state());
    QualityBar bar(host);
    // With the automatic profile the caption also names what was chosen and for which link; a
    // fixed profile has a plain description instead.
    EXPECT_EQ(bar.caption(), "Auto : Texte (Ethernet)");
    EXPECT_TRUE(bar.segment(core::QualityProfile::auto_)->isChecked());
    QTest::mouseClick(bar.segment(core::QualityProfile::smooth), Qt::LeftButton);
    EXPECT_EQ(host.calls, (Calls{"profile smooth"}));
    // The click reached the model first, and the bar then shows the profile that the model holds.
    EXPECT_TRUE(bar.segment(core::QualityProfile::smooth)->isChecked());
    EXPECT_EQ(bar.caption(), QString::fromUtf8("Priorit\u00e9 \u00e0 la fluidit\u00e9"));
}

TEST_F(MainWindowWidgets, ThisComputerCard) {
    ReceiverState state;
    state.network = {true, core::LinkType::wifi, "192.168.1.20", 3};
    test::FakeReceiverModel receiver(state);
    // Keeps the card's callback, so that the test can answer in place of the user.
    std::function<void(bool)> answer;
    QString shownHost, shownCode;
    // The factory is called when a pairing phase arrives. A bare widget is enough here, since only
    // its presence and its arguments are examined.
    ThisMacCard card(receiver, *settings_,
                     [&](const QString& host, const QString& code, std::function<void(bool)> a) {
                         shownHost = host;
                         shownCode = code;
                         answer = std::move(a);
                         return new QWidget;
                     });
    EXPECT_TRUE(card.receiverSwitch()->isChecked()) << "the setting is on by default";
    EXPECT_EQ(card.statusLine().dot, Tint::green);

    receiver.update([](ReceiverState& s) {
        s.phase = receiver::ReceiverController::Pairing{"MacBook Pro", "123456"};
    });
    ASSERT_NE(card.pairingCard(), nullptr);
    EXPECT_EQ(shownHost, "MacBook Pro");
    EXPECT_EQ(shownCode, "123456");
    answer(false);
    EXPECT_EQ(receiver.calls, (Calls{"answerPairing decline"}));
    // The answer alone does not remove the pairing card in this test; the phase has to change, and
    // the old widget is then deleted later.
    receiver.update([](ReceiverState& s) { s.phase = receiver::ReceiverController::Ready{}; });
    settle();
    EXPECT_EQ(card.pairingCard(), nullptr);

    // The switch writes the setting; the setting, from anywhere, moves the switch; off wins over the phase.
    QTest::mouseClick(card.receiverSwitch(), Qt::LeftButton);
    EXPECT_FALSE(settings_->receiverEnabled().get());
    // Read with a default of true, so false proves that the value was really written and is not
    // merely absent.
    EXPECT_FALSE(defaults_->getBool("receiverEnabled", true));
    // The phase changes while the receiver is switched off, so the dot stays grey. Once the
    // setting is back on, the same phase, with no new update, turns it blue.
    receiver.update([](ReceiverState& s) { s.phase = receiver::ReceiverController::Streaming{"bureau"}; });
    EXPECT_EQ(card.statusLine().dot, Tint::secondary);
    settings_->setReceiverEnabled(true);
    EXPECT_TRUE(card.receiverSwitch()->isChecked());
    EXPECT_EQ(card.statusLine().dot, Tint::blue);
}

TEST_F(MainWindowWidgets, MainViewWithoutHostAndWithALongName) {
    ReceiverState state;
    // Four hundred wide letters would stretch any label that asks for its full width; the view has
    // to keep its fixed width all the same.
    state.phase = receiver::ReceiverController::Streaming{std::string(400, 'W')};
    test::FakeReceiverModel receiver(state);
    int opened = 0;
    // Set before the view is built, and counted to show that one click opens the settings once.
    ui_.openSettings = [&] { ++opened; };
    // A null host means that this computer cannot extend its screen: there is no host section, and
    // an explanation takes its place.
    MainView view(nullptr, receiver, *settings_, ui_);
    view.adjustSize();
    EXPECT_EQ(view.width(), MainView::kWidth);
    EXPECT_EQ(view.hostSection(), nullptr);
    EXPECT_TRUE(showsText(
        view, QString::fromUtf8("Pour \u00e9tendre cet ordinateur vers un autre \u00e9cran, une session "
                                "X11 est n\u00e9cessaire. Cet ordinateur peut en revanche servir "
                                "d\u2019\u00e9cran.")));
    QTest::mouseClick(view.settingsButton(), Qt::LeftButton);
    EXPECT_EQ(opened, 1);

    test::FakeHostModel host(DemoData::state());
    // The same long name with a host, so the fixed width is also checked with the three
    // demonstration cards in place.
    MainView full(&host, receiver, *settings_, ui_);
    full.adjustSize();
    EXPECT_EQ(full.width(), MainView::kWidth);
    ASSERT_NE(full.hostSection(), nullptr);
    EXPECT_EQ(full.hostSection()->cards().size(), 3u);
}

TEST_F(MainWindowWidgets, EveryControlHasAnAccessibleName) {
    // Both permissions are missing, so the two permission cards are in use along with the
    // demonstration's three receivers.
    HostState state = DemoData::state();
    state.hasScreenPermission = false;
    state.needsAccessibilityPermission = true;
    test::FakeHostModel host(state);
    test::FakeReceiverModel receiver;
    MainView view(&host, receiver, *settings_, ui_);
    // Hidden buttons are included, because findChildren() does not look at visibility. A button
    // without a name is reported by its class and text.
    for (auto* control : view.findChildren<QAbstractButton*>())
        EXPECT_FALSE(control->accessibleName().isEmpty())
            << control->metaObject()->className() << " " << control->text().toStdString();
}

}  // namespace
}  // namespace lumi::ui
