#pragma once

#include <string_view>

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPainter>

namespace lumi::ui::look {

QColor green();
QColor orange();
QColor blue();
QColor indigo();

// The card background: a faint fill and a faint border (or the brand gradient's, highlighted).
void paintCard(QPainter& p, const QRectF& rect, bool highlighted, double cornerRadius);
// Secondary text: the window text colour, toned down.
void makeSecondary(QWidget* widget);
void setPixelSize(QWidget* widget, int pixels, QFont::Weight weight = QFont::Normal);
// A symbol of the theme's table drawn in a label, tinted.
void setSymbol(QLabel* label, std::string_view symbol, int pixels, const QColor& tint);
QIcon symbolIcon(std::string_view symbol, int pixels);

}  // namespace lumi::ui::look

namespace lumi::ui::look {
QFont brandFont(int pixels, QFont::Weight weight);
// The soft glows behind a page, from the blue gradient.
void paintAmbient(QPainter& p, const QRectF& rect, double intensity);
// The welcome page's three overlapping device tiles.
QWidget* deviceGlyphs(QWidget* parent);
}  // namespace lumi::ui::look
