#pragma once

#include <functional>
#include <optional>
#include <string>

#include <QPointer>
#include <QWidget>

#include "core/shell/app_settings.h"
#include "platform/queue/published.h"
#include "ui/main/receiver_status_line.h"
#include "ui/model/receiver_model.h"
#include "ui/theme/card.h"

namespace lumi::ui {

class ElidedLabel;
class SwitchButton;

// Builds the pairing confirmation shown while a host asks to pair: host name and code, and an answer
// function (true: allow). The receiver screens provide it.
using PairingCardFactory =
    std::function<QWidget*(const QString& hostName, const QString& code, std::function<void(bool)> answer)>;

// The receiver role's card: this computer's glyph, the switch that offers it as a screen, one status line
// with its dot, and the pairing card while a host asks. Main thread.
class ThisMacCard : public Card {
    Q_OBJECT

  public:
    ThisMacCard(ReceiverModel& receiver, core::AppSettings& settings, PairingCardFactory pairingCard = {},
                QWidget* parent = nullptr);

    SwitchButton* receiverSwitch() const { return switch_; }
    const ReceiverStatusLine& statusLine() const { return line_; }
    QWidget* pairingCard() const { return pairing_; }

  protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void refresh();

    ReceiverModel& receiver_;
    core::AppSettings& settings_;
    PairingCardFactory makePairingCard_;
    SwitchButton* switch_;
    QWidget* dot_;
    ElidedLabel* status_;
    ReceiverStatusLine line_;
    std::optional<receiver::ReceiverController::Pairing> shownPairing_;
    QPointer<QWidget> pairing_;
    platform::Subscription receiverSubscription_, settingsSubscription_;
};

}  // namespace lumi::ui
