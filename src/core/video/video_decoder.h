#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/wire/encoded_video_frame.h"
#include "platform/codec/decompression_session.h"
#include "platform/log/log_limiter.h"
#include "platform/queue/clock.h"

namespace lumi::core {

// Turns a stream's EncodedVideoFrames back into pictures through one decompression session, built from
// the parameter sets of keyframes. Delta frames are dropped until a keyframe has been decoded. Not
// thread-safe: the owner calls it from one serial queue.
class VideoDecoder final {
  public:
    struct Decoded {
        platform::PixelBufferRef pixelBuffer;  // NV12, BT.709 video range
        std::uint64_t frameNumber = 0;
        std::uint64_t captureTimeNanos = 0;
        std::uint64_t receivedNanos = 0;
        std::uint32_t decodeMicros = 0;  // submission to output
        std::uint32_t encodeMicros = 0;  // as the host reported it
        bool operator==(const Decoded&) const = default;
    };
    struct Dimensions {
        std::int32_t width = 0;
        std::int32_t height = 0;
        bool operator==(const Dimensions&) const = default;
    };

    // `clock` (the system's when null) paces the failure log: one line a second with a count.
    static std::shared_ptr<VideoDecoder> make(
        platform::DecompressionSessionFactory factory = platform::createDecompressionSession,
        const platform::Clock* clock = nullptr);
    ~VideoDecoder();

    VideoDecoder(const VideoDecoder&) = delete;
    VideoDecoder& operator=(const VideoDecoder&) = delete;

    // Called inside decode() for every decoded picture; hand the buffer over quickly.
    std::function<void(const Decoded&)> onDecoded;

    bool isHardwareAccelerated() const { return isHardwareAccelerated_; }
    std::optional<Dimensions> dimensions() const { return dimensions_; }
    bool needsKeyframe() const { return needsKeyframe_; }
    bool hasSession() const { return session_ != nullptr; }

    // True when the frame was decoded and delivered; false when it was dropped or failed (the caller then
    // asks the host for a keyframe).
    bool decode(const EncodedVideoFrame& frame, std::uint64_t arrivalNanos);
    // Drops the session, the format and its parameter sets; the next keyframe starts afresh.
    void reset();

  private:
    VideoDecoder(platform::DecompressionSessionFactory factory, const platform::Clock* clock);
    bool configure(VideoCodec codec, const std::vector<Bytes>& parameterSets);

    platform::DecompressionSessionFactory factory_;
    const platform::Clock* clock_;
    // A host sending junk at full rate fails every frame: their log line comes once a second, counted.
    platform::LogLimiter failureLog_;
    bool isHardwareAccelerated_ = false;
    std::optional<Dimensions> dimensions_;
    platform::DecompressionSessionRef session_;
    std::shared_ptr<const platform::FormatDescription> format_;
    std::vector<Bytes> parameterSets_;
    bool needsKeyframe_ = true;
};

}  // namespace lumi::core
