/*
 * Replaces the video decoder with one that answers at once. A frame can fail in two places: at
 * submission, where the status is returned and the handler is not called, or at output, where the
 * call returns ok and the handler gets the error with no buffer.
 */
#pragma once

#include "platform/codec/decompression_session.h"

namespace lumi::test {

// A decompression session whose results the test sets; it decodes nothing.
class FakeDecompressionSession : public platform::DecompressionSession {
  public:
    platform::CodecStatus submissionStatus = platform::codec_status::ok;
    platform::CodecStatus outputStatus = platform::codec_status::ok;
    bool acceptsFormats = true;
    int decodeCalls = 0;
    bool invalidated = false;

    platform::CodecStatus setProperty(platform::DecompressionProperty,
                                      const platform::PropertyValue&) override {
        return platform::codec_status::ok;
    }
    tl::expected<platform::PropertyValue, platform::CodecStatus> copyProperty(
        platform::DecompressionProperty) const override {
        // Every property reads as false, whatever was set.
        return platform::PropertyValue(false);
    }
    bool canAcceptFormatDescription(const platform::FormatDescription&) const override {
        return acceptsFormats;
    }
    platform::CodecStatus decodeFrame(const platform::SampleBuffer&, const OutputHandler& handler) override {
        // Counted first, so refused submissions are included.
        ++decodeCalls;
        if (submissionStatus != platform::codec_status::ok) return submissionStatus;
        // The handler runs before decodeFrame returns, on the caller's thread. On success it gets
        // a new 16x16 buffer, whatever the sample's size.
        if (outputStatus != platform::codec_status::ok)
            handler(outputStatus, nullptr);
        else
            handler(platform::codec_status::ok, platform::PixelBufferPool::make(16, 16)->create());
        return platform::codec_status::ok;
    }
    // Only recorded; later decodeFrame calls still answer as before.
    void invalidate() override { invalidated = true; }
};

}  // namespace lumi::test
