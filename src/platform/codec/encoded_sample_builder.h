#pragma once

// Internal to src/platform/codec, like ffmpeg_support.h: FFmpeg's types stay inside this folder.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/bytes.h"
#include "platform/codec/codec_types.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/format_description.h"
#include "platform/codec/sample_buffer.h"

namespace lumi::platform {

// Turns an encoder's packet into a sample: the parameter sets move into the format description (a new
// one only when they change), the data keeps the other units behind 4-byte lengths, and a random-access
// picture makes a sync sample. Used on the compression session's queue.
class EncodedSampleBuilder {
  public:
    // `annexB`: the encoder writes start codes (VAAPI) instead of lengths.
    EncodedSampleBuilder(CodecType codec, bool annexB) : codec_(codec), annexB_(annexB) {}

    // Nothing when the packet is not a sequence of NAL units or its parameter sets cannot be read (logged).
    std::optional<SampleBuffer> build(ffmpeg::PacketPtr packet, std::int64_t presentationTimeNanos);

  private:
    // What the units of one packet hold.
    struct Scan {
        std::vector<Bytes> sets;
        bool sync = false;
        std::size_t leadingBytes = 0;  // framed bytes of the sets that come before any other unit
        std::size_t setBytes = 0;      // framed bytes of all the sets
    };
    Scan scan() const;
    bool updateFormat(const std::vector<Bytes>& sets);

    const CodecType codec_;
    const bool annexB_;
    std::shared_ptr<const FormatDescription> format_;
    std::vector<ByteView> units_;  // reused from packet to packet
};

}  // namespace lumi::platform
