#pragma once

#include <cstdint>
#include <vector>

#include "platform/bytes.h"
#include "platform/codec/codec_types.h"

namespace lumi::platform {

// NAL unit helpers for H.264 and HEVC streams.
struct NalUnits {
    static constexpr int kLengthSize = 4;

    // The unit type from the first header byte: b & 0x1F for H.264, (b >> 1) & 0x3F for HEVC.
    static int unitType(CodecType codec, std::uint8_t firstByte);
    // SPS/PPS for H.264 (7, 8); VPS/SPS/PPS for HEVC (32, 33, 34).
    static bool isParameterSet(CodecType codec, int type);
    // An IDR picture: 5 for H.264; 19 or 20 for HEVC.
    static bool isIdr(CodecType codec, int type);
    static bool isSlice(CodecType codec, int type);

    // Splits [4-byte big-endian length][unit]...; nullopt-like false when a length is 0, runs past the
    // end, or the walk does not end exactly at the end.
    static bool splitLengthPrefixed(ByteView data, std::vector<ByteView>& units);
    // Splits a stream with 00 00 01 / 00 00 00 01 start codes; bytes before the first start code are
    // ignored; empty units are skipped.
    static std::vector<ByteView> splitAnnexB(ByteView data);

    static void appendLengthPrefixed(Bytes& out, ByteView unit);
    static void appendAnnexB(Bytes& out, ByteView unit);
};

}  // namespace lumi::platform
