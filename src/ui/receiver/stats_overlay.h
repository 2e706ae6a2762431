#pragma once

#include <QString>
#include <array>
#include <optional>

#include "receiver/render/overlay_image.h"
#include "ui/model/receiver_model.h"

namespace lumi::ui {

// The stream's figures in a small dark box at the picture's top-right corner, while the user asked for
// them and a stream has figures: frame rate and bitrate, decoding time, codec, size and link. Painted into
// an image for the renderer, which blends it over the picture; it takes no input.
// Thread: the GUI thread (fonts).
class StatsOverlay {
  public:
    static constexpr double kMargin = 16;  // from the top and right edges
    static constexpr double kPadding = 10, kSpacing = 2, kCornerRadius = 10, kFontSize = 12;
    static constexpr double kFillOpacity = 0.55;

    using Lines = std::array<QString, 3>;

    // The three lines, or none when the box is not shown (setting off, or no figures).
    static std::optional<Lines> lines(const ReceiverState& state);
    // The box at `scale` pixels per point, lines right-aligned.
    static receiver::OverlayImage paint(const Lines& lines, double scale);
};

}  // namespace lumi::ui
