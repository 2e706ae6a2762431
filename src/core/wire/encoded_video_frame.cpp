/*
 * Packs a compressed frame into a flat big-endian payload and unpacks it again. The layout exists
 * only as the order of calls, so serialized and parse must change together.
 */
#include "core/wire/encoded_video_frame.h"

#include <cstdlib>

#include "core/wire/byte_reader.h"
#include "core/wire/byte_writer.h"

namespace lumi::core {

Bytes EncodedVideoFrame::serialized() const {
    if (parameterSets.size() > kMaxParameterSets || data.size() > kMaxDataSize) std::abort();
    // The fixed fields and the data length take 27 bytes, so 64 leaves 37 for parameter sets
    // before the buffer may have to grow.
    ByteWriter writer(static_cast<std::int64_t>(data.size() + 64));
    writer.writeUInt8(isKeyframe ? 1 : 0);
    writer.writeUInt8(codec == VideoCodec::h264 ? 0 : 1);
    writer.writeUInt64(frameNumber);
    writer.writeUInt64(captureTimeNanos);
    writer.writeUInt32(encodeMicros);
    writer.writeUInt8(static_cast<std::uint8_t>(parameterSets.size()));
    for (const auto& set : parameterSets) writer.writeLengthPrefixed16(set);
    writer.writeLengthPrefixed32(data);
    // A member is not moved implicitly on return, so without std::move the whole frame would be
    // copied.
    return std::move(writer.data);
}

WireResult<EncodedVideoFrame> EncodedVideoFrame::parse(ByteView payload) {
    // Every malformed payload reads as truncated: the reader fails on the first field that lacks bytes.
    auto truncated = [] { return tl::unexpected(WireError::truncated()); };
    ByteReader reader(payload);
    EncodedVideoFrame frame;
    auto flags = reader.readUInt8();
    auto codec = reader.readUInt8();
    if (!flags || !codec) return truncated();
    frame.isKeyframe = (*flags & 1) != 0;
    frame.codec = *codec == 0 ? VideoCodec::h264 : VideoCodec::hevc;
    auto number = reader.readUInt64();
    auto capture = reader.readUInt64();
    auto encode = reader.readUInt32();
    auto count = reader.readUInt8();
    // A failed 8-byte read leaves the offset in place, so a shorter read after it can succeed on
    // the wrong bytes; testing all four first discards such values.
    if (!number || !capture || !encode || !count) return truncated();
    frame.frameNumber = *number;
    frame.captureTimeNanos = *capture;
    frame.encodeMicros = *encode;
    // At most 255 sets of at most 65535 bytes, and never more than the payload holds.
    frame.parameterSets.reserve(*count);
    for (unsigned i = 0; i < *count; ++i) {
        auto set = reader.readLengthPrefixed16();
        if (!set) return truncated();
        frame.parameterSets.push_back(std::move(*set));
    }
    auto data = reader.readLengthPrefixed32();
    if (!data) return truncated();
    frame.data = std::move(*data);
    return frame;
}

}  // namespace lumi::core
