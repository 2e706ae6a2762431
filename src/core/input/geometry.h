#pragma once

#include <cmath>

#include "platform/display/display_types.h"

namespace lumi::core {

// Points and rectangles in a display space (global display coordinates on the host: origin at the top-left
// corner of the main display, y downwards) or in normalised picture coordinates: the platform's display
// geometry, one type for every layer.
using Point = platform::DisplayPoint;
using Rect = platform::DisplayRect;

// Nearest integer, halves away from zero.
inline double roundHalfAway(double v) {
    return std::round(v);
}

}  // namespace lumi::core
