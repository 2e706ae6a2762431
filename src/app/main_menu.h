#pragma once

#include <QAction>
#include <QList>
#include <QMenuBar>
#include <QPointer>
#include <functional>
#include <string>
#include <vector>

namespace lumi::app {

// One line of the main menu, in the main window's menu bar (Ctrl where macOS has Command).
struct MainMenuEntry {
    enum class Command {
        separator,
        about,
        settings,
        toggleStats,
        copyDiagnostics,
        runSelfTest,
        createReport,
        resetProbe,
        hide,
        quit,
        cut,
        copy,
        paste,
        selectAll,
        minimize,
        close,
    };
    std::string menu;  // "Lumitravex", "Édition", "Fenêtre"
    std::string title;
    Command command = Command::separator;
    std::string shortcut;  // "Ctrl+," ; empty: none
    bool operator==(const MainMenuEntry&) const = default;
};

// The three menus' lines, in order.
const std::vector<MainMenuEntry>& mainMenuEntries();

// The main menu over the delegate's actions; the edit and window commands go to the focused widget and
// the active window. Thread: the GUI thread.
class MainMenu {
  public:
    using Actions = std::function<void(MainMenuEntry::Command)>;
    explicit MainMenu(Actions actions) : actions_(std::move(actions)) {}
    // Adds the menus to `bar`.
    void install(QMenuBar& bar);
    // Runs one command as its menu line would.
    void run(MainMenuEntry::Command command) const;
    // The lines whose shortcuts work in every window of the program, not only the one with the menu bar:
    // the statistics switch, which acts on the full-screen picture and which the settings window names.
    // Each window adds them (QWidget::addActions); the one action serves all of them.
    QList<QAction*> everyWindowActions() const;

  private:
    Actions actions_;
    QPointer<QAction> toggleStats_;
};

}  // namespace lumi::app
