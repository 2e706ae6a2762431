/*
 * Classifies NAL units for both codecs and converts between the two ways of framing them, length
 * prefixes and Annex B start codes. Splitting gives views into the caller's data without copying,
 * so they last only as long as that data. Appending adds one framed unit to the end of a buffer
 * and keeps what is there. The length-prefixed splitter reports malformed input, while the Annex B
 * one takes what it finds.
 */
#include "platform/codec/nal_units.h"

namespace lumi::platform {

// H.264 keeps the type in the low five bits, so 0x67 is 7, an SPS. HEVC keeps it in the six bits
// above the lowest, so 0x42 is 33, also an SPS.
int NalUnits::unitType(CodecType codec, std::uint8_t firstByte) {
    return codec == CodecType::h264 ? (firstByte & 0x1F) : ((firstByte >> 1) & 0x3F);
}

bool NalUnits::isParameterSet(CodecType codec, int type) {
    return codec == CodecType::h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34);
}

bool NalUnits::isIdr(CodecType codec, int type) {
    return codec == CodecType::h264 ? type == 5 : (type == 19 || type == 20);
}

bool NalUnits::isSlice(CodecType codec, int type) {
    return codec == CodecType::h264 ? (type >= 1 && type <= 5) : (type >= 0 && type <= 21);
}

// On failure `units` still holds those split before the damage. Empty data succeeds with no units.
bool NalUnits::splitLengthPrefixed(ByteView data, std::vector<ByteView>& units) {
    units.clear();
    std::size_t offset = 0;
    while (offset < data.size()) {
        if (data.size() - offset < kLengthSize) return false;
        std::uint32_t length = (std::uint32_t{data[offset]} << 24) | (std::uint32_t{data[offset + 1]} << 16) |
                               (std::uint32_t{data[offset + 2]} << 8) | std::uint32_t{data[offset + 3]};
        offset += kLengthSize;
        // Compared with the bytes left rather than added to the offset, so a huge length cannot
        // wrap past the check.
        if (length == 0 || length > data.size() - offset) return false;
        units.push_back(data.subspan(offset, length));
        offset += length;
    }
    return true;
}

std::vector<ByteView> NalUnits::splitAnnexB(ByteView data) {
    std::vector<ByteView> units;
    std::size_t n = data.size();
    // SIZE_MAX means no start code has been seen yet; bytes before the first one are ignored.
    std::size_t start = SIZE_MAX;  // first byte of the current unit
    std::size_t i = 0;
    while (i + 2 < n) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start != SIZE_MAX) {
                std::size_t end = i;
                // A zero before 00 00 01 belongs to a 4-byte start code (trailing zeros are not data).
                while (end > start && data[end - 1] == 0) --end;
                if (end > start) units.push_back(data.subspan(start, end - start));
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last unit has no start code behind it, so it runs to the end of the data.
    if (start != SIZE_MAX && start < n) units.push_back(data.subspan(start));
    return units;
}

// The length is big-endian and excludes its own four bytes: a unit of 300 bytes begins with 00 00
// 01 2C.
void NalUnits::appendLengthPrefixed(Bytes& out, ByteView unit) {
    auto length = static_cast<std::uint32_t>(unit.size());
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.insert(out.end(), unit.begin(), unit.end());
}

void NalUnits::appendAnnexB(Bytes& out, ByteView unit) {
    static constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
    out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

}  // namespace lumi::platform
