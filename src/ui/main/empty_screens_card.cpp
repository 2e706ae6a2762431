/*
 * Builds a fixed notice in its constructor: a beacon on the left, a title and a wrapping
 * explanation on the right. Nothing changes afterwards except the ring, which is handed the clock;
 * the host section shows or hides the whole card.
 */
#include "ui/main/empty_screens_card.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/theme/brand.h"
#include "ui/theme/pulse_ring.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

EmptyScreensCard::EmptyScreensCard(const platform::Clock& clock, QWidget* parent) : Card(18, parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(18, 18, 18, 18);
    row->setSpacing(18);

    auto* beacon = new QWidget;
    beacon->setFixedSize(72, 72);
    auto* stack = new QGridLayout(beacon);
    stack->setContentsMargins(0, 0, 0, 0);
    // The ring and the symbol go into the same grid cell, so they overlap; the symbol is added
    // second and is drawn above the ring, centred.
    auto* ring = new PulseRing(0, clock);
    ring->setFixedSize(72, 72);
    stack->addWidget(ring, 0, 0);
    stack->addWidget(symbolLabel("dot.radiowaves.left.and.right", 24, Brand::blue()), 0, 0, Qt::AlignCenter);
    row->addWidget(beacon, 0, Qt::AlignVCenter);

    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new QLabel(QString::fromUtf8("Recherche des \u00e9crans\u2026"));
    title->setFont(Brand::plainFont(15, QFont::DemiBold));
    auto* text =
        new QLabel(QString::fromUtf8("Ouvrez Lumitravex sur l\u2019iPad, la tablette Android ou l\u2019autre "
                                     "Mac : ils appara\u00eetront ici "
                                     "automatiquement, en Wi-Fi, en Ethernet ou en USB (iPad). Rien ne "
                                     "s\u2019affiche ? \u00ab\u00a0Adresse IP\u2026\u00a0"
                                     "\u00bb en haut \u00e0 droite."));
    text->setFont(Brand::plainFont(12));
    text->setWordWrap(true);
    setSymbolColour(*text, Brand::secondary());
    column->addWidget(title);
    column->addWidget(text);
    // The stretch gives the text all the width the beacon leaves, which decides where the lines
    // wrap.
    row->addLayout(column, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

}  // namespace lumi::ui
