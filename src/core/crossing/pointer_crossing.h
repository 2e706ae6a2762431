#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/crossing/pointer_edge.h"
#include "core/input/geometry.h"

namespace lumi::core {

// The receiver's pointer-crossing decisions, free of any view code. In absolute mode local positions go to
// the host as they are; a push against a blocked edge is sent as relative moves, and once the host's cursor
// reports that it left the streamed display the receiver turns to remote mode (its own cursor hidden and
// detached, every motion relative) until the host's cursor comes back. Sequence numbers tie each relative
// move to the host's acknowledgement: they measure the answer delay and predict where the host's cursor
// will be once the moves in flight are applied. Side effects go out through `Effects`.
// Thread: one thread (the receiver's main thread); effects run synchronously and must not call back.
class PointerCrossing {
  public:
    enum class Mode { absolute, remote };
    enum class Exit { inside, disabled, focus, watchdog };
    enum class PushOutcome { crossed, held, unanswered };

    struct PushReport {
        PushOutcome outcome = PushOutcome::held;
        std::optional<PointerEdge::Side> side;
        double distance = 0;
        std::int64_t moves = 0;
        double duration = 0;
        bool late = false;
        bool operator==(const PushReport&) const = default;
    };

    struct Relative {
        double dx = 0;
        double dy = 0;
        std::int64_t seq = 0;
        bool operator==(const Relative&) const = default;
    };
    struct Absolute {
        bool operator==(const Absolute&) const = default;
    };
    struct None {
        bool operator==(const None&) const = default;
    };
    using Motion = std::variant<Relative, Absolute, None>;

    struct Effects {
        std::function<void(bool)> associateMouse;
        std::function<void(bool)> hideCursor;
        std::function<void(Point)> warp;
        std::function<void(Mode, std::string_view)> modeChanged;
        std::function<void(const PushReport&)> pushEnded;
    };

    // Push indicators of a local motion: a side (0…3 in side order), an unnamed side, or no push.
    static constexpr int pushingUnknownSide = 4;
    static constexpr int notPushing = 5;

    static constexpr double defaultAnswerTimeout = 0.5;
    static constexpr double minimumAnswerTimeout = 0.5;
    static constexpr double maximumAnswerTimeout = 1.5;
    static constexpr double watchdogTimeout = 2.0;
    static constexpr double lingerDuration = 1.0;
    static constexpr double staleWindow = 1.0;
    static constexpr std::size_t maxUnacknowledged = 512;

    static std::string_view rawValue(Mode mode);
    static std::string_view rawValue(Exit exit);
    static std::string_view rawValue(PushOutcome outcome);

    PointerCrossing(Effects effects, std::function<double()> now);

    void setEnabled(bool on);
    void setFocused(bool focused);
    void tick();
    bool shouldCapture(double timestamp);
    Motion move(int pushIndicator, double dx, double dy, double width, double height, double timestamp);
    Motion movePushing(bool pushing, double dx, double dy, double width, double height, double timestamp) {
        return move(pushing ? pushingUnknownSide : notPushing, dx, dy, width, height, timestamp);
    }
    void hostReport(double x, double y, bool inside, std::optional<std::int64_t> ack);
    void reset();

    double answerTimeout() const;
    bool isPushPending() const { return pushDeadline_.has_value(); }
    Point hostPosition() const;
    static double outwardDistance(PointerEdge::Side side, double dx, double dy);

    Mode mode() const { return mode_; }
    bool isEnabled() const { return isEnabled_; }
    bool isFocused() const { return isFocused_; }
    bool hostOutside() const { return hostOutside_; }
    std::optional<Exit> lastExit() const { return lastExit_; }
    std::optional<double> answerDelay() const { return answerDelay_; }
    std::optional<double> pushDeadline() const { return pushDeadline_; }
    std::size_t unacknowledgedCount() const { return unacknowledged_.size(); }

  private:
    struct Push {
        double start = 0;
        std::optional<PointerEdge::Side> side;
        double distance = 0;
        std::int64_t moves = 0;
    };
    struct Lingering {
        std::int64_t firstSeq = 0;
        double until = 0;
    };
    struct Pending {
        std::int64_t seq;
        double dx, dy, at;
    };

    bool isStale(double timestamp) const;
    Motion relativeMove(double dx, double dy, double width, double height);
    void endPush(PushOutcome outcome);
    void acknowledge(std::int64_t ack);
    void considerReport(bool inside, std::optional<std::int64_t> ack);
    void returnIfInside(bool hadAck);
    void enterRemote();
    void leaveRemote(Exit reason, std::optional<Point> warp);

    Mode mode_ = Mode::absolute;
    bool isEnabled_ = false;
    bool isFocused_ = false;
    bool hostOutside_ = false;
    Point hostPosition_{0.5, 0.5};
    std::optional<Exit> lastExit_;
    std::optional<double> pushDeadline_;
    std::int64_t pushFirstSeq_ = 0;
    std::optional<Push> push_;
    std::optional<Lingering> lingering_;
    std::optional<double> answerDelay_;
    std::int64_t nextSeq_ = 1;
    std::int64_t lastSentSeq_ = 0;
    std::deque<Pending> unacknowledged_;
    double lastReport_ = -std::numeric_limits<double>::infinity();
    double absoluteSince_ = -std::numeric_limits<double>::infinity();
    bool cursorHidden_ = false;
    Effects effects_;
    std::function<double()> now_;
};

}  // namespace lumi::core
