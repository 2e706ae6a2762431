#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <tl/expected.hpp>

#include "platform/bytes.h"
#include "platform/codec/codec_types.h"

namespace lumi::platform {

// What a stream's parameter sets say about its pictures: codec, picture size, and the sets themselves.
// Immutable; shared between the sample buffers of one format.
class FormatDescription {
  public:
    struct Dimensions {
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool operator==(const Dimensions&) const = default;
    };

    // From the codec's parameter sets (H.264: SPS and PPS; HEVC: VPS, SPS and PPS), each without start code
    // or length prefix, in stream order. Samples carry NAL units behind `nalUnitHeaderLength`-byte
    // big-endian lengths; only 4 is supported. Fails with codec_status::badParameter when a set is missing,
    // empty, longer than 65535 bytes, of another kind, or when the SPS cannot be read.
    static tl::expected<std::shared_ptr<const FormatDescription>, CodecStatus> createFromParameterSets(
        CodecType codec, std::vector<Bytes> parameterSets, int nalUnitHeaderLength = 4);

    CodecType codecType() const { return codec_; }
    // The picture size after the SPS's cropping window.
    Dimensions dimensions() const { return dimensions_; }
    int nalUnitHeaderLength() const { return nalUnitHeaderLength_; }
    std::size_t parameterSetCount() const { return parameterSets_.size(); }
    tl::expected<ByteView, CodecStatus> parameterSetAtIndex(std::size_t index) const;
    const std::vector<Bytes>& parameterSets() const { return parameterSets_; }
    // The decoder configuration record of the format (avcC for H.264, hvcC for HEVC).
    const Bytes& decoderConfigurationRecord() const { return configurationRecord_; }

  private:
    FormatDescription() = default;
    CodecType codec_ = CodecType::h264;
    Dimensions dimensions_;
    int nalUnitHeaderLength_ = 4;
    std::vector<Bytes> parameterSets_;
    Bytes configurationRecord_;
};

}  // namespace lumi::platform
