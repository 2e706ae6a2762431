// "theme": every piece of the theme on one page, to look at after changing one.
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/theme/ambient_background.h"
#include "ui/theme/brand.h"
#include "ui/theme/brand_buttons.h"
#include "ui/theme/card.h"
#include "ui/theme/chip.h"
#include "ui/theme/device_glyph.h"
#include "ui/theme/pulse_ring.h"
#include "ui/theme/symbols.h"
#include "window_registry.h"

namespace lumi::uishot {
namespace {

// Fills itself with the palette's window colour before the ambient gradient goes over it, so the
// faint 0.16 tint has an opaque base.
class Page : public QWidget {
  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), palette().window());
        ui::AmbientBackground::paint(painter, QRectF(rect()), ui::Brand::blueGradient(), 0.16);
    }
};

std::unique_ptr<QWidget> themeWindow(Scene&) {
    using namespace ui;
    // Only the page is held by a smart pointer. The widgets made with plain new become its
    // children once their row or card is added to the column, and are deleted with it.
    auto page = std::make_unique<Page>();
    page->setFixedWidth(660);
    auto* column = new QVBoxLayout(page.get());
    column->setContentsMargins(28, 22, 28, 26);
    column->setSpacing(18);

    auto* title = new QLabel("Lumitravex");
    title->setFont(Brand::font(26, QFont::Bold));
    column->addWidget(title);

    auto* glyphs = new QHBoxLayout;
    glyphs->setSpacing(14);
    // Compared as string_view because == on two const char* would compare addresses. "ipad" gets
    // the teal gradient, the other families the blue one.
    for (const char* family : {"ipad", "windows", "network", "macbook", "macmini", "imac", "mac"})
        glyphs->addWidget(new DeviceGlyph(
            family, 50, std::string_view(family) == "ipad" ? Brand::tealGradient() : Brand::blueGradient()));
    // The stretch takes the spare width, so the glyphs stay together at the left.
    glyphs->addStretch();
    column->addLayout(glyphs);

    auto* chips = new QHBoxLayout;
    chips->setSpacing(6);
    chips->addWidget(new Chip("checkmark.circle.fill", "Connecté", Brand::green()));
    chips->addWidget(new Chip("lock.fill", "À autoriser", Brand::orange()));
    chips->addWidget(new Chip("arrow.triangle.2.circlepath", "Connexion", Brand::blue()));
    chips->addWidget(new Chip("network", "Ethernet", Brand::secondary()));
    chips->addStretch();
    column->addLayout(chips);

    auto* card = new Card(18);
    // Shows the highlighted look of the card; the plain one does not appear on this page.
    card->setHighlighted(true);
    auto* inside = new QHBoxLayout(card);
    inside->setContentsMargins(16, 16, 16, 16);
    inside->setSpacing(8);
    inside->addWidget(new GradientButton("Utiliser comme écran", Brand::blueGradient(), 36));
    inside->addWidget(new SoftButton("Déconnecter", 36));
    column->addWidget(card);

    auto* rings = new QHBoxLayout;
    auto* ring = new PulseRing(0);
    ring->setFixedSize(72, 72);
    rings->addWidget(ring);
    auto* symbols = new QLabel;
    QString all;
    // Walks the whole table, so a new symbol appears here without a change to this page. Each
    // codepoint becomes a single 16-bit QChar, which means it has to be U+FFFF or lower.
    for (const auto& entry : kSymbolTable) all += QChar(entry.codepoint);
    symbols->setText(all);
    symbols->setFont(symbolFont(20));
    symbols->setWordWrap(true);
    // With stretch 1 the symbols take the width left beside the 72-pixel ring and wrap within it.
    rings->addWidget(symbols, 1);
    column->addLayout(rings);
    return page;
}

const bool themeRegistered = registerWindow("theme", themeWindow);

}  // namespace
}  // namespace lumi::uishot
