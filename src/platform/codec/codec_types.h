#pragma once

#include <cstdint>
#include <variant>

namespace lumi::platform {

// The codec a session works with, written as its FourCC ('avc1', 'hvc1').
enum class CodecType : std::uint32_t { h264 = 0x61766331u, hevc = 0x68766331u };

// 0 is success. Negative values are FFmpeg error codes, or one of ours below; ours sit in a
// block FFmpeg never uses, so a logged number tells which layer failed.
using CodecStatus = std::int32_t;
namespace codec_status {
inline constexpr CodecStatus ok = 0;
inline constexpr CodecStatus propertyNotSupported = -12900;
inline constexpr CodecStatus badParameter = -12902;
// The session can no longer be used: make a new one.
inline constexpr CodecStatus invalidSession = -12903;
inline constexpr CodecStatus noHardware = -12908;
inline constexpr CodecStatus badData = -12909;
}  // namespace codec_status

// Which encoder a compression session may use.
struct EncoderSpecification {
    // Use the hardware encoder (VAAPI) when this machine has one that opens, the software one otherwise.
    bool enableHardwareAcceleratedVideoEncoder = false;
    // Only the hardware encoder: creation fails without one.
    bool requireHardwareAcceleratedVideoEncoder = false;
};

struct DecoderSpecification {
    // Decode through VAAPI when this machine has it, in software otherwise.
    bool enableHardwareAcceleratedVideoDecoder = false;
};

enum class ProfileLevel { h264HighAutoLevel, hevcMainAutoLevel };
enum class H264EntropyMode { cavlc, cabac };
enum class ColorStandard { itu709 };

// At most `bytes` within any window of `seconds`.
struct DataRateLimit {
    double bytes = 0;
    double seconds = 0;
    bool operator==(const DataRateLimit&) const = default;
};

using PropertyValue =
    std::variant<bool, std::int64_t, double, ProfileLevel, H264EntropyMode, ColorStandard, DataRateLimit>;

enum class CompressionProperty {
    realTime,                              // bool
    allowFrameReordering,                  // bool
    maxFrameDelayCount,                    // int64
    expectedFrameRate,                     // double or int64
    maxKeyFrameIntervalDuration,           // seconds, double or int64
    profileLevel,                          // ProfileLevel
    h264EntropyMode,                       // H264EntropyMode
    colorPrimaries,                        // ColorStandard
    transferFunction,                      // ColorStandard
    yCbCrMatrix,                           // ColorStandard
    prioritizeEncodingSpeedOverQuality,    // bool
    averageBitRate,                        // int64, bit/s
    dataRateLimits,                        // DataRateLimit
    usingHardwareAcceleratedVideoEncoder,  // bool, read only
};

enum class DecompressionProperty {
    realTime,                              // bool
    usingHardwareAcceleratedVideoDecoder,  // bool, read only
};

}  // namespace lumi::platform
