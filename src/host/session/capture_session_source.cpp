/*
 * Bridges the callbacks of a frame source to handlers that a session may swap at any time. make
 * hooks two lambdas into the wrapped source once; each later call looks up the handler then in
 * place, copies it under the mutex and runs it after unlocking. Starting and stopping pass
 * straight through, and the two factories build a source and wrap it, with errors translated by
 * sourceError.
 */
#include "host/session/capture_session_source.h"

#include "host/capture/screen_capture_source.h"
#include "host/capture/test_pattern_source.h"

namespace lumi::host {

std::shared_ptr<CaptureSessionSource> CaptureSessionSource::make(std::shared_ptr<FrameSource> source) {
    auto adapter = std::shared_ptr<CaptureSessionSource>(new CaptureSessionSource(std::move(source)));
    // The adapter owns the source, so a strong capture in the source's own callbacks would form a
    // cycle and neither would be freed.
    std::weak_ptr<CaptureSessionSource> weak = adapter;
    adapter->source_->onFrame = [weak](platform::PixelBufferRef buffer, std::uint64_t captureNanos) {
        auto self = weak.lock();
        if (!self) return;
        FrameHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            // Copied so that it runs outside the lock: a handler may then call setOnFrame or
            // setOnStop itself without deadlocking. One that was just replaced can still run for a
            // call already under way.
            handler = self->onFrame_;
        }
        if (handler) handler(std::move(buffer), captureNanos);
    };
    adapter->source_->onStop = [weak](std::optional<CaptureError> error) {
        auto self = weak.lock();
        if (!self) return;
        StopHandler handler;
        {
            std::lock_guard lock(self->mutex_);
            handler = self->onStop_;
        }
        if (handler) handler(error ? std::optional(sourceError(*error)) : std::nullopt);
    };
    return adapter;
}

void CaptureSessionSource::setOnFrame(FrameHandler handler) {
    std::lock_guard lock(mutex_);
    onFrame_ = std::move(handler);
}

void CaptureSessionSource::setOnStop(StopHandler handler) {
    std::lock_guard lock(mutex_);
    onStop_ = std::move(handler);
}

void CaptureSessionSource::start(Completion completion) {
    source_->start([completion = std::move(completion)](std::optional<CaptureError> error) {
        if (completion) completion(error ? std::optional(sourceError(*error)) : std::nullopt);
    });
}

void CaptureSessionSource::stop() {
    source_->stop();
}

SourceError CaptureSessionSource::sourceError(CaptureError error) {
    // displayResized, for example, gives false, its text and true; an error that is neither of the
    // two compared here gives false for both flags.
    return SourceError{error == CaptureError::stoppedByUser, std::string(userText(error)),
                       error == CaptureError::displayResized};
}

HostSession::SourceFactory CaptureSessionSource::screenFactory(
    std::shared_ptr<platform::ScreenCapture> capture) {
    // The factory keeps its own share of `capture`, so sessions can be made from it after the
    // caller lets go.
    return [capture](const std::shared_ptr<SessionDisplay>& display, std::int64_t width, std::int64_t height,
                     std::int64_t fps, std::shared_ptr<platform::Queue> queue,
                     bool showsCursor) -> tl::expected<std::shared_ptr<SessionSource>, SourceError> {
        auto source =
            ScreenCaptureSource::make(capture, display->displayID(), width, height, fps, std::move(queue));
        if (!source) return tl::unexpected(sourceError(source.error()));
        (*source)->showsCursor = showsCursor;
        return make(*source);
    };
}

HostSession::SourceFactory CaptureSessionSource::patternFactory() {
    return [](const std::shared_ptr<SessionDisplay>&, std::int64_t width, std::int64_t height,
              std::int64_t fps, std::shared_ptr<platform::Queue> queue,
              bool) -> tl::expected<std::shared_ptr<SessionSource>, SourceError> {
        auto source = TestPatternSource::make(width, height, fps, std::move(queue));
        if (!source) return tl::unexpected(sourceError(source.error()));
        return make(*source);
    };
}

}  // namespace lumi::host
