#pragma once

#include <atomic>
#include <mutex>
#include <optional>

#include "host/session/session_source.h"

namespace lumi::test {

// A source the test drives: it counts starts and stops, completes start as told, and hands on the
// pictures the test pushes (on the test's thread).
class FakeSessionSource : public host::SessionSource {
  public:
    std::optional<host::SourceError> startError;
    bool completeStart = true;  // false: the completion waits for finishStart()

    void setOnFrame(FrameHandler handler) override {
        std::lock_guard lock(mutex_);
        onFrame_ = std::move(handler);
    }
    void setOnStop(StopHandler handler) override {
        std::lock_guard lock(mutex_);
        onStop_ = std::move(handler);
    }
    void start(Completion completion) override {
        ++starts;
        if (completeStart)
            completion(startError);
        else
            pendingStart_ = std::move(completion);
    }
    void stop() override { ++stops; }

    void finishStart() {
        if (pendingStart_) pendingStart_(startError);
    }
    void push(platform::PixelBufferRef buffer, std::uint64_t captureNanos) {
        FrameHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onFrame_;
        }
        if (handler) handler(std::move(buffer), captureNanos);
    }
    // The source stops by itself.
    void stopBySelf(std::optional<host::SourceError> error) {
        StopHandler handler;
        {
            std::lock_guard lock(mutex_);
            handler = onStop_;
        }
        if (handler) handler(std::move(error));
    }
    bool hasStopHandler() {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(onStop_);
    }

    std::atomic<int> starts{0};
    std::atomic<int> stops{0};

  private:
    std::mutex mutex_;
    FrameHandler onFrame_;
    StopHandler onStop_;
    Completion pendingStart_;
};

}  // namespace lumi::test
