#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include <fmt/format.h>

namespace lumi::platform {

// The codec a session works with, written as its FourCC ('avc1', 'hvc1').
enum class CodecType : std::uint32_t { h264 = 0x61766331u, hevc = 0x68766331u };

// The outcome of a codec call: ok, one of our own refusals, or an error of the codec library with its
// code kept for the log.
struct CodecStatus {
    enum class Kind : std::uint8_t {
        ok,
        propertyNotSupported,
        badParameter,
        invalidSession,  // the session can no longer be used: make a new one
        noHardware,
        badData,
        library,  // FFmpeg failed; `libraryCode` is its AVERROR value
    };
    Kind kind = Kind::ok;
    int libraryCode = 0;

    constexpr CodecStatus() = default;
    constexpr CodecStatus(Kind k, int code = 0) : kind(k), libraryCode(code) {}
    static constexpr CodecStatus fromLibrary(int code) {
        return code >= 0 ? CodecStatus() : CodecStatus(Kind::library, code);
    }

    constexpr bool isOk() const { return kind == Kind::ok; }
    bool operator==(const CodecStatus&) const = default;
    // "badParameter", "library(-22: Invalid argument)"
    std::string description() const;
};
namespace codec_status {
inline constexpr CodecStatus ok{};
inline constexpr CodecStatus propertyNotSupported{CodecStatus::Kind::propertyNotSupported};
inline constexpr CodecStatus badParameter{CodecStatus::Kind::badParameter};
inline constexpr CodecStatus invalidSession{CodecStatus::Kind::invalidSession};
inline constexpr CodecStatus noHardware{CodecStatus::Kind::noHardware};
inline constexpr CodecStatus badData{CodecStatus::Kind::badData};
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

// Log lines print a status by its description.
template <>
struct fmt::formatter<lumi::platform::CodecStatus> : fmt::formatter<std::string> {
    auto format(const lumi::platform::CodecStatus& status, fmt::format_context& context) const {
        return fmt::formatter<std::string>::format(status.description(), context);
    }
};
