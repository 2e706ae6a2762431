/*
 * Decodes a stream frame by frame. A keyframe with new parameter sets first passes through
 * configure(), which keeps or replaces the session; the frame is then wrapped in a sample and
 * submitted, and its picture leaves through onDecoded. needsKeyframe_ links the steps: a new
 * session, a reset or a failed decode sets it, a successful decode clears it, and while it is set
 * delta frames are turned away.
 */
#include "core/video/video_decoder.h"

#include <algorithm>
#include <limits>

#include "platform/log/log.h"
#include "platform/queue/clock.h"

namespace lumi::core {

using platform::CodecStatus;
using platform::Log;
namespace codec_status = platform::codec_status;

std::shared_ptr<VideoDecoder> VideoDecoder::make(platform::DecompressionSessionFactory factory,
                                                 const platform::Clock* clock) {
    return std::shared_ptr<VideoDecoder>(new VideoDecoder(std::move(factory), clock));
}

VideoDecoder::VideoDecoder(platform::DecompressionSessionFactory factory, const platform::Clock* clock)
    : factory_(std::move(factory)), clock_(clock ? clock : &platform::SystemClock::shared()) {}

VideoDecoder::~VideoDecoder() {
    reset();
}

bool VideoDecoder::decode(const EncodedVideoFrame& frame, std::uint64_t arrivalNanos) {
    // Keyframes that repeat the current parameter sets skip configure(), so the session carries on
    // undisturbed.
    if (frame.isKeyframe && !frame.parameterSets.empty() && frame.parameterSets != parameterSets_) {
        if (!configure(frame.codec, frame.parameterSets)) return false;
    }
    if (!frame.isKeyframe && needsKeyframe_) return false;
    // A keyframe without parameter sets gets this far even when no session was ever built, or
    // after a reset().
    if (!session_ || !format_) return false;

    platform::SampleBuffer sample;
    sample.dataBuffer = platform::BlockBuffer::allocate(frame.data.size());
    if (sample.dataBuffer.empty() || !sample.dataBuffer.replaceDataBytes(frame.data)) return false;
    sample.formatDescription = format_;
    sample.notSync = !frame.isKeyframe;

    std::uint64_t start = platform::monotonicNanos();
    CodecStatus outputFailure = codec_status::ok;
    bool succeeded = true;
    // The callback writes to locals of this call by reference, so it has to run before
    // decodeFrame() returns.
    CodecStatus status =
        session_->decodeFrame(sample, [&](CodecStatus outputStatus, platform::PixelBufferRef image) {
            if (outputStatus == codec_status::ok && image) {
                std::uint64_t micros = (platform::monotonicNanos() - start) / 1000;
                Decoded decoded{std::move(image),
                                frame.frameNumber,
                                frame.captureTimeNanos,
                                arrivalNanos,
                                static_cast<std::uint32_t>(std::min<std::uint64_t>(
                                    micros, std::numeric_limits<std::uint32_t>::max())),
                                frame.encodeMicros};
                if (onDecoded) onDecoded(decoded);
            } else {
                // Named by the failure line below.
                outputFailure = outputStatus == codec_status::ok ? codec_status::badData : outputStatus;
                succeeded = false;
            }
        });
    if (status == codec_status::ok && succeeded) {
        needsKeyframe_ = false;
        return true;
    }
    // The call can succeed while its output failed (no picture): name whichever status failed.
    if (const auto count = failureLog_.admit(clock_->nowNanos())) {
        const auto failed = status != codec_status::ok ? status : outputFailure;
        if (*count > 1)
            Log::video().error("decode failed: {} ({} frames since the last such line)", failed, *count);
        else
            Log::video().error("decode failed: {}", failed);
    }
    // A session reported invalid is dropped so that the next keyframe with parameter sets builds
    // another. After other failures the session stays and only a fresh keyframe is awaited.
    if (status == codec_status::invalidSession) reset();
    needsKeyframe_ = true;
    return false;
}

// A format that cannot be built leaves the present session in place, while a failed factory call
// leaves none, because reset() has already run by then.
bool VideoDecoder::configure(VideoCodec codec, const std::vector<Bytes>& parameterSets) {
    auto codecType = static_cast<platform::CodecType>(fourCC(codec));
    auto format = platform::FormatDescription::createFromParameterSets(codecType, parameterSets);
    if (!format) {
        Log::video().error("format description failed: {}", format.error());
        return false;
    }
    // When the running session can take the new format, only the format and the stored sets
    // change, which spares a decoder rebuild.
    if (session_ && session_->canAcceptFormatDescription(**format)) {
        format_ = *format;
        parameterSets_ = parameterSets;
        return true;
    }
    reset();
    platform::DecoderSpecification decoderSpec;
    decoderSpec.enableHardwareAcceleratedVideoDecoder = true;
    auto session = factory_(*format, decoderSpec);
    // The factory can report success and still hand back null; that case is logged as
    // badParameter.
    if (!session || !*session) {
        Log::video().error("decoder session failed: {}",
                           session ? codec_status::badParameter : session.error());
        return false;
    }
    (*session)->setProperty(platform::DecompressionProperty::realTime, true);
    auto hardware =
        (*session)->copyProperty(platform::DecompressionProperty::usingHardwareAcceleratedVideoDecoder);
    // True only when the property could be read, holds a bool and that bool is true.
    isHardwareAccelerated_ = hardware && std::holds_alternative<bool>(*hardware) && std::get<bool>(*hardware);
    session_ = std::move(*session);
    format_ = *format;
    parameterSets_ = parameterSets;
    auto size = format_->dimensions();
    dimensions_ = Dimensions{size.width, size.height};
    needsKeyframe_ = true;
    Log::video().info("decoder ready {} {}x{} hw={}", rawValue(codec), size.width, size.height,
                      isHardwareAccelerated_);
    return true;
}

void VideoDecoder::reset() {
    if (session_) {
        session_->invalidate();
    }
    session_ = nullptr;
    format_ = nullptr;
    // If the old sets stayed, a keyframe repeating them would skip configure() and decode() would
    // find no session.
    parameterSets_.clear();
    needsKeyframe_ = true;
}

}  // namespace lumi::core
