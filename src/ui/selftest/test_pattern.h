#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QColor>

class QPainter;

namespace lumi::ui {

// One frame of the self-test's pattern, made so that every frame differs from the one before on most of
// the display: a grey grid that steps 4 points right per frame (repeating every 10 frames), a blue bar
// that crosses at 12 points per frame, and a caption with the frame number. Sizes are Qt logical pixels.
struct TestPattern {
    static constexpr double lineSpacing = 40;
    static constexpr double lineWidth = 2;
    static constexpr double lineStep = 4;
    static constexpr double barWidth = 120;
    static constexpr double barStep = 12;
    static constexpr double captionX = 40;
    static constexpr double captionSize = 36;
    static QColor background() { return Qt::black; }
    static QColor lineColour() { return QColor::fromRgbF(0.25f, 0.25f, 0.25f); }
    // A fixed blue rather than the desktop theme's, so the pattern is the same everywhere.
    static QColor barColour() { return QColor(0, 122, 255); }
    static QColor captionColour() { return Qt::white; }

    struct Frame {
        std::vector<double> lines;  // left edges of the grid's lines, ascending
        double barX = 0;            // left edge of the bar (negative while it enters)
        std::string caption;
        bool operator==(const Frame&) const = default;
    };

    // What frame `n` shows over a `width` × `height` area.
    static Frame frame(std::int64_t n, double width, double height);
    // Draws frame `n` over the painter's area of `width` × `height`.
    static void paint(QPainter& painter, std::int64_t n, double width, double height);
};

}  // namespace lumi::ui
