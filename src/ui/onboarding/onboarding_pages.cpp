/*
 * Supplies the permission rows and the location text as plain values for the dialog to lay out.
 */
#include "ui/onboarding/onboarding_pages.h"

namespace lumi::ui::onboarding {

// The order here is the order of the cards. The views point at string literals, so the rows stay
// valid after the call; a text built at run time would need an owner.
std::vector<PermissionRow> permissionRows(bool screenGranted, bool accessibilityGranted) {
    return {
        {Permission::screenRecording, "record.circle.fill", Tint::orange, "Enregistrement de l’écran",
         "Pour envoyer l’image à l’autre écran.", screenGranted},
        {Permission::accessibility, "hand.tap.fill", Tint::blue, "Accessibilité",
         "Pour piloter cet ordinateur depuis l’iPad, ou depuis le clavier et la souris de l’autre Mac (sa "
         "souris passe alors d’un écran à l’autre).",
         accessibilityGranted},
    };
}

// The flag is also returned as the warning field, so text and style agree.
LocationLine locationLine(bool outsideApplications) {
    if (outsideApplications)
        return {true,
                "Lumitravex n’est pas dans le dossier Applications : ouvert depuis une image disque ou un "
                "support amovible, il disparaît quand on le démonte."};
    return {false,
            "Gardez Lumitravex dans le dossier Applications : ouvert depuis une image disque ou un support "
            "amovible, il disparaît quand on le démonte."};
}

}  // namespace lumi::ui::onboarding
