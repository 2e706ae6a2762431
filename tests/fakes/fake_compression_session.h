/*
 * Takes the place of a video encoder behind the CompressionSession interface, keeping everything
 * in public members that the test reads and sets. Property values pass through the test's refusal
 * function and, when accepted, are appended to a history that lookups search from the newest end.
 * Frames are stored together with their output handlers; since nothing here calls a handler, the
 * test takes a stored submission and calls it with the result it wants.
 */
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <vector>

#include "platform/codec/compression_session.h"

namespace lumi::test {

// A compression session that records what it is told, refuses what the test says, and delivers outputs
// only when the test asks (on the test's thread).
class FakeCompressionSession : public platform::CompressionSession {
  public:
    struct Submission {
        platform::PixelBufferRef buffer;
        std::int64_t presentationTimeNanos;
        FrameOptions options;
        OutputHandler handler;
    };

    // Returns the status for a property; ok unless the test sets it.
    std::function<platform::CodecStatus(platform::CompressionProperty, const platform::PropertyValue&)>
        refuse;
    platform::CodecStatus submissionStatus = platform::codec_status::ok;
    bool hardware = false;

    // Holds accepted values only. Setting a key twice leaves two entries, the newer one later.
    std::vector<std::pair<platform::CompressionProperty, platform::PropertyValue>> properties;
    std::vector<Submission> submissions;
    bool prepared = false;
    bool invalidated = false;

    platform::CodecStatus setProperty(platform::CompressionProperty key,
                                      const platform::PropertyValue& value) override {
        auto status = refuse ? refuse(key, value) : platform::codec_status::ok;
        if (status == platform::codec_status::ok) properties.emplace_back(key, value);
        return status;
    }
    tl::expected<platform::PropertyValue, platform::CodecStatus> copyProperty(
        platform::CompressionProperty key) const override {
        // Answered from the flag before the history is searched, so a value set for this key never
        // shows here.
        if (key == platform::CompressionProperty::usingHardwareAcceleratedVideoEncoder)
            return platform::PropertyValue(hardware);
        for (auto it = properties.rbegin(); it != properties.rend(); ++it)
            if (it->first == key) return it->second;
        return tl::unexpected(platform::codec_status::propertyNotSupported);
    }
    platform::CodecStatus prepareToEncodeFrames() override {
        prepared = true;
        return platform::codec_status::ok;
    }
    platform::CodecStatus encodeFrame(platform::PixelBufferRef buffer, std::int64_t pts, FrameOptions options,
                                      OutputHandler handler) override {
        // Invalidation takes precedence over the status set by the test. On either early return
        // the frame is not stored, so its handler cannot be called later.
        if (invalidated) return platform::codec_status::invalidSession;
        if (submissionStatus != platform::codec_status::ok) return submissionStatus;
        submissions.push_back({std::move(buffer), pts, options, std::move(handler)});
        return platform::codec_status::ok;
    }
    // Flushes nothing: stored submissions stay pending until the test calls their handlers.
    void completeFrames() override {}
    // Submissions are kept, so a test can still deliver an output that arrives after invalidation.
    void invalidate() override { invalidated = true; }

    // The last value set for a property, if any.
    std::optional<platform::PropertyValue> lastValue(platform::CompressionProperty key) const {
        // Reads the history alone, so unlike copyProperty it does not reflect the hardware flag.
        for (auto it = properties.rbegin(); it != properties.rend(); ++it)
            if (it->first == key) return it->second;
        return std::nullopt;
    }
};

}  // namespace lumi::test
