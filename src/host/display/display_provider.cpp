#include "host/display/display_provider.h"

namespace lumi::host {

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
    }
    return {};
}

}  // namespace lumi::host
