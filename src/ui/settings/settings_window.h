#pragma once

#include <QWidget>

#include "ui/settings/settings_forms.h"
#include "ui/settings/settings_model.h"

class QTabWidget;
class QVBoxLayout;

namespace lumi::ui {

// The settings window, "Réglages": three tabs of switches bound both ways to their owners, with no apply
// or cancel (a change takes effect at once). The application creates it once and shows it again on each
// request. Main thread.
class SettingsWindow : public QWidget {
    Q_OBJECT
  public:
    static constexpr int windowWidth = 560;
    static constexpr int windowHeight = 420;

    explicit SettingsWindow(SettingsModel model, QWidget* parent = nullptr);

    // Shows the window, or brings it to the front when it is already shown.
    void present();
    QTabWidget* tabs() const { return tabs_; }

  private:
    QWidget* buildTab(const settings::Tab& tab);
    QWidget* buildItem(const settings::Item& item);
    QWidget* switchRow(const settings::Item& item, Bound<bool> value);
    QWidget* profilePicker();
    QWidget* accessibilityRow();

    SettingsModel model_;
    QTabWidget* tabs_ = nullptr;
};

}  // namespace lumi::ui
