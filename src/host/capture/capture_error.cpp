/*
 * Gives every capture failure a sentence for the user and a short name for the log, and translates
 * the platform layer's errors into the host's own. The host enum is the wider one:
 * permissionDenied, stoppedByUser, cancelled and displayNotFound have no platform counterpart
 * here, so callers must choose them themselves.
 */
#include "host/capture/capture_error.h"

namespace lumi::host {

// Returns views of string literals, which live as long as the program, so callers may keep them.
// The switch has no default label, which lets a compiler warn when a new enumerator has no text.
std::string_view userText(CaptureError error) {
    switch (error) {
        case CaptureError::displayNotFound:
            return "Écran introuvable pour la capture.";
        case CaptureError::permissionDenied:
            return "Ouvrez une session X11 (choisissez «\u00a0Xorg\u00a0» à la connexion) pour que "
                   "Lumitravex puisse "
                   "capturer l’écran.";
        case CaptureError::stoppedByUser:
            return "Partage arrêté.";
        case CaptureError::cancelled:
            return "Capture annulée.";
        case CaptureError::invalidConfiguration:
            return "Réglages de capture invalides.";
        case CaptureError::unavailable:
            return "Impossible de lire l’écran.";
        case CaptureError::startFailed:
            return "La capture de l’écran n’a pas pu démarrer.";
        case CaptureError::displayLost:
            return "L’écran capturé a disparu.";
        case CaptureError::connectionLost:
            return "Connexion au serveur d’affichage perdue.";
        case CaptureError::displayResized:
            return "La taille de l’écran capturé a changé.";
    }
    return "Erreur de capture.";
}

std::string_view logName(CaptureError error) {
    switch (error) {
        case CaptureError::displayNotFound:
            return "display not found";
        case CaptureError::permissionDenied:
            return "permission denied";
        case CaptureError::stoppedByUser:
            return "stopped by user";
        case CaptureError::cancelled:
            return "cancelled";
        case CaptureError::invalidConfiguration:
            return "invalid configuration";
        case CaptureError::unavailable:
            return "display server unavailable";
        case CaptureError::startFailed:
            return "start failed";
        case CaptureError::displayLost:
            return "display lost";
        case CaptureError::connectionLost:
            return "display server connection lost";
        case CaptureError::displayResized:
            return "display resized";
    }
    return "unknown";
}

CaptureError captureErrorFrom(platform::ScreenCaptureError error) {
    switch (error) {
        case platform::ScreenCaptureError::unreachable:
            // An unreachable display server says nothing about access rights; the display lookup
            // checks those itself and may report permissionDenied in place of this value.
            return CaptureError::unavailable;
        case platform::ScreenCaptureError::invalidConfiguration:
            return CaptureError::invalidConfiguration;
        case platform::ScreenCaptureError::startFailed:
            return CaptureError::startFailed;
        case platform::ScreenCaptureError::displayLost:
            return CaptureError::displayLost;
        case platform::ScreenCaptureError::connectionLost:
            return CaptureError::connectionLost;
        case platform::ScreenCaptureError::displayResized:
            return CaptureError::displayResized;
    }
    // Reached only by a value outside the platform enumerators; it counts as a failed start, so
    // the caller still gets an error.
    return CaptureError::startFailed;
}

}  // namespace lumi::host
