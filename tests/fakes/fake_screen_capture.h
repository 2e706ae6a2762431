#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/capture/screen_capture.h"

namespace lumi::test {

// A screen capture whose displays, lookups and failures the test scripts; the test delivers samples and
// system stops itself through the handlers recorded at start.
class FakeScreenCapture : public platform::ScreenCapture {
  public:
    using Lookup = tl::expected<std::vector<platform::CaptureDisplay>, platform::ScreenCaptureError>;

    // Answers of the next lookups, one per call; once used up, `displays`.
    std::deque<Lookup> lookups;
    std::vector<platform::CaptureDisplay> displays;
    bool access = true;
    std::optional<platform::ScreenCaptureError> startError;
    // Runs inside startStream, as the platform's start is at work.
    std::function<void()> duringStart;

    int lookupCount = 0;
    std::optional<platform::ScreenCaptureConfiguration> configuration;
    SampleHandler onSample;
    StopHandler onStop;
    std::shared_ptr<int> streamStops = std::make_shared<int>(0);

    tl::expected<std::vector<platform::CaptureDisplay>, platform::ScreenCaptureError> shareableDisplays()
        override {
        ++lookupCount;
        if (!lookups.empty()) {
            Lookup next = lookups.front();
            lookups.pop_front();
            return next;
        }
        return displays;
    }

    bool accessGranted() override { return access; }

    tl::expected<std::unique_ptr<platform::CaptureStream>, platform::ScreenCaptureError> startStream(
        const platform::ScreenCaptureConfiguration& c, std::shared_ptr<platform::Queue>, SampleHandler sample,
        StopHandler stop) override {
        if (duringStart) duringStart();
        if (startError) return tl::unexpected(*startError);
        configuration = c;
        onSample = std::move(sample);
        onStop = std::move(stop);
        return std::make_unique<Stream>(streamStops);
    }

  private:
    class Stream : public platform::CaptureStream {
      public:
        explicit Stream(std::shared_ptr<int> stops) : stops_(std::move(stops)) {}
        void stop() override { ++*stops_; }

      private:
        std::shared_ptr<int> stops_;
    };
};

}  // namespace lumi::test
