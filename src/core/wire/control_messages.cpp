/*
 * Builds key and relative-move events, and maps event kinds to their wire names and back. The
 * reverse lookup runs the forward mapping over kAllInputEventKinds, so the names are spelled in
 * one place. A new kind needs both a case in the switch and an entry in that array, or its name is
 * not recognised on reading.
 */
#include "core/wire/control_messages.h"

namespace lumi::core {

InputEvent InputEvent::keyEvent(Kind kind, std::int64_t keyCode, std::uint64_t flags) {
    InputEvent event;
    event.kind = kind;
    event.keyCode = keyCode;
    event.flags = flags;
    return event;
}

// `relative` stays absent because isRelative already answers true for moveBy.
InputEvent InputEvent::relativeMove(double dx, double dy, std::optional<std::uint64_t> flags,
                                    std::optional<std::int64_t> seq) {
    InputEvent event;
    event.kind = Kind::moveBy;
    event.dx = dx;
    event.dy = dy;
    event.flags = flags;
    event.seq = seq;
    return event;
}

std::string_view rawValue(InputEvent::Kind kind) {
    switch (kind) {
        case InputEvent::Kind::move:
            return "move";
        case InputEvent::Kind::down:
            return "down";
        case InputEvent::Kind::drag:
            return "drag";
        case InputEvent::Kind::up:
            return "up";
        case InputEvent::Kind::rightClick:
            return "rightClick";
        case InputEvent::Kind::rightDown:
            return "rightDown";
        case InputEvent::Kind::rightUp:
            return "rightUp";
        case InputEvent::Kind::scroll:
            return "scroll";
        case InputEvent::Kind::keyDown:
            return "keyDown";
        case InputEvent::Kind::keyUp:
            return "keyUp";
        case InputEvent::Kind::flagsChanged:
            return "flagsChanged";
        case InputEvent::Kind::moveBy:
            return "moveBy";
    }
    // Reached only by a value outside the enumerators, since each of them returns above.
    return "move";
}

std::optional<InputEvent::Kind> inputEventKindFromRaw(std::string_view text) {
    for (auto kind : kAllInputEventKinds) {
        if (rawValue(kind) == text) return kind;
    }
    return std::nullopt;
}

}  // namespace lumi::core
