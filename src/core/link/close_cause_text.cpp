/*
 * Picks the French sentence for a close cause from a constant table; the returned view points at a
 * string literal, so it stays valid for the whole program.
 */
#include "core/link/close_cause_text.h"

#include <array>
#include <utility>

namespace lumi::core {

namespace {
// localClose and peerEnded share one text, so the cause cannot be told back from it. A new cause
// needs its own row and a larger array size, or userText gives its fallback.
constexpr std::array<std::pair<CloseCause, std::string_view>, 9> kTexts = {{
    {CloseCause::localClose, "Connexion fermée"},
    {CloseCause::peerEnded, "Connexion fermée"},
    {CloseCause::wrongProof, "L’autre appareil n’a pas pu prouver son identité : connexion refusée"},
    {CloseCause::handshakeTimeout, "L’autre appareil n’a pas répondu à temps pendant l’appairage"},
    {CloseCause::unsupportedVersion,
     "Versions incompatibles : mettez Lumitravex à jour sur les deux appareils"},
    {CloseCause::sameRole, "Les deux appareils ont le même rôle : l’un doit partager, l’autre recevoir"},
    {CloseCause::protocolFault, "Erreur de communication avec l’autre appareil"},
    {CloseCause::connectionLost, "Connexion perdue"},
    {CloseCause::peerSilent, "L’autre appareil ne répond plus"},
}};

}  // namespace

std::string_view userText(CloseCause cause) {
    for (const auto& [c, text] : kTexts)
        if (c == cause) return text;
    return "Connexion fermée";
}

}  // namespace lumi::core
