/*
 * Prepares an NV12 pixel buffer for the encoder in use, with as few copies as that encoder
 * permits. A surface pool from the caller selects the hardware upload; otherwise the codec decides
 * between wrapping the buffer in place and converting it to planar form. Wrapping serves two
 * paths, as the final frame for software H.264 and as the upload source for VAAPI. Failures come
 * back as a CodecStatus, and the frames made so far are released by their smart pointers.
 */
#include "platform/codec/input_frame_converter.h"

#include <libyuv/convert.h>

extern "C" {
#include <libavutil/hwcontext.h>
}

namespace lumi::platform {

using namespace ffmpeg;

tl::expected<FramePtr, CodecStatus> InputFrameConverter::convert(const PixelBufferRef& buffer,
                                                                 AVBufferRef* hwFrames) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
    frame->width = width_;
    frame->height = height_;
    frame->color_range = AVCOL_RANGE_MPEG;

    if (hwFrames) {
        // A temporary frame over the pixel buffer. It is released on return, which is fine because
        // the transfer has copied the picture into the surface by then.
        FramePtr source(av_frame_alloc());
        if (!source) return tl::unexpected(CodecStatus::fromLibrary(AVERROR(ENOMEM)));
        if (int s = wrapNv12(source.get(), buffer); s < 0) return tl::unexpected(CodecStatus::fromLibrary(s));
        if (int s = av_hwframe_get_buffer(hwFrames, frame.get(), 0); s < 0)
            return tl::unexpected(CodecStatus::fromLibrary(s));
        if (int s = av_hwframe_transfer_data(frame.get(), source.get(), 0); s < 0)
            return tl::unexpected(CodecStatus::fromLibrary(s));
        return frame;
    }
    if (codec_ == CodecType::h264) {
        if (int s = wrapNv12(frame.get(), buffer); s < 0) return tl::unexpected(CodecStatus::fromLibrary(s));
        return frame;
    }
    if (CodecStatus s = copyToPlanar(frame.get(), buffer); !s.isOk()) return tl::unexpected(s);
    return frame;
}

int InputFrameConverter::wrapNv12(AVFrame* frame, const PixelBufferRef& buffer) const {
    // The encoder reads the pixel buffer in place; the frame keeps a reference to it.
    frame->format = AV_PIX_FMT_NV12;
    frame->width = width_;
    frame->height = height_;
    // A heap copy of the reference keeps the pixels alive until FFmpeg drops the last reference to
    // the frame's buffer; the callback below then deletes it.
    auto* holder = new PixelBufferRef(buffer);
    auto* base = buffer->planeData(0);
    // Spans from the start of luma to the end of chroma, gap included, so one AVBufferRef covers
    // both planes. This needs the chroma plane to lie after luma in the same memory.
    std::size_t size =
        static_cast<std::size_t>(buffer->planeData(1) - base) +
        static_cast<std::size_t>(buffer->planeStride(1)) * static_cast<std::size_t>(buffer->planeHeight(1));
    frame->buf[0] = av_buffer_create(
        base, size, [](void* opaque, std::uint8_t*) { delete static_cast<PixelBufferRef*>(opaque); }, holder,
        AV_BUFFER_FLAG_READONLY);
    // Without a buffer the callback will never run, so the holder must be deleted here.
    if (!frame->buf[0]) {
        delete holder;
        return AVERROR(ENOMEM);
    }
    for (int p = 0; p < 2; ++p) {
        frame->data[p] = buffer->planeData(p);
        frame->linesize[p] = buffer->planeStride(p);
    }
    return 0;
}

CodecStatus InputFrameConverter::copyToPlanar(AVFrame* frame, const PixelBufferRef& buffer) {
    // libx265 wants planar 4:2:0.
    int lumaStride = (width_ + 63) / 64 * 64;
    // Strides are rounded up to multiples of 64 bytes. A width of 1366 gives a luma stride of
    // 1408, and its chroma width of 683 gives 704.
    int chromaStride = (width_ / 2 + 63) / 64 * 64;
    int lumaSize = lumaStride * height_;
    int chromaSize = chromaStride * (height_ / 2);
    // Created at the first frame and again after reset(). One buffer size suffices because the
    // converter's dimensions are constant.
    if (!planarPool_)
        planarPool_.reset(av_buffer_pool_init(static_cast<std::size_t>(lumaSize + 2 * chromaSize), nullptr));
    // The buffer returns to the pool when the last reference to the frame goes away. A failed pool
    // and a failed get both end in the null check below.
    frame->buf[0] = planarPool_ ? av_buffer_pool_get(planarPool_.get()) : nullptr;
    if (!frame->buf[0]) return CodecStatus::fromLibrary(AVERROR(ENOMEM));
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
    return codec_status::ok;
}

}  // namespace lumi::platform
