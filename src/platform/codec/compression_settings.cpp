/*
 * Checks and stores encoder properties one at a time, then derives the whole-number rates and
 * intervals from them. set tests a value's type and range before it assigns, so a refused value
 * leaves the earlier setting in place. get reads the same fields back and answers
 * propertyNotSupported for one that was not set. There is no lock here: the compression session
 * calls both under its own mutex and works on a copy when it reopens the encoder or changes its
 * rate.
 */
#include "platform/codec/compression_settings.h"

#include <algorithm>
#include <cmath>

namespace lumi::platform {

namespace {

constexpr int kDefaultFps = 30;
constexpr int kMaxKeyInterval = 1 << 30;  // x264's "infinite"
constexpr double kMaxLimitBytes = 1e12;

// Lets callers pass whole numbers for properties kept as double. A bool or any other alternative
// gives nullopt, which set reports as a wrong type.
std::optional<double> asNumber(const PropertyValue& value) {
    if (auto* d = std::get_if<double>(&value)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    return std::nullopt;
}

template <typename T>
tl::expected<PropertyValue, CodecStatus> ifSet(const std::optional<T>& value) {
    if (value) return PropertyValue(*value);
    return tl::unexpected(codec_status::propertyNotSupported);
}

tl::expected<PropertyValue, CodecStatus> ifSet(bool set, PropertyValue value) {
    if (set) return value;
    return tl::unexpected(codec_status::propertyNotSupported);
}

// This encoder never reorders frames nor holds them back, so only the answers that promise this pass.
CodecStatus checkPromise(CompressionProperty key, const PropertyValue& value) {
    // Nothing is stored for either key, since get answers with the constants false and 0. Asking
    // for reordering is refused as unsupported, while a value of the wrong type is a bad
    // parameter.
    if (key == CompressionProperty::allowFrameReordering) {
        auto* b = std::get_if<bool>(&value);
        if (!b) return codec_status::badParameter;
        return *b ? codec_status::propertyNotSupported : codec_status::ok;
    }
    // 0 is the only delay it can promise, and any larger bound holds too.
    auto* n = std::get_if<std::int64_t>(&value);
    if (!n) return codec_status::badParameter;
    return *n < 0 ? codec_status::badParameter : codec_status::ok;
}

}  // namespace

CodecStatus CompressionSettings::set(CompressionProperty key, const PropertyValue& value, CodecType codec) {
    using enum CompressionProperty;
    constexpr auto wrongType = codec_status::badParameter;
    switch (key) {
        case realTime:
        case prioritizeEncodingSpeedOverQuality: {
            auto* b = std::get_if<bool>(&value);
            if (!b) return wrongType;
            (key == realTime ? this->realTime : speedOverQuality) = *b;
            return codec_status::ok;
        }
        case allowFrameReordering:
        case maxFrameDelayCount:
            return checkPromise(key, value);
        case expectedFrameRate:
        case maxKeyFrameIntervalDuration: {
            auto n = asNumber(value);
            if (!n) return wrongType;
            // The negated comparison also refuses NaN, which fails every ordering test. Infinity
            // passes it, so isfinite is needed as well.
            if (!(*n > 0) || !std::isfinite(*n)) return codec_status::badParameter;
            (key == expectedFrameRate ? fps : keyIntervalSeconds) = *n;
            return codec_status::ok;
        }
        case profileLevel: {
            auto* p = std::get_if<ProfileLevel>(&value);
            if (!p) return wrongType;
            // Compares two yes/no answers: the H.264 profile must come with H.264, and the HEVC
            // profile with HEVC. Either mismatch is refused.
            if ((*p == ProfileLevel::h264HighAutoLevel) != (codec == CodecType::h264))
                return codec_status::propertyNotSupported;
            profile = *p;
            return codec_status::ok;
        }
        case h264EntropyMode: {
            auto* e = std::get_if<H264EntropyMode>(&value);
            if (!e) return wrongType;
            if (codec != CodecType::h264) return codec_status::propertyNotSupported;
            entropy = *e;
            return codec_status::ok;
        }
        case colorPrimaries:
        case transferFunction:
        case yCbCrMatrix: {
            // ColorStandard has a single value, so holding the type is enough and a flag per key
            // records the choice.
            if (!std::holds_alternative<ColorStandard>(value)) return wrongType;
            (key == colorPrimaries     ? bt709Primaries
             : key == transferFunction ? bt709Transfer
                                       : bt709Matrix) = true;
            return codec_status::ok;
        }
        case averageBitRate: {
            auto* n = std::get_if<std::int64_t>(&value);
            if (!n) return wrongType;
            if (*n <= 0) return codec_status::badParameter;
            bitrate = *n;
            return codec_status::ok;
        }
        case dataRateLimits: {
            auto* l = std::get_if<DataRateLimit>(&value);
            if (!l) return wrongType;
            // Bounded so that the bit counts derived from it stay well inside 64 bits.
            if (!(l->bytes > 0 && l->bytes <= kMaxLimitBytes) || !(l->seconds > 0 && l->seconds <= 3600))
                return codec_status::badParameter;
            limit = *l;
            return codec_status::ok;
        }
        case usingHardwareAcceleratedVideoEncoder:
            return codec_status::propertyNotSupported;
    }
    // Every enumerator returns inside the switch, so only a key cast from some other number gets
    // here.
    return codec_status::propertyNotSupported;
}

tl::expected<PropertyValue, CodecStatus> CompressionSettings::get(CompressionProperty key,
                                                                  bool hardware) const {
    using enum CompressionProperty;
    switch (key) {
        // The settings do not know which encoder runs, so the caller passes the answer in.
        case usingHardwareAcceleratedVideoEncoder:
            return PropertyValue(hardware);
        case realTime:
            // The enumerators brought in by using enum hide the field of the same name, so this->
            // is required.
            return PropertyValue(this->realTime);
        case allowFrameReordering:
            return PropertyValue(false);
        case maxFrameDelayCount:
            return PropertyValue(std::int64_t{0});
        case prioritizeEncodingSpeedOverQuality:
            return PropertyValue(speedOverQuality);
        case expectedFrameRate:
            // set accepts only positive numbers here, so a value above zero also serves as the
            // mark that the property was set.
            return ifSet(fps > 0, PropertyValue(fps));
        case maxKeyFrameIntervalDuration:
            return ifSet(keyIntervalSeconds > 0, PropertyValue(keyIntervalSeconds));
        case profileLevel:
            return ifSet(profile);
        case h264EntropyMode:
            return ifSet(entropy);
        case colorPrimaries:
            return ifSet(bt709Primaries, PropertyValue(ColorStandard::itu709));
        case transferFunction:
            return ifSet(bt709Transfer, PropertyValue(ColorStandard::itu709));
        case yCbCrMatrix:
            return ifSet(bt709Matrix, PropertyValue(ColorStandard::itu709));
        case averageBitRate:
            return ifSet(bitrate > 0, PropertyValue(bitrate));
        case dataRateLimits:
            return ifSet(limit);
    }
    return tl::unexpected(codec_status::propertyNotSupported);
}

int CompressionSettings::framesPerSecond() const {
    if (!(fps > 0)) return kDefaultFps;
    // Clamping before rounding keeps the result between 1 and 1000 and inside int. So 29.97 gives
    // 30, 0.2 gives 1 and 5000 gives 1000.
    return static_cast<int>(std::lround(std::clamp(fps, 1.0, 1000.0)));
}

int CompressionSettings::keyIntervalFrames() const {
    // 0 means that no interval was set, so a real interval must never come out as 0.
    if (!(keyIntervalSeconds > 0)) return 0;
    // Uses the rounded rate: 2 seconds at 29.97 fps count as 2 * 30 = 60 frames.
    double frames = keyIntervalSeconds * framesPerSecond();
    // The comparison is made in double, because converting a value too large for int is undefined.
    // The lower bound keeps short intervals apart from 0: 0.01 s at 30 fps is 0.3 frames and
    // becomes 1.
    return frames >= kMaxKeyInterval ? kMaxKeyInterval : std::max(1, static_cast<int>(frames));
}

std::int64_t CompressionSettings::maxRate() const {
    // 0 stands for no limit, and the test on seconds also keeps the division below from dividing
    // by zero.
    if (!limit || !(limit->seconds > 0)) return 0;
    // The average rate over the window in bit/s: 1,000,000 bytes in 2 seconds give 4,000,000.
    return static_cast<std::int64_t>(limit->bytes * 8 / limit->seconds);
}

std::int64_t CompressionSettings::bufferBits() const {
    // The whole window's allowance in bits, not divided by its length: the same 1,000,000 bytes
    // give 8,000,000 whatever the seconds are.
    return limit ? static_cast<std::int64_t>(limit->bytes * 8) : 0;
}

}  // namespace lumi::platform
