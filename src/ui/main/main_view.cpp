/*
 * Lays out the main window's content as one column of fixed width: the header, then the host
 * section or a note in its place, then the card for this computer's receiver role. The choice
 * between section and note is made once, from whether a host model is given. The view passes the
 * models on to its sections and itself handles only the settings button and the background.
 */
#include "ui/main/main_view.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/main/content_height.h"
#include "ui/theme/ambient_background.h"
#include "ui/theme/brand.h"
#include "ui/theme/card.h"
#include "ui/theme/continuous_corners.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

namespace {

// The program's mark: the two-screens symbol on a blue tile.
class Logo : public QWidget {
  public:
    Logo() {
        setFixedSize(48, 48);
        // The effect draws the widget through an offscreen image, and the widget owns it once it
        // is set.
        auto* shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(16);
        shadow->setOffset(0, 4);
        QColor colour = Brand::indigo();
        colour.setAlphaF(0.3f);
        shadow->setColor(colour);
        setGraphicsEffect(shadow);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF tile(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Brand::linear(Brand::blueGradient(), tile.topLeft(), tile.bottomRight()));
        painter.drawPath(continuousRoundedRect(tile, 13));
        painter.setPen(Qt::white);
        painter.setFont(symbolFont(21));
        // The symbol is a character of the symbol font, so that font must be set before the text
        // is drawn.
        painter.drawText(tile, Qt::AlignCenter, SymbolName("rectangle.on.rectangle").text());
    }
};

// Paints itself entirely, without the base class, so the pressed and focused looks exist only
// because paintEvent draws them.
class SettingsButton : public QToolButton {
  public:
    SettingsButton() {
        setFixedSize(30, 30);
        setToolTip(QString::fromUtf8("R\u00e9glages"));
        setAccessibleName(QString::fromUtf8("R\u00e9glages"));
        setCursor(Qt::PointingHandCursor);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(hasFocus() ? QPen(Brand::blue(), 1.5) : Qt::NoPen);
        // Twice as strong while pressed, 0.12 against 0.06, the only sign of a press.
        painter.setBrush(Brand::primary(isDown() ? 0.12 : 0.06));
        // Inset by half of the 1.5 pen, so the focus ring stays whole inside the 30-pixel square.
        painter.drawEllipse(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75));
        painter.setPen(Brand::secondary());
        painter.setFont(symbolFont(15));
        painter.drawText(QRectF(rect()), Qt::AlignCenter, SymbolName("gearshape.fill").text());
    }
};

// Without a host role: what this computer can still do.
QWidget* noHostNote() {
    // Created without a parent; the layout it is added to gives it one, and with it an owner.
    auto* card = new Card(18);
    auto* row = new QHBoxLayout(card);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(12);
    row->addWidget(symbolLabel("info.circle.fill", 15, Brand::blue()), 0, Qt::AlignVCenter);
    auto* text = new QLabel(QString::fromUtf8(
        "Pour \u00e9tendre cet ordinateur vers un autre \u00e9cran, une session X11 est n\u00e9cessaire. Cet "
        "ordinateur peut en revanche servir d\u2019\u00e9cran."));
    text->setFont(Brand::plainFont(12));
    text->setWordWrap(true);
    setSymbolColour(*text, Brand::secondary());
    row->addWidget(text, 1);
    return card;
}

}  // namespace

MainView::MainView(HostModel* host, ReceiverModel& receiver, core::AppSettings& settings, core::UIState& ui,
                   QWidget* parent)
    : MainView(host, receiver, settings, ui, Parts{}, parent) {}

// The host may be null, when this computer cannot extend onto other screens; the other models are
// references and always needed.
MainView::MainView(HostModel* host, ReceiverModel& receiver, core::AppSettings& settings, core::UIState& ui,
                   Parts parts, QWidget* parent)
    : QWidget(parent), ui_(ui), parts_(std::move(parts)) {
    setFixedWidth(kWidth);
    // The background is painted in paintEvent instead. The hosting controller puts this flag back
    // after setWidget, which would otherwise turn it on.
    setAutoFillBackground(false);
    setAccessibleName("Lumitravex");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 22, 28, 26);
    column->setSpacing(24);

    auto* header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(new Logo);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* title = new QLabel("Lumitravex");
    title->setFont(Brand::font(26, QFont::Bold));
    auto* subtitle = new QLabel("Votre ordinateur, en plus grand.");
    subtitle->setFont(Brand::plainFont(13, QFont::Medium));
    setSymbolColour(*subtitle, Brand::secondary());
    titles->addWidget(title);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    header->addStretch(1);
    settingsButton_ = new SettingsButton;
    // The view is the connection's context, so no click reaches the handler once the view is
    // destroyed.
    QObject::connect(settingsButton_, &QToolButton::clicked, this, [this] { ui_.openSettings(); });
    header->addWidget(settingsButton_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The only place where the pointer is dereferenced; the sections below do without it.
    if (host) {
        hostSection_ = new HostSection(*host, parts_.hostSection);
        column->addWidget(hostSection_);
    } else {
        column->addWidget(noHostNote());
    }
    thisMacCard_ = new ThisMacCard(receiver, settings, parts_.pairingCard);
    column->addWidget(thisMacCard_);
    // Fixed both ways, so that a surrounding layout does not stretch the view beyond the size its
    // content asks for.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The width is already settled, which leaves only the height to follow the content; the same
    // kWidth is passed so that wrapped text is measured at the width it really has.
    keepContentHeight(*this, kWidth);
}

void MainView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The opaque window colour goes first, over the whole view, since nothing else fills it; the
    // faint blue ambience is laid on top, and the child widgets are drawn after both.
    painter.fillRect(rect(), palette().window());
    AmbientBackground::paint(painter, QRectF(rect()), Brand::blueGradient(), 0.16);
}

}  // namespace lumi::ui
