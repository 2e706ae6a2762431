/*
 * Runs one FFmpeg decoder context per session and turns samples into pixel buffers. The factory at
 * the end builds and opens the context; decodeFrame then wraps or copies a sample into a packet,
 * adds changed parameter sets, submits it and lets receive fetch the picture, which toPixelBuffer
 * wraps or downloads. The context doubles as the session's validity flag: a fatal error, a picture
 * of the wrong size or invalidate frees it, and later decodeFrame calls return invalidSession.
 * Results travel two ways: the return value tells about the session or a refused packet, the
 * handler about the picture.
 */
#include "platform/codec/decompression_session.h"

#include <algorithm>
#include <cstring>

#include <libyuv/planar_functions.h>

extern "C" {
#include <libavutil/hwcontext.h>
#include <libavutil/pixdesc.h>
}

#include "platform/codec/ffmpeg_support.h"
#include "platform/log/log.h"
#include "platform/system/large_allocations.h"
#include "platform/system/system_info.h"

namespace lumi::platform {

namespace {

using namespace ffmpeg;

constexpr int kMaxSliceThreads = 4;

// From the cores this process may run on (its CPU affinity), not the machine's: a slice thread with no
// core of its own only adds hand-overs to a frame's decode.
int sliceThreadCount(unsigned usableCores) {
    // The lower bound matters because FFmpeg reads a thread count of 0 as "choose automatically".
    // So 0 gives 1, 2 gives 2 and 16 gives 4.
    return std::clamp(static_cast<int>(usableCores), 1, kMaxSliceThreads);
}

AVCodecID codecId(CodecType codec) {
    return codec == CodecType::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC;
}

// Walks the decoder's hardware configurations until FFmpeg returns null past the last one. The
// device-context method bit is required because create hands the decoder a device, not a frames
// context.
bool decoderTakesVaapi(const AVCodec* decoder) {
    for (int i = 0;; ++i) {
        const AVCodecHWConfig* config = avcodec_get_hw_config(decoder, i);
        if (!config) return false;
        if (config->device_type == AV_HWDEVICE_TYPE_VAAPI &&
            (config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX))
            return true;
    }
}

// Errors after which the decoder cannot be trusted any more; the rest are damaged input.
bool isFatal(int status) {
    // The callers free the context on these codes and return invalidSession; with other errors the
    // session stays usable.
    return status == AVERROR(ENOMEM) || status == AVERROR(EIO) || status == AVERROR_EXTERNAL ||
           status == AVERROR_BUG || status == AVERROR_BUG2;
}

// Holds a shared owner for as long as FFmpeg uses memory that it keeps alive.
template <class T>
AVBufferRef* wrapShared(const std::uint8_t* data, std::size_t size, T owner) {
    // The heap copy of the owner is what keeps the memory alive; FFmpeg's free callback deletes it
    // when the last buffer reference goes. If no buffer is created, that callback won't run, so
    // the copy is deleted here.
    auto* holder = new T(std::move(owner));
    AVBufferRef* ref = av_buffer_create(
        const_cast<std::uint8_t*>(data), size,
        [](void* opaque, std::uint8_t*) { delete static_cast<T*>(opaque); }, holder, AV_BUFFER_FLAG_READONLY);
    if (!ref) delete holder;
    return ref;
}

// Must run before avcodec_open2, which reads the record. The memory comes from FFmpeg's allocator
// because the context frees it, and the zeroed padding is there because its bitstream readers may
// read past the end.
bool setExtradata(AVCodecContext* ctx, const Bytes& record) {
    ctx->extradata = static_cast<std::uint8_t*>(av_mallocz(record.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!ctx->extradata) return false;
    std::memcpy(ctx->extradata, record.data(), record.size());
    ctx->extradata_size = static_cast<int>(record.size());
    return true;
}

class FfmpegDecompressionSession final : public DecompressionSession {
  public:
    static tl::expected<DecompressionSessionRef, CodecStatus> create(
        const std::shared_ptr<const FormatDescription>& format, const DecoderSpecification& decoderSpec) {
        if (!format) return tl::unexpected(codec_status::badParameter);
        const AVCodec* decoder = avcodec_find_decoder(codecId(format->codecType()));
        if (!decoder) return tl::unexpected(CodecStatus::fromLibrary(AVERROR_DECODER_NOT_FOUND));
        // The constructor is private and dereferences the format, so the null check above has to
        // come first. From here on an early return drops the session together with its half-built
        // context.
        auto session = std::shared_ptr<FfmpegDecompressionSession>(new FfmpegDecompressionSession(format));
        session->context_.reset(avcodec_alloc_context3(decoder));
        AVCodecContext* ctx = session->context_.get();
        if (!ctx) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
        if (!setExtradata(ctx, format->decoderConfigurationRecord()))
            return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
        // Slice threads only: frame threads would hold pictures back.
        ctx->thread_type = FF_THREAD_SLICE;
        ctx->thread_count = sliceThreadCount(SystemInfo::usableCores());
        ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Gives the static pickFormat a way back to the session. The raw pointer stays valid
        // because the session owns the context.
        ctx->opaque = session.get();
        if (decoderSpec.enableHardwareAcceleratedVideoDecoder && decoderTakesVaapi(decoder)) {
            if (auto device = openVaapiDevice()) {
                // The context takes its own reference, so the local device handle can go out of
                // scope.
                ctx->hw_device_ctx = av_buffer_ref(device.get());
                ctx->get_format = &FfmpegDecompressionSession::pickFormat;
                // Provisional: pickFormat clears it if the decoder offers no VAAPI format for the
                // stream.
                session->hardware_ = true;
            }
        }
        if (int s = avcodec_open2(ctx, decoder, nullptr); s < 0)
            return tl::unexpected(CodecStatus::fromLibrary(s));
        return DecompressionSessionRef(std::move(session));
    }

    CodecStatus setProperty(DecompressionProperty key, const PropertyValue& value) override {
        if (key != DecompressionProperty::realTime) return codec_status::propertyNotSupported;
        // Always real time here.
        return std::holds_alternative<bool>(value) ? codec_status::ok : codec_status::badParameter;
    }

    tl::expected<PropertyValue, CodecStatus> copyProperty(DecompressionProperty key) const override {
        if (key == DecompressionProperty::usingHardwareAcceleratedVideoDecoder)
            return PropertyValue(hardware_);
        return PropertyValue(true);
    }

    bool canAcceptFormatDescription(const FormatDescription& format) const override {
        // False once the context is gone, so a caller asking here learns that it needs a new
        // session even for an identical format.
        return context_ && format.codecType() == codec_ && format.dimensions() == dimensions_;
    }

    CodecStatus decodeFrame(const SampleBuffer& sample, const OutputHandler& handler) override;

    // Pictures already handed out stay valid, as they hold their own references to their buffers.
    void invalidate() override { context_.reset(); }

  private:
    explicit FfmpegDecompressionSession(const std::shared_ptr<const FormatDescription>& format)
        : codec_(format->codecType()), dimensions_(format->dimensions()), format_(format) {}

    // FFmpeg calls this with the formats it can produce for the stream, in a list ended by
    // AV_PIX_FMT_NONE. VAAPI wins wherever it stands in the list; otherwise the first format that
    // is not a hardware one is taken. Returning AV_PIX_FMT_NONE makes the decode fail.
    static AVPixelFormat pickFormat(AVCodecContext* ctx, const AVPixelFormat* offered) {
        for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p)
            if (*p == AV_PIX_FMT_VAAPI) return *p;
        // No VAAPI path for this stream: software.
        static_cast<FfmpegDecompressionSession*>(ctx->opaque)->hardware_ = false;
        for (const AVPixelFormat* p = offered; *p != AV_PIX_FMT_NONE; ++p) {
            const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(*p);
            if (desc && !(desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return *p;
        }
        return AV_PIX_FMT_NONE;
    }

    CodecStatus receive(const OutputHandler& handler);
    tl::expected<PixelBufferRef, CodecStatus> toPixelBuffer(AVFrame* frame);

    const CodecType codec_;
    const FormatDescription::Dimensions dimensions_;
    // The latest description seen, replaced as samples bring new ones, while codec_ and
    // dimensions_ keep the values from creation.
    std::shared_ptr<const FormatDescription> format_;
    bool hardware_ = false;
    CodecContextPtr context_;
    // Reused for each picture; decodeFrame checks whether the allocation worked.
    FramePtr frame_{av_frame_alloc()};
    // Made at the first picture that can't be wrapped, so plain software decoding does without it.
    std::shared_ptr<PixelBufferPool> pool_;
};

CodecStatus FfmpegDecompressionSession::decodeFrame(const SampleBuffer& sample,
                                                    const OutputHandler& handler) {
    if (!context_) return codec_status::invalidSession;
    // A packet's size is an int and its padding comes on top, hence the upper limit. An empty
    // packet must not reach the decoder, which would take it as the end of the stream.
    if (sample.dataBuffer.empty() || sample.dataBuffer.size() > INT_MAX - AV_INPUT_BUFFER_PADDING_SIZE)
        return codec_status::badParameter;
    PacketPtr packet(av_packet_alloc());
    if (!packet || !frame_) return CodecStatus::fromLibrary(AVERROR(ENOMEM));
    const BlockBuffer& block = sample.dataBuffer;
    if (block.hasPadding()) {
        // The decoder reads the sample's own bytes; the packet keeps them alive.
        packet->buf = wrapShared(block.bytes().data(), block.size(), block.owner());
        if (!packet->buf) return CodecStatus::fromLibrary(AVERROR(ENOMEM));
        packet->data = const_cast<std::uint8_t*>(block.bytes().data());
        packet->size = static_cast<int>(block.size());
    } else {
        // Without padding behind the sample's bytes the decoder could read beyond them, so they
        // are copied into a packet that FFmpeg allocates with its own padding.
        if (int s = av_new_packet(packet.get(), static_cast<int>(block.size())); s < 0)
            return CodecStatus::fromLibrary(s);
        std::memcpy(packet->data, block.bytes().data(), block.size());
    }
    if (!sample.notSync) packet->flags |= AV_PKT_FLAG_KEY;

    const auto& format = sample.formatDescription;
    // The pointer comparison spares the usual sample a comparison of the sets. A different
    // description with equal sets sends nothing extra.
    if (format && format != format_ && format->parameterSets() != format_->parameterSets()) {
        // New parameter sets travel with the packet; the decoder reads them before the picture.
        const Bytes& record = format->decoderConfigurationRecord();
        std::uint8_t* side = av_packet_new_side_data(packet.get(), AV_PKT_DATA_NEW_EXTRADATA, record.size());
        if (!side) return CodecStatus::fromLibrary(AVERROR(ENOMEM));
        std::memcpy(side, record.data(), record.size());
    }
    // Stored before the packet is submitted because receive measures the picture against this
    // description, not the one from creation.
    if (format) format_ = format;

    int status = avcodec_send_packet(context_.get(), packet.get());
    if (status == AVERROR(EAGAIN)) {
        // A picture from an earlier packet is still waiting: let it go, then submit again.
        av_frame_unref(frame_.get());
        // The drained picture is dropped without a handler call, so the handler hears only about
        // the present sample.
        avcodec_receive_frame(context_.get(), frame_.get());
        av_frame_unref(frame_.get());
        status = avcodec_send_packet(context_.get(), packet.get());
    }
    if (status < 0) {
        if (isFatal(status)) {
            Log::video().error("decoder unusable after error {} ({})", status, errorText(status));
            context_.reset();
            return codec_status::invalidSession;
        }
        // A refused packet is reported by the return value alone; the handler does not run.
        return CodecStatus::fromLibrary(status);
    }
    return receive(handler);
}

// Fetches at most one picture for the packet just sent. ok means only that the session can go on:
// the handler may still have been given a failure. invalidSession comes without a handler call.
CodecStatus FfmpegDecompressionSession::receive(const OutputHandler& handler) {
    av_frame_unref(frame_.get());
    int status = avcodec_receive_frame(context_.get(), frame_.get());
    if (status == AVERROR(EAGAIN)) {
        // A frame that gives no picture (its references are missing or it was unreadable).
        handler(codec_status::badData, nullptr);
        return codec_status::ok;
    }
    if (status < 0) {
        if (isFatal(status)) {
            context_.reset();
            return codec_status::invalidSession;
        }
        handler(CodecStatus::fromLibrary(status), nullptr);
        return codec_status::ok;
    }
    if (frame_->decode_error_flags || (frame_->flags & AV_FRAME_FLAG_CORRUPT)) {
        // A picture patched over damage: not worth showing, and the caller should ask for a keyframe.
        handler(codec_status::badData, nullptr);
        return codec_status::ok;
    }
    if (const auto announced = format_->dimensions();
        frame_->width != announced.width || frame_->height != announced.height) {
        // Parameter sets inside the packet's data replaced the announced ones: the decoder's state is no
        // longer the format's, and only a fresh session built from the announced sets recovers it.
        Log::video().warn("a {}x{} picture in a stream announced at {}x{}: decoder dropped", frame_->width,
                          frame_->height, announced.width, announced.height);
        av_frame_unref(frame_.get());
        context_.reset();
        return codec_status::invalidSession;
    }
    auto image = toPixelBuffer(frame_.get());
    // A wrapped picture has already moved out of the frame, which makes this harmless; after a
    // download it gives the hardware surface back to the decoder.
    av_frame_unref(frame_.get());
    if (!image) {
        handler(image.error(), nullptr);
        return codec_status::ok;
    }
    handler(codec_status::ok, std::move(*image));
    return codec_status::ok;
}

tl::expected<PixelBufferRef, CodecStatus> FfmpegDecompressionSession::toPixelBuffer(AVFrame* frame) {
    // Read now, because av_frame_move_ref below resets the frame it takes from.
    int width = frame->width;
    int height = frame->height;
    const bool planar = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    if (planar || frame->format == AV_PIX_FMT_NV12) {
        // The drawer reads the decoder's own planes. The picture holds a reference to the frame's buffers,
        // and the decoder takes a fresh buffer from its pool for every picture while an older one is
        // still referenced, so it never writes over pixels being drawn.
        std::shared_ptr<AVFrame> held(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
        if (!held) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
        av_frame_move_ref(held.get(), frame);
        std::uint8_t* const planes[PixelBuffer::kMaxPlaneCount] = {held->data[0], held->data[1],
                                                                   held->data[2]};
        const int strides[PixelBuffer::kMaxPlaneCount] = {held->linesize[0], held->linesize[1],
                                                          held->linesize[2]};
        // The plane pointers and strides were copied out first, since this call gives the frame's
        // owner away to the picture.
        auto image = PixelBuffer::wrap(planar ? PixelLayout::i420 : PixelLayout::nv12, width, height, planes,
                                       strides, std::move(held));
        if (!image) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(EINVAL)));
        return image;
    }
    // A change of picture size replaces the pool, as its buffers have one fixed size.
    if (!pool_ || pool_->width() != width || pool_->height() != height)
        pool_ = PixelBufferPool::make(width, height);
    PixelBufferRef image = pool_->create();
    if (!image) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
    std::uint8_t* y = image->planeData(0);
    std::uint8_t* uv = image->planeData(1);
    int yStride = image->planeStride(0);
    int uvStride = image->planeStride(1);

    switch (frame->format) {
        case AV_PIX_FMT_VAAPI: {
            // Download straight into the pixel buffer.
            FramePtr target(av_frame_alloc());
            if (!target) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
            target->format = AV_PIX_FMT_NV12;
            target->width = width;
            target->height = height;
            // Spans from the first luma byte to the end of the chroma plane, so both must lie in
            // one block with luma first. For 1280x720 with strides of 1280 and no gap that is
            // 921600 + 1280 * 360 = 1382400 bytes.
            std::size_t size =
                static_cast<std::size_t>(uv - y) +
                static_cast<std::size_t>(uvStride) * static_cast<std::size_t>(image->planeHeight(1));
            // With buf[0] unset, av_hwframe_transfer_data would allocate its own memory instead of
            // filling the pooled buffer. The wrapper holds a reference to the image until target
            // is freed.
            target->buf[0] = wrapShared(y, size, image);
            if (!target->buf[0]) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
            target->data[0] = y;
            target->data[1] = uv;
            target->linesize[0] = yStride;
            target->linesize[1] = uvStride;
            if (int s = av_hwframe_transfer_data(target.get(), frame, 0); s < 0)
                return tl::unexpected(CodecStatus::fromLibrary(s));
            return image;
        }
        // A 10-bit picture, for example, ends here. The error reaches the handler through receive
        // and the session stays open.
        default:
            Log::video().error("decoder produced unsupported pixel format {}", frame->format);
            return tl::unexpected(CodecStatus::fromLibrary(AVERROR_PATCHWELCOME));
    }
}

}  // namespace

tl::expected<DecompressionSessionRef, CodecStatus> createDecompressionSession(
    const std::shared_ptr<const FormatDescription>& format, const DecoderSpecification& decoderSpec) {
    ffmpeg::routeLogsOnce();
    keepLargeAllocationsMapped();
    return FfmpegDecompressionSession::create(format, decoderSpec);
}

// The decoder is checked first, so no device is opened for one that could not use it.
bool isHardwareDecodeSupported(CodecType codec) {
    const AVCodec* decoder = avcodec_find_decoder(codecId(codec));
    if (!decoder || !decoderTakesVaapi(decoder)) return false;
    return ffmpeg::openVaapiDevice() != nullptr;
}

}  // namespace lumi::platform
