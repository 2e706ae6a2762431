#pragma once

namespace lumi::host {

// What the user is told while the screen cannot be captured: the host's error and the permission notice
// say the same.
inline constexpr const char* screenPermissionInstruction =
    "Ouvrez une session X11 (Xorg) pour que Lumitravex puisse capturer l’écran, puis relancez Lumitravex.";

}  // namespace lumi::host
