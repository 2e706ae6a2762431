#pragma once

#include <functional>

#include <QWidget>

#include "core/shell/app_settings.h"
#include "core/shell/ui_state.h"
#include "platform/queue/published.h"
#include "ui/main/host_section.h"
#include "ui/main/this_mac_card.h"
#include "ui/model/host_model.h"
#include "ui/model/receiver_model.h"

class QToolButton;

namespace lumi::ui {

// The content of the program's main window, 660 wide: the ambient background, the header with the
// settings button, the host section (or a note when there is no host role) and this computer's card (the
// first-launch guide opens over it: presentOnboarding). Its height follows its content. Main thread.
class MainView : public QWidget {
    Q_OBJECT

  public:
    static constexpr int kWidth = 660;

    struct Parts {
        PairingCardFactory pairingCard;
        HostSection::Options hostSection;
    };

    // `host` null: this computer cannot extend onto others; the rest works unchanged.
    MainView(HostModel* host, ReceiverModel& receiver, core::AppSettings& settings, core::UIState& ui,
             QWidget* parent = nullptr);
    MainView(HostModel* host, ReceiverModel& receiver, core::AppSettings& settings, core::UIState& ui,
             Parts parts, QWidget* parent = nullptr);

    HostSection* hostSection() const { return hostSection_; }
    ThisMacCard* thisMacCard() const { return thisMacCard_; }
    QToolButton* settingsButton() const { return settingsButton_; }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    core::UIState& ui_;
    Parts parts_;
    HostSection* hostSection_ = nullptr;
    ThisMacCard* thisMacCard_;
    QToolButton* settingsButton_;
};

}  // namespace lumi::ui
