#pragma once

#include <cstdint>

#include "core/wire/control_messages.h"

namespace lumi::test {

// The host's cursor report as the receiver's crossing reads it.
inline core::CursorMessage cursorReport(double x, double y, bool visible, std::int64_t ack) {
    core::CursorMessage m;
    m.x = x;
    m.y = y;
    m.visible = visible;
    m.ack = ack;
    return m;
}

}  // namespace lumi::test
