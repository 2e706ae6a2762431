// A host frame source as a session's source: handlers may be swapped or cleared while it runs, its errors
// become the user's texts (a share ended by the user flagged as such), and bad sizes are refused.
#include "host/session/capture_session_source.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/queue/test_loop.h"

namespace lumi::host {
namespace {

// A source the test drives: it hands on whatever the test gives it.
struct DrivenSource final : FrameSource {
    int starts = 0, stops = 0;
    std::optional<CaptureError> startAnswer;
    void start(Completion completion) override {
        // The completion runs inside start() itself, so a test can check the answer on the next
        // line without driving a queue.
        ++starts;
        completion(startAnswer);
    }
    void stop() override { ++stops; }
    void frame(std::uint64_t at) {
        // The pixel buffer is an empty reference; the tests tell frames apart by the time alone.
        // The check on onFrame lets a frame arrive with no handler set.
        if (onFrame) onFrame(platform::PixelBufferRef{}, at);
    }
};

TEST(CaptureSessionSource, HandlersCanBeReplacedAndClearedWhileItRuns) {
    auto driven = std::make_shared<DrivenSource>();
    auto source = CaptureSessionSource::make(driven);
    std::vector<std::uint64_t> first, second;
    source->setOnFrame([&](platform::PixelBufferRef, std::uint64_t at) { first.push_back(at); });
    // Two layers of optional keep two facts apart: the outer one says that the completion ran, the
    // inner one whether it brought an error. A plain optional would look the same for "not called"
    // and "started well".
    std::optional<std::optional<SourceError>> started;
    source->start([&](std::optional<SourceError> e) { started = e; });
    ASSERT_TRUE(started.has_value());
    EXPECT_FALSE(started->has_value());
    driven->frame(1);
    source->setOnFrame([&](platform::PixelBufferRef, std::uint64_t at) { second.push_back(at); });
    driven->frame(2);
    source->setOnFrame(nullptr);
    // With the handler cleared, frame 3 must reach neither list, so first stays at {1} and second
    // at {2}.
    driven->frame(3);
    EXPECT_EQ(first, std::vector<std::uint64_t>{1});
    EXPECT_EQ(second, std::vector<std::uint64_t>{2});
    source->stop();
    EXPECT_EQ(driven->stops, 1);
}

TEST(CaptureSessionSource, ErrorsBecomeTheUsersTexts) {
    struct Case {
        CaptureError error;
        bool stoppedByUser;
    };
    for (const auto& c : {Case{CaptureError::stoppedByUser, true}, Case{CaptureError::displayLost, false},
                          Case{CaptureError::permissionDenied, false}}) {
        auto driven = std::make_shared<DrivenSource>();
        driven->startAnswer = c.error;
        auto source = CaptureSessionSource::make(driven);
        std::optional<SourceError> atStart, atStop;
        source->setOnStop([&](std::optional<SourceError> e) { atStop = e; });
        source->start([&](std::optional<SourceError> e) { atStart = e; });
        // One error travels both ways, as the answer to start and as a later stop, and must give
        // the same flag and text. The driven source's onStop is called unguarded, so the session
        // source must have set it by now.
        driven->onStop(c.error);
        const SourceError expected{c.stoppedByUser, std::string(userText(c.error))};
        EXPECT_EQ(atStart, expected);
        EXPECT_EQ(atStop, expected);
    }
}

TEST(CaptureSessionSource, ThePatternRefusesSizesItCannotEncode) {
    auto queue = std::make_shared<platform::TestLoop>();
    auto factory = CaptureSessionSource::patternFactory();
    // Only the width differs from the accepted call below: 641 is odd, 640 is even. The refusal
    // comes back as an error value in the result, with no source to start.
    auto odd = factory(nullptr, 641, 360, 30, queue, false);
    ASSERT_FALSE(odd);
    EXPECT_EQ(odd.error().description, std::string(userText(CaptureError::invalidConfiguration)));
    EXPECT_FALSE(odd.error().stoppedByUser);
    EXPECT_TRUE(factory(nullptr, 640, 360, 30, queue, false));
}

}  // namespace
}  // namespace lumi::host
