#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/link/link_type.h"
#include "core/wire/quality_profile.h"

namespace lumi::host {

// One second of a host session's stream, as the user interface shows it.
struct HostStats {
    double fps = 0;          // video frames sent per second
    double bitrateMbps = 0;  // videoFrame payload bits sent per second / 1e6
    double targetMbps = 0;   // the encoder's current target
    double rttMs = 0;        // smoothed round trip
    double encodeMs = 0;     // smoothed capture → encoder output
    double decodeMs = 0;     // the receiver's last report, 0 when none
    double latencyMs = 0;    // half a frame + half the round trip + encode + decode
    double receiverFPS = 0;  // the receiver's last report, 0 when none
    std::int64_t skippedFrames = 0;
    std::string codec;       // "H.264" or "HEVC"
    std::string resolution;  // "1920×1080"
    core::LinkType link = core::LinkType::other;
    bool hardwareEncoder = false;
    bool extendedDesktop = true;
    bool receiverHasInput = false;
    std::optional<core::QualityProfile> effectiveProfile;
    std::optional<core::LinkType> planLink;

    bool operator==(const HostStats&) const = default;
};

}  // namespace lumi::host
