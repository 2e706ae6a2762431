#pragma once

#include <QPainterPath>
#include <QRectF>

namespace lumi::ui {

// A rounded rectangle with smooth ("continuous") corners: each corner starts a little before a circular
// arc of the same radius would and bends in one cubic curve, so the edge's curvature has no sudden step.
// The corner never reaches past half of the shorter side, so a radius of half the height is a capsule.
QPainterPath continuousRoundedRect(const QRectF& rect, double radius);
QPainterPath capsule(const QRectF& rect);

}  // namespace lumi::ui
