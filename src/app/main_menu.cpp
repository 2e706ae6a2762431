/*
 * Builds the menu bar from one fixed table and carries each chosen line to its effect. install
 * turns the rows into menus and actions, each action calls run with its command, and run either
 * acts on the focused widget or active window or passes the command to the callback given at
 * construction. The actions hold a pointer to the MainMenu, so it must outlive them.
 * everyWindowActions has something to give only after install, which is where the shared action is
 * remembered.
 */
#include "app/main_menu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QWidget>

namespace lumi::app {

const std::vector<MainMenuEntry>& mainMenuEntries() {
    using C = MainMenuEntry::Command;
    // Built on the first call and kept for the whole run, so the returned reference stays valid.
    // Rows of one menu must stay adjacent: install opens a menu at each change of title, and a
    // split group would appear as two menus.
    static const std::vector<MainMenuEntry> entries = {
        {"Lumitravex", "À propos de Lumitravex", C::about, ""},
        {"Lumitravex", "", C::separator, ""},
        {"Lumitravex", "Réglages…", C::settings, "Ctrl+,"},
        {"Lumitravex", "", C::separator, ""},
        {"Lumitravex", "Afficher les statistiques à l’écran", C::toggleStats, "Ctrl+I"},
        {"Lumitravex", "Copier le diagnostic", C::copyDiagnostics, ""},
        {"Lumitravex", "", C::separator, ""},
        {"Lumitravex", "Sonde : lancer l’auto-test (15 s)", C::runSelfTest, ""},
        {"Lumitravex", "Sonde : créer le rapport de test", C::createReport, ""},
        {"Lumitravex", "Sonde : effacer et recommencer", C::resetProbe, ""},
        {"Lumitravex", "", C::separator, ""},
        {"Lumitravex", "Masquer Lumitravex", C::hide, "Ctrl+H"},
        {"Lumitravex", "Quitter Lumitravex", C::quit, "Ctrl+Q"},
        {"Édition", "Couper", C::cut, "Ctrl+X"},
        {"Édition", "Copier", C::copy, "Ctrl+C"},
        {"Édition", "Coller", C::paste, "Ctrl+V"},
        {"Édition", "Tout sélectionner", C::selectAll, "Ctrl+A"},
        {"Fenêtre", "Réduire", C::minimize, "Ctrl+M"},
        {"Fenêtre", "Fermer", C::close, "Ctrl+W"},
    };
    return entries;
}

void MainMenu::install(QMenuBar& bar) {
    QMenu* current = nullptr;
    std::string currentTitle;
    for (const auto& entry : mainMenuEntries()) {
        // The null test covers the first row, before a menu exists to add to.
        if (!current || entry.menu != currentTitle) {
            current = bar.addMenu(QString::fromStdString(entry.menu));
            current->setAccessibleName(QString::fromStdString(entry.menu));
            currentTitle = entry.menu;
        }
        if (entry.command == MainMenuEntry::Command::separator) {
            current->addSeparator();
            continue;
        }
        QAction* action = current->addAction(QString::fromStdString(entry.title));
        if (!entry.shortcut.empty())
            action->setShortcut(QKeySequence(QString::fromStdString(entry.shortcut)));
        const auto command = entry.command;
        // The action is also the context object, so the connection ends with it. The lambda copies
        // the command and needs nothing else from the row.
        QObject::connect(action, &QAction::triggered, action, [this, command] { run(command); });
        if (command == MainMenuEntry::Command::toggleStats) toggleStats_ = action;
    }
}

QList<QAction*> MainMenu::everyWindowActions() const {
    QList<QAction*> actions;
    // The QPointer turns null when the action is deleted, so this test covers both a menu not yet
    // installed and one already gone.
    if (toggleStats_) actions.push_back(toggleStats_);
    return actions;
}

void MainMenu::run(MainMenuEntry::Command command) const {
    using C = MainMenuEntry::Command;
    // The edit commands go to whatever has the keyboard focus, as text fields understand them.
    auto toFocus = [](const char* slot) {
        // The slot is looked up by name at run time: a focused widget without it is left
        // unchanged, with only a warning from Qt, and without a focused widget nothing happens.
        if (QWidget* focus = QApplication::focusWidget()) QMetaObject::invokeMethod(focus, slot);
    };
    switch (command) {
        case C::cut:
            toFocus("cut");
            return;
        case C::copy:
            toFocus("copy");
            return;
        case C::paste:
            toFocus("paste");
            return;
        case C::selectAll:
            toFocus("selectAll");
            return;
        case C::minimize:
            // activeWindow is null while no window of this program is active; the command then
            // does nothing.
            if (QWidget* window = QApplication::activeWindow()) window->showMinimized();
            return;
        case C::close:
            if (QWidget* window = QApplication::activeWindow()) window->close();
            return;
        // Commands that need the rest of the program go to the callback. A new enum value lands
        // here too, without a change to this switch.
        default:
            if (actions_) actions_(command);
    }
}

}  // namespace lumi::app
