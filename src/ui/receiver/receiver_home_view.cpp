/*
 * Turns a ReceiverState into the receiver's home screen in two steps. A static function reduces
 * the state and the size choice to a Look of plain values, and set() copies that Look into widgets
 * built once in the constructor. The four phase blocks stay alive throughout; a state change only
 * switches which one is visible and refreshes its text. Answers travel the other way as signals,
 * and the screen moves on only when another state arrives.
 */
#include "ui/receiver/receiver_home_view.h"

#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>
#include <cmath>
#include <variant>

#include "ui/receiver/network_pill.h"
#include "ui/receiver/pairing_card.h"
#include "ui/theme/brand.h"
#include "ui/theme/brand_buttons.h"
#include "ui/theme/chip.h"
#include "ui/theme/device_glyph.h"
#include "ui/theme/pulse_ring.h"

namespace lumi::ui {

namespace {

// QLabel draws its text in the WindowText role, so the secondary colour goes into a copy of the
// label's palette that is then set back; the label's other colours stay as they were.
QLabel* text(QWidget* parent, const QFont& font, bool secondary = false) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    if (secondary) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Brand::secondary());
        label->setPalette(palette);
    }
    return label;
}

// Margins are zeroed because the spacing between the parts is worked out by the callers; a style's
// default margins would add to it.
QVBoxLayout* column(QWidget* widget, double spacing) {
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(spacing));
    layout->setAlignment(Qt::AlignHCenter);
    return layout;
}

// The glyph with its rings centred on it. The rings are wider than the glyph's area and spill over its top
// and bottom edges; since Qt clips a child to its parent, this widget is as tall as the rings and the
// column around it gives back the spill from the spacing below it.
class GlyphArea : public QWidget {
  public:
    GlyphArea(QWidget* parent, double side) : QWidget(parent) {
        // Only the height is fixed; the width comes from the column. Rounding up keeps a
        // fractional ring whole: a side of 204.6 gives 205.
        setFixedHeight(static_cast<int>(std::ceil(side)));
    }
    // The child needs its final size before this call, since its position is computed from that
    // size and is worked out again only when the area itself is resized, not when the child is.
    void centre(QWidget* child) {
        children_.push_back(child);
        place(child);
    }

  protected:
    // The children are in no layout, so they must be moved by hand once the column gives the area
    // its real width.
    void resizeEvent(QResizeEvent*) override {
        for (QWidget* child : children_) place(child);
    }

  private:
    void place(QWidget* child) {
        child->move((width() - child->width()) / 2, (height() - child->height()) / 2);
    }
    std::vector<QWidget*> children_;
};

}  // namespace

// Depends on nothing but its arguments, so the result can be compared without any widget. Fields
// that a phase does not set keep their defaults, which is why rings and hint are off outside the
// ready block.
ReceiverHomeView::Look ReceiverHomeView::look(const ReceiverState& state, bool large) {
    Look out;
    out.glyph = large ? 132 : 78;
    // Large: a glyph of 132 gives an area of 184.8 and rings of 204.6. Small: 78 gives 109.2 and
    // 120.9.
    out.glyphArea = 1.4 * out.glyph;
    out.ring = 1.55 * out.glyph;
    out.spacing = large ? 26 : 16;
    out.titleSize = large ? 26 : 18;
    out.hintSize = large ? 15 : 12;
    std::visit(
        [&](const auto& phase) {
            using Phase = std::decay_t<decltype(phase)>;
            if constexpr (std::is_same_v<Phase, receiver::PairingPhase>) {
                // No title here: the pairing card receives the host and the code and has its own
                // title label.
                out.block = Block::pairing;
                out.host = QString::fromStdString(phase.hostName);
                out.code = QString::fromStdString(phase.code);
            } else if constexpr (std::is_same_v<Phase, receiver::ConnectingPhase>) {
                out.block = Block::connecting;
                out.host = QString::fromStdString(phase.hostName);
                out.title = "Connexion de " + out.host + "…";
            } else if constexpr (std::is_same_v<Phase, receiver::StreamingPhase>) {
                out.block = Block::streaming;
                out.host = QString::fromStdString(phase.hostName);
                out.title = "Écran de " + out.host;
            } else {
                // Every phase type not named above ends here, so a new one shows as ready until it
                // gets its own branch.
                out.block = Block::ready;
                // Rings follow advertising while the title and the hint follow isEnabled, so a
                // receiver that is on but not advertising reads "Prêt à recevoir" without rings.
                out.rings = state.advertising;
                out.title = state.isEnabled ? "Prêt à recevoir" : "En pause";
                out.titleSize = large ? 34 : 22;
                out.subtitle = QString::fromStdString(state.computerName);
                if (state.lastMessage) out.lastMessage = QString::fromStdString(*state.lastMessage);
                out.hint = state.isEnabled;
            }
        },
        state.phase);
    return out;
}

// Delegating first means that all the widgets exist before the subscription can call set().
ReceiverHomeView::ReceiverHomeView(const ReceiverModel& model, std::string family, QString hint, bool large,
                                   QWidget* parent)
    : ReceiverHomeView(std::move(family), std::move(hint), large, parent) {
    subscription_ = model.state().subscribe([this](const ReceiverState& state) { set(state); });
}

ReceiverHomeView::ReceiverHomeView(std::string family, QString hint, bool large, QWidget* parent)
    : QWidget(parent), family_(std::move(family)), large_(large) {
    // The sizes used below depend only on `large`, so the look of a default state is enough to
    // build with.
    look_ = look(ReceiverState{}, large);
    auto* layout = column(this, 0);

    auto* area = new GlyphArea(this, look_.ring);
    glyphArea_ = area;
    for (int i = 0; i < 2; ++i) {
        rings_[i] = new PulseRing(i == 0 ? 0.0 : 0.9, platform::SystemClock::shared(), area);
        // Sized before centre(), which reads the ring's width and height.
        rings_[i]->setFixedSize(static_cast<int>(look_.ring), static_cast<int>(look_.ring));
        rings_[i]->hide();
        area->centre(rings_[i]);
    }
    // Created after the rings, so Qt stacks the glyph above them.
    glyph_ = new DeviceGlyph(family_, look_.glyph, Brand::tealGradient(), area);
    glyph_->setFixedSize(static_cast<int>(look_.glyph), static_cast<int>(look_.glyph));
    area->centre(glyph_);
    layout->addWidget(glyphArea_);
    // The rings stand out of the nominal area by half the difference at the bottom, and that much
    // is taken off the gap. Large: 26 - (204.6 - 184.8) / 2 = 16.1, rounded to 16. Small: 16 -
    // 5.85 = 10.15, rounded to 10.
    layout->addSpacing(static_cast<int>(std::round(look_.spacing - (look_.ring - look_.glyphArea) / 2)));

    // The phase blocks: one shown at a time.
    auto* blocks = new QWidget(this);
    auto* blockLayout = column(blocks, 0);
    ready_ = buildReady();
    pairing_ = new PairingCard(blocks);
    pairing_->setMaximumWidth(440);
    // The card's two signals become one with a flag. The card is not hidden here; it goes when a
    // state with another phase reaches set().
    connect(pairing_, &PairingCard::declined, this, [this] { emit pairingAnswered(false); });
    connect(pairing_, &PairingCard::accepted, this, [this] { emit pairingAnswered(true); });
    connecting_ = buildConnecting();
    streaming_ = buildStreaming();
    // The cast gives the list a single element type, which its deduction requires. The built
    // blocks start as children of the view and move under `blocks`; Qt hides a widget when its
    // parent changes, and set() shows the right one afterwards.
    for (QWidget* block : {ready_, static_cast<QWidget*>(pairing_), connecting_, streaming_}) {
        block->setParent(blocks);
        blockLayout->addWidget(block, 0, Qt::AlignHCenter);
    }
    layout->addWidget(blocks);
    layout->addSpacing(static_cast<int>(look_.spacing));

    hint_ = text(this, Brand::plainFont(look_.hintSize), true);
    hint_->setText(hint);
    // Wrapped within 420 points: a fixed width gives the label its height for that width.
    hint_->setFixedWidth(420);
    // Must follow setText and the font, as the height is measured from both. It is measured once,
    // which suffices because the hint's text never changes after construction.
    hint_->setFixedHeight(hint_->heightForWidth(420));
    layout->addWidget(hint_, 0, Qt::AlignHCenter);
    // Takes the spare height, so the content stays at the top instead of spreading out.
    layout->addStretch(1);
    set(ReceiverState{});
}

// The title sizes, 34 and 22, repeat those look() gives for the ready phase; change them together.
QWidget* ReceiverHomeView::buildReady() {
    auto* block = new QWidget(this);
    auto* layout = column(block, large_ ? 10 : 6);
    readyTitle_ = text(block, Brand::font(large_ ? 34 : 22, QFont::Bold));
    readyName_ = text(block, Brand::plainFont(large_ ? 17 : 13, QFont::Medium), true);
    pill_ = new NetworkPill(block);
    readyMessage_ = text(block, Brand::plainFont(12), true);
    layout->addWidget(readyTitle_);
    layout->addWidget(readyName_);
    layout->addSpacing(4);
    layout->addWidget(pill_, 0, Qt::AlignHCenter);
    layout->addSpacing(2);
    layout->addWidget(readyMessage_);
    return block;
}

// Title sizes 26 and 18 match the default title size in look().
QWidget* ReceiverHomeView::buildConnecting() {
    auto* block = new QWidget(this);
    auto* layout = column(block, 14);
    connectingTitle_ = text(block, Brand::font(large_ ? 26 : 18, QFont::DemiBold));
    auto* progress = new QProgressBar(block);
    progress->setRange(0, 0);  // indeterminate
    progress->setTextVisible(false);
    progress->setAccessibleName("Connexion en cours");
    layout->addWidget(connectingTitle_);
    layout->addWidget(progress, 0, Qt::AlignHCenter);
    return block;
}

QWidget* ReceiverHomeView::buildStreaming() {
    auto* block = new QWidget(this);
    auto* layout = column(block, 10);
    auto* chip = new Chip("checkmark.circle.fill", "Connecté", Brand::green(), block);
    streamingTitle_ = text(block, Brand::font(large_ ? 26 : 18, QFont::DemiBold));
    auto* stop = new SoftButton("Arrêter", 36, block);
    stop->setFixedWidth(160);
    stop->setAccessibleName("Arrêter");
    // Only forwards the click; the streaming block stays until the state leaves that phase.
    connect(stop, &QPushButton::clicked, this, &ReceiverHomeView::stopRequested);
    layout->addWidget(chip, 0, Qt::AlignHCenter);
    layout->addWidget(streamingTitle_);
    layout->addWidget(stop, 0, Qt::AlignHCenter);
    return block;
}

// Runs for each new state and may be repeated with the same one, since it sets every visibility
// anew. Only the visible block gets its text; a hidden one keeps its old text until its phase
// returns and fills it again.
void ReceiverHomeView::set(const ReceiverState& state) {
    look_ = look(state, large_);
    for (PulseRing* ring : rings_) ring->setVisible(look_.rings);
    ready_->setVisible(look_.block == Block::ready);
    pairing_->setVisible(look_.block == Block::pairing);
    connecting_->setVisible(look_.block == Block::connecting);
    streaming_->setVisible(look_.block == Block::streaming);
    switch (look_.block) {
        case Block::ready:
            readyTitle_->setText(look_.title);
            readyName_->setText(look_.subtitle);
            // Read from the state directly because Look carries no network data.
            pill_->set(state.network, state.fallbackPort);
            // Hidden when there is no message, so it takes no room in the column; the text is
            // emptied too, so an old message cannot linger.
            readyMessage_->setVisible(look_.lastMessage.has_value());
            readyMessage_->setText(look_.lastMessage.value_or(QString()));
            break;
        case Block::pairing:
            pairing_->set(look_.host, look_.code);
            break;
        case Block::connecting:
            connectingTitle_->setText(look_.title);
            break;
        case Block::streaming:
            streamingTitle_->setText(look_.title);
            break;
    }
    hint_->setVisible(look_.hint);
}

}  // namespace lumi::ui
