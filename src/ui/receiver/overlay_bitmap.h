#pragma once

#include <QImage>

#include "receiver/render/overlay_image.h"

namespace lumi::ui {

// An overlay for the renderer from an image painted with QPainter: the pixels are copied out as
// premultiplied B, G, R, A bytes (QImage's ARGB32_Premultiplied on a little-endian machine), to be drawn
// at widthPoints x heightPoints.
receiver::OverlayImage overlayBitmap(const QImage& image, double widthPoints, double heightPoints,
                                     receiver::OverlayImage::Anchor anchor, double top, double trailing);

}  // namespace lumi::ui
