#include "platform/codec/compression_session.h"

#include <atomic>
#include <deque>
#include <iterator>
#include <mutex>

#include "platform/codec/compression_settings.h"
#include "platform/codec/encoded_sample_builder.h"
#include "platform/codec/encoder_context.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/input_frame_converter.h"
#include "platform/log/log.h"
#include "platform/queue/serial_queue.h"
#include "platform/system/large_allocations.h"
#include "platform/system/sanitizer.h"

namespace lumi::platform {

namespace {

using namespace ffmpeg;

constexpr std::int32_t kMinSide = 16;
constexpr std::int32_t kMaxSide = 8192;

// Frames are encoded in submission order on the session's own serial queue. Every task holds the session,
// so the session (and its queue) ends only when no task is left: possibly inside the last task, on the
// queue's thread, which the queue allows.
class FfmpegCompressionSession final : public CompressionSession,
                                       public std::enable_shared_from_this<FfmpegCompressionSession> {
  public:
    FfmpegCompressionSession(std::int32_t width, std::int32_t height, CodecType codec, BufferPtr device)
        : width_(width),
          height_(height),
          codec_(codec),
          device_(std::move(device)),
          hardware_(device_ != nullptr),
          converter_(width, height, codec),
          samples_(codec, hardware_) {}

    ~FfmpegCompressionSession() override {
        // No task holds the session any more, so nothing runs on the queue: finish here.
        accepting_ = false;
        if (encoder_) {
            drainEncoder();
            teardown();
        }
    }

    CodecStatus setProperty(CompressionProperty key, const PropertyValue& value) override;
    tl::expected<PropertyValue, CodecStatus> copyProperty(CompressionProperty key) const override;
    CodecStatus prepareToEncodeFrames() override;
    CodecStatus encodeFrame(PixelBufferRef buffer, std::int64_t presentationTimeNanos, FrameOptions options,
                            OutputHandler handler) override;
    void completeFrames() override;
    void invalidate() override;

    // A short trial open with default settings: whether this machine's VAAPI driver can encode the codec.
    static bool vaapiCanOpen(AVBufferRef* device, std::int32_t width, std::int32_t height, CodecType codec) {
        CompressionSettings trial;
        trial.bitrate = 8'000'000;
        return EncoderContext::open(trial, width, height, codec, device).has_value();
    }

  private:
    struct Pending {
        std::int64_t pts;
        std::int64_t presentationTimeNanos;
        OutputHandler handler;
    };

    CompressionSettings currentSettings() const;
    tl::expected<EncoderContext, CodecStatus> openEncoder(const CompressionSettings& settings) const {
        return EncoderContext::open(settings, width_, height_, codec_, device_.get());
    }
    void encodeOnQueue(PixelBufferRef buffer, std::int64_t presentationTimeNanos, FrameOptions options,
                       OutputHandler handler);
    bool reopenAfterFlush(const OutputHandler& handler);
    void applyRateChange();
    void receivePackets();
    void deliver(PacketPtr packet);
    void drainEncoder();
    void complete(std::deque<Pending>::iterator which, CodecStatus status);
    void dropPending(CodecStatus status);
    void teardown();

    const std::int32_t width_;
    const std::int32_t height_;
    const CodecType codec_;
    BufferPtr device_;
    const bool hardware_;

    mutable std::mutex mutex_;  // guards settings_, prepared_, rateChanged_
    CompressionSettings settings_;
    bool prepared_ = false;
    bool rateChanged_ = false;
    std::atomic<bool> accepting_{true};

    // Used by whoever prepares, then only on the queue.
    std::optional<EncoderContext> encoder_;
    bool flushed_ = false;
    InputFrameConverter converter_;
    EncodedSampleBuilder samples_;
    std::deque<Pending> pending_;
    std::int64_t nextPts_ = 0;

    // Last: stops before the fields above go.
    std::shared_ptr<SerialQueue> queue_ = SerialQueue::make("lumitravex.enc");
};

CodecStatus FfmpegCompressionSession::setProperty(CompressionProperty key, const PropertyValue& value) {
    std::lock_guard lock(mutex_);
    bool rateKey = CompressionSettings::isRateProperty(key);
    if (prepared_ && !rateKey) return codec_status::propertyNotSupported;
    CodecStatus status = settings_.set(key, value, codec_);
    if (status.isOk() && rateKey) rateChanged_ = prepared_;
    return status;
}

tl::expected<PropertyValue, CodecStatus> FfmpegCompressionSession::copyProperty(
    CompressionProperty key) const {
    std::lock_guard lock(mutex_);
    return settings_.get(key, hardware_);
}

CompressionSettings FfmpegCompressionSession::currentSettings() const {
    std::lock_guard lock(mutex_);
    return settings_;
}

CodecStatus FfmpegCompressionSession::prepareToEncodeFrames() {
    std::lock_guard lock(mutex_);
    if (!accepting_) return codec_status::invalidSession;
    if (prepared_) return codec_status::ok;
    auto encoder = openEncoder(settings_);
    if (!encoder) {
        Log::video().error("encoder open failed: {}", encoder.error().description());
        return encoder.error();
    }
    encoder_ = std::move(*encoder);
    prepared_ = true;
    return codec_status::ok;
}

CodecStatus FfmpegCompressionSession::encodeFrame(PixelBufferRef buffer, std::int64_t presentationTimeNanos,
                                                  FrameOptions options, OutputHandler handler) {
    if (!accepting_) return codec_status::invalidSession;
    if (!buffer || buffer->width() != width_ || buffer->height() != height_)
        return codec_status::badParameter;
    if (CodecStatus s = prepareToEncodeFrames(); s != codec_status::ok) return s;
    queue_->async([self = shared_from_this(), buffer = std::move(buffer), presentationTimeNanos, options,
                   handler = std::move(handler)]() mutable {
        self->encodeOnQueue(std::move(buffer), presentationTimeNanos, options, std::move(handler));
    });
    return codec_status::ok;
}

void FfmpegCompressionSession::encodeOnQueue(PixelBufferRef buffer, std::int64_t presentationTimeNanos,
                                             FrameOptions options, OutputHandler handler) {
    if (!encoder_) {
        handler(codec_status::invalidSession, std::nullopt);
        return;
    }
    applyRateChange();
    if (flushed_ && !reopenAfterFlush(handler)) return;
    auto frame = converter_.convert(buffer, encoder_->hwFrames.get());
    if (!frame) {
        handler(frame.error(), std::nullopt);
        return;
    }
    (*frame)->pts = nextPts_++;
    (*frame)->pict_type = options.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    pending_.push_back(Pending{(*frame)->pts, presentationTimeNanos, std::move(handler)});
    int status = avcodec_send_frame(encoder_->context.get(), frame->get());
    if (status < 0) {
        complete(std::prev(pending_.end()), CodecStatus::fromLibrary(status));
        return;
    }
    receivePackets();
}

// A flushed encoder takes no more frames: a new one starts a new stream, with a keyframe.
bool FfmpegCompressionSession::reopenAfterFlush(const OutputHandler& handler) {
    auto fresh = openEncoder(currentSettings());
    if (!fresh) {
        handler(fresh.error(), std::nullopt);
        return false;
    }
    encoder_ = std::move(*fresh);
    flushed_ = false;
    return true;
}

void FfmpegCompressionSession::applyRateChange() {
    CompressionSettings settings;
    {
        std::lock_guard lock(mutex_);
        if (!rateChanged_) return;
        rateChanged_ = false;
        settings = settings_;
    }
    if (EncoderContext::takesRateInPlace(codec_, hardware_)) {
        encoder_->applyRate(settings);
        return;
    }
    // x265 and VAAPI take no new rate while running: a new encoder, whose first frame is a keyframe.
    auto fresh = openEncoder(settings);
    if (!fresh) {
        Log::video().error("encoder reopen for a new bitrate failed: {}", fresh.error().description());
        return;
    }
    drainEncoder();
    encoder_ = std::move(*fresh);
    flushed_ = false;
}

void FfmpegCompressionSession::receivePackets() {
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) return;
        int status = avcodec_receive_packet(encoder_->context.get(), packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) {
            if (!pending_.empty()) complete(pending_.begin(), CodecStatus::fromLibrary(status));
            return;
        }
        deliver(std::move(packet));
    }
}

void FfmpegCompressionSession::deliver(PacketPtr packet) {
    // Frames older than this packet were dropped by the encoder.
    while (!pending_.empty() && pending_.front().pts < packet->pts)
        complete(pending_.begin(), codec_status::ok);
    if (pending_.empty() || pending_.front().pts != packet->pts) return;  // not ours: no frame waits for it
    auto owner = std::move(pending_.front());
    pending_.pop_front();
    auto sample = samples_.build(std::move(packet), owner.presentationTimeNanos);
    if (!sample) {
        owner.handler(codec_status::badData, std::nullopt);
        return;
    }
    owner.handler(codec_status::ok, std::move(sample));
}

// Takes one frame off the pending list, then gives its owner the outcome.
void FfmpegCompressionSession::complete(std::deque<Pending>::iterator which, CodecStatus status) {
    auto failed = std::move(*which);
    pending_.erase(which);
    failed.handler(status, std::nullopt);
}

void FfmpegCompressionSession::drainEncoder() {
    if (!encoder_ || flushed_) return;
    if (avcodec_send_frame(encoder_->context.get(), nullptr) >= 0) receivePackets();
    flushed_ = true;
    dropPending(codec_status::ok);
}

void FfmpegCompressionSession::dropPending(CodecStatus status) {
    while (!pending_.empty()) complete(pending_.begin(), status);
}

void FfmpegCompressionSession::teardown() {
    encoder_.reset();
    converter_.reset();
    device_.reset();
}

void FfmpegCompressionSession::completeFrames() {
    if (queue_->isCurrent()) return;
    queue_->sync([self = shared_from_this()] { self->drainEncoder(); });
}

void FfmpegCompressionSession::invalidate() {
    if (!accepting_.exchange(false)) return;
    // Frames submitted before now are still encoded and delivered; then the encoder goes.
    auto finish = [self = shared_from_this()] {
        self->drainEncoder();
        self->teardown();
    };
    if (queue_->isCurrent())
        queue_->async(std::move(finish));
    else
        queue_->sync(finish);
}

}  // namespace

tl::expected<CompressionSessionRef, CodecStatus> createCompressionSession(
    std::int32_t width, std::int32_t height, CodecType codec, const EncoderSpecification& encoderSpec) {
    ffmpeg::routeLogsOnce();
    keepLargeAllocationsMapped();
    if (width < kMinSide || height < kMinSide || width > kMaxSide || height > kMaxSide || width % 2 ||
        height % 2)
        return tl::unexpected(codec_status::badParameter);
    if (encoderSpec.enableHardwareAcceleratedVideoEncoder ||
        encoderSpec.requireHardwareAcceleratedVideoEncoder) {
        if (auto device = ffmpeg::openVaapiDevice()) {
            if (FfmpegCompressionSession::vaapiCanOpen(device.get(), width, height, codec))
                return std::make_shared<FfmpegCompressionSession>(width, height, codec, std::move(device));
            Log::video().info("VAAPI cannot encode {} at {}x{}", codec == CodecType::h264 ? "h264" : "hevc",
                              width, height);
        }
        if (encoderSpec.requireHardwareAcceleratedVideoEncoder)
            return tl::unexpected(codec_status::noHardware);
    }
    const char* name = codec == CodecType::h264 ? "libx264" : "libx265";
    if (!avcodec_find_encoder_by_name(name))
        return tl::unexpected(CodecStatus::fromLibrary(AVERROR_ENCODER_NOT_FOUND));
    return std::make_shared<FfmpegCompressionSession>(width, height, codec, nullptr);
}

}  // namespace lumi::platform

#if defined(LUMI_ADDRESS_SANITIZER)
// x265 3.5 never frees one x265_param that x265_encoder_open allocates (its "zoneParam"; a known x265 bug,
// about 1.2 KB per encoder), and libx265 has no frame pointers, so the leak's stack shows only x265_malloc.
// Sanitizer builds ignore leaks that pass through libx265; everything else is still reported.
// OpenSSL keeps random-generator state per thread and frees it when the thread ends; a worker thread
// still winding down when a test process exits leaves it behind (libcrypto has no frame pointers either,
// so the stack shows only CRYPTO_zalloc). Our own owners of OpenSSL handles are C++ objects, whose leaks
// are still reported on their own.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\nleak:libcrypto.so\n";
}
#endif
