/*
 * Keeps one QMenu, and a tray icon if asked for, in step with the host, the receiver and the
 * settings. A relevant change empties the menu and refills it from statusMenuEntries, while the
 * icon is redrawn only when its active state flips. A chosen entry travels back through a queued
 * connection to choose, which calls a controller, the settings or a hook. The callbacks hold the
 * raw this, so the object must stay at one address and its subscriptions must end before the
 * members they touch.
 */
#include "app/status_menu.h"

#include <QAction>
#include <QCursor>
#include <QKeySequence>
#include <QPainter>
#include <QPixmap>

namespace lumi::app {

StatusMenu::StatusMenu(const AppContext& context, Hooks hooks, bool tray)
    : context_(context), hooks_(std::move(hooks)), menu_(std::make_unique<QMenu>("Écrans")) {
    menu_->setAccessibleName("Écrans");
    QObject::connect(menu_.get(), &QMenu::aboutToShow, menu_.get(), [this] { rebuild(); });
    // Without a tray tray_ stays null, and the later uses test it.
    if (tray) {
        tray_ = std::make_unique<QSystemTrayIcon>();
        tray_->setToolTip("Lumitravex");
        // The tray icon does not own the menu. menu_ is declared before tray_, so the icon is
        // destroyed first and never points at a dead menu.
        tray_->setContextMenu(menu_.get());
        QObject::connect(tray_.get(), &QSystemTrayIcon::activated, tray_.get(),
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             // Linux trays leave a left click to the program: it opens the same menu as
                             // a right click, where the pointer is.
                             if (reason == QSystemTrayIcon::Trigger && !menu_->isVisible())
                                 menu_->popup(QCursor::pos());
                         });
    }
    auto changed = [this] {
        rebuild();
        updateIcon();
    };
    if (context_.host)
        subscriptions_.push_back(context_.host->subscribe([changed](host::HostController::Property p) {
            using P = host::HostController::Property;
            // The entries show the receiver list and which receivers have a live session; other
            // host properties change nothing here.
            if (p == P::receivers || p == P::sessions) changed();
        }));
    if (context_.receiver)
        subscriptions_.push_back(
            context_.receiver->subscribe([changed](receiver::ReceiverController::Property p) {
                if (p == receiver::ReceiverController::Property::phase) changed();
            }));
    // The role's check mark depends on this setting but the icon does not, so the menu alone is
    // refreshed.
    if (context_.settings)
        subscriptions_.push_back(context_.settings->receiverEnabled().subscribe([this](bool) { rebuild(); }));
    rebuild();
    updateIcon();
    // updateIcon returns early while active_ keeps its initial false, so an idle start would leave
    // the tray without an icon. It is therefore set here in either case, before show.
    if (tray_) {
        tray_->setIcon(icon(active_));
        tray_->show();
    }
}

StatusMenu::~StatusMenu() {
    subscriptions_.clear();
    if (tray_) tray_->hide();
}

QIcon StatusMenu::icon(bool active) {
    // Two screens, one over the other; the active one carries a filled dot.
    QPixmap pixmap(32, 32);
    // A new QPixmap holds undefined pixels until it is filled.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(QColor(0x2a, 0x7d, 0xe1));
    pen.setWidth(3);
    painter.setPen(pen);
    painter.drawRoundedRect(QRectF(3, 5, 18, 13), 2, 2);
    // The pen reaches 1.5 pixels past each outline: this one ends at 10 + 18 + 1.5 = 29.5, inside
    // the 32 pixel width.
    painter.drawRoundedRect(QRectF(10, 12, 18, 13), 2, 2);
    if (active) {
        painter.setBrush(QColor(0x2e, 0xb8, 0x72));
        // With the blue pen still set, the dot would get an outline reaching 18 + 13 + 1.5 = 32.5,
        // past the edge.
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(QRectF(18, 18, 13, 13));
    }
    return QIcon(pixmap);
}

void StatusMenu::updateIcon() {
    const bool active = statusIconActive(
        context_.host ? context_.host->sessions()
                      : std::map<std::string, host::HostController::SessionInfo>{},
        context_.receiver ? context_.receiver->phase() : receiver::ReceiverController::Phase{});
    if (active == active_) return;
    active_ = active;
    if (tray_) tray_->setIcon(icon(active_));
}

// Only appends, so a caller that refills a menu has to clear it first, as rebuild does.
void fillStatusMenu(QMenu& menu, const std::vector<StatusMenuEntry>& entries,
                    std::function<void(const StatusMenuEntry&)> choose) {
    for (const auto& entry : entries) {
        if (entry.kind == StatusMenuEntry::Kind::separator) {
            menu.addSeparator();
            continue;
        }
        QAction* action = menu.addAction(QString::fromStdString(entry.title));
        action->setEnabled(entry.enabled);
        action->setCheckable(entry.checkable);
        action->setChecked(entry.checked);
        if (!entry.shortcut.empty())
            action->setShortcut(QKeySequence(QString::fromStdString(entry.shortcut)));
        // The lambda owns copies of choose and entry, and its context is the menu, not the action.
        // A queued choice therefore still arrives after the action is deleted, but is dropped if
        // the menu itself goes.
        QObject::connect(
            action, &QAction::triggered, &menu, [choose, entry] { choose(entry); }, Qt::QueuedConnection);
    }
}

void StatusMenu::rebuild() {
    menu_->clear();
    // Without settings the role is shown as off.
    const bool enabled = context_.settings && context_.settings->receiverEnabled().get();
    fillStatusMenu(*menu_, statusMenuEntries(statusMenuState(context_.host.get(), enabled)),
                   [this](const StatusMenuEntry& entry) { choose(entry); });
}

void StatusMenu::choose(const StatusMenuEntry& entry) {
    using Action = StatusMenuEntry::Action;
    switch (entry.action) {
        case Action::toggleReceiver:
            if (context_.host) toggleReceiver(*context_.host, entry.receiverID);
            break;
        case Action::toggleReceiverRole:
            // The new value is the opposite of the current setting, not of entry.checked, which
            // dates from the last rebuild.
            if (context_.settings)
                context_.settings->setReceiverEnabled(!context_.settings->receiverEnabled().get());
            break;
        case Action::selfTest:
            // Calling an empty std::function throws, so each hook is tested and an unset one makes
            // the entry do nothing.
            if (hooks_.onSelfTest) hooks_.onSelfTest();
            break;
        case Action::createReport:
            if (hooks_.onReport) hooks_.onReport();
            break;
        case Action::openMain:
            if (hooks_.openWindow) hooks_.openWindow();
            break;
        case Action::quit:
            if (hooks_.quit) hooks_.quit();
            break;
        case Action::none:
            break;
    }
}

}  // namespace lumi::app
