#pragma once

#include <array>
#include <string_view>
#include <vector>

namespace lumi::ui {

// What the guide's pages say, as data the dialog lays out. Pure.
namespace onboarding {

enum class Tint { indigo, blue, green, orange };

struct FeatureRow {
    std::string_view symbol;
    std::string_view text;
};

inline constexpr std::string_view welcomeTitle = "Bienvenue dans Lumitravex";
inline constexpr std::string_view welcomeTagline =
    "Transformez un autre Mac — même ancien — ou un iPad en écran supplémentaire.";
inline constexpr std::array<FeatureRow, 3> features = {{
    {"rectangle.split.2x1.fill", "Un vrai bureau étendu, net comme un écran Retina"},
    {"bolt.horizontal.fill", "Wi-Fi, Ethernet ou câble USB pour l’iPad"},
    {"lock.shield.fill", "Chiffré, local, sans compte ni cloud"},
}};

inline constexpr std::string_view permissionsTitle = "Deux autorisations";
// An X11 session grants both by itself; there is no system prompt to wait for. Elsewhere the main
// window's notices say what to do.
inline constexpr std::string_view permissionsLead =
    "Une session X11 (Xorg) les accorde d’elle-même. Sinon, la fenêtre principale vous indiquera comment "
    "les obtenir.";
inline constexpr std::string_view grantedText = "Autorisé";
inline constexpr std::string_view grantedSymbol = "checkmark.circle.fill";
inline constexpr std::string_view requestText = "Autoriser…";

enum class Permission { screenRecording, accessibility };

struct PermissionRow {
    Permission permission;
    std::string_view symbol;
    Tint tint;
    std::string_view title;
    std::string_view explanation;
    bool granted;
};

// The two cards in their order; a card not granted offers "Autoriser…".
std::vector<PermissionRow> permissionRows(bool screenGranted, bool accessibilityGranted);

inline constexpr std::string_view readyTitle = "C’est prêt";
inline constexpr std::string_view readyText =
    "Ouvrez Lumitravex sur l’autre Mac ou sur l’iPad : il apparaîtra dans «\u00a0Écrans à proximité\u00a0». "
    "Un clic, "
    "une confirmation la première fois, et c’est tout.";
inline constexpr std::string_view moveButtonText = "Déplacer…";

struct LocationLine {
    bool warning;  // a card with the orange triangle and "Déplacer…"; otherwise a quiet hint
    std::string_view text;
};

// The ready page's last line, chosen by whether the program runs from outside an Applications folder.
LocationLine locationLine(bool outsideApplications);

}  // namespace onboarding
}  // namespace lumi::ui
