/*
 * Splits an encoder packet into NAL units, sorts out the parameter sets and hands the rest on as a
 * sample. build first brings the packet to length-prefixed form, then scan classifies the units
 * and updateFormat refreshes the remembered description before the sample takes it. The data is a
 * view into the packet where possible and a rebuilt copy otherwise.
 */
#include "platform/codec/encoded_sample_builder.h"

#include "platform/codec/nal_units.h"
#include "platform/log/log.h"

namespace lumi::platform {

using namespace ffmpeg;

std::optional<SampleBuffer> EncodedSampleBuilder::build(PacketPtr packet,
                                                        std::int64_t presentationTimeNanos) {
    ByteView bytes(packet->data, static_cast<std::size_t>(packet->size));
    Bytes converted;
    if (annexB_) {
        // Start codes become lengths.
        converted.reserve(bytes.size() + 64);
        for (ByteView unit : NalUnits::splitAnnexB(bytes)) NalUnits::appendLengthPrefixed(converted, unit);
        bytes = converted;
    }
    // The units are views into the packet or into converted, so they are valid only during this
    // call.
    if (!NalUnits::splitLengthPrefixed(bytes, units_) || units_.empty()) {
        Log::video().error("encoder output is not a sequence of length-prefixed NAL units ({} bytes)",
                           bytes.size());
        return std::nullopt;
    }
    Scan found = scan();
    if (!updateFormat(found.sets)) return std::nullopt;

    SampleBuffer sample;
    sample.formatDescription = format_;
    sample.notSync = !found.sync;
    sample.presentationTimeNanos = presentationTimeNanos;
    // Also true without any sets (0 == 0). With sets of 20 and 4 bytes before a 1000-byte slice,
    // both counts are 24 + 8 = 32 and the data is the last 1004 bytes. Converted bytes live in a
    // local vector, so they must be copied.
    if (found.setBytes == found.leadingBytes && converted.empty()) {
        // The usual case: the sets come first, so the data is the rest of the packet, without a copy.
        auto* packetData = packet->data;
        std::shared_ptr<const void> owner(packet.release(), PacketDeleter{});
        sample.dataBuffer = BlockBuffer::wrap(std::move(owner), packetData + found.leadingBytes,
                                              bytes.size() - found.leadingBytes, true);
        return sample;
    }
    Bytes data;
    data.reserve(bytes.size() - found.setBytes);
    for (ByteView unit : units_)
        if (!NalUnits::isParameterSet(codec_, NalUnits::unitType(codec_, unit[0])))
            NalUnits::appendLengthPrefixed(data, unit);
    sample.dataBuffer = BlockBuffer::allocate(data.size());
    if (!data.empty() && !sample.dataBuffer.replaceDataBytes(data)) return std::nullopt;
    return sample;
}

// An SEI between two sets ends the leading run: leadingBytes then stays below setBytes, and build
// rebuilds the data.
EncodedSampleBuilder::Scan EncodedSampleBuilder::scan() const {
    Scan found;
    bool setsLeadTheData = true;
    for (ByteView unit : units_) {
        int type = NalUnits::unitType(codec_, unit[0]);
        if (NalUnits::isParameterSet(codec_, type)) {
            found.sets.emplace_back(unit.begin(), unit.end());
            found.setBytes += NalUnits::kLengthSize + unit.size();
            if (setsLeadTheData) found.leadingBytes += NalUnits::kLengthSize + unit.size();
            continue;
        }
        setsLeadTheData = false;
        // A random-access picture: IDR for H.264; IDR, CRA or BLA for HEVC.
        if (codec_ == CodecType::h264 ? type == 5 : (type >= 16 && type <= 21)) found.sync = true;
    }
    return found;
}

bool EncodedSampleBuilder::updateFormat(const std::vector<Bytes>& sets) {
    // A packet without sets keeps the current description. The comparison includes the order of
    // the sets.
    if (sets.empty() || (format_ && format_->parameterSets() == sets)) return true;
    auto format = FormatDescription::createFromParameterSets(codec_, sets);
    if (!format) {
        Log::video().error("encoder produced parameter sets that cannot be read");
        return false;
    }
    format_ = *format;
    return true;
}

}  // namespace lumi::platform
