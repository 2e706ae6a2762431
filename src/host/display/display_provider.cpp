/*
 * Turns display provider errors into the French sentences shown to the user, with the requested
 * pixel size filled in for a display that is too large.
 */
#include "host/display/display_provider.h"

#include <fmt/format.h>

namespace lumi::host {

// The views point at string literals, so they stay valid after the call.
std::string_view userText(DisplayProviderError error) {
    switch (error) {
        case DisplayProviderError::unsupported:
            return "Cet ordinateur ne permet pas de créer un écran virtuel.";
        case DisplayProviderError::creationFailed:
            return "Le système d’affichage a refusé de créer l’écran virtuel.";
        case DisplayProviderError::notOnline:
            return "L’écran virtuel n’est pas apparu.";
        case DisplayProviderError::cancelled:
            return "L’écran virtuel a été libéré pendant sa création.";
        case DisplayProviderError::tooLarge:
            return "Le bureau de cet ordinateur ne peut pas s’étendre sur un écran virtuel de cette taille.";
    }
    // Reached only by a value outside the enumeration; the switch has no default, which lets
    // compilers warn about an unhandled new error.
    return {};
}

std::string userText(DisplayProviderError error, const DisplayRequest& request) {
    if (error != DisplayProviderError::tooLarge) return std::string(userText(error));
    return fmt::format(
        "Le bureau de cet ordinateur ne peut pas s’étendre sur un écran virtuel de {} × {} pixels.",
        request.pixelWidth, request.pixelHeight);
}

}  // namespace lumi::host
