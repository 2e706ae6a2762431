/*
 * Draws one receiver as a card and turns its buttons into calls on the host model. Each state
 * passed to apply() is reduced to a DeviceCardContent; when that differs from the one shown, the
 * whole body widget is thrown away and built again. Clicks do not change the card directly: they
 * go to the model, and the result is seen when a later state comes in through apply(). The card
 * therefore stays empty until the first apply().
 */
#include "ui/main/device_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/theme/brand.h"
#include "ui/theme/brand_buttons.h"
#include "ui/theme/chip.h"
#include "ui/theme/device_glyph.h"
#include "ui/theme/elided_label.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

// The switch has no default, so a compiler can warn when a new tint is left out; the final return
// covers values outside the enum.
QColor colourOf(Tint tint) {
    switch (tint) {
        case Tint::secondary:
            return Brand::secondary();
        case Tint::orange:
            return Brand::orange();
        case Tint::blue:
            return Brand::blue();
        case Tint::green:
            return Brand::green();
        case Tint::red:
            return Brand::red();
    }
    return Brand::secondary();
}

namespace {

constexpr double kGlyphSize = 50, kButtonHeight = 36;

// The label has no parent yet; the caller must put it in a layout, whose widget then owns it.
QLabel* text(const QString& value, const QFont& font, const QColor& colour) {
    auto* label = new QLabel(value);
    label->setFont(font);
    setSymbolColour(*label, colour);
    return label;
}

Chip* chip(const DeviceCardContent::ChipContent& content) {
    return new Chip(content.symbol, QString::fromStdString(content.text), colourOf(content.tint));
}

// A figure of the statistics line: the value, then its unit, on one baseline.
QWidget* figure(const std::string& value, const char* unit) {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(2);
    auto* number = text(QString::fromStdString(value), Brand::font(18, QFont::DemiBold), Brand::primary());
    auto* units = text(QString::fromUtf8(unit), Brand::plainFont(11), Brand::secondary());
    row->addWidget(number, 0, Qt::AlignBaseline);
    row->addWidget(units, 0, Qt::AlignBaseline);
    box->setAccessibleName(QString::fromStdString(value) + " " + QString::fromUtf8(unit));
    return box;
}

}  // namespace

// Sets up the frame and its margins only; rebuild() adds the body to this layout.
DeviceCard::DeviceCard(HostModel& model, const host::DiscoveredReceiver& receiver, QWidget* parent)
    : Card(18, parent), model_(model), receiver_(receiver) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(QString::fromStdString(receiver.name));
}

// Takes the newest copy of the receiver with the same id. When the id has gone from the list, the
// last known copy stays, so the card can still be drawn.
void DeviceCard::apply(const HostState& state) {
    for (const auto& r : state.receivers)
        if (r.id == receiver_.id) receiver_ = r;
    auto next = DeviceCardContent::of(receiver_, state.session(receiver_.id), state.isMirrored(receiver_.id),
                                      state.pointerCrossingNote(receiver_.id));
    // receiver_ is already updated at this point, so a connect click uses the newest data even
    // when nothing visible changed. built_ forces the first drawing, in case the first content
    // equals the default one.
    if (built_ && next == content_) return;
    content_ = std::move(next);
    built_ = true;
    rebuild();
}

void DeviceCard::rebuild() {
    setHighlighted(content_.highlighted);
    setAccessibleName(QString::fromStdString(content_.name));
    // The old body may hold the button whose click brought us here: let it finish first.
    if (body_) {
        // Hidden at once because deleteLater acts only when control returns to the event loop;
        // until then both bodies would be visible.
        body_->hide();
        body_->deleteLater();
    }
    body_ = new QWidget(this);
    auto* column = new QVBoxLayout(body_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);

    auto* top = new QHBoxLayout;
    top->addWidget(new DeviceGlyph(content_.family, kGlyphSize,
                                   content_.tealGlyph ? Brand::tealGradient() : Brand::blueGradient()),
                   0, Qt::AlignTop);
    // The stretch pushes the state chip to the right edge; without a chip the glyph still stays at
    // the left.
    top->addStretch(1);
    if (content_.stateChip) top->addWidget(chip(*content_.stateChip), 0, Qt::AlignTop);
    column->addLayout(top);

    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    auto* name = new ElidedLabel(QString::fromStdString(content_.name));
    name->setFont(Brand::plainFont(15, QFont::DemiBold));
    auto* subtitle = new ElidedLabel(QString::fromStdString(content_.subtitle));
    subtitle->setFont(Brand::plainFont(12));
    subtitle->setColour(Brand::secondary());
    names->addWidget(name);
    names->addWidget(subtitle);
    column->addLayout(names);

    auto* links = new QHBoxLayout;
    links->setSpacing(6);
    for (const auto& link : content_.links) links->addWidget(chip(link));
    // Takes the spare width, so the chips keep their own size at the left.
    links->addStretch(1);
    column->addLayout(links);

    // Testing the code is enough to read pairingLine too: DeviceCardContent::of sets the two
    // together. Keep it so, as an empty optional must not be dereferenced. A code takes precedence
    // over figures.
    if (content_.code) {
        auto* detail = new QVBoxLayout;
        detail->setSpacing(6);
        detail->addWidget(
            text(QString::fromStdString(*content_.pairingLine), Brand::plainFont(12), Brand::secondary()));
        auto* code =
            text(QString::fromStdString(*content_.code), Brand::font(26, QFont::DemiBold), Brand::primary());
        code->setAccessibleName(QString::fromStdString(*content_.code));
        detail->addWidget(code);
        column->addLayout(detail);
    } else if (content_.figures) {
        auto* detail = new QVBoxLayout;
        detail->setSpacing(8);
        auto* figures = new QHBoxLayout;
        figures->setSpacing(14);
        figures->addWidget(figure(content_.figures->fps, "i/s"));
        figures->addWidget(figure(content_.figures->latency, "ms"));
        figures->addWidget(figure(content_.figures->bitrate, "Mb/s"));
        figures->addStretch(1);
        detail->addLayout(figures);
        // The note is drawn under the figures and nowhere else, so a content without figures shows
        // none.
        if (content_.crossingNote)
            detail->addWidget(new SymbolTextLabel("cursorarrow.motionlines",
                                                  QString::fromStdString(*content_.crossingNote),
                                                  Brand::plainFont(11), Brand::secondary(), true));
        column->addLayout(detail);
    }
    column->addWidget(actionRow());
    layout()->addWidget(body_);
}

QWidget* DeviceCard::actionRow() {
    // Copied into the handlers below. It cannot go stale, since apply() replaces receiver_ only by
    // one with the same id.
    const std::string id = receiver_.id;
    switch (content_.actions) {
        case DeviceCardContent::Actions::connect: {
            auto* button = new GradientButton(
                QString::fromUtf8("Utiliser comme \u00e9cran"),
                content_.tealGlyph ? Brand::tealGradient() : Brand::blueGradient(), kButtonHeight);
            // Reads receiver_ at the time of the click, not a copy made when the button was built,
            // so a changed endpoint is used without a rebuild.
            QObject::connect(button, &QPushButton::clicked, this, [this] { model_.connect(receiver_); });
            return button;
        }
        case DeviceCardContent::Actions::cancel: {
            auto* button = new SoftButton("Annuler", kButtonHeight);
            QObject::connect(button, &QPushButton::clicked, this, [this, id] { model_.disconnect(id); });
            return button;
        }
        // Leaves the switch to build the row of two controls below; the other two cases have
        // returned a single button.
        case DeviceCardContent::Actions::streaming:
            break;
    }
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto* mirroring = new QToolButton;
    // Names the current mode, not the one a click would choose. It changes when the model's new
    // state leads to a rebuild.
    mirroring->setText(content_.mirrored ? "Recopie" : QString::fromUtf8("\u00c9tendu"));
    mirroring->setAccessibleName(QString::fromUtf8("Mode d\u2019affichage : ") + mirroring->text());
    // A click opens the menu straight away, as the button has no action of its own.
    mirroring->setPopupMode(QToolButton::InstantPopup);
    mirroring->setToolButtonStyle(Qt::ToolButtonTextOnly);
    mirroring->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    mirroring->setMinimumHeight(static_cast<int>(kButtonHeight));
    mirroring->setFont(Brand::font(13, QFont::DemiBold));
    const QColor fill = Brand::primary(0.08);
    // Each arg() fills the lowest marker left, so the calls must stay in the order red, green,
    // blue, alpha. The alpha is written with a "." in every locale, since the markers have no "L".
    mirroring->setStyleSheet(QString("QToolButton { background: rgba(%1, %2, %3, %4); border: none; "
                                     "border-radius: 11px; padding: 0 12px; }"
                                     "QToolButton::menu-indicator { image: none; }")
                                 .arg(fill.red())
                                 .arg(fill.green())
                                 .arg(fill.blue())
                                 .arg(fill.alphaF()));
    // The button is the menu's parent because setMenu does not take ownership; the menu thus goes
    // away with the old body.
    auto* menu = new QMenu(mirroring);
    QAction* extended = menu->addAction(symbolIcon("rectangle.split.2x1", 16, Brand::primary()),
                                        QString::fromUtf8("Bureau \u00e9tendu"));
    QAction* mirrored = menu->addAction(symbolIcon("rectangle.on.rectangle", 16, Brand::primary()),
                                        QString::fromUtf8("Recopie de l\u2019\u00e9cran principal"));
    // Both entries send the wanted mode rather than a toggle, so choosing the current one again
    // asks for no other mode.
    QObject::connect(extended, &QAction::triggered, this, [this, id] { model_.setMirrored(false, id); });
    QObject::connect(mirrored, &QAction::triggered, this, [this, id] { model_.setMirrored(true, id); });
    mirroring->setMenu(menu);
    // The same stretch here and on the disconnect button shares the width between them.
    layout->addWidget(mirroring, 1);

    auto* disconnect = new SoftButton(QString::fromUtf8("D\u00e9connecter"), kButtonHeight);
    QObject::connect(disconnect, &QPushButton::clicked, this, [this, id] { model_.disconnect(id); });
    layout->addWidget(disconnect, 1);
    return row;
}

}  // namespace lumi::ui
