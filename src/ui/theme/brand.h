#pragma once

#include <vector>

#include <QColor>
#include <QFont>
#include <QLinearGradient>
#include <QPointF>
#include <QString>

namespace lumi::ui {

// Colour stops, evenly spaced; each user picks the direction.
struct Gradient {
    std::vector<QColor> stops;
    bool operator==(const Gradient&) const = default;
};

// The program's look, shared by every window: the brand colours and gradients, the fonts, and the
// neutral colours the cards and texts are drawn with. Main thread only (fonts need the application).
struct Brand {
    static QColor indigo() { return QColor::fromRgbF(0.35f, 0.30f, 0.95f); }
    static QColor blue() { return QColor::fromRgbF(0.20f, 0.52f, 1.00f); }
    static QColor teal() { return QColor::fromRgbF(0.16f, 0.78f, 0.78f); }
    static QColor green() { return QColor::fromRgbF(0.20f, 0.78f, 0.45f); }
    static QColor orange() { return QColor::fromRgbF(1.00f, 0.58f, 0.00f); }
    static QColor red() { return QColor::fromRgbF(1.00f, 0.23f, 0.19f); }
    static const Gradient& blueGradient();
    static const Gradient& tealGradient();
    // A linear gradient along start → end with the stops evenly spaced (one stop: a flat colour).
    static QLinearGradient linear(const Gradient& gradient, QPointF start, QPointF end);

    // Text and line colours of the window's palette: primary, secondary (half strength), and the primary
    // colour at a given opacity (fills and borders).
    static QColor primary();
    static QColor secondary();
    static QColor primary(double opacity);

    // The rounded brand font: Quicksand when installed, the system sans font otherwise. Sizes are pixels
    // (one point of the design is one logical pixel).
    static QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);
    // The plain system font and the monospaced one, for body texts and for addresses and figures.
    static QFont plainFont(double pixelSize, QFont::Weight weight = QFont::Normal);
    static QFont monoFont(double pixelSize, QFont::Weight weight = QFont::Normal);
    // The family font() uses: "Quicksand", or the system font's when Quicksand is missing.
    static QString roundedFamily();
    static constexpr const char* kRoundedFamily = "Quicksand";
};

}  // namespace lumi::ui
