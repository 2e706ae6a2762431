/*
 * Formats one input event as a single line, picking the fields by kind: deltas, key code, or
 * position.
 */
#include "input_line.h"

#include <fmt/format.h>

namespace lumi::tools {

std::string inputLine(const core::InputEvent& e) {
    using Kind = core::InputEvent::Kind;
    const auto kind = core::rawValue(e.kind);
    // Absent optional fields still print: seq as 0 here, the key code below as -1.
    if (e.kind == Kind::moveBy)
        return fmt::format("input moveBy dx={:.4f} dy={:.4f} seq={}", e.dx, e.dy, e.seq.value_or(0));
    if (e.kind == Kind::keyDown || e.kind == Kind::keyUp || e.kind == Kind::flagsChanged)
        return fmt::format("input {} code={}", kind, e.keyCode.value_or(-1));
    return fmt::format("input {} x={:.4f} y={:.4f}", kind, e.x, e.y);
}

}  // namespace lumi::tools
