#pragma once

// Internal to src/platform/codec, like ffmpeg_support.h: FFmpeg's types stay inside this folder.

#include <cstdint>

#include <tl/expected.hpp>

#include "platform/codec/codec_types.h"
#include "platform/codec/ffmpeg_support.h"
#include "platform/codec/pixel_buffer.h"

namespace lumi::platform {

// Turns a captured NV12 pixel buffer into the frame an encoder takes: the buffer itself for libx264 (no
// copy; the frame keeps a reference), a VAAPI surface upload for the hardware encoders, and a planar 4:2:0
// copy from a pool for libx265. Used on the compression session's queue.
class InputFrameConverter {
  public:
    InputFrameConverter(std::int32_t width, std::int32_t height, CodecType codec)
        : width_(width), height_(height), codec_(codec) {}

    // `hwFrames` is the encoder's VAAPI surface pool, null for the software encoders. The buffer must have
    // the converter's size.
    [[nodiscard]] tl::expected<ffmpeg::FramePtr, CodecStatus> convert(const PixelBufferRef& buffer,
                                                                      AVBufferRef* hwFrames);
    // Frees the planar pool.
    void reset() { planarPool_.reset(); }

  private:
    int wrapNv12(AVFrame* frame, const PixelBufferRef& buffer) const;
    CodecStatus copyToPlanar(AVFrame* frame, const PixelBufferRef& buffer);

    const std::int32_t width_;
    const std::int32_t height_;
    const CodecType codec_;
    ffmpeg::BufferPoolPtr planarPool_;
};

}  // namespace lumi::platform
