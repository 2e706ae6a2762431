#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <tl/expected.hpp>

#include "core/wire/encoded_video_frame.h"
#include "core/wire/video_codec.h"
#include "platform/codec/compression_session.h"

namespace lumi::core {

struct VideoEncoderError {
    enum class Kind { sessionCreation };
    Kind kind = Kind::sessionCreation;
    // The codec status of the last failed attempt.
    platform::CodecStatus status;

    static VideoEncoderError sessionCreation(platform::CodecStatus status) {
        return {Kind::sessionCreation, status};
    }
    bool operator==(const VideoEncoderError&) const = default;
};

// Compresses captured frames to H.264 or HEVC in real time through one compression session: no
// reordering, no frame delay, keyframes only at the start and on request. Outputs come back through
// `onEncoded` on the session's own thread.
class VideoEncoder final : public std::enable_shared_from_this<VideoEncoder> {
  public:
    struct Configuration {
        VideoCodec codec = VideoCodec::h264;
        std::int32_t width = 0;
        std::int32_t height = 0;
        std::int32_t fps = 0;
        std::int64_t bitrate = 0;  // bit/s
        bool operator==(const Configuration&) const = default;
    };

    static tl::expected<std::shared_ptr<VideoEncoder>, VideoEncoderError> make(
        Configuration configuration,
        const platform::CompressionSessionFactory& factory = platform::createCompressionSession);
    ~VideoEncoder();

    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;

    const Configuration& configuration() const { return configuration_; }
    bool isHardwareAccelerated() const { return isHardwareAccelerated_; }
    // The encoder never asks for the codec's special low-latency rate control.
    bool usesLowLatencyRateControl() const { return false; }
    // The longest keyframe interval the session accepted (86400, 3600 or 60 s), 0 when it took none.
    std::int64_t keyframeIntervalSeconds() const { return keyframeIntervalSeconds_; }

    // Called on the session's thread for every frame that comes out. Set it before submitting frames.
    std::function<void(const EncodedVideoFrame&)> onEncoded;

    // Submits one frame; its output arrives later through onEncoded. Does nothing after invalidate().
    void encode(const platform::PixelBufferRef& buffer, std::int64_t presentationTimeNanos,
                std::uint64_t captureTimeNanos, bool forceKeyframe);
    // New average bitrate, with at most twice that within any one second.
    void setBitrate(std::int64_t bitsPerSecond);
    // Frames submitted whose output has not come back yet.
    std::int64_t framesInFlight() const;
    // Delivers every pending frame, then closes the session.
    void invalidate();

  private:
    explicit VideoEncoder(Configuration configuration) : configuration_(configuration) {}
    void handleOutput(platform::CodecStatus status, std::optional<platform::SampleBuffer> sample,
                      std::uint64_t captureTimeNanos);
    std::optional<EncodedVideoFrame> makeFrame(const platform::SampleBuffer& sample,
                                               std::uint64_t captureTimeNanos);
    platform::CompressionSessionRef currentSession() const;

    const Configuration configuration_;
    bool isHardwareAccelerated_ = false;
    std::int64_t keyframeIntervalSeconds_ = 0;
    std::uint64_t frameNumber_ = 0;  // changed only on the output thread

    mutable std::mutex lock_;  // guards inFlight_
    std::int64_t inFlight_ = 0;

    mutable std::mutex sessionLock_;
    platform::CompressionSessionRef session_;
};

}  // namespace lumi::core
