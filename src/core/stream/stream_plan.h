#pragma once

#include <cstdint>

#include "core/wire/quality_profile.h"
#include "core/wire/video_codec.h"

namespace lumi::core {

// What one stream will be: virtual display size, encoded size, rate, codec and bitrates.
// Compared field by field; a replan restarts the stream only when the plan differs.
struct StreamPlan {
    std::int64_t pointWidth = 0;
    std::int64_t pointHeight = 0;
    std::int64_t pixelWidth = 0;  // the receiver's pixels, made even
    std::int64_t pixelHeight = 0;
    bool hiDPI = false;            // points are half the pixels
    std::int64_t streamWidth = 0;  // even, at least 2
    std::int64_t streamHeight = 0;
    std::int64_t fps = 0;
    VideoCodec codec = VideoCodec::h264;
    std::int64_t bitrate = 0;  // bit/s, starting point of the adaptive bitrate
    std::int64_t minBitrate = 0;
    std::int64_t maxBitrate = 0;
    QualityProfile effectiveProfile = QualityProfile::text;  // never auto_
    double refreshRate = 0;                                  // Hz of the virtual display's mode

    bool operator==(const StreamPlan&) const = default;
};

}  // namespace lumi::core
