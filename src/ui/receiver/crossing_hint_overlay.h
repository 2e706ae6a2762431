#pragma once

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <optional>

#include "receiver/render/overlay_image.h"
#include "ui/model/receiver_model.h"

namespace lumi::ui {

// The pointer-crossing hint in a dark rounded box centred near the picture's top edge, while the receiver
// holds a hint: the pointer symbol and the text, wrapped within the box's 560 points. Painted into an image
// for the renderer, which blends it over the picture; it takes no input.
// Thread: the GUI thread (fonts).
class CrossingHintOverlay {
  public:
    static constexpr double kTop = 28;  // from the top edge to the box
    static constexpr double kMaxWidth = 560, kPadX = 16, kPadY = 12, kSpacing = 10, kCornerRadius = 14;
    static constexpr double kSymbolSize = 15, kTextSize = 14, kFillOpacity = 0.72;
    static constexpr double kShadowOpacity = 0.3, kShadowRadius = 8, kShadowOffsetY = 2;

    // Where things go in the box, in points, the box's top-left at (0, 0).
    struct Layout {
        QSizeF box;
        QRectF symbol;
        QRectF text;
        int lines = 0;
    };

    // The hint's text, or none when no hint is shown.
    static std::optional<QString> text(const ReceiverState& state);
    static Layout layout(const QString& text);
    // The box and its shadow at `scale` pixels per point.
    static receiver::OverlayImage paint(const QString& text, double scale);
};

}  // namespace lumi::ui
