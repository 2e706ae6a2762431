#include "ui/main/this_mac_card.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "platform/system/system_info.h"
#include "ui/main/device_card.h"
#include "ui/main/fitting_hosting_controller.h"
#include "ui/theme/brand.h"
#include "ui/theme/device_glyph.h"
#include "ui/theme/elided_label.h"
#include "ui/theme/switch_button.h"

namespace lumi::ui {

namespace {

class StatusDot : public QWidget {
  public:
    StatusDot() { setFixedSize(7, 7); }
    void setColour(const QColor& colour) {
        colour_ = colour;
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour_);
        painter.drawEllipse(QRectF(rect()));
    }

  private:
    QColor colour_;
};

const char* const kTitle = "Utiliser cet ordinateur comme \u00e9cran";

}  // namespace

ThisMacCard::ThisMacCard(ReceiverModel& receiver, core::AppSettings& settings, PairingCardFactory pairingCard,
                         QWidget* parent)
    : Card(18, parent), receiver_(receiver), settings_(settings), makePairingCard_(std::move(pairingCard)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(new DeviceGlyph(platform::SystemInfo::deviceKind(platform::SystemInfo::modelIdentifier()),
                                   40, Brand::tealGradient()));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* title = new QLabel(QString::fromUtf8(kTitle));
    title->setFont(Brand::plainFont(14, QFont::DemiBold));
    texts->addWidget(title);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    auto* dot = new StatusDot;
    dot_ = dot;
    statusRow->addWidget(dot, 0, Qt::AlignVCenter);
    status_ = new ElidedLabel;
    status_->setFont(Brand::plainFont(12));
    status_->setColour(Brand::secondary());
    statusRow->addWidget(status_, 1);
    texts->addLayout(statusRow);
    row->addLayout(texts, 1);
    switch_ = new SwitchButton(QString::fromUtf8(kTitle));
    row->addWidget(switch_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    // The switch changes the setting only; the application turns the role on or off from the setting.
    QObject::connect(switch_, &SwitchButton::toggled, this, [this](bool on) {
        if (on != settings_.receiverEnabled().get()) settings_.setReceiverEnabled(on);
    });
    settingsSubscription_ = settings_.receiverEnabled().subscribe([this](bool) { refresh(); });
    receiverSubscription_ = receiver_.state().subscribe([this](const ReceiverState&) { refresh(); });
}

void ThisMacCard::refresh() {
    const bool enabled = settings_.receiverEnabled().get();
    if (switch_->isChecked() != enabled) {
        const QSignalBlocker blocker(switch_);
        switch_->setChecked(enabled);
    }
    const ReceiverState& state = receiver_.state().get();
    line_ = ReceiverStatusLine::of(enabled, state);
    status_->setText(QString::fromStdString(line_.text));
    static_cast<StatusDot*>(dot_)->setColour(colourOf(line_.dot));

    const auto* pairing = std::get_if<receiver::ReceiverController::Pairing>(&state.phase);
    const std::optional<receiver::ReceiverController::Pairing> wanted =
        pairing ? std::optional(*pairing) : std::nullopt;
    if (wanted == shownPairing_) return;
    shownPairing_ = wanted;
    if (pairing_) {
        pairing_->hide();
        pairing_->deleteLater();  // its own button may have answered
    }
    if (wanted && makePairingCard_) {
        pairing_ =
            makePairingCard_(QString::fromStdString(wanted->hostName), QString::fromStdString(wanted->code),
                             [this](bool accept) { receiver_.answerPairing(accept); });
        if (pairing_) {
            layout()->addWidget(pairing_);
            // On a short screen the window scrolls: the question must be seen.
            FittingHostingController::reveal(pairing_);
        }
    }
}

void ThisMacCard::showEvent(QShowEvent* event) {
    Card::showEvent(event);
    // A request already waiting when the window (re)opens is the first thing to see.
    if (pairing_) FittingHostingController::reveal(pairing_);
}

void ThisMacCard::changeEvent(QEvent* event) {
    if (event->type() == QEvent::PaletteChange) refresh();
    Card::changeEvent(event);
}

}  // namespace lumi::ui
