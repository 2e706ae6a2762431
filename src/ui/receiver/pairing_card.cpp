/*
 * Asks the user to allow or refuse a host, showing a code to compare with the one on the host.
 * Buttons and keys both end in the same two signals, and the factory forwards these to a callback
 * as true or false. The code is split into boxes by a static function, whose gaps drive both the
 * row's size and its painting. Nothing here closes the card after an answer.
 */
#include "ui/receiver/pairing_card.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>
#include <cmath>

#include "ui/theme/brand.h"
#include "ui/theme/brand_buttons.h"
#include "ui/theme/continuous_corners.h"
#include "ui/theme/symbol_label.h"
#include "ui/theme/symbols.h"

namespace lumi::ui {

// The code's boxes, painted in one widget so the gaps are exact.
class CodeRow : public QWidget {
  public:
    explicit CodeRow(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void set(const QString& code) {
        // The boxes decide the row's width, so a new code needs a new layout pass as well as a
        // repaint.
        boxes_ = PairingCard::codeBoxes(code);
        setAccessibleName(code);
        setProperty("drawsText", true);
        updateGeometry();
        update();
    }

    QSize sizeHint() const override {
        double width = 0;
        // Must add up the same gaps and box widths as the painting loop, or the boxes would be
        // clipped or off centre.
        for (const auto& box : boxes_) width += box.leadingGap + PairingCard::kBoxWidth;
        return QSize(static_cast<int>(std::ceil(width)), static_cast<int>(PairingCard::kBoxHeight));
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        painter.setFont(Brand::font(PairingCard::kCodeSize, QFont::DemiBold));
        // Centres the boxes if the widget is wider than its hint; at the hint's own width this is
        // 0.
        double x = (width() - sizeHint().width()) / 2.0;
        for (const auto& box : boxes_) {
            // The gap belongs to the box on its right, so it is added before drawing and the box's
            // width after.
            x += box.leadingGap;
            const QRectF r(x, 0, PairingCard::kBoxWidth, PairingCard::kBoxHeight);
            painter.fillPath(continuousRoundedRect(r, PairingCard::kBoxRadius),
                             Brand::primary(PairingCard::kBoxFillOpacity));
            painter.setPen(Brand::primary());
            painter.drawText(r, Qt::AlignCenter, box.character);
            x += PairingCard::kBoxWidth;
        }
    }

  private:
    std::vector<PairingCard::CodeBox> boxes_;
};

std::vector<PairingCard::CodeBox> PairingCard::codeBoxes(const QString& code) {
    std::vector<CodeBox> boxes;
    // One box per character as a reader counts them (a surrogate pair is one character).
    for (const char32_t c : code.toUcs4()) {
        const std::size_t index = boxes.size();
        // The fourth box gets the extra gap, which sets the first three characters apart. For six
        // characters the gaps are 0, s, s, s + g, s, s, with s the box spacing and g the group
        // gap. A code of three characters or fewer has no wide gap.
        const double gap = index == 0 ? 0 : index == 3 ? kBoxSpacing + kGroupGap : kBoxSpacing;
        boxes.push_back({QString::fromUcs4(&c, 1), gap});
    }
    return boxes;
}

QString PairingCard::title(const QString& host) {
    return host + " souhaite utiliser cet écran";
}

QString PairingCard::note(const QString& host) {
    return "Vérifiez que le même code s’affiche sur " + host + ".";
}

PairingCard::PairingCard(QWidget* parent) : Card(kCornerRadius, parent) {
    // Lets the card itself take the keyboard, which its shortcuts and the focus request on showing
    // rely on.
    setFocusPolicy(Qt::StrongFocus);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(static_cast<int>(kPadding), static_cast<int>(kPadding),
                               static_cast<int>(kPadding), static_cast<int>(kPadding));
    column->setSpacing(static_cast<int>(kSpacing));

    auto* symbol = new QLabel(SymbolName("lock.shield.fill").text(), this);
    markAsSymbol(*symbol);
    symbol->setFont(symbolFont(26));
    QPalette palette = symbol->palette();
    palette.setColor(QPalette::WindowText, Brand::blue());
    symbol->setPalette(palette);
    symbol->setAlignment(Qt::AlignCenter);

    title_ = new QLabel(this);
    title_->setFont(Brand::font(18, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    title_->setWordWrap(true);

    code_ = new CodeRow(this);

    note_ = new QLabel(this);
    note_->setFont(Brand::plainFont(12));
    note_->setAlignment(Qt::AlignCenter);
    note_->setWordWrap(true);
    QPalette secondary = note_->palette();
    secondary.setColor(QPalette::WindowText, Brand::secondary());
    note_->setPalette(secondary);

    auto* answers = new QHBoxLayout;
    answers->setSpacing(static_cast<int>(kButtonSpacing));
    auto* refuse = new SoftButton("Refuser", kButtonHeight, this);
    auto* allow = new GradientButton("Autoriser", Brand::tealGradient(), kButtonHeight, this);
    refuse->setAccessibleName("Refuser");
    allow->setAccessibleName("Autoriser");
    // Return and Escape are this card's own (keyPressEvent), never a window-wide default button.
    refuse->setAutoDefault(false);
    allow->setAutoDefault(false);
    connect(refuse, &QPushButton::clicked, this, [this] { decline(); });
    connect(allow, &QPushButton::clicked, this, [this] { accept(); });
    // Equal stretch factors share the spare width evenly between the two answers.
    answers->addWidget(refuse, 1);
    answers->addWidget(allow, 1);

    column->addWidget(symbol);
    column->addWidget(title_);
    column->addWidget(code_, 0, Qt::AlignHCenter);
    column->addWidget(note_);
    column->addLayout(answers);
    setAccessibleName("Demande d’association");
}

// The card is created without a parent, so the caller must place it in a widget or delete it.
PairingCard* PairingCard::make(const QString& host, const QString& code,
                               std::function<void(bool allow)> answer) {
    auto* card = new PairingCard();
    card->set(host, code);
    // The card is also the context object, so the connection and its copy of the callback end with
    // it. An empty callback is allowed: the answer is then only signalled.
    connect(card, &PairingCard::accepted, card, [answer] {
        if (answer) answer(true);
    });
    connect(card, &PairingCard::declined, card, [answer] {
        if (answer) answer(false);
    });
    return card;
}

// Can be called again on an existing card; the texts change and the connections stay.
void PairingCard::set(const QString& host, const QString& code) {
    title_->setText(title(host));
    code_->set(code);
    note_->setText(note(host));
}

void PairingCard::keyPressEvent(QKeyEvent* event) {
    // Keys reach here only from the card or a child that let them through: the scope of the shortcuts.
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        // Qt reports the main key as Return and the keypad's as Enter, the latter with the keypad
        // modifier, which is why that modifier is let through. Combinations such as Shift+Return
        // go to the base class.
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            accept();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            decline();
            return;
        }
    }
    Card::keyPressEvent(event);
}

void PairingCard::showEvent(QShowEvent* event) {
    Card::showEvent(event);
    // A request needs an answer: the keys go to the card (and so to its shortcuts) from its appearance.
    if (!isAncestorOf(focusWidget()) && !hasFocus()) setFocus(Qt::OtherFocusReason);
}

void PairingCard::decline() {
    emit declined();
}

void PairingCard::accept() {
    emit accepted();
}

}  // namespace lumi::ui
