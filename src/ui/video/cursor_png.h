#pragma once

#include <optional>

#include "platform/bytes.h"
#include "receiver/render/cursor_overlay.h"

namespace lumi::ui {

// The host's cursor image (PNG) as premultiplied B, G, R, A bytes; none when the data does not decode or
// is larger than a cursor can be (256 x 256).
std::optional<receiver::CursorImage> decodeCursorPng(ByteView png);

}  // namespace lumi::ui
