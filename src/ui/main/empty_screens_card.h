#pragma once

#include "platform/queue/clock.h"
#include "ui/theme/card.h"

namespace lumi::ui {

// What the host section shows while no receiver is known: a pulsing beacon and where to look. Main thread.
class EmptyScreensCard : public Card {
    Q_OBJECT

  public:
    explicit EmptyScreensCard(const platform::Clock& clock = platform::SystemClock::shared(),
                              QWidget* parent = nullptr);
};

}  // namespace lumi::ui
