#pragma once

#include <functional>
#include <utility>
#include <vector>

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/model/host_model.h"
#include "ui/theme/symbols.h"

class QLabel;
class QHBoxLayout;

namespace lumi::ui {

// A tinted notice: a symbol, a title, a wrapping text and a row of small buttons. Main thread.
class NoticeCard : public QWidget {
    Q_OBJECT

  public:
    using Action = std::pair<QString, std::function<void()>>;

    NoticeCard(SymbolName symbol, const QColor& tint, QWidget* parent = nullptr);
    void set(SymbolName symbol, const QString& title, const QString& text, std::vector<Action> actions);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor tint_;
    QLabel* symbol_;
    QLabel* title_;
    QLabel* text_;
    QWidget* actions_ = nullptr;
};

// Where the notices' help button leads: the program's own explanation of the permission.
enum class HelpTopic { screenCapture, remoteInput };
// The help box for a topic: a window-modal message over `parent`.
void showPermissionHelp(QWidget* parent, HelpTopic topic);
using HelpOpener = std::function<void(QWidget* parent, HelpTopic)>;

// The screen-capture notice, asking for the permission or, once a grant needs a new start, for a relaunch.
class PermissionCard : public NoticeCard {
    Q_OBJECT

  public:
    explicit PermissionCard(HostModel& model, HelpOpener openHelp = showPermissionHelp,
                            QWidget* parent = nullptr);
    void apply(const HostState& state);

  private:
    HostModel& model_;
    HelpOpener openHelp_;
    std::optional<bool> relaunchForm_;
};

// The remote-control notice.
class AccessibilityCard : public NoticeCard {
    Q_OBJECT

  public:
    explicit AccessibilityCard(HostModel& model, HelpOpener openHelp = showPermissionHelp,
                               QWidget* parent = nullptr);
};

}  // namespace lumi::ui
