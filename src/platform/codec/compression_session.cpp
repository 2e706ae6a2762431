#include "platform/codec/compression_session.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>
#include <libyuv/convert.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/nal_units.h"
#include "platform/log/log.h"

namespace lumi::platform {

namespace {

using namespace ffmpeg;

constexpr std::int32_t kMinSide = 16;
constexpr std::int32_t kMaxSide = 8192;
constexpr int kDefaultFps = 30;
constexpr int kMaxKeyInterval = 1 << 30;  // x264's "infinite"
constexpr double kMaxLimitBytes = 1e12;

// What the properties asked for; the encoder is opened from it.
struct Settings {
    bool realTime = false;
    double fps = 0;
    double keyIntervalSeconds = 0;
    std::optional<ProfileLevel> profile;
    std::optional<H264EntropyMode> entropy;
    bool bt709Primaries = false;
    bool bt709Transfer = false;
    bool bt709Matrix = false;
    bool speedOverQuality = false;
    std::int64_t bitrate = 0;
    std::optional<DataRateLimit> limit;

    int framesPerSecond() const {
        if (!(fps > 0)) return kDefaultFps;
        return static_cast<int>(std::lround(std::clamp(fps, 1.0, 1000.0)));
    }
    int keyIntervalFrames() const {
        if (!(keyIntervalSeconds > 0)) return 0;
        double frames = keyIntervalSeconds * framesPerSecond();
        return frames >= kMaxKeyInterval ? kMaxKeyInterval : std::max(1, static_cast<int>(frames));
    }
    std::int64_t maxRate() const {
        if (!limit || !(limit->seconds > 0)) return 0;
        return static_cast<std::int64_t>(limit->bytes * 8 / limit->seconds);
    }
    std::int64_t bufferBits() const { return limit ? static_cast<std::int64_t>(limit->bytes * 8) : 0; }
};

std::optional<double> asNumber(const PropertyValue& value) {
    if (auto* d = std::get_if<double>(&value)) return *d;
    if (auto* i = std::get_if<std::int64_t>(&value)) return static_cast<double>(*i);
    return std::nullopt;
}

// One thread that runs the session's work in order. It only touches its own state, so the session may
// be destroyed from one of its tasks.
class Worker {
  public:
    Worker() {
        thread_ = std::thread([state = state_] {
            pthread_setname_np(pthread_self(), "lumitravex.enc");
            std::unique_lock lock(state->mutex);
            for (;;) {
                state->wake.wait(lock, [&] { return state->stop || !state->tasks.empty(); });
                if (state->tasks.empty()) return;
                auto task = std::move(state->tasks.front());
                state->tasks.pop_front();
                lock.unlock();
                task();
                task = nullptr;  // may destroy the session
                lock.lock();
            }
        });
        threadId_ = thread_.get_id();
    }

    ~Worker() {
        {
            std::lock_guard lock(state_->mutex);
            state_->stop = true;
        }
        state_->wake.notify_all();
        if (isCurrent())
            thread_.detach();
        else
            thread_.join();
    }

    void post(std::function<void()> task) {
        {
            std::lock_guard lock(state_->mutex);
            state_->tasks.push_back(std::move(task));
        }
        state_->wake.notify_one();
    }

    bool isCurrent() const { return std::this_thread::get_id() == threadId_; }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable wake;
        std::deque<std::function<void()>> tasks;
        bool stop = false;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    std::thread thread_;
    std::thread::id threadId_;
};

class FfmpegCompressionSession final : public CompressionSession,
                                       public std::enable_shared_from_this<FfmpegCompressionSession> {
  public:
    FfmpegCompressionSession(std::int32_t width, std::int32_t height, CodecType codec, BufferPtr device)
        : width_(width),
          height_(height),
          codec_(codec),
          device_(std::move(device)),
          hardware_(device_ != nullptr) {}

    ~FfmpegCompressionSession() override {
        // No task holds the session any more, so nothing runs on the worker: finish here.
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
        Settings trial;
        trial.bitrate = 8'000'000;
        return openEncoder(trial, width, height, codec, device).has_value();
    }

  private:
    struct Pending {
        std::int64_t pts;
        std::int64_t presentationTimeNanos;
        OutputHandler handler;
    };
    struct Encoder {
        CodecContextPtr context;
        BufferPtr hwFrames;
    };

    static tl::expected<Encoder, CodecStatus> openEncoder(const Settings& settings, std::int32_t width,
                                                          std::int32_t height, CodecType codec,
                                                          AVBufferRef* device);
    void encodeOnWorker(PixelBufferRef buffer, std::int64_t presentationTimeNanos, FrameOptions options,
                        OutputHandler handler);
    void applyRateChange();
    tl::expected<FramePtr, CodecStatus> makeInputFrame(const PixelBufferRef& buffer);
    void receivePackets();
    void deliver(PacketPtr packet);
    std::optional<SampleBuffer> makeSample(PacketPtr packet, std::int64_t presentationTimeNanos);
    void drainEncoder();
    void dropPending(CodecStatus status);
    void teardown();

    const std::int32_t width_;
    const std::int32_t height_;
    const CodecType codec_;
    BufferPtr device_;
    const bool hardware_;

    mutable std::mutex mutex_;  // guards settings_, prepared_, rateChanged_
    Settings settings_;
    bool prepared_ = false;
    bool rateChanged_ = false;
    std::atomic<bool> accepting_{true};

    // Used by whoever prepares, then only on the worker.
    std::optional<Encoder> encoder_;
    bool flushed_ = false;
    BufferPoolPtr planarPool_;
    std::deque<Pending> pending_;
    std::int64_t nextPts_ = 0;
    std::shared_ptr<const FormatDescription> format_;
    std::vector<ByteView> units_;

    Worker worker_;  // last: stops before the fields above go
};

CodecStatus FfmpegCompressionSession::setProperty(CompressionProperty key, const PropertyValue& value) {
    using enum CompressionProperty;
    std::lock_guard lock(mutex_);
    bool rateKey = key == averageBitRate || key == dataRateLimits;
    if (prepared_ && !rateKey) return codec_status::propertyNotSupported;
    auto wrongType = codec_status::badParameter;
    switch (key) {
        case realTime:
        case prioritizeEncodingSpeedOverQuality: {
            auto* b = std::get_if<bool>(&value);
            if (!b) return wrongType;
            (key == realTime ? settings_.realTime : settings_.speedOverQuality) = *b;
            return codec_status::ok;
        }
        case allowFrameReordering: {
            // This session never reorders frames.
            auto* b = std::get_if<bool>(&value);
            if (!b) return wrongType;
            return *b ? codec_status::propertyNotSupported : codec_status::ok;
        }
        case maxFrameDelayCount: {
            // Nor holds frames back: 0 is the only delay it can promise, and any larger bound holds too.
            auto* n = std::get_if<std::int64_t>(&value);
            if (!n) return wrongType;
            return *n < 0 ? codec_status::badParameter : codec_status::ok;
        }
        case expectedFrameRate:
        case maxKeyFrameIntervalDuration: {
            auto n = asNumber(value);
            if (!n) return wrongType;
            if (!(*n > 0) || !std::isfinite(*n)) return codec_status::badParameter;
            (key == expectedFrameRate ? settings_.fps : settings_.keyIntervalSeconds) = *n;
            return codec_status::ok;
        }
        case profileLevel: {
            auto* p = std::get_if<ProfileLevel>(&value);
            if (!p) return wrongType;
            bool matches = (*p == ProfileLevel::h264HighAutoLevel) == (codec_ == CodecType::h264);
            if (!matches) return codec_status::propertyNotSupported;
            settings_.profile = *p;
            return codec_status::ok;
        }
        case h264EntropyMode: {
            auto* e = std::get_if<H264EntropyMode>(&value);
            if (!e) return wrongType;
            if (codec_ != CodecType::h264) return codec_status::propertyNotSupported;
            settings_.entropy = *e;
            return codec_status::ok;
        }
        case colorPrimaries:
        case transferFunction:
        case yCbCrMatrix: {
            if (!std::holds_alternative<ColorStandard>(value)) return wrongType;
            bool& flag = key == colorPrimaries     ? settings_.bt709Primaries
                         : key == transferFunction ? settings_.bt709Transfer
                                                   : settings_.bt709Matrix;
            flag = true;
            return codec_status::ok;
        }
        case averageBitRate: {
            auto* n = std::get_if<std::int64_t>(&value);
            if (!n) return wrongType;
            if (*n <= 0) return codec_status::badParameter;
            settings_.bitrate = *n;
            rateChanged_ = prepared_;
            return codec_status::ok;
        }
        case dataRateLimits: {
            auto* l = std::get_if<DataRateLimit>(&value);
            if (!l) return wrongType;
            // Bounded so that the bit counts derived from it stay well inside 64 bits.
            if (!(l->bytes > 0 && l->bytes <= kMaxLimitBytes) || !(l->seconds > 0 && l->seconds <= 3600))
                return codec_status::badParameter;
            settings_.limit = *l;
            rateChanged_ = prepared_;
            return codec_status::ok;
        }
        case usingHardwareAcceleratedVideoEncoder:
            return codec_status::propertyNotSupported;
    }
    return codec_status::propertyNotSupported;
}

tl::expected<PropertyValue, CodecStatus> FfmpegCompressionSession::copyProperty(
    CompressionProperty key) const {
    using enum CompressionProperty;
    std::lock_guard lock(mutex_);
    auto unset = tl::unexpected(codec_status::propertyNotSupported);
    switch (key) {
        case usingHardwareAcceleratedVideoEncoder:
            return PropertyValue(hardware_);
        case realTime:
            return PropertyValue(settings_.realTime);
        case allowFrameReordering:
            return PropertyValue(false);
        case maxFrameDelayCount:
            return PropertyValue(std::int64_t{0});
        case prioritizeEncodingSpeedOverQuality:
            return PropertyValue(settings_.speedOverQuality);
        case expectedFrameRate:
            if (settings_.fps > 0) return PropertyValue(settings_.fps);
            return unset;
        case maxKeyFrameIntervalDuration:
            if (settings_.keyIntervalSeconds > 0) return PropertyValue(settings_.keyIntervalSeconds);
            return unset;
        case profileLevel:
            if (settings_.profile) return PropertyValue(*settings_.profile);
            return unset;
        case h264EntropyMode:
            if (settings_.entropy) return PropertyValue(*settings_.entropy);
            return unset;
        case colorPrimaries:
            if (settings_.bt709Primaries) return PropertyValue(ColorStandard::itu709);
            return unset;
        case transferFunction:
            if (settings_.bt709Transfer) return PropertyValue(ColorStandard::itu709);
            return unset;
        case yCbCrMatrix:
            if (settings_.bt709Matrix) return PropertyValue(ColorStandard::itu709);
            return unset;
        case averageBitRate:
            if (settings_.bitrate > 0) return PropertyValue(settings_.bitrate);
            return unset;
        case dataRateLimits:
            if (settings_.limit) return PropertyValue(*settings_.limit);
            return unset;
    }
    return unset;
}

tl::expected<FfmpegCompressionSession::Encoder, CodecStatus> FfmpegCompressionSession::openEncoder(
    const Settings& settings, std::int32_t width, std::int32_t height, CodecType codec, AVBufferRef* device) {
    bool h264 = codec == CodecType::h264;
    const char* name = device ? (h264 ? "h264_vaapi" : "hevc_vaapi") : (h264 ? "libx264" : "libx265");
    const AVCodec* encoder = avcodec_find_encoder_by_name(name);
    if (!encoder) return tl::unexpected(CodecStatus::fromLibrary(AVERROR_ENCODER_NOT_FOUND));

    Encoder result;
    result.context.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* ctx = result.context.get();
    if (!ctx) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
    int fps = settings.framesPerSecond();
    int keyInterval = settings.keyIntervalFrames();
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->max_b_frames = 0;
    ctx->thread_count = 0;
    if (settings.bitrate > 0) ctx->bit_rate = settings.bitrate;
    if (settings.maxRate() > 0) {
        ctx->rc_max_rate = settings.maxRate();
        ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(settings.bufferBits(), INT_MAX));
    }
    // Sources are always video range; the VUI says so, and BT.709 where asked.
    ctx->color_range = AVCOL_RANGE_MPEG;
    if (settings.bt709Primaries) ctx->color_primaries = AVCOL_PRI_BT709;
    if (settings.bt709Transfer) ctx->color_trc = AVCOL_TRC_BT709;
    if (settings.bt709Matrix) ctx->colorspace = AVCOL_SPC_BT709;

    if (device) {
        BufferPtr frames(av_hwframe_ctx_alloc(device));
        if (!frames) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
        auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
        fc->format = AV_PIX_FMT_VAAPI;
        fc->sw_format = AV_PIX_FMT_NV12;
        fc->width = width;
        fc->height = height;
        fc->initial_pool_size = 4;
        if (int s = av_hwframe_ctx_init(frames.get()); s < 0)
            return tl::unexpected(CodecStatus::fromLibrary(s));
        ctx->pix_fmt = AV_PIX_FMT_VAAPI;
        ctx->hw_frames_ctx = av_buffer_ref(frames.get());
        ctx->gop_size = keyInterval > 0 ? keyInterval : INT_MAX;
        if (settings.profile) ctx->profile = h264 ? FF_PROFILE_H264_HIGH : FF_PROFILE_HEVC_MAIN;
        // One frame in the hardware queue: no frame is held back.
        av_opt_set_int(ctx->priv_data, "async_depth", 1, 0);
        if (h264 && settings.entropy)
            av_opt_set_int(ctx->priv_data, "coder", *settings.entropy == H264EntropyMode::cabac ? 1 : 0, 0);
        result.hwFrames = std::move(frames);
    } else {
        ctx->pix_fmt = h264 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;  // libx265 takes no NV12
        if (h264 && keyInterval > 0) ctx->gop_size = keyInterval;
        void* priv = ctx->priv_data;
        av_opt_set(priv, "preset", settings.speedOverQuality ? "ultrafast" : "superfast", 0);
        // Latency first: no lookahead, no frame threads, no B-frames.
        av_opt_set(priv, "tune", "zerolatency", 0);
        av_opt_set_int(priv, "forced-idr", 1, 0);
        if (settings.profile) av_opt_set(priv, "profile", h264 ? "high" : "main", 0);
        // Keyframes only at the start and on request; 4-byte lengths instead of start codes; parameter sets
        // in front of every keyframe (no global header).
        std::string params = "scenecut=0:annexb=0";
        if (keyInterval > 0) params += fmt::format(":keyint={}", keyInterval);
        if (h264) {
            // ultrafast turns CABAC off; the entropy property decides.
            if (settings.entropy)
                params += settings.entropy == H264EntropyMode::cabac ? ":cabac=1" : ":cabac=0";
            av_opt_set(priv, "x264-params", params.c_str(), 0);
        } else {
            // A forced keyframe must be an IDR (not a CRA), with no info SEI; one frame thread, or x265 holds
            // two or three frames back. SAO stays on although ultrafast turns it off: x265 3.5 leaks its SAO
            // buffers when it is off (about 96 KB per encoder at 720p, and every bitrate change opens a new
            // encoder), and it costs only about 10 % more CPU. (Slices would win the time back, but x265 then
            // holds one frame back.)
            params += ":bframes=0:open-gop=0:repeat-headers=1:info=0:frame-threads=1:sao=1:log-level=error";
            if (settings.maxRate() > 0)
                params += fmt::format(":vbv-maxrate={}:vbv-bufsize={}", settings.maxRate() / 1000,
                                      settings.bufferBits() / 1000);
            av_opt_set(priv, "x265-params", params.c_str(), 0);
        }
    }
    if (int s = avcodec_open2(ctx, encoder, nullptr); s < 0)
        return tl::unexpected(CodecStatus::fromLibrary(s));
    return result;
}

CodecStatus FfmpegCompressionSession::prepareToEncodeFrames() {
    std::lock_guard lock(mutex_);
    if (!accepting_) return codec_status::invalidSession;
    if (prepared_) return codec_status::ok;
    auto encoder = openEncoder(settings_, width_, height_, codec_, device_.get());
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
    worker_.post([self = shared_from_this(), buffer = std::move(buffer), presentationTimeNanos, options,
                  handler = std::move(handler)]() mutable {
        self->encodeOnWorker(std::move(buffer), presentationTimeNanos, options, std::move(handler));
    });
    return codec_status::ok;
}

void FfmpegCompressionSession::encodeOnWorker(PixelBufferRef buffer, std::int64_t presentationTimeNanos,
                                              FrameOptions options, OutputHandler handler) {
    if (!encoder_) {
        handler(codec_status::invalidSession, std::nullopt);
        return;
    }
    applyRateChange();
    if (flushed_) {
        Settings settings;
        {
            std::lock_guard lock(mutex_);
            settings = settings_;
        }
        auto fresh = openEncoder(settings, width_, height_, codec_, device_.get());
        if (!fresh) {
            handler(fresh.error(), std::nullopt);
            return;
        }
        encoder_ = std::move(*fresh);
        flushed_ = false;
    }
    auto frame = makeInputFrame(buffer);
    if (!frame) {
        handler(frame.error(), std::nullopt);
        return;
    }
    (*frame)->pts = nextPts_++;
    (*frame)->pict_type = options.forceKeyFrame ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    pending_.push_back(Pending{(*frame)->pts, presentationTimeNanos, std::move(handler)});
    int status = avcodec_send_frame(encoder_->context.get(), frame->get());
    if (status < 0) {
        auto failed = std::move(pending_.back());
        pending_.pop_back();
        failed.handler(CodecStatus::fromLibrary(status), std::nullopt);
        return;
    }
    receivePackets();
}

void FfmpegCompressionSession::applyRateChange() {
    Settings settings;
    {
        std::lock_guard lock(mutex_);
        if (!rateChanged_) return;
        rateChanged_ = false;
        settings = settings_;
    }
    AVCodecContext* ctx = encoder_->context.get();
    if (codec_ == CodecType::h264 && !hardware_) {
        // libavcodec sees the new numbers at the next frame and reconfigures x264 in place.
        ctx->bit_rate = settings.bitrate;
        if (settings.maxRate() > 0) {
            ctx->rc_max_rate = settings.maxRate();
            ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(settings.bufferBits(), INT_MAX));
        }
        return;
    }
    // x265 and VAAPI take no new rate while running: a new encoder, whose first frame is a keyframe.
    auto fresh = openEncoder(settings, width_, height_, codec_, device_.get());
    if (!fresh) {
        Log::video().error("encoder reopen for a new bitrate failed: {}", fresh.error().description());
        return;
    }
    drainEncoder();
    encoder_ = std::move(*fresh);
    flushed_ = false;
}

tl::expected<FramePtr, CodecStatus> FfmpegCompressionSession::makeInputFrame(const PixelBufferRef& buffer) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
    frame->width = width_;
    frame->height = height_;
    frame->color_range = AVCOL_RANGE_MPEG;

    auto wrapNv12 = [&](AVFrame* f) -> int {
        // The encoder reads the pixel buffer in place; the frame keeps a reference to it.
        f->format = AV_PIX_FMT_NV12;
        f->width = width_;
        f->height = height_;
        auto* holder = new PixelBufferRef(buffer);
        auto* base = buffer->planeData(0);
        std::size_t size = static_cast<std::size_t>(buffer->planeData(1) - base) +
                           static_cast<std::size_t>(buffer->planeStride(1)) *
                               static_cast<std::size_t>(buffer->planeHeight(1));
        f->buf[0] = av_buffer_create(
            base, size, [](void* opaque, std::uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); },
            holder, AV_BUFFER_FLAG_READONLY);
        if (!f->buf[0]) {
            delete holder;
            return AVERROR(ENOMEM);
        }
        for (int p = 0; p < 2; ++p) {
            f->data[p] = buffer->planeData(p);
            f->linesize[p] = buffer->planeStride(p);
        }
        return 0;
    };

    if (hardware_) {
        FramePtr source(av_frame_alloc());
        if (!source) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
        if (int s = wrapNv12(source.get()); s < 0) return tl::unexpected(CodecStatus::fromLibrary(s));
        if (int s = av_hwframe_get_buffer(encoder_->hwFrames.get(), frame.get(), 0); s < 0)
            return tl::unexpected(CodecStatus::fromLibrary(s));
        if (int s = av_hwframe_transfer_data(frame.get(), source.get(), 0); s < 0)
            return tl::unexpected(CodecStatus::fromLibrary(s));
        return frame;
    }
    if (codec_ == CodecType::h264) {
        if (int s = wrapNv12(frame.get()); s < 0) return tl::unexpected(CodecStatus::fromLibrary(s));
        return frame;
    }
    // libx265 wants planar 4:2:0.
    int lumaStride = (width_ + 63) / 64 * 64;
    int chromaStride = (width_ / 2 + 63) / 64 * 64;
    int lumaSize = lumaStride * height_;
    int chromaSize = chromaStride * (height_ / 2);
    if (!planarPool_)
        planarPool_.reset(av_buffer_pool_init(static_cast<std::size_t>(lumaSize + 2 * chromaSize), nullptr));
    frame->buf[0] = planarPool_ ? av_buffer_pool_get(planarPool_.get()) : nullptr;
    if (!frame->buf[0]) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
    frame->format = AV_PIX_FMT_YUV420P;
    frame->data[0] = frame->buf[0]->data;
    frame->data[1] = frame->data[0] + lumaSize;
    frame->data[2] = frame->data[1] + chromaSize;
    frame->linesize[0] = lumaStride;
    frame->linesize[1] = chromaStride;
    frame->linesize[2] = chromaStride;
    libyuv::NV12ToI420(buffer->planeData(0), buffer->planeStride(0), buffer->planeData(1),
                       buffer->planeStride(1), frame->data[0], lumaStride, frame->data[1], chromaStride,
                       frame->data[2], chromaStride, width_, height_);
    return frame;
}

void FfmpegCompressionSession::receivePackets() {
    for (;;) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) return;
        int status = avcodec_receive_packet(encoder_->context.get(), packet.get());
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return;
        if (status < 0) {
            if (!pending_.empty()) {
                auto failed = std::move(pending_.front());
                pending_.pop_front();
                failed.handler(CodecStatus::fromLibrary(status), std::nullopt);
            }
            return;
        }
        deliver(std::move(packet));
    }
}

void FfmpegCompressionSession::deliver(PacketPtr packet) {
    // Frames older than this packet were dropped by the encoder.
    while (!pending_.empty() && pending_.front().pts < packet->pts) {
        auto dropped = std::move(pending_.front());
        pending_.pop_front();
        dropped.handler(codec_status::ok, std::nullopt);
    }
    if (pending_.empty() || pending_.front().pts != packet->pts) return;  // not ours: no frame waits for it
    auto owner = std::move(pending_.front());
    pending_.pop_front();
    auto sample = makeSample(std::move(packet), owner.presentationTimeNanos);
    if (!sample) {
        owner.handler(codec_status::badData, std::nullopt);
        return;
    }
    owner.handler(codec_status::ok, std::move(sample));
}

std::optional<SampleBuffer> FfmpegCompressionSession::makeSample(PacketPtr packet,
                                                                 std::int64_t presentationTimeNanos) {
    ByteView bytes(packet->data, static_cast<std::size_t>(packet->size));
    Bytes converted;
    if (hardware_) {
        // VAAPI writes start codes: rewrite as lengths.
        converted.reserve(bytes.size() + 64);
        for (ByteView unit : NalUnits::splitAnnexB(bytes)) NalUnits::appendLengthPrefixed(converted, unit);
        bytes = converted;
    }
    if (!NalUnits::splitLengthPrefixed(bytes, units_) || units_.empty()) {
        Log::video().error("encoder output is not a sequence of length-prefixed NAL units ({} bytes)",
                           bytes.size());
        return std::nullopt;
    }

    std::vector<Bytes> sets;
    bool sync = false;
    bool setsLeadTheData = true;
    std::size_t leadingBytes = 0;
    for (ByteView unit : units_) {
        int type = NalUnits::unitType(codec_, unit[0]);
        if (NalUnits::isParameterSet(codec_, type)) {
            sets.emplace_back(unit.begin(), unit.end());
            if (setsLeadTheData) leadingBytes += NalUnits::kLengthSize + unit.size();
            continue;
        }
        setsLeadTheData = false;
        // A random-access picture: IDR for H.264; IDR, CRA or BLA for HEVC.
        if (codec_ == CodecType::h264 ? type == 5 : (type >= 16 && type <= 21)) sync = true;
    }
    if (!sets.empty() && (!format_ || format_->parameterSets() != sets)) {
        auto format = FormatDescription::createFromParameterSets(codec_, sets);
        if (!format) {
            Log::video().error("encoder produced parameter sets that cannot be read");
            return std::nullopt;
        }
        format_ = *format;
    }

    SampleBuffer sample;
    sample.formatDescription = format_;
    sample.notSync = !sync;
    sample.presentationTimeNanos = presentationTimeNanos;
    std::size_t setBytes = 0;
    for (const auto& s : sets) setBytes += NalUnits::kLengthSize + s.size();
    if (setBytes == leadingBytes && converted.empty()) {
        // The usual case: the sets come first, so the data is the rest of the packet, without a copy.
        auto* packetData = packet->data;
        std::shared_ptr<const void> owner(packet.release(), PacketDeleter{});
        sample.dataBuffer =
            BlockBuffer::wrap(std::move(owner), packetData + leadingBytes, bytes.size() - leadingBytes, true);
        return sample;
    }
    Bytes data;
    data.reserve(bytes.size() - setBytes);
    for (ByteView unit : units_)
        if (!NalUnits::isParameterSet(codec_, NalUnits::unitType(codec_, unit[0])))
            NalUnits::appendLengthPrefixed(data, unit);
    sample.dataBuffer = BlockBuffer::allocate(data.size());
    if (!data.empty() && !sample.dataBuffer.replaceDataBytes(data)) return std::nullopt;
    return sample;
}

void FfmpegCompressionSession::drainEncoder() {
    if (!encoder_ || flushed_) return;
    if (avcodec_send_frame(encoder_->context.get(), nullptr) >= 0) receivePackets();
    flushed_ = true;
    dropPending(codec_status::ok);
}

void FfmpegCompressionSession::dropPending(CodecStatus status) {
    while (!pending_.empty()) {
        auto dropped = std::move(pending_.front());
        pending_.pop_front();
        dropped.handler(status, std::nullopt);
    }
}

void FfmpegCompressionSession::teardown() {
    encoder_.reset();
    planarPool_.reset();
    device_.reset();
}

void FfmpegCompressionSession::completeFrames() {
    if (worker_.isCurrent()) return;
    std::promise<void> done;
    auto finished = done.get_future();
    worker_.post([self = shared_from_this(), &done] {
        self->drainEncoder();
        done.set_value();
    });
    finished.wait();
}

void FfmpegCompressionSession::invalidate() {
    if (!accepting_.exchange(false)) return;
    // Frames submitted before now are still encoded and delivered; then the encoder goes.
    auto finish = [](const std::shared_ptr<FfmpegCompressionSession>& self) {
        self->drainEncoder();
        self->teardown();
    };
    if (worker_.isCurrent()) {
        worker_.post([self = shared_from_this(), finish] { finish(self); });
        return;
    }
    std::promise<void> done;
    auto finished = done.get_future();
    worker_.post([self = shared_from_this(), &done, finish] {
        finish(self);
        done.set_value();
    });
    finished.wait();
}

}  // namespace

tl::expected<CompressionSessionRef, CodecStatus> createCompressionSession(
    std::int32_t width, std::int32_t height, CodecType codec, const EncoderSpecification& encoderSpec) {
    ffmpeg::routeLogsOnce();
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

#if defined(__SANITIZE_ADDRESS__)
// x265 3.5 never frees one x265_param that x265_encoder_open allocates (its "zoneParam"; a known x265 bug,
// about 1.2 KB per encoder), and libx265 has no frame pointers, so the leak's stack shows only x265_malloc.
// Sanitizer builds ignore leaks that pass through libx265; everything else is still reported.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libx265.so\n";
}
#endif
