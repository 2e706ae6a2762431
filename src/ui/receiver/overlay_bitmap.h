#pragma once

#include <QImage>
#include <QPainter>
#include <functional>

#include "receiver/render/overlay_image.h"

namespace lumi::ui {

// An overlay for the renderer painted with QPainter: `paint` draws in points, antialiased, on a
// transparent image of widthPoints x heightPoints at `scale` pixels a point (a scale that is not a
// positive number counts as 1). The pixels are copied out as premultiplied B, G, R, A bytes (QImage's
// ARGB32_Premultiplied on a little-endian machine).
receiver::OverlayImage overlayBitmap(double widthPoints, double heightPoints, double scale,
                                     receiver::OverlayImage::Anchor anchor, double top, double trailing,
                                     const std::function<void(QPainter&)>& paint);

}  // namespace lumi::ui
