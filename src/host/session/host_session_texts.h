#pragma once

namespace lumi::host {

// The French texts a host session ends with, besides the causes that bring their own.
inline constexpr const char* kUnpluggedText = "iPad débranché";
inline constexpr const char* kRefusedText = "Connexion refusée sur l’autre Mac";
inline constexpr const char* kReceiverEndedText = "L’autre Mac a mis fin à la session";
inline constexpr const char* kSessionOverText = "Session terminée";
inline constexpr const char* kNoEncoderText = "Encodeur vidéo indisponible";
inline constexpr const char* kCaptureInterruptedText = "Capture interrompue";

}  // namespace lumi::host
