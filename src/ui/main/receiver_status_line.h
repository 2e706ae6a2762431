#pragma once

#include <string>

#include "ui/main/device_card_content.h"
#include "ui/model/receiver_model.h"

namespace lumi::ui {

// The one line under "Utiliser cet ordinateur comme écran", and its dot's colour: the switch first, then
// the receiver's phase, then, when ready, the network this computer is reached on.
struct ReceiverStatusLine {
    std::string text;
    Tint dot = Tint::secondary;

    static ReceiverStatusLine of(bool receiverEnabled, const ReceiverState& state);
    bool operator==(const ReceiverStatusLine&) const = default;
};

}  // namespace lumi::ui
