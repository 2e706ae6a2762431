#include "ui/main/receiver_status_line.h"

#include <variant>

#include "ui/format/number_format.h"

namespace lumi::ui {

ReceiverStatusLine ReceiverStatusLine::of(bool receiverEnabled, const ReceiverState& state) {
    if (!receiverEnabled)
        return {"D\u00e9sactiv\u00e9 \u2014 les autres Mac ne voient pas celui-ci", Tint::secondary};
    if (const auto* connecting = std::get_if<receiver::ConnectingPhase>(&state.phase))
        return {"Connexion de " + connecting->hostName + "\u2026", Tint::orange};
    if (const auto* streaming = std::get_if<receiver::StreamingPhase>(&state.phase))
        return {"Utilis\u00e9 comme \u00e9cran par " + streaming->hostName, Tint::blue};
    if (const auto* pairing = std::get_if<receiver::PairingPhase>(&state.phase))
        return {pairing->hostName + " demande l\u2019autorisation", Tint::orange};

    const auto& network = state.network;
    std::string text = "Pr\u00eat \u00e0 recevoir \u00b7 ";
    if (!network.isConnected) return {text + "pas de r\u00e9seau", Tint::orange};
    text += core::displayName(network.link);
    if (network.address) {
        text += " \u00b7 " + *network.address;
        if (state.fallbackPort) text += ":" + NumberFormat::integer(*state.fallbackPort);
    }
    return {text, Tint::green};
}

}  // namespace lumi::ui
