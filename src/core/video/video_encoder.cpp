/*
 * Opens a compression session, sets it up for live use and turns pictures into numbered
 * EncodedVideoFrames. encode() counts a picture as in flight and submits it; the session later
 * calls handleOutput(), which lowers the count, has makeFrame() copy the sample and passes the
 * result to onEncoded. One lock guards the session reference and another the count, and neither is
 * held while calling into the session or onEncoded.
 */
#include "core/video/video_encoder.h"

#include <limits>

#include "platform/log/log.h"
#include "platform/queue/clock.h"

namespace lumi::core {

using platform::CompressionProperty;
using platform::Log;
using platform::PropertyValue;

// Fails only when both attempts give no session, and then carries the status of the second,
// software attempt.
tl::expected<std::shared_ptr<VideoEncoder>, VideoEncoderError> VideoEncoder::make(
    Configuration configuration, const platform::CompressionSessionFactory& factory) {
    // The constructor is private, so std::make_shared cannot reach it. Shared ownership is
    // required because encode() uses weak_from_this().
    auto encoder = std::shared_ptr<VideoEncoder>(new VideoEncoder(configuration));
    auto codecType = static_cast<platform::CodecType>(fourCC(configuration.codec));

    // Hardware when the machine has it, else software.
    platform::EncoderSpecification withHardware;
    withHardware.enableHardwareAcceleratedVideoEncoder = true;
    const platform::EncoderSpecification attempts[] = {withHardware, platform::EncoderSpecification{}};
    platform::CodecStatus lastStatus = platform::codec_status::ok;
    platform::CompressionSessionRef session;
    for (std::size_t i = 0; i < std::size(attempts) && !session; ++i) {
        auto created = factory(configuration.width, configuration.height, codecType, attempts[i]);
        if (created && *created) {
            session = std::move(*created);
            if (i == 1) Log::video().info("hardware encoder unavailable, using software");
        } else {
            lastStatus = created ? platform::codec_status::badParameter : created.error();
        }
    }
    if (!session) return tl::unexpected(VideoEncoderError::sessionCreation(lastStatus));

    // The first attempt enables hardware without requiring it, so the session is asked what it
    // really uses. If it cannot say, the flag stays false.
    auto hardware = session->copyProperty(CompressionProperty::usingHardwareAcceleratedVideoEncoder);
    if (hardware && std::holds_alternative<bool>(*hardware))
        encoder->isHardwareAccelerated_ = std::get<bool>(*hardware);

    // Refusals are ignored, except for the keyframe interval, which falls back.
    session->setProperty(CompressionProperty::realTime, true);
    // Reordering would make a frame wait for later ones, which adds delay to a live stream.
    session->setProperty(CompressionProperty::allowFrameReordering, false);
    session->setProperty(CompressionProperty::maxFrameDelayCount, std::int64_t{0});
    session->setProperty(CompressionProperty::expectedFrameRate, std::int64_t{configuration.fps});
    // Tries a day, an hour, then a minute and stops at the first one accepted, so periodic
    // keyframes are as rare as the session allows.
    for (std::int64_t seconds : {86400, 3600, 60}) {
        if (session->setProperty(CompressionProperty::maxKeyFrameIntervalDuration, seconds) ==
            platform::codec_status::ok) {
            encoder->keyframeIntervalSeconds_ = seconds;
            break;
        }
    }
    bool h264 = configuration.codec == VideoCodec::h264;
    session->setProperty(CompressionProperty::profileLevel, h264 ? platform::ProfileLevel::h264HighAutoLevel
                                                                 : platform::ProfileLevel::hevcMainAutoLevel);
    // HEVC has no such choice, since CABAC is its only entropy coder.
    if (h264) session->setProperty(CompressionProperty::h264EntropyMode, platform::H264EntropyMode::cabac);
    // These three tags tell a player how to turn the YCbCr samples back into RGB; a wrong matrix
    // would shift the colours.
    session->setProperty(CompressionProperty::colorPrimaries, platform::ColorStandard::itu709);
    session->setProperty(CompressionProperty::transferFunction, platform::ColorStandard::itu709);
    session->setProperty(CompressionProperty::yCbCrMatrix, platform::ColorStandard::itu709);
    session->setProperty(CompressionProperty::prioritizeEncodingSpeedOverQuality, true);
    // Must come before setBitrate(), which reads session_ and does nothing while it is null.
    encoder->session_ = session;
    encoder->setBitrate(configuration.bitrate);
    // A refusal here shows again, with its status, on the first encodeFrame.
    if (auto prepared = session->prepareToEncodeFrames(); !prepared.isOk())
        Log::video().warn("encoder not prepared ahead of the first frame: {}", prepared);
    return encoder;
}

VideoEncoder::~VideoEncoder() {
    invalidate();
}

// Returns a copy of the reference taken under the lock, so callers can use the session after the
// lock is released.
platform::CompressionSessionRef VideoEncoder::currentSession() const {
    std::lock_guard guard(sessionLock_);
    return session_;
}

void VideoEncoder::setBitrate(std::int64_t bitsPerSecond) {
    auto session = currentSession();
    if (!session) return;
    session->setProperty(CompressionProperty::averageBitRate, bitsPerSecond);
    // The limit is in bytes per window of one second: 8,000,000 bit/s gives 8,000,000 * 2 / 8 =
    // 2,000,000 bytes, twice the average of 1,000,000.
    session->setProperty(CompressionProperty::dataRateLimits,
                         platform::DataRateLimit{static_cast<double>(bitsPerSecond) * 2.0 / 8.0, 1.0});
}

std::int64_t VideoEncoder::framesInFlight() const {
    std::lock_guard guard(lock_);
    return inFlight_;
}

void VideoEncoder::encode(const platform::PixelBufferRef& buffer, std::int64_t presentationTimeNanos,
                          std::uint64_t captureTimeNanos, bool forceKeyframe) {
    auto session = currentSession();
    if (!session) return;
    {
        std::lock_guard guard(lock_);
        // Counted before submission because the output may arrive on the session's thread before
        // encodeFrame() returns, and the count would dip below zero.
        ++inFlight_;
    }
    std::weak_ptr<VideoEncoder> weakSelf = weak_from_this();
    auto status = session->encodeFrame(
        buffer, presentationTimeNanos, platform::CompressionSession::FrameOptions{forceKeyframe},
        [weakSelf, captureTimeNanos](platform::CodecStatus status,
                                     std::optional<platform::SampleBuffer> sample) {
            // A pending output does not keep the encoder alive. Once the last owner has let go,
            // lock() fails and the output is discarded, so call invalidate() first to receive the
            // remaining frames.
            if (auto self = weakSelf.lock()) self->handleOutput(status, std::move(sample), captureTimeNanos);
        });
    if (status != platform::codec_status::ok) {
        {
            std::lock_guard guard(lock_);
            // A refused frame is taken off the count here, which relies on the session not calling
            // back for it as well.
            --inFlight_;
        }
        Log::video().error("CompressionSession::encodeFrame: {}", status);
    }
}

void VideoEncoder::handleOutput(platform::CodecStatus status, std::optional<platform::SampleBuffer> sample,
                                std::uint64_t captureTimeNanos) {
    {
        std::lock_guard guard(lock_);
        // Done before the outcome is looked at, so failed and dropped frames leave the count too.
        --inFlight_;
    }
    if (status != platform::codec_status::ok) {
        Log::video().error("encode failed: {}", status);
        return;
    }
    if (!sample) return;  // dropped by the encoder
    auto frame = makeFrame(*sample, captureTimeNanos);
    if (frame && onEncoded) onEncoded(*frame);
}

std::optional<EncodedVideoFrame> VideoEncoder::makeFrame(const platform::SampleBuffer& sample,
                                                         std::uint64_t captureTimeNanos) {
    if (sample.dataBuffer.empty()) return std::nullopt;
    EncodedVideoFrame frame;
    frame.codec = configuration_.codec;
    frame.isKeyframe = !sample.notSync;
    // Each keyframe carries its parameter sets, so a receiver can configure its decoder from it
    // without earlier frames.
    if (frame.isKeyframe && sample.formatDescription) {
        const auto& format = *sample.formatDescription;
        for (std::size_t i = 0; i < format.parameterSetCount(); ++i) {
            auto set = format.parameterSetAtIndex(i);
            if (!set || set->empty()) continue;
            frame.parameterSets.emplace_back(set->begin(), set->end());
        }
    }
    ByteView data = sample.dataBuffer.bytes();
    frame.data.assign(data.begin(), data.end());
    // Numbers start at 1 and advance only for samples with data, so a picture the encoder dropped
    // leaves no gap.
    frame.frameNumber = ++frameNumber_;
    frame.captureTimeNanos = captureTimeNanos;
    // Measured from capture, so time spent waiting before encode() is included; captureTimeNanos
    // must be on the monotonicNanos() clock. A span of 8,500,000 ns gives 8500.
    std::uint64_t micros = (platform::monotonicNanos() - captureTimeNanos) / 1000;
    frame.encodeMicros = static_cast<std::uint32_t>(
        std::min<std::uint64_t>(micros, std::numeric_limits<std::uint32_t>::max()));
    return frame;
}

void VideoEncoder::invalidate() {
    platform::CompressionSessionRef session;
    {
        std::lock_guard guard(sessionLock_);
        // Taking the reference out under the lock stops new submissions and bitrate changes from
        // picking up a session that is about to close.
        session = std::move(session_);
    }
    if (!session) return;
    // Pending outputs are flushed before the session closes. The lock is already released, since
    // an onEncoded handler that calls encode() or setBitrate() needs it and would otherwise
    // deadlock with this wait.
    session->completeFrames();
    session->invalidate();
}

}  // namespace lumi::core
