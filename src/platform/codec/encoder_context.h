#pragma once

// Internal to src/platform/codec, like ffmpeg_support.h: FFmpeg's types stay inside this folder.

#include <cstdint>

#include <tl/expected.hpp>

#include "platform/codec/codec_types.h"
#include "platform/codec/compression_settings.h"
#include "platform/codec/ffmpeg_support.h"

namespace lumi::platform {

// One opened FFmpeg encoder, configured from a session's settings for low latency: VAAPI when a device is
// given, else libx264 / libx265, never reordering and never holding a frame back. Used on one thread at a
// time (the session's queue, or whoever prepares the session).
struct EncoderContext {
    ffmpeg::CodecContextPtr context;
    ffmpeg::BufferPtr hwFrames;  // the VAAPI surfaces, null in software

    [[nodiscard]] static tl::expected<EncoderContext, CodecStatus> open(const CompressionSettings& settings,
                                                                        std::int32_t width,
                                                                        std::int32_t height, CodecType codec,
                                                                        AVBufferRef* device);

    // Whether a new rate can be applied to the running encoder (libx264 only); otherwise a new encoder
    // must be opened, whose first frame is a keyframe.
    static bool takesRateInPlace(CodecType codec, bool hardware) {
        return codec == CodecType::h264 && !hardware;
    }
    // Sets the bitrate and limit on the running libx264 encoder; it reconfigures at the next frame.
    void applyRate(const CompressionSettings& settings);
};

}  // namespace lumi::platform
