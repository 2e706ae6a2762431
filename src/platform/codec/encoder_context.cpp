#include "platform/codec/encoder_context.h"

#include <algorithm>
#include <climits>
#include <string>

#include <fmt/format.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
}

namespace lumi::platform {

namespace {

using namespace ffmpeg;

const char* encoderName(CodecType codec, bool hardware) {
    bool h264 = codec == CodecType::h264;
    return hardware ? (h264 ? "h264_vaapi" : "hevc_vaapi") : (h264 ? "libx264" : "libx265");
}

void setLimit(AVCodecContext* ctx, const CompressionSettings& settings) {
    if (settings.maxRate() > 0) {
        ctx->rc_max_rate = settings.maxRate();
        ctx->rc_buffer_size = static_cast<int>(std::min<std::int64_t>(settings.bufferBits(), INT_MAX));
    }
}

void configureCommon(AVCodecContext* ctx, const CompressionSettings& settings, std::int32_t width,
                     std::int32_t height) {
    int fps = settings.framesPerSecond();
    ctx->width = width;
    ctx->height = height;
    ctx->time_base = AVRational{1, fps};
    ctx->framerate = AVRational{fps, 1};
    ctx->max_b_frames = 0;
    ctx->thread_count = 0;
    if (settings.bitrate > 0) ctx->bit_rate = settings.bitrate;
    setLimit(ctx, settings);
    // Sources are always video range; the VUI says so, and BT.709 where asked.
    ctx->color_range = AVCOL_RANGE_MPEG;
    if (settings.bt709Primaries) ctx->color_primaries = AVCOL_PRI_BT709;
    if (settings.bt709Transfer) ctx->color_trc = AVCOL_TRC_BT709;
    if (settings.bt709Matrix) ctx->colorspace = AVCOL_SPC_BT709;
}

// Returns the hardware frames context the encoder's surfaces come from.
tl::expected<BufferPtr, CodecStatus> configureVaapi(AVCodecContext* ctx, const CompressionSettings& settings,
                                                    CodecType codec, AVBufferRef* device) {
    bool h264 = codec == CodecType::h264;
    BufferPtr frames(av_hwframe_ctx_alloc(device));
    if (!frames) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
    auto* fc = reinterpret_cast<AVHWFramesContext*>(frames->data);
    fc->format = AV_PIX_FMT_VAAPI;
    fc->sw_format = AV_PIX_FMT_NV12;
    fc->width = ctx->width;
    fc->height = ctx->height;
    fc->initial_pool_size = 4;
    if (int s = av_hwframe_ctx_init(frames.get()); s < 0) return tl::unexpected(CodecStatus::fromLibrary(s));
    ctx->pix_fmt = AV_PIX_FMT_VAAPI;
    ctx->hw_frames_ctx = av_buffer_ref(frames.get());
    int keyInterval = settings.keyIntervalFrames();
    ctx->gop_size = keyInterval > 0 ? keyInterval : INT_MAX;
    if (settings.profile) ctx->profile = h264 ? FF_PROFILE_H264_HIGH : FF_PROFILE_HEVC_MAIN;
    // One frame in the hardware queue: no frame is held back.
    av_opt_set_int(ctx->priv_data, "async_depth", 1, 0);
    if (h264 && settings.entropy)
        av_opt_set_int(ctx->priv_data, "coder", *settings.entropy == H264EntropyMode::cabac ? 1 : 0, 0);
    return frames;
}

// The x264-params / x265-params string.
std::string softwareParams(const CompressionSettings& settings, bool h264) {
    // Keyframes only at the start and on request; 4-byte lengths instead of start codes; parameter sets in
    // front of every keyframe (no global header).
    std::string params = "scenecut=0:annexb=0";
    if (int keyInterval = settings.keyIntervalFrames(); keyInterval > 0)
        params += fmt::format(":keyint={}", keyInterval);
    if (h264) {
        // ultrafast turns CABAC off; the entropy property decides.
        if (settings.entropy) params += settings.entropy == H264EntropyMode::cabac ? ":cabac=1" : ":cabac=0";
        return params;
    }
    // A forced keyframe must be an IDR (not a CRA), with no info SEI; one frame thread, or x265 holds two or
    // three frames back. SAO stays on although ultrafast turns it off: x265 3.5 leaks its SAO buffers when
    // it is off (about 96 KB per encoder at 720p, and every bitrate change opens a new encoder), and it costs
    // only about 10 % more CPU. (Slices would win the time back, but x265 then holds one frame back.)
    params += ":bframes=0:open-gop=0:repeat-headers=1:info=0:frame-threads=1:sao=1:log-level=error";
    if (settings.maxRate() > 0)
        params += fmt::format(":vbv-maxrate={}:vbv-bufsize={}", settings.maxRate() / 1000,
                              settings.bufferBits() / 1000);
    return params;
}

void configureSoftware(AVCodecContext* ctx, const CompressionSettings& settings, CodecType codec) {
    bool h264 = codec == CodecType::h264;
    ctx->pix_fmt = h264 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;  // libx265 takes no NV12
    int keyInterval = settings.keyIntervalFrames();
    if (h264 && keyInterval > 0) ctx->gop_size = keyInterval;
    void* priv = ctx->priv_data;
    av_opt_set(priv, "preset", settings.speedOverQuality ? "ultrafast" : "superfast", 0);
    // Latency first: no lookahead, no frame threads, no B-frames.
    av_opt_set(priv, "tune", "zerolatency", 0);
    av_opt_set_int(priv, "forced-idr", 1, 0);
    if (settings.profile) av_opt_set(priv, "profile", h264 ? "high" : "main", 0);
    av_opt_set(priv, h264 ? "x264-params" : "x265-params", softwareParams(settings, h264).c_str(), 0);
}

}  // namespace

tl::expected<EncoderContext, CodecStatus> EncoderContext::open(const CompressionSettings& settings,
                                                               std::int32_t width, std::int32_t height,
                                                               CodecType codec, AVBufferRef* device) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName(codec, device != nullptr));
    if (!encoder) return tl::unexpected(CodecStatus::fromLibrary(AVERROR_ENCODER_NOT_FOUND));
    EncoderContext result;
    result.context.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* ctx = result.context.get();
    if (!ctx) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
    configureCommon(ctx, settings, width, height);
    if (device) {
        auto frames = configureVaapi(ctx, settings, codec, device);
        if (!frames) return tl::unexpected(frames.error());
        result.hwFrames = std::move(*frames);
    } else {
        configureSoftware(ctx, settings, codec);
    }
    if (int s = avcodec_open2(ctx, encoder, nullptr); s < 0)
        return tl::unexpected(CodecStatus::fromLibrary(s));
    return result;
}

void EncoderContext::applyRate(const CompressionSettings& settings) {
    AVCodecContext* ctx = context.get();
    // libavcodec sees the new numbers at the next frame and reconfigures x264 in place.
    ctx->bit_rate = settings.bitrate;
    setLimit(ctx, settings);
}

}  // namespace lumi::platform
