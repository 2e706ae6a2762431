// Remote input through the real injector.
//   host:     --inject: every `input` message from the receiver is posted into the X display named by
//             DISPLAY (the whole screen as one display) through InputInjector; prints
//             `injected <kind> x=<px> y=<px>` per posted pointer event and `injected key code=<mac>
//             down=<0|1>` per posted key. A closed link lets go of everything still held; at its start
//             and at its end the host lets go of whatever XTest still holds on the server (a killed
//             host's keys).
//   receiver: --send-input SCRIPT: after authentication, sends the script's input events, then ends its
//             exchange. SCRIPT is a ';'-separated list of `kind,a,b[,c]`: pointer kinds take x,y
//             (normalised); `moveBy,dx,dy[,seq]`; `scroll,dy,dx`; keyDown/keyUp/flagsChanged take
//             `code[,flags]`.
//             With --input-after-stream the script goes out when the host's first streamStart arrives
//             (another flow answers pairing and describes the display, e.g. --send-all), and the
//             exchange is not held for it.
#include <charconv>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/wire/control_messages.h"
#include "core/wire/message_coding.h"
#include "host/input/input_injector.h"
#include "host/input/pointer_sampler.h"
#include "host/input/stranded_input.h"
#include "host/input/system_input_poster.h"
#include "peer_tool.h"
#include "platform/input/event_poster.h"
#include "platform/log/log.h"
#include "platform/queue/clock.h"
#include "platform/queue/serial_queue.h"

namespace lumi::tools {

namespace {

using core::InputEvent;
using core::MessageType;
using Kind = core::InputEvent::Kind;

// Carries scripted input from a receiver to a host and posts it into the host's X display. On the
// receiver, the flag text is split and parsed into events before any link exists, then sent once
// pairing is settled or at the first streamStart. On the host, prepare() builds the chain that
// onMessage() feeds: the injector drives a watching poster, which passes each call to the real one
// and remembers what was posted, so that only real posts are printed. Without a usable display no
// injector exists, and incoming input is ignored.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        auto end = text.find(separator, start);
        // The parts are views into the caller's text, which must outlive them. Empty parts are
        // kept: "a,,b" gives three, and an empty text gives one empty part, so a caller can always
        // read the first.
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

// Accepts the text only if the whole of it is a number that fits T. As an integer, "1.5" is
// refused because parsing stops at the dot; empty text, a leading space or a leading plus sign is
// refused too.
template <class T>
std::optional<T> number(std::string_view text) {
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Turns one script item into an event, or returns nothing if the kind is unknown or a required
// field is missing or malformed. Fields beyond those a kind reads are ignored.
std::optional<InputEvent> parseItem(std::string_view item) {
    auto fields = split(item, ',');
    auto kind = core::inputEventKindFromRaw(fields[0]);
    if (!kind) return std::nullopt;
    InputEvent e;
    e.kind = *kind;
    // Both readers check the index first, so a field that is absent gives the same empty result as
    // one that does not parse.
    auto real = [&](std::size_t i) { return i < fields.size() ? number<double>(fields[i]) : std::nullopt; };
    auto integer = [&](std::size_t i) {
        return i < fields.size() ? number<std::int64_t>(fields[i]) : std::nullopt;
    };
    switch (*kind) {
        case Kind::keyDown:
        case Kind::keyUp:
        case Kind::flagsChanged: {
            auto code = integer(1);
            if (!code) return std::nullopt;
            // Flags are optional: "keyDown,4" gives key code 4 with flags 0.
            auto flags = integer(2);
            return InputEvent::keyEvent(*kind, *code, static_cast<std::uint64_t>(flags.value_or(0)));
        }
        case Kind::moveBy: {
            auto dx = real(1), dy = real(2);
            if (!dx || !dy) return std::nullopt;
            return InputEvent::relativeMove(*dx, *dy, std::nullopt, integer(3));
        }
        case Kind::scroll: {
            // The vertical amount comes first, unlike in moveBy: "scroll,-3,0" sets dy to -3 and
            // dx to 0.
            auto dy = real(1), dx = real(2);
            if (!dy || !dx) return std::nullopt;
            e.dy = *dy;
            e.dx = *dx;
            return e;
        }
        // Every other kind is read as a pointer event that needs both x and y. The values are
        // stored as written, with no range check.
        default: {
            auto x = real(1), y = real(2);
            if (!x || !y) return std::nullopt;
            e.x = *x;
            e.y = *y;
            return e;
        }
    }
}

// Watches what the injector's poster really posted, so the flow prints only real posts.
class WatchingPoster final : public host::InputPoster {
  public:
    explicit WatchingPoster(std::shared_ptr<host::InputPoster> inner) : inner_(std::move(inner)) {}
    bool postMouse(host::MouseEventType type, core::Point point, host::MouseButton button,
                   std::int64_t clickState, std::optional<std::uint64_t> flags) override {
        return note(inner_->postMouse(type, point, button, clickState, flags), point);
    }
    bool postKey(std::int64_t keyCode, bool down, bool flagsChange, std::uint64_t flags) override {
        // A key has no position, so an empty point is recorded. It still marks that something was
        // posted, which is what the printing callback tests before it looks at the kind.
        return note(inner_->postKey(keyCode, down, flagsChange, flags), {});
    }
    bool postScroll(double dy, double dx, std::optional<std::int64_t> phase,
                    std::optional<std::int64_t> momentum, std::optional<std::uint64_t> flags) override {
        return note(inner_->postScroll(dy, dx, phase, momentum, flags), {});
    }
    // Not noted, so a release leaves no record that the next injected event could be mistaken for.
    void releaseOwn() override { inner_->releaseOwn(); }

    // What was posted since the last call (on the injector's queue).
    std::optional<core::Point> take() {
        // Reading also clears the record. Otherwise an event that posted nothing would print the
        // point of the one before it.
        auto result = posted_;
        posted_.reset();
        return result;
    }

  private:
    bool note(bool posted, core::Point point) {
        // A failed post leaves the record as it was, and a later success replaces it. An event
        // that leads to several posts therefore yields one record, holding the last point.
        if (posted) posted_ = point;
        return posted;
    }
    std::shared_ptr<host::InputPoster> inner_;
    std::optional<core::Point> posted_;
};

// The X screen as the one display input maps onto.
class ScreenDisplays final : public host::InputDisplays {
  public:
    explicit ScreenDisplays(core::Rect screen) : screen_(screen) {}
    // The id is ignored: any display asked for is the whole screen. This has to agree with
    // active(), which reports the same single rectangle.
    std::optional<core::Rect> bounds(std::uint32_t) override { return screen_; }
    std::vector<core::Rect> active() override { return {screen_}; }

  private:
    core::Rect screen_;
};

class InjectFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {{"--inject", false, "host: post the receiver's input into $DISPLAY"},
                {"--send-input", true, "receiver: send input events (kind,a,b;...) after authentication"},
                {"--input-after-stream", false,
                 "receiver: with --send-input, send them at the first streamStart"}};
    }

    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--inject") {
            inject_ = true;
            return std::nullopt;
        }
        if (flag == "--input-after-stream") {
            afterStream_ = true;
            return std::nullopt;
        }
        // Anything that reaches this loop is the --send-input script. Empty items are skipped, so
        // "keyDown,4;;keyUp,4;" gives two events and a trailing semicolon does no harm. The first
        // unreadable item rejects the flag, and a repeated flag appends to the script.
        for (auto item : split(value, ';')) {
            if (item.empty()) continue;
            auto event = parseItem(item);
            if (!event) return fmt::format("--send-input: cannot read '{}'", item);
            script_.push_back(*event);
        }
        return std::nullopt;
    }

    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (inject_ && options.role != core::DeviceRole::host) return "--inject needs --role host";
        // The test is on parsed events, not on the flag: a script of semicolons alone counts as no
        // script, here and in the check below.
        if (!script_.empty() && options.role != core::DeviceRole::receiver)
            return "--send-input needs --role receiver";
        if (afterStream_ && script_.empty()) return "--input-after-stream goes with --send-input";
        return std::nullopt;
    }

    void prepare(PeerTool&) override {
        if (!inject_) return;
        events_ = platform::XEventPoster::open();
        // Returning early on an empty size leaves injector_ null, which is how the later callbacks
        // know that there is nothing to inject into.
        const auto size = events_ ? events_->screenSize() : std::nullopt;
        if (!size) {
            PeerTool::print("inject unavailable: no X display answers");
            return;
        }
        // A host killed while it held a key left it down: a new one starts clean.
        (void)host::StrandedInput::release(*events_, "at start");
        // The injector is given only the wrapper, so every post it makes passes through note()
        // before the callback below asks for it.
        poster_ = std::make_shared<WatchingPoster>(std::make_shared<host::SystemInputPoster>(events_));
        auto displays = std::make_shared<ScreenDisplays>(
            core::Rect{0, 0, static_cast<double>(size->width), static_cast<double>(size->height)});
        queue_ = platform::SerialQueue::make("lumitravex.input");
        // A local copy lets the environment's callback share ownership of the display connection
        // instead of capturing this flow.
        auto events = events_;
        host::InputInjector::Environment env{
            .isTrusted = [events] { return events->available(); },
            .cursorLocation = [] { return host::PointerSampler::shared()->sample(0.05); },
            .displayBounds =
                [displays](std::uint32_t id) { return displays->bounds(id).value_or(core::Rect{}); },
            .activeDisplays = [displays] { return displays->active(); },
            .now = [] { return platform::SystemClock::shared().nowSeconds(); },
        };
        injector_ =
            host::InputInjector::make(0, poster_, env, std::make_shared<host::MoveAcknowledgement>(), queue_);
        injector_->setAllowsCrossing(true);
        injector_->setOnInjected([poster = poster_](const InputEvent& event, std::uint64_t, std::int64_t) {
            // Taken before the kind is examined, so a scroll, which prints nothing, still clears
            // its record.
            auto point = poster->take();
            if (!point) return;
            if (event.kind == Kind::keyDown || event.kind == Kind::keyUp ||
                event.kind == Kind::flagsChanged) {
                // A flagsChanged event does not say whether its key went down or up, so that is
                // worked out from the key code and the flags. Without a key code it prints code=-1
                // down=0.
                const bool down = event.kind == Kind::keyDown ||
                                  (event.kind == Kind::flagsChanged && event.keyCode &&
                                   core::InputState::modifierIsDown(*event.keyCode, event.flags));
                PeerTool::print(
                    fmt::format("injected key code={} down={}", event.keyCode.value_or(-1), down ? 1 : 0));
            } else if (event.kind != Kind::scroll) {
                // Prints the point handed to the poster, not the coordinates in the event, so a
                // relative move also shows an absolute position. Values are rounded to the nearest
                // whole number: 959.6 prints as 960.
                PeerTool::print(fmt::format("injected {} x={} y={}", core::rawValue(event.kind),
                                            static_cast<long long>(std::lround(point->x)),
                                            static_cast<long long>(std::lround(point->y))));
            }
        });
    }

    void onAuthenticated(PeerToolLink& link) override {
        if (script_.empty() || afterStream_) return;
        // Sends the whole script in order, then releases the hold taken below. It keeps a
        // reference to the link, so the link must still exist when a pairing step calls it.
        auto send = [this, &link] {
            for (const auto& event : script_) link.link().sendJSON(MessageType::input, event);
            link.release();
        };
        // Taken before the pairing step, which may call send later; the release inside send is its
        // counterpart.
        link.hold();
        if (link.pairingStep) {
            link.pairingStep(link, send);
        } else {
            // With no pairing step set on the link, this flow sends the pairing result itself, and
            // does so before the first input event.
            link.link().sendJSON(MessageType::pairingResult, core::PairingResultMessage{true});
            send();
        }
    }

    bool onMessage(PeerToolLink& link, const core::PeerLink::Message& message) override {
        if (afterStream_ && !scriptSent_ && message.type == MessageType::streamStart) {
            // Set once for the whole flow, not per link: a second streamStart, or one on another
            // link, does not send the script again.
            scriptSent_ = true;
            for (const auto& event : script_) link.link().sendJSON(MessageType::input, event);
            return false;
        }
        // On a receiver, or on a host without --inject or a usable display, there is no injector
        // and input messages are left alone.
        if (!injector_ || message.type != MessageType::input) return false;
        auto event = core::MessageCoding::decode<InputEvent>(message.payload);
        // A message that does not decode is logged and dropped; the link stays up and later input
        // is still handled.
        if (!event) {
            platform::Log::session().warn("input: refused an input message that does not decode");
            return false;
        }
        injector_->inject(*event);
        return false;
    }

    void onClosed(PeerToolLink&, const core::PeerLink::Closed&) override {
        if (injector_) injector_->releaseAll();
    }

    void atEnd(PeerTool&) override {
        // Everything queued (the last release included) is posted before the tool exits.
        if (queue_) queue_->sync([] {});
        // Must follow the wait above, or a key press still in the queue could be posted after this
        // release and stay down. Both pointers are tested because the display may have opened
        // without giving a size, which leaves events_ set and injector_ null.
        if (events_ && injector_) (void)host::StrandedInput::release(*events_, "at the end");
    }

  private:
    bool inject_ = false;
    bool afterStream_ = false;
    bool scriptSent_ = false;
    std::vector<InputEvent> script_;
    std::shared_ptr<platform::XEventPoster> events_;
    // Shared with the injector and its printing callback, which both have to use this same object
    // for take() to see the posts.
    std::shared_ptr<WatchingPoster> poster_;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<host::InputInjector> injector_;
};

const PeerToolExtensionRegistration injectFlowRegistration{350,
                                                           [] { return std::make_unique<InjectFlow>(); }};

}  // namespace

}  // namespace lumi::tools
