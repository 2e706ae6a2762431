#pragma once

#include <QPointer>
#include <QWidget>

#include "ui/main/device_card_content.h"
#include "ui/model/host_model.h"
#include "ui/theme/card.h"

namespace lumi::ui {

QColor colourOf(Tint tint);

// One receiver of the host section: glyph and state chip, names, link chips, the pairing code or the
// live figures, and the actions for its state. It draws a DeviceCardContent and sends each action to
// the host model. Main thread.
class DeviceCard : public Card {
    Q_OBJECT

  public:
    DeviceCard(HostModel& model, const host::DiscoveredReceiver& receiver, QWidget* parent = nullptr);
    // Redraws when what the card shows has changed.
    void apply(const HostState& state);
    const host::DiscoveredReceiver& receiver() const { return receiver_; }
    const DeviceCardContent& content() const { return content_; }

  private:
    void rebuild();
    QWidget* actionRow();

    HostModel& model_;
    host::DiscoveredReceiver receiver_;
    DeviceCardContent content_;
    bool built_ = false;
    QPointer<QWidget> body_;
};

}  // namespace lumi::ui
