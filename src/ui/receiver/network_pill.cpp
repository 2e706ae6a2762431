/*
 * Shows the network state as a symbol, a label and optional signal bars on a tinted capsule. A
 * pure function turns the state into a look, and the setter copies that look into the child
 * widgets, so what is shown can be compared without painting.
 */
#include "ui/receiver/network_pill.h"

#include <QHBoxLayout>
#include <QPainter>

#include "ui/format/number_format.h"
#include "ui/receiver/signal_bars.h"
#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

NetworkPill::Look NetworkPill::look(const NetworkState& network, std::optional<std::uint16_t> port) {
    // Without a connection the rest of the state is ignored: link, address, port and bars do not
    // appear.
    if (!network.isConnected)
        return Look{"exclamationmark.triangle.fill", true, "Pas de réseau", std::nullopt};
    Look out;
    // Any link other than Thunderbolt or Wi-Fi gets the general network symbol.
    out.symbol = network.link == core::LinkType::thunderbolt ? SymbolName("bolt.horizontal.fill")
                 : network.link == core::LinkType::wifi      ? SymbolName("wifi")
                                                             : SymbolName("network");
    out.label = QString::fromUtf8(core::displayName(network.link));
    if (network.address) {
        out.label += " · " + QString::fromStdString(*network.address);
        // The port is shown only after an address; alone it is dropped.
        if (port) out.label += ":" + NumberFormat::qInteger(*port);
    }
    out.bars = network.signalBars;
    return out;
}

NetworkPill::NetworkPill(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(static_cast<int>(kPadX), static_cast<int>(kPadY), static_cast<int>(kPadX),
                            static_cast<int>(kPadY));
    row->setSpacing(static_cast<int>(kSpacing));
    symbol_ = new QLabel(this);
    QFont symbolGlyph = symbolFont(kSymbolSize);
    symbolGlyph.setWeight(QFont::DemiBold);
    symbol_->setFont(symbolGlyph);
    markAsSymbol(*symbol_);
    label_ = new QLabel(this);
    label_->setFont(Brand::plainFont(kTextSize, QFont::Medium));
    // Level 0 is only a starting value; the setter hides the bars or gives them a real level.
    bars_ = new SignalBars(0, this);
    row->addWidget(symbol_, 0, Qt::AlignVCenter);
    row->addWidget(label_, 0, Qt::AlignVCenter);
    row->addWidget(bars_, 0, Qt::AlignVCenter);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    set(NetworkState{}, std::nullopt);
}

void NetworkPill::set(const NetworkState& network, std::optional<std::uint16_t> port) {
    // The look is kept so that callers can read back what is displayed.
    look_ = look(network, port);
    symbol_->setText(look_.symbol.text());
    QPalette palette = symbol_->palette();
    palette.setColor(QPalette::WindowText, look_.warning ? Brand::orange() : Brand::blue());
    symbol_->setPalette(palette);
    label_->setText(look_.label);
    // Qt layouts give hidden widgets no room, so the row closes up without bars. Their old level
    // stays until a new one arrives.
    bars_->setVisible(look_.bars.has_value());
    if (look_.bars) bars_->setLevel(*look_.bars);
    setAccessibleName(look_.label);
    update();
}

void NetworkPill::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Painted beneath the children, which Qt draws after their parent.
    painter.fillPath(capsule(QRectF(rect())), Brand::primary(kFillOpacity));
}

}  // namespace lumi::ui
