#pragma once

#include <cstdint>
#include <vector>

#include "core/wire/video_codec.h"
#include "core/wire/wire_error.h"
#include "platform/bytes.h"

namespace lumi::core {

// One compressed frame as a videoFrame payload carries it.
struct EncodedVideoFrame {
    VideoCodec codec = VideoCodec::h264;
    bool isKeyframe = false;
    // The encoder's output counter, 1 for the first frame of an encoder.
    std::uint64_t frameNumber = 0;
    // The host's capture time of the source picture, uptime in nanoseconds.
    std::uint64_t captureTimeNanos = 0;
    // Capture to encoder output, saturated at UINT32_MAX.
    std::uint32_t encodeMicros = 0;
    // Keyframes: SPS and PPS (H.264) or VPS, SPS and PPS (HEVC), without start codes or lengths.
    std::vector<Bytes> parameterSets;
    // NAL units, each behind its 4-byte big-endian length.
    Bytes data;

    bool operator==(const EncodedVideoFrame&) const = default;

    static constexpr std::size_t kMaxParameterSets = 255;
    static constexpr std::size_t kMaxParameterSetSize = 0xFFFF;
    static constexpr std::size_t kMaxDataSize = 0xFFFFFFFF;

    // Precondition: within the limits above (the encoder never produces more; a violation aborts rather
    // than writing a payload that would not parse).
    Bytes serialized() const;
    // Any bytes from the network: every length is checked against what remains before it is used.
    static WireResult<EncodedVideoFrame> parse(ByteView payload);
};

}  // namespace lumi::core
