#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "platform/codec/codec_types.h"
#include "platform/codec/pixel_buffer.h"
#include "platform/codec/sample_buffer.h"

namespace lumi::platform {

// A real-time video encoder. Properties are set before the first frame (some are refused: the caller
// decides what to do then); bitrate and data-rate limits may also change while frames flow. Every frame
// submitted successfully gets exactly one call of its output handler, on the session's own thread (a
// serial queue, "lumitravex.enc"), in submission order.
//
// The Linux session runs FFmpeg: VAAPI when the caller asks for hardware and a render node opens,
// else libx264 / libx265. It never reorders frames and never holds one back: every submitted frame comes
// out before the next one is encoded.
class CompressionSession {
  public:
    struct FrameOptions {
        bool forceKeyFrame = false;  // the frame becomes an IDR picture, with the parameter sets in front
    };
    // status != 0: the frame failed; status 0 without a sample: the encoder dropped it.
    using OutputHandler = std::function<void(CodecStatus status, std::optional<SampleBuffer> sample)>;

    virtual ~CompressionSession() = default;

    virtual CodecStatus setProperty(CompressionProperty key, const PropertyValue& value) = 0;
    virtual tl::expected<PropertyValue, CodecStatus> copyProperty(CompressionProperty key) const = 0;
    // Opens the encoder with the properties set so far. The first submission does it when not done yet.
    [[nodiscard]] virtual CodecStatus prepareToEncodeFrames() = 0;
    // `buffer` must have the session's size; the session keeps a reference until the frame is encoded.
    [[nodiscard]] virtual CodecStatus encodeFrame(PixelBufferRef buffer, std::int64_t presentationTimeNanos,
                                                  FrameOptions options, OutputHandler handler) = 0;
    // Waits until every submitted frame's handler has run (returns at once on the session's thread).
    // The encoder is flushed: a later frame starts a new stream with a keyframe.
    virtual void completeFrames() = 0;
    // Completes every submitted frame, then releases the encoder; later submissions fail with
    // codec_status::invalidSession. Called on the session's thread it does not wait. Destruction does the
    // same.
    virtual void invalidate() = 0;
};

using CompressionSessionRef = std::shared_ptr<CompressionSession>;
using CompressionSessionFactory = std::function<tl::expected<CompressionSessionRef, CodecStatus>(
    std::int32_t width, std::int32_t height, CodecType codec, const EncoderSpecification& encoderSpec)>;

// The Linux session. Width and height must be even and between 16 and 8192.
[[nodiscard]] tl::expected<CompressionSessionRef, CodecStatus> createCompressionSession(
    std::int32_t width, std::int32_t height, CodecType codec, const EncoderSpecification& encoderSpec);

}  // namespace lumi::platform
