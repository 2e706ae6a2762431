#pragma once

// FFmpeg helpers shared by the codec sessions. Internal to src/platform/codec: nothing outside this folder
// includes it, so FFmpeg's types stay out of the rest of the code base.

#include <memory>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
}

namespace lumi::platform::ffmpeg {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct BufferDeleter {
    void operator()(AVBufferRef* b) const { av_buffer_unref(&b); }
};
struct BufferPoolDeleter {
    void operator()(AVBufferPool* p) const { av_buffer_pool_uninit(&p); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using BufferPtr = std::unique_ptr<AVBufferRef, BufferDeleter>;
using BufferPoolPtr = std::unique_ptr<AVBufferPool, BufferPoolDeleter>;

// Sends FFmpeg's own messages to the "video" logger (warnings at debug level, errors at warning level)
// instead of standard error. Safe to call many times.
void routeLogsOnce();

// The first VAAPI render node (/dev/dri/renderD*), if the machine has one.
std::optional<std::string> renderNodePath();

// A VAAPI device on the render node, or null when there is none or it cannot be opened.
BufferPtr openVaapiDevice();

std::string errorText(int status);

}  // namespace lumi::platform::ffmpeg
