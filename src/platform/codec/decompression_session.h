#pragma once

#include <functional>
#include <memory>

#include <tl/expected.hpp>

#include "platform/codec/codec_types.h"
#include "platform/codec/format_description.h"
#include "platform/codec/pixel_buffer.h"
#include "platform/codec/sample_buffer.h"

namespace lumi::platform {

// A real-time video decoder for one format. Decoding is synchronous: one picture out per frame in, the
// output handler has run (at most once) when decodeFrame returns, and pictures come out in BT.709 video
// range: software pictures as the decoder's own I420 planes (wrapped, not copied, and kept from reuse
// while referenced), hardware ones downloaded into pooled NV12 buffers.
//
// The Linux session runs FFmpeg's h264/hevc decoders with slice threads only (frame threads would hold
// pictures back), through VAAPI when asked and available.
class DecompressionSession {
  public:
    // status 0 comes with an image; a failure comes without one.
    using OutputHandler = std::function<void(CodecStatus status, PixelBufferRef image)>;

    virtual ~DecompressionSession() = default;

    virtual CodecStatus setProperty(DecompressionProperty key, const PropertyValue& value) = 0;
    virtual tl::expected<PropertyValue, CodecStatus> copyProperty(DecompressionProperty key) const = 0;
    // Whether this session can go on decoding samples of `format` (same codec and picture size).
    virtual bool canAcceptFormatDescription(const FormatDescription& format) const = 0;
    // Decodes one sample. A sample whose format description is not the session's current one brings its
    // parameter sets to the decoder first. codec_status::invalidSession: the session is unusable.
    [[nodiscard]] virtual CodecStatus decodeFrame(const SampleBuffer& sample,
                                                  const OutputHandler& handler) = 0;
    virtual void invalidate() = 0;
};

using DecompressionSessionRef = std::shared_ptr<DecompressionSession>;
using DecompressionSessionFactory = std::function<tl::expected<DecompressionSessionRef, CodecStatus>(
    const std::shared_ptr<const FormatDescription>& format, const DecoderSpecification& decoderSpec)>;

// The Linux session.
[[nodiscard]] tl::expected<DecompressionSessionRef, CodecStatus> createDecompressionSession(
    const std::shared_ptr<const FormatDescription>& format, const DecoderSpecification& decoderSpec);

// Whether this machine decodes the codec in hardware: a VAAPI render node that opens, and a decoder that
// can use it. Asked anew on every call.
bool isHardwareDecodeSupported(CodecType codec);

}  // namespace lumi::platform
