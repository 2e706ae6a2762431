#include "ui/video/crossing_driver.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_local_pointer.h"
#include "platform/queue/test_loop.h"
#include "support/cursor_report.h"

// The driver without a window: the cases here need screens, scales and focus states that the view's tests,
// on one Xvfb screen at scale 1 and without a window manager, cannot set up.
namespace lumi::ui {
namespace {

using Kind = core::InputEvent::Kind;
using Raw = platform::LocalPointer::RawMotion;
using Button = platform::LocalPointer::Button;
using Position = platform::LocalPointer::Position;

// A window on one screen, its picture at the window's origin; records what the driver asks of it.
class FakeView final : public CrossingDriver::View {
  public:
    CrossingDriver::Screen screenFacts{.bounds = {0, 0, 1920, 1080}};
    core::Rect pictureRect{0, 0, 1920, 1080};
    // Where the window's origin lies in global points.
    core::Point origin{0, 0};
    bool focused = true;
    bool shown = true;

    std::vector<core::InputEvent> sent;
    std::vector<std::string> hints;
    int focusAttempts = 0;

    std::optional<CrossingDriver::Screen> screen() const override { return screenFacts; }
    std::vector<core::Rect> displays() const override { return {screenFacts.bounds}; }
    core::Rect picture() const override { return pictureRect; }
    core::Point toGlobal(core::Point local) const override {
        return {local.x + origin.x, local.y + origin.y};
    }
    core::Point toolkitPointer() const override { return {0, 0}; }
    bool windowFocused() const override { return focused; }
    bool windowIsKey() const override { return focused; }
    bool applicationActive() const override { return true; }
    std::uint64_t pointerFlags() const override { return 0; }
    void send(const core::InputEvent& event) override { sent.push_back(event); }
    bool takeFocus() override {
        ++focusAttempts;
        return shown;
    }
    void offerHint(const core::CrossingHint& hint) override { hints.push_back(hint.id()); }
    void movePointer(int, int) override {}
    void dropCursorPrediction(bool) override {}
};

// The driver owns its pointer: this one lets the test read the fake after the driver is gone.
class PointerProxy final : public platform::LocalPointer {
  public:
    explicit PointerProxy(test::FakeLocalPointer& fake) : fake_(fake) {}
    int fd() const override { return fake_.fd(); }
    std::vector<Event> readEvents() override { return fake_.readEvents(); }
    bool hold(bool on) override { return fake_.hold(on); }
    bool held() const override { return fake_.held(); }
    void hideCursor(bool hide) override { fake_.hideCursor(hide); }
    bool cursorHidden() const override { return fake_.cursorHidden(); }
    void warp(int x, int y) override { fake_.warp(x, y); }
    std::optional<Position> position() override { return fake_.position(); }

  private:
    test::FakeLocalPointer& fake_;
};

struct CrossingDriverTest : ::testing::Test {
    std::shared_ptr<platform::TestLoop> loop = std::make_shared<platform::TestLoop>();
    FakeView view;
    test::FakeLocalPointer pointer;
    std::unique_ptr<CrossingDriver> driver =
        std::make_unique<CrossingDriver>(view, std::make_unique<PointerProxy>(pointer), loop, loop->clock());

    // Forwarding, focused, and a host that offers crossing.
    void announce() {
        driver->setForwarding(true);
        driver->announce(true);
    }
    std::uint32_t stamp() const { return static_cast<std::uint32_t>(loop->clock().nowNanos() / 1'000'000); }
    // Raw motions of (dx, dy) from `at` (device pixels), 100 ms apart.
    void push(Position at, double dx, double dy, int times) {
        pointer.at = at;
        for (int i = 0; i < times; ++i) {
            pointer.queued.push_back(Raw{dx, dy, stamp()});
            driver->pumpPointer();
            loop->advance(std::chrono::milliseconds(100));
        }
    }
    std::vector<core::InputEvent> relativeMoves() const {
        std::vector<core::InputEvent> moves;
        for (const auto& e : view.sent)
            if (e.kind == Kind::moveBy) moves.push_back(e);
        return moves;
    }
    // Pushes against the screen's right edge until the host's cursor leaves its display.
    void cross() {
        const auto& b = view.screenFacts.bounds;
        const double dpr = view.screenFacts.devicePixelRatio;
        push({static_cast<int>((b.x + b.width - 1) * dpr), static_cast<int>((b.y + b.height / 2) * dpr)}, 10,
             0, 3);
        const auto moves = relativeMoves();
        ASSERT_FALSE(moves.empty()) << "the push at the right edge was not seen";
        auto out = test::cursorReport(1.0, 0.5, false, *moves.back().seq);
        driver->hostCursor(out);
        ASSERT_EQ(driver->crossing().mode(), core::PointerCrossing::Mode::remote);
    }
};

TEST(CrossingDriverTimes, XTimesUnwrapNextToTheClock) {
    constexpr double wrap = 4294967.296;  // 2^32 ms
    struct Case {
        double now;
        unsigned long xTime;
        double expected;
    };
    const Case cases[] = {
        {10.0, 9'800, 9.8},
        {10.0, 10'003, 10.003},                   // stamped just after our reading
        {wrap + 0.1, 4'294'967'096, wrap - 0.2},  // stamped before the 32-bit wrap, read after it
        {wrap - 0.1, 50, wrap + 0.05},            // stamped after the wrap, read before it
        {100.0, 0, 100.0},                        // made up, or another clock: the reading stands in
        {100.0, 94'000, 100.0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(CrossingDriver::eventSeconds(c.now, c.xTime), c.expected, 1e-6)
            << c.now << " " << c.xTime;
}

// The pointer counts device pixels, the screens points: the push is found at the edge in points and the
// return warps to device pixels, one point inside the screen's right and bottom edges at most.
TEST_F(CrossingDriverTest, PushesAndReturnWarpsAcrossScalesAndScreens) {
    struct Case {
        const char* name;
        core::Rect bounds;
        double dpr;
        core::Point origin;
        core::Point back;
        Position warp;
    };
    const Case cases[] = {
        {"scale 2", {0, 0, 1920, 1080}, 2, {0, 0}, {0.5, 0.25}, {1920, 540}},
        {"scale 2, corner", {0, 0, 1920, 1080}, 2, {0, 0}, {1.0, 1.0}, {3838, 2158}},
        {"second screen", {1920, 0, 1920, 1080}, 1, {1920, 0}, {1.0, 0.0}, {3839, 0}},
        {"window inside", {0, 0, 1920, 1080}, 1, {100, 200}, {0.5, 0.5}, {1060, 740}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver = std::make_unique<CrossingDriver>(view, std::make_unique<PointerProxy>(pointer), loop,
                                                  loop->clock());
        pointer = {};
        view.sent.clear();
        view.screenFacts = {.bounds = c.bounds, .devicePixelRatio = c.dpr};
        view.origin = c.origin;
        announce();
        ASSERT_NO_FATAL_FAILURE(cross());
        EXPECT_TRUE(pointer.isHeld);
        EXPECT_TRUE(pointer.isHidden);
        const auto seq = *relativeMoves().back().seq;
        auto in = test::cursorReport(c.back.x, c.back.y, true, seq);
        driver->hostCursor(in);
        EXPECT_EQ(driver->crossing().mode(), core::PointerCrossing::Mode::absolute);
        ASSERT_EQ(pointer.warps.size(), 1u);
        EXPECT_EQ(pointer.warps[0], c.warp);
        EXPECT_FALSE(pointer.isHeld);
        EXPECT_FALSE(pointer.isHidden);
        loop->advance(std::chrono::seconds(2));
    }
}

// A window over the whole screen with a letterboxed picture: the picture's edges stand for the screen's.
TEST_F(CrossingDriverTest, AFullScreenPicturesEdgesAreTheScreensEdges) {
    struct Case {
        bool covered;
        Position at;
        bool push;
    };
    // The 1920 × 1080 picture lies at y 60…1140 of a 1920 × 1200 screen.
    const Case cases[] = {
        {true, {960, 1139}, true},
        {false, {960, 1139}, false},
        {false, {960, 1199}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "covered " << c.covered << " y " << c.at.y);
        driver = std::make_unique<CrossingDriver>(view, std::make_unique<PointerProxy>(pointer), loop,
                                                  loop->clock());
        view.sent.clear();
        view.screenFacts = {.bounds = {0, 0, 1920, 1200}, .coveredByWindow = c.covered};
        view.pictureRect = {0, 60, 1920, 1080};
        announce();
        push(c.at, 0, 10, 1);
        EXPECT_EQ(relativeMoves().size(), c.push ? 1u : 0u);
        loop->advance(std::chrono::seconds(2));
    }
}

// Without the focus, pushes at the edge take it at most once a second, never while the screen is locked
// or while the owner decides the focus; the hint comes once the pushes add up.
TEST_F(CrossingDriverTest, PushesWithoutFocusTakeItAtMostOnceASecond) {
    struct Case {
        const char* name;
        std::optional<std::string> hold;
        std::optional<bool> override;
        int attempts;
    };
    const Case cases[] = {
        {"unfocused", std::nullopt, std::nullopt, 3},
        {"locked", "lock", std::nullopt, 0},
        {"decided by the owner", std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver = std::make_unique<CrossingDriver>(view, std::make_unique<PointerProxy>(pointer), loop,
                                                  loop->clock());
        view = {};
        view.focused = false;
        if (c.hold) driver->setSystemHold(*c.hold, true);
        driver->setMouseFocusOverride(c.override);
        announce();
        EXPECT_FALSE(driver->focus());
        push({1919, 540}, 10, 0, 25);  // 2.5 s of pushing
        EXPECT_EQ(view.focusAttempts, c.attempts);
        EXPECT_EQ(view.hints, (std::vector<std::string>{"notFocused"}));
        EXPECT_TRUE(relativeMoves().empty());
        EXPECT_FALSE(pointer.isHeld);
    }
    // A window that cannot be raised (hidden) is asked again at the next push.
    driver =
        std::make_unique<CrossingDriver>(view, std::make_unique<PointerProxy>(pointer), loop, loop->clock());
    view = {};
    view.focused = false;
    view.shown = false;
    announce();
    push({1919, 540}, 10, 0, 3);
    EXPECT_EQ(view.focusAttempts, 3);
}

// While crossed, the buttons of the held pointer go to the host at its cursor: the wheel's X buttons in the
// toolkit's directions, 10 pixels a notch, their releases and other buttons nowhere.
TEST_F(CrossingDriverTest, HeldButtonsWhileCrossed) {
    announce();
    ASSERT_NO_FATAL_FAILURE(cross());
    struct Case {
        int button;
        bool pressed;
        std::optional<Kind> kind;
        double dx, dy;
    };
    const Case cases[] = {
        {1, true, Kind::down, 0, 0},     {1, false, Kind::up, 0, 0},      {3, true, Kind::rightDown, 0, 0},
        {3, false, Kind::rightUp, 0, 0}, {4, true, Kind::scroll, 0, 10},  {5, true, Kind::scroll, 0, -10},
        {6, true, Kind::scroll, 10, 0},  {7, true, Kind::scroll, -10, 0}, {4, false, std::nullopt, 0, 0},
        {2, true, std::nullopt, 0, 0},   {8, true, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "button " << c.button << (c.pressed ? " down" : " up"));
        view.sent.clear();
        pointer.queued = {Button{c.button, c.pressed, stamp()}};
        driver->pumpPointer();
        if (!c.kind) {
            EXPECT_TRUE(view.sent.empty());
            continue;
        }
        ASSERT_EQ(view.sent.size(), 1u);
        const auto& e = view.sent[0];
        EXPECT_EQ(e.kind, *c.kind);
        EXPECT_EQ(e.relative, true);
        EXPECT_DOUBLE_EQ(e.x, 1.0);
        EXPECT_DOUBLE_EQ(e.y, 0.5);
        EXPECT_DOUBLE_EQ(e.dx, c.dx);
        EXPECT_DOUBLE_EQ(e.dy, c.dy);
    }
    // The driver going away while crossed lets the pointer go and shows it.
    driver.reset();
    EXPECT_FALSE(pointer.isHeld);
    EXPECT_FALSE(pointer.isHidden);
}

}  // namespace
}  // namespace lumi::ui
