/*
 * Turns a hint into its identifier and its French text by visiting the variant. Both visits name
 * each alternative, so a new kind of hint does not compile until it has an identifier and a
 * message.
 */
#include "core/crossing/crossing_hint.h"

#include "platform/overloaded.h"

namespace lumi::core {

using platform::Overloaded;

// CrossingHintPolicy keys its cooldowns on this text. NotOffered has two identifiers, which cool
// down apart, while NoDisplay leaves out the side: a hint for the left edge also silences one for
// the right.
std::string CrossingHint::id() const {
    return std::visit(
        Overloaded{
            [](const NotOffered& h) -> std::string { return h.hostIsMac ? "notOffered" : "notOfferedPC"; },
            [](const NoDisplay&) -> std::string { return "noDisplay"; },
            [](const NotFocused&) -> std::string { return "notFocused"; },
            [](const NoAnswer&) -> std::string { return "noAnswer"; },
        },
        value);
}

std::string CrossingHint::message() const {
    const std::string settings(PointerEdge::displaySettings);
    return std::visit(
        Overloaded{
            [](const NotOffered& h) -> std::string {
                if (h.hostIsMac)
                    return "Le passage de la souris demande, sur l’autre Mac, une session X11 avec "
                           "l’extension XTEST "
                           "pour Lumitravex.";
                return "La souris ne passe pas sur l’écran de cet ordinateur : le passage de la souris d’un "
                       "écran à "
                       "l’autre n’existe qu’avec un Mac principal.";
            },
            [&](const NoDisplay& h) -> std::string {
                // Starts with a space and completes either sentence below. Without a side the text
                // reads "aucun écran ne touche ce bord de cet écran : passez par un autre bord…".
                const std::string advice =
                    " de cet écran : passez par un autre bord, ou changez la disposition dans " + settings +
                    " sur l’autre Mac.";
                // A known side names where a screen is lacking; an unknown one falls back to "ce
                // bord".
                if (h.side)
                    return "Sur l’autre Mac, aucun écran n’est placé " +
                           std::string(PointerEdge::placement(*h.side)) + advice;
                return "Sur l’autre Mac, aucun écran ne touche ce bord" + advice;
            },
            [](const NotFocused&) -> std::string {
                return "Cliquez une fois dans l’image : la souris pourra ensuite passer sur l’autre Mac.";
            },
            [](const NoAnswer&) -> std::string {
                return "L’autre Mac répond trop lentement pour faire passer la souris. Poussez un peu plus "
                       "longtemps, ou rapprochez-vous du Wi-Fi.";
            },
        },
        value);
}

}  // namespace lumi::core
