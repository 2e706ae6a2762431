#include "ui/theme/symbols.h"

#include <algorithm>

namespace lumi::ui {

QFont symbolFont(double pixelSize) {
    QFont font(kSymbolFontFamily);
    // Never let the font matcher pick a text font: the glyphs live in the private use area.
    font.setStyleStrategy(QFont::NoFontMerging);
    font.setPixelSize(std::max(1, static_cast<int>(pixelSize + 0.5)));
    return font;
}

}  // namespace lumi::ui
