/*
 * Splits the stream into units, tells the codec from the first one, then walks the units once and
 * builds one frame at a time. Slices gather in a current frame while parameter sets wait in a list
 * beside it. A lambda closes the frame when the next one begins, and once more after the loop for
 * the last frame.
 */
#include "annex_b_frames.h"

#include "platform/codec/nal_units.h"

namespace lumi::tools {

std::optional<std::vector<core::EncodedVideoFrame>> splitAnnexBFrames(ByteView stream) {
    using platform::CodecType;
    using platform::NalUnits;
    const auto units = NalUnits::splitAnnexB(stream);
    if (units.empty()) return std::nullopt;
    CodecType codec;
    // An HEVC VPS usually begins with 0x40, whose low five bits give type 0 in H.264, so it does
    // not pass for an SPS.
    if (NalUnits::unitType(CodecType::h264, units[0][0]) == 7) {
        codec = CodecType::h264;
    } else if (NalUnits::unitType(CodecType::hevc, units[0][0]) == 32) {
        codec = CodecType::hevc;
    } else {
        return std::nullopt;
    }
    const std::size_t headerSize = codec == CodecType::h264 ? 1 : 2;

    std::vector<core::EncodedVideoFrame> frames;
    std::vector<Bytes> parameterSets;
    core::EncodedVideoFrame current;
    bool hasSlices = false;
    auto flush = [&] {
        // Without this, an SPS and a PPS in a row would each push an empty frame.
        if (!hasSlices) return;
        current.frameNumber = frames.size() + 1;
        if (current.isKeyframe) current.parameterSets = std::move(parameterSets);
        parameterSets.clear();
        frames.push_back(std::move(current));
        current = {};
        hasSlices = false;
    };
    for (ByteView unit : units) {
        const int type = NalUnits::unitType(codec, unit[0]);
        if (NalUnits::isParameterSet(codec, type)) {
            // Closing the frame first keeps the new set with the slices that follow it, not with
            // those already gathered.
            flush();
            parameterSets.emplace_back(unit.begin(), unit.end());
        } else if (NalUnits::isSlice(codec, type)) {
            // first_mb_in_slice == 0 (H.264) and first_slice_segment_in_pic_flag (HEVC) both show as the
            // top bit of the byte after the header.
            const bool firstSlice = unit.size() > headerSize && (unit[headerSize] & 0x80) != 0;
            if (firstSlice) flush();
            current.codec = codec == CodecType::h264 ? core::VideoCodec::h264 : core::VideoCodec::hevc;
            // One IDR slice marks the whole picture, and later slices cannot take the mark away.
            current.isKeyframe = current.isKeyframe || NalUnits::isIdr(codec, type);
            NalUnits::appendLengthPrefixed(current.data, unit);
            hasSlices = true;
        }
        // Delimiters and SEI carry nothing the decoder needs here.
    }
    flush();
    return frames;
}

}  // namespace lumi::tools
