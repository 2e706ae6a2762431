/*
 * Checks a stream's parameter sets, reads picture size and sample format from the first SPS, and
 * builds the avcC or hvcC record a decoder is configured with. The factory does all validation
 * first, and the record builders rely on it: they index into the sets without checks of their own.
 * The SPS readers pull fields strictly in bitstream order through BitReader, so even unwanted
 * fields must be consumed to reach the later ones. A damaged SPS ends in badParameter, never in a
 * partly filled description.
 */
#include "platform/codec/format_description.h"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/codec/nal_units.h"

namespace lumi::platform {

namespace {

// Reads the bits of a NAL unit's payload, skipping emulation-prevention bytes (00 00 03).
// Reading past the end sets `failed` and yields zeros, so callers check once at the end.
class BitReader {
  public:
    // Copies the payload without the NAL header and without the escape bytes, so later reads can
    // treat it as one plain bit string. For example 00 00 03 01 becomes 00 00 01; the zero count
    // restarts after the dropped 3.
    explicit BitReader(ByteView nal, std::size_t headerBytes) {
        rbsp_.reserve(nal.size());
        int zeros = 0;
        for (std::size_t i = headerBytes; i < nal.size(); ++i) {
            if (zeros >= 2 && nal[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = nal[i] == 0 ? zeros + 1 : 0;
            rbsp_.push_back(nal[i]);
        }
    }

    bool failed = false;

    // Most significant bit first. Past the end the missing low bits are zeros, and `failed` tells
    // that apart from real data.
    std::uint32_t bits(int count) {
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i) value = (value << 1) | bit();
        return value;
    }
    std::uint32_t bit() {
        if (position_ >= rbsp_.size() * 8) {
            failed = true;
            return 0;
        }
        std::uint32_t b = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return b;
    }
    // Compares with the bits left instead of adding first, so a large count cannot wrap the
    // position.
    void skip(std::size_t count) {
        if (count > rbsp_.size() * 8 - std::min(position_, rbsp_.size() * 8)) {
            failed = true;
            position_ = rbsp_.size() * 8;
        } else {
            position_ += count;
        }
    }
    // Exp-Golomb; values above 2^31 - 2 are treated as damage.
    std::uint32_t ue() {
        int leadingZeros = 0;
        while (bit() == 0) {
            // A prefix of more than 31 zeros could not fit the result. Testing `failed` also ends
            // the loop at the end of the data, where bit() returns zeros forever.
            if (failed || ++leadingZeros > 31) {
                failed = true;
                return 0;
            }
        }
        if (leadingZeros == 0) return 0;
        // The loop has already consumed the 1 that ends the prefix. For 00101 there are two
        // leading zeros, so the value is 3 plus the last two bits, 01, which makes 4.
        std::uint64_t value = (std::uint64_t{1} << leadingZeros) - 1 + bits(leadingZeros);
        if (value > 0x7FFFFFFE) {
            failed = true;
            return 0;
        }
        return static_cast<std::uint32_t>(value);
    }
    // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2. The limit in ue() keeps both
    // halves within a signed 32-bit value.
    std::int32_t se() {
        std::uint32_t k = ue();
        return (k & 1) ? static_cast<std::int32_t>((k + 1) / 2) : -static_cast<std::int32_t>(k / 2);
    }

  private:
    Bytes rbsp_;
    std::size_t position_ = 0;
};

// What the SPS readers hand to the record builders. The defaults of 4:2:0 chroma and 8-bit samples
// stand for H.264 profiles whose SPS does not carry these fields.
struct SequenceInfo {
    FormatDescription::Dimensions dimensions;
    std::uint32_t chromaFormat = 1;
    std::uint32_t bitDepthLumaMinus8 = 0;
    std::uint32_t bitDepthChromaMinus8 = 0;
    // HEVC only: the general profile_tier_level fields, as hvcC repeats them.
    std::uint8_t profileByte = 0;  // space(2) tier(1) idc(5)
    std::array<std::uint8_t, 4> compatibility{};
    std::array<std::uint8_t, 6> constraints{};
    std::uint8_t level = 0;
    std::uint32_t maxSubLayersMinus1 = 0;
    std::uint32_t temporalIdNesting = 0;
};

constexpr std::uint32_t kMaxPictureSide = 16384;

// The crops are totals of both sides, in luma samples. Taking 64-bit values lets the callers
// multiply raw SPS fields without wrapping, and the side limit makes the narrowing to 32 bits
// lossless. A crop that would leave nothing is refused.
std::optional<FormatDescription::Dimensions> croppedSize(std::uint64_t width, std::uint64_t height,
                                                         std::uint64_t cropX, std::uint64_t cropY) {
    if (width == 0 || height == 0 || width > kMaxPictureSide || height > kMaxPictureSide) return std::nullopt;
    if (cropX >= width || cropY >= height) return std::nullopt;
    return FormatDescription::Dimensions{static_cast<std::int32_t>(width - cropX),
                                         static_cast<std::int32_t>(height - cropY)};
}

// The list has no length field, so its deltas must be decoded to find where it ends. Once `next`
// becomes 0 the remaining entries repeat the last value and take no bits.
void skipScalingList(BitReader& r, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !r.failed; ++j) {
        if (next != 0) next = (last + r.se() + 256) % 256;
        last = next == 0 ? last : next;
    }
}

// Reads only as far as the cropping window. Values that choose a branch or a loop length are
// checked at once; the rest wait for the single `failed` check before the size is computed.
std::optional<SequenceInfo> readH264Sps(ByteView nal) {
    BitReader r(nal, 1);
    SequenceInfo info;
    std::uint32_t profile = r.bits(8);
    r.bits(16);  // constraint flags, level
    r.ue();      // seq_parameter_set_id
    bool separateColourPlane = false;
    // The High profiles and their relatives carry chroma format, bit depths and scaling lists.
    static constexpr std::array<std::uint32_t, 13> kExtendedProfiles = {100, 110, 122, 244, 44,  83, 86,
                                                                        118, 128, 138, 139, 134, 135};
    if (std::find(kExtendedProfiles.begin(), kExtendedProfiles.end(), profile) != kExtendedProfiles.end()) {
        info.chromaFormat = r.ue();
        if (info.chromaFormat > 3) return std::nullopt;
        if (info.chromaFormat == 3) separateColourPlane = r.bit();
        info.bitDepthLumaMinus8 = r.ue();
        info.bitDepthChromaMinus8 = r.ue();
        r.bit();  // qpprime_y_zero_transform_bypass
        if (r.bit()) {
            // 4:4:4 has twelve lists, the other formats eight. The first six are 4x4 with 16
            // entries, the others 8x8 with 64.
            int lists = info.chromaFormat != 3 ? 8 : 12;
            for (int i = 0; i < lists && !r.failed; ++i)
                if (r.bit()) skipScalingList(r, i < 6 ? 16 : 64);
        }
    }
    r.ue();  // log2_max_frame_num_minus4
    // The picture order count type decides which fields follow; an unknown type would leave the
    // read position meaningless, so it is refused.
    std::uint32_t pocType = r.ue();
    if (pocType == 0) {
        r.ue();
    } else if (pocType == 1) {
        r.bit();
        r.se();
        r.se();
        std::uint32_t cycle = r.ue();
        if (cycle > 255) return std::nullopt;
        for (std::uint32_t i = 0; i < cycle && !r.failed; ++i) r.se();
    } else if (pocType != 2) {
        return std::nullopt;
    }
    r.ue();   // max_num_ref_frames
    r.bit();  // gaps_in_frame_num_value_allowed
    // Both fields are stored minus one. Widening before the addition keeps the later
    // multiplications by 16 and 2 from wrapping.
    std::uint64_t widthMbs = std::uint64_t{r.ue()} + 1;
    std::uint64_t heightUnits = std::uint64_t{r.ue()} + 1;
    std::uint32_t frameMbsOnly = r.bit();
    if (!frameMbsOnly) r.bit();
    r.bit();  // direct_8x8_inference
    std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bit()) {
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }
    if (r.failed) return std::nullopt;
    std::uint32_t chromaArrayType = separateColourPlane ? 0 : info.chromaFormat;
    std::uint64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    std::uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    // Crop offsets count chroma samples, and rows count double when the stream may hold fields.
    // For 1080p in 4:2:0 with frames only, 68 macroblock rows give 1088 lines; a bottom offset of
    // 4 times a unit of 2 removes 8, leaving 1080.
    std::uint64_t cropUnitY = (chromaArrayType == 0 ? 1 : subHeight) * (2 - frameMbsOnly);
    auto size = croppedSize(widthMbs * 16, heightUnits * 16 * (2 - frameMbsOnly), subWidth * (left + right),
                            cropUnitY * (top + bottom));
    if (!size) return std::nullopt;
    info.dimensions = *size;
    return info;
}

// Unlike H.264, the size is given directly in luma samples, and the profile fields come first and
// are kept for hvcC. Reading stops after the bit depths, since nothing later is needed.
std::optional<SequenceInfo> readHevcSps(ByteView nal) {
    BitReader r(nal, 2);
    SequenceInfo info;
    r.bits(4);  // sps_video_parameter_set_id
    info.maxSubLayersMinus1 = r.bits(3);
    info.temporalIdNesting = r.bit();
    // Seven sub-layers is the most HEVC allows; the bound also keeps the flag arrays below within
    // their eight entries.
    if (info.maxSubLayersMinus1 > 6) return std::nullopt;
    info.profileByte = static_cast<std::uint8_t>(r.bits(8));
    for (auto& b : info.compatibility) b = static_cast<std::uint8_t>(r.bits(8));
    for (auto& b : info.constraints) b = static_cast<std::uint8_t>(r.bits(8));
    info.level = static_cast<std::uint8_t>(r.bits(8));
    std::array<bool, 8> profilePresent{}, levelPresent{};
    for (std::uint32_t i = 0; i < info.maxSubLayersMinus1; ++i) {
        profilePresent[i] = r.bit();
        levelPresent[i] = r.bit();
    }
    // When there are sub-layers, the flag pairs are padded to eight. With two extra sub-layers,
    // six more pairs of bits are skipped.
    if (info.maxSubLayersMinus1 > 0)
        for (std::uint32_t i = info.maxSubLayersMinus1; i < 8; ++i) r.bits(2);
    for (std::uint32_t i = 0; i < info.maxSubLayersMinus1; ++i) {
        // A sub-layer's profile block is as long as the general one without its level: 8 + 32 + 48
        // = 88 bits. The level adds 8 more.
        if (profilePresent[i]) r.skip(88);
        if (levelPresent[i]) r.skip(8);
    }
    r.ue();  // sps_seq_parameter_set_id
    info.chromaFormat = r.ue();
    if (info.chromaFormat > 3) return std::nullopt;
    bool separateColourPlane = info.chromaFormat == 3 && r.bit();
    std::uint64_t width = r.ue();
    std::uint64_t height = r.ue();
    std::uint64_t left = 0, right = 0, top = 0, bottom = 0;
    if (r.bit()) {
        left = r.ue();
        right = r.ue();
        top = r.ue();
        bottom = r.ue();
    }
    info.bitDepthLumaMinus8 = r.ue();
    info.bitDepthChromaMinus8 = r.ue();
    if (r.failed) return std::nullopt;
    std::uint32_t chromaArrayType = separateColourPlane ? 0 : info.chromaFormat;
    // With separate colour planes or monochrome the crop unit is one luma sample; 4:2:0 halves
    // both directions and 4:2:2 only the width.
    std::uint64_t subWidth = (chromaArrayType == 1 || chromaArrayType == 2) ? 2 : 1;
    std::uint64_t subHeight = chromaArrayType == 1 ? 2 : 1;
    auto size = croppedSize(width, height, subWidth * (left + right), subHeight * (top + bottom));
    if (!size) return std::nullopt;
    info.dimensions = *size;
    return info;
}

// Big-endian, as both configuration records store their counts and lengths. The caller must keep
// the value within 65535.
void appendUInt16(Bytes& out, std::size_t v) {
    out.push_back(static_cast<std::uint8_t>(v >> 8));
    out.push_back(static_cast<std::uint8_t>(v));
}

// Expects sets that are not empty, of SPS or PPS kind only, and an SPS of at least four bytes.
// Whatever is not an SPS goes to the PPS list.
Bytes makeAvcC(const std::vector<Bytes>& sets, const Bytes& sps, const SequenceInfo& info) {
    std::vector<const Bytes*> spsList, ppsList;
    for (const auto& s : sets)
        (NalUnits::unitType(CodecType::h264, s[0]) == 7 ? spsList : ppsList).push_back(&s);
    Bytes out{1, sps[1], sps[2], sps[3], 0xFF};  // version, profile, compatibility, level, 4-byte lengths
    out.push_back(static_cast<std::uint8_t>(0xE0 | spsList.size()));
    for (auto* s : spsList) {
        appendUInt16(out, s->size());
        out.insert(out.end(), s->begin(), s->end());
    }
    out.push_back(static_cast<std::uint8_t>(ppsList.size()));
    for (auto* s : ppsList) {
        appendUInt16(out, s->size());
        out.insert(out.end(), s->begin(), s->end());
    }
    std::uint8_t profile = sps[1];
    if (profile == 100 || profile == 110 || profile == 122 || profile == 144) {
        out.push_back(static_cast<std::uint8_t>(0xFC | info.chromaFormat));
        out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthLumaMinus8 & 7)));
        out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthChromaMinus8 & 7)));
        out.push_back(0);  // no SPS extensions
    }
    return out;
}

// Repeats the general profile fields of the SPS, then lists the sets grouped by kind. Bits set
// around the small fields, such as 0xFC and 0xF8, are the format's reserved ones.
Bytes makeHvcC(const std::vector<Bytes>& sets, const SequenceInfo& info) {
    Bytes out{1, info.profileByte};
    out.insert(out.end(), info.compatibility.begin(), info.compatibility.end());
    out.insert(out.end(), info.constraints.begin(), info.constraints.end());
    out.push_back(info.level);
    out.push_back(0xF0);  // min_spatial_segmentation_idc 0
    out.push_back(0x00);
    out.push_back(0xFC);  // parallelismType 0
    out.push_back(static_cast<std::uint8_t>(0xFC | info.chromaFormat));
    out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthLumaMinus8 & 7)));
    out.push_back(static_cast<std::uint8_t>(0xF8 | (info.bitDepthChromaMinus8 & 7)));
    out.push_back(0);  // avgFrameRate unknown
    out.push_back(0);
    // Packs the sub-layer count, the nesting flag and the length size minus one. One layer with
    // nesting and 4-byte lengths gives 8 + 4 + 3 = 0x0F.
    out.push_back(static_cast<std::uint8_t>(((info.maxSubLayersMinus1 + 1) << 3) |
                                            (info.temporalIdNesting << 2) | (NalUnits::kLengthSize - 1)));
    // One array per set kind, in the order VPS, SPS, PPS.
    std::uint8_t arrays = 0;
    // The number of arrays is known only after the loop, so a zero holds its place and is
    // overwritten at the end.
    std::size_t countAt = out.size();
    out.push_back(0);
    for (int type = 32; type <= 34; ++type) {
        std::vector<const Bytes*> ofType;
        for (const auto& s : sets)
            if (NalUnits::unitType(CodecType::hevc, s[0]) == type) ofType.push_back(&s);
        if (ofType.empty()) continue;
        ++arrays;
        out.push_back(static_cast<std::uint8_t>(0x80 | type));  // complete array
        appendUInt16(out, ofType.size());
        for (auto* s : ofType) {
            appendUInt16(out, s->size());
            out.insert(out.end(), s->begin(), s->end());
        }
    }
    out[countAt] = arrays;
    return out;
}

}  // namespace

tl::expected<std::shared_ptr<const FormatDescription>, CodecStatus>
FormatDescription::createFromParameterSets(CodecType codec, std::vector<Bytes> parameterSets,
                                           int nalUnitHeaderLength) {
    auto refuse = tl::unexpected(codec_status::badParameter);
    if (nalUnitHeaderLength != NalUnits::kLengthSize) return refuse;
    if (parameterSets.empty() || parameterSets.size() > 255) return refuse;
    std::size_t headerBytes = codec == CodecType::h264 ? 1 : 2;
    std::array<int, 3> seen{};  // VPS/SPS/PPS (H.264 uses the last two)
    const Bytes* firstSps = nullptr;
    for (const auto& set : parameterSets) {
        // Guarantees a first byte to read the type from and a payload behind the header. The upper
        // limit comes from the 16-bit length fields of the records.
        if (set.size() <= headerBytes || set.size() > 0xFFFF) return refuse;
        int type = NalUnits::unitType(codec, set[0]);
        if (!NalUnits::isParameterSet(codec, type)) return refuse;
        // Brings both codecs to one index: H.264 types 7 and 8 become 1 and 2, HEVC types 32 to 34
        // become 0 to 2. The kind check above keeps it inside `seen`.
        int kind = codec == CodecType::h264 ? type - 6 : type - 32;  // 1 = SPS, 2 = PPS, 0 = VPS
        ++seen[static_cast<std::size_t>(kind)];
        if (kind == 1 && !firstSps) firstSps = &set;
    }
    if (seen[1] == 0 || seen[2] == 0 || (codec == CodecType::hevc && seen[0] == 0)) return refuse;
    // makeAvcC copies bytes 1 to 3 of this SPS as profile, compatibility and level.
    if (codec == CodecType::h264 && firstSps->size() < 4) return refuse;

    // Further SPSs are stored and listed in the record, but only the first decides the dimensions
    // and sample format.
    auto info = codec == CodecType::h264 ? readH264Sps(*firstSps) : readHevcSps(*firstSps);
    if (!info) return refuse;

    // The constructor is private, so std::make_shared could not call it.
    auto description = std::shared_ptr<FormatDescription>(new FormatDescription());
    description->codec_ = codec;
    description->dimensions_ = info->dimensions;
    description->nalUnitHeaderLength_ = nalUnitHeaderLength;
    // Must come before the sets are moved below, because the builders still read them.
    description->configurationRecord_ =
        codec == CodecType::h264 ? makeAvcC(parameterSets, *firstSps, *info) : makeHvcC(parameterSets, *info);
    description->parameterSets_ = std::move(parameterSets);
    return description;
}

// The view points into this object and is valid only while the description lives.
tl::expected<ByteView, CodecStatus> FormatDescription::parameterSetAtIndex(std::size_t index) const {
    if (index >= parameterSets_.size()) return tl::unexpected(codec_status::badParameter);
    return ByteView(parameterSets_[index]);
}

}  // namespace lumi::platform
