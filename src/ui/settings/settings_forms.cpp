/*
 * Returns the settings window's contents as plain values: tabs() lists the controls with their
 * texts, and accessibilityStatus() picks the symbol and wording of the permission row. The texts
 * are views of string literals, so the results stay valid after the call.
 */
#include "ui/settings/settings_forms.h"

namespace lumi::ui::settings {

// With a host the tabs hold 4, 3 and 4 items; without one, 3, 2 and 2.
std::vector<Tab> tabs(bool hasHost) {
    Tab general{"Général", "gearshape", {}};
    general.items.push_back({Control::openAtLogin, "Ouvrir Lumitravex à l’ouverture de session", 0});
    general.items.push_back(
        {Control::receiverEnabled, "Utiliser cet ordinateur comme écran pour d’autres Mac", 0});
    if (hasHost)
        general.items.push_back(
            {Control::autoConnect, "Se reconnecter automatiquement aux écrans utilisés", 0});
    // Section 1 gives the button a group box of its own below the switches.
    general.items.push_back({Control::forgetButton, "Oublier les appareils appairés…", 1});

    Tab picture{"Image", "photo", {}};
    if (hasHost) {
        picture.items.push_back({Control::profilePicker, qualityTitle});
        picture.items.push_back(
            {Control::localCursor, "Curseur dessiné par l’écran récepteur (plus réactif)"});
    } else {
        picture.items.push_back({Control::pictureNote,
                                 "Les réglages d’image s’appliquent à l’ordinateur qui partage son écran."});
    }
    picture.items.push_back({Control::showStats, "Afficher les statistiques sur l’écran récepteur (Ctrl+I)"});

    Tab control{"Contrôle", "cursorarrow.motionlines", {}};
    control.items.push_back(
        {Control::forwardsKeyboard,
         "Quand cet ordinateur sert d’écran, son clavier et sa souris contrôlent l’autre Mac"});
    control.items.push_back({Control::stopCaption, "Pour quitter le plein écran : Ctrl+Alt+Super+Échap."});
    if (hasHost) {
        control.items.push_back(
            {Control::allowsTouchControl, "Autoriser le contrôle depuis l’iPad ou l’autre Mac"});
        // The text is empty because the window fills this row from accessibilityStatus().
        control.items.push_back({Control::accessibilityRow, ""});
    }
    return {general, picture, control};
}

AccessibilityStatus accessibilityStatus(bool granted) {
    if (granted) return {"checkmark.circle.fill", true, "Accessibilité autorisée", false};
    return {"exclamationmark.triangle.fill", false, "Accessibilité non autorisée", true};
}

}  // namespace lumi::ui::settings
