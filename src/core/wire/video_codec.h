/*
 * Names the video codecs and converts each to its raw text, display text and FourCC; only the raw
 * text can be parsed back.
 */
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace lumi::core {

enum class VideoCodec { h264, hevc };

inline constexpr std::array<VideoCodec, 2> kAllVideoCodecs = {VideoCodec::h264, VideoCodec::hevc};

constexpr std::string_view rawValue(VideoCodec codec) {
    // A two-way choice: everything that is not h264 becomes "hevc", so a third enumerator would
    // silently take that name here and in the two functions below.
    return codec == VideoCodec::h264 ? "h264" : "hevc";
}
constexpr std::string_view displayName(VideoCodec codec) {
    return codec == VideoCodec::h264 ? "H.264" : "HEVC";
}
// The codec type: 'avc1' or 'hvc1' as a big-endian FourCC.
constexpr std::uint32_t fourCC(VideoCodec codec) {
    return codec == VideoCodec::h264 ? 0x61766331u : 0x68766331u;
}
inline std::optional<VideoCodec> videoCodecFromRaw(std::string_view text) {
    if (text == "h264") return VideoCodec::h264;
    if (text == "hevc") return VideoCodec::hevc;
    return std::nullopt;
}

}  // namespace lumi::core
