/*
 * Walks a window's widget tree depth first and gathers its texts as strings. Each widget is
 * matched against the known kinds, its text is reduced to plain trimmed form and dropped if empty,
 * and its tooltip follows before its children are visited. The widgets are only read, so the walk
 * changes nothing on screen.
 */
#include "visible_texts.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTabBar>
#include <QTextDocument>

namespace lumi::uishot {

namespace {

QString plain(const QString& text) {
    if (!Qt::mightBeRichText(text)) return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

void collect(const QWidget& window, const QWidget& widget, QStringList& out) {
    // isVisibleTo() asks whether the widget would show if the window did, so this works before the
    // window is shown. The window itself is exempt from the test.
    if (&widget != &window && !widget.isVisibleTo(&window)) return;
    const auto add = [&](const QString& text, const char* mark = "") {
        const QString trimmed = plain(text).trimmed();
        if (!trimmed.isEmpty()) out << QString::fromUtf8(mark) + trimmed;
    };
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        // Symbol labels hold icon-font characters, which would be unreadable in the list.
        if (!label->property("isSymbol").toBool()) add(label->text());
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        add(button->text());
    } else if (const auto* tabs = qobject_cast<const QTabBar*>(&widget)) {
        for (int i = 0; i < tabs->count(); ++i) add(tabs->tabText(i));
    } else if (const auto* field = qobject_cast<const QLineEdit*>(&widget)) {
        add(field->text());
        add(field->placeholderText(), "placeholder: ");
    } else if (const auto* combo = qobject_cast<const QComboBox*>(&widget)) {
        add(combo->currentText());
    } else if (const auto* menu = qobject_cast<const QMenu*>(&widget)) {
        // A menu's lines are actions, not child widgets: its title, a check and its shortcut.
        for (const QAction* action : menu->actions()) {
            if (action->isSeparator()) continue;
            QString line = action->text();
            if (action->isCheckable()) line = (action->isChecked() ? "[x] " : "[ ] ") + line;
            if (!action->shortcut().isEmpty()) line += "\t" + action->shortcut().toString();
            // A checked but disabled action "Wi-Fi" with shortcut Ctrl+W gives "disabled: [x]
            // Wi-Fi", a tab, then "Ctrl+W".
            add(line, action->isEnabled() ? "" : "disabled: ");
        }
    } else if (widget.property("drawsText").toBool()) {
        add(widget.accessibleName());
    }
    add(widget.toolTip(), "tooltip: ");
    // Child widgets that are windows of their own, such as dialogs or popup menus, are left out.
    for (const QObject* child : widget.children())
        if (const auto* w = qobject_cast<const QWidget*>(child); w && !w->isWindow())
            collect(window, *w, out);
}

}  // namespace

QStringList visibleTexts(const QWidget& window) {
    QStringList out;
    collect(window, window, out);
    return out;
}

}  // namespace lumi::uishot
