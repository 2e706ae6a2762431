#pragma once

#include <cstdint>
#include <optional>

#include <tl/expected.hpp>

#include "platform/codec/codec_types.h"

namespace lumi::platform {

// What a compression session's properties asked for, checked value by value; the encoder is opened from
// it. A plain value: the session guards it.
struct CompressionSettings {
    bool realTime = false;
    double fps = 0;
    double keyIntervalSeconds = 0;
    std::optional<ProfileLevel> profile;
    std::optional<H264EntropyMode> entropy;
    bool bt709Primaries = false;
    bool bt709Transfer = false;
    bool bt709Matrix = false;
    bool speedOverQuality = false;
    std::int64_t bitrate = 0;
    std::optional<DataRateLimit> limit;

    // The properties that may still change while frames flow.
    static bool isRateProperty(CompressionProperty key) {
        return key == CompressionProperty::averageBitRate || key == CompressionProperty::dataRateLimits;
    }

    // Stores `value` for `key` when it has the key's type and range and suits `codec`; otherwise
    // badParameter (wrong type or range) or propertyNotSupported, and nothing changes. The read-only
    // hardware flag is always refused.
    [[nodiscard]] CodecStatus set(CompressionProperty key, const PropertyValue& value, CodecType codec);
    // The value stored for `key` (fixed answers for what this encoder never does); propertyNotSupported
    // when it was never set. `hardware` answers the read-only hardware flag.
    [[nodiscard]] tl::expected<PropertyValue, CodecStatus> get(CompressionProperty key, bool hardware) const;

    // 30 when unset, else the expected rate rounded and clamped to 1...1000.
    int framesPerSecond() const;
    // 0 when unset (keyframes only on request), else at least 1 and at most x264's "infinite" (2^30).
    int keyIntervalFrames() const;
    // bit/s allowed by the data-rate limit, 0 without one.
    std::int64_t maxRate() const;
    // The limit's window in bits (the rate-control buffer), 0 without one.
    std::int64_t bufferBits() const;
};

}  // namespace lumi::platform
