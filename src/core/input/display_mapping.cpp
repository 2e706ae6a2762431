#include "core/input/display_mapping.h"

#include <algorithm>
#include <cmath>

namespace lumi::core {

Rect DisplayMapping::aspectFit(double contentWidth, double contentHeight, double containerWidth,
                               double containerHeight) {
    if (!(contentWidth > 0) || !(contentHeight > 0) || !(containerWidth > 0) || !(containerHeight > 0))
        return {};
    double scale = std::min(containerWidth / contentWidth, containerHeight / contentHeight);
    if (std::abs(scale - 1) <= 0.01) scale = 1;
    const double width = std::round(contentWidth * scale);
    const double height = std::round(contentHeight * scale);
    return Rect{std::round((containerWidth - width) / 2), std::round((containerHeight - height) / 2), width,
                height};
}

std::optional<NormalizedPoint> DisplayMapping::normalizedInside(bool allowOutside, double x, double y,
                                                                const Rect& rect) {
    if (!(rect.width > 0) || !(rect.height > 0)) return std::nullopt;
    const double nx = (x - rect.minX()) / rect.width;
    const double ny = (y - rect.minY()) / rect.height;
    if (!std::isfinite(nx) || !std::isfinite(ny)) return std::nullopt;
    if (!allowOutside && (nx < -0.02 || nx > 1.02 || ny < -0.02 || ny > 1.02)) return std::nullopt;
    return NormalizedPoint{std::clamp(nx, 0.0, 1.0), std::clamp(ny, 0.0, 1.0)};
}

}  // namespace lumi::core
