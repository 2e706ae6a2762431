/*
 * Builds a column of widgets once, then keeps it in step with the states the model publishes. Each
 * state goes through apply, which sets what is visible, rebuilds the device cards when the list of
 * receiver ids differs, and passes the state on to the cards. The address popover is apart from
 * this flow: it opens and closes through setAddressPopoverOpen, and a QPointer tells whether it
 * still exists.
 */
#include "ui/main/host_section.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

#include "host/controller/receiver_list.h"
#include "ui/main/address_popover.h"
#include "ui/main/device_card.h"
#include "ui/main/empty_screens_card.h"
#include "ui/main/quality_bar.h"
#include "ui/theme/brand.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

namespace {

// A small turning arc, the "still looking" sign beside "Recherche".
class SearchIndicator : public QWidget {
  public:
    // The clock is kept by reference and must outlive the indicator. The timer only asks for
    // repaints, about twenty a second; the angle comes from the clock, so a late tick makes a jump
    // but never slows the turn.
    explicit SearchIndicator(const platform::Clock& clock) : clock_(clock) {
        setFixedSize(12, 12);
        setAccessibleName("Recherche en cours");
        frames_.setInterval(50);
        QObject::connect(&frames_, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }

  protected:
    // The timer runs between show and hide only, so a hidden indicator causes no repaints.
    void showEvent(QShowEvent*) override { frames_.start(); }
    void hideEvent(QHideEvent*) override { frames_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Brand::secondary(), 1.5, Qt::SolidLine, Qt::RoundCap));
        const double turns = std::fmod(clock_.nowSeconds(), 1.0);
        // Qt counts angles in sixteenths of a degree, anticlockwise, hence the minus sign for a
        // clockwise turn. At 12.25 s, turns is 0.25 and start is -1440, a quarter turn clockwise;
        // the arc then spans 270 degrees.
        const int start = static_cast<int>(-turns * 360 * 16);
        painter.drawArc(QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5), start, 270 * 16);
    }

  private:
    const platform::Clock& clock_;
    QTimer frames_;
};

constexpr int kSpacing = 14;

}  // namespace

HostSection::HostSection(HostModel& model, QWidget* parent) : HostSection(model, Options{}, parent) {}

// The model is kept by reference and must outlive the section.
HostSection::HostSection(HostModel& model, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)) {
    // Read from options_ because the parameter has already been moved from.
    const platform::Clock& clock = options_.clock ? *options_.clock : platform::SystemClock::shared();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);

    permission_ = new PermissionCard(model_, options_.openHelp);
    accessibility_ = new AccessibilityCard(model_, options_.openHelp);
    column->addWidget(permission_);
    column->addWidget(accessibility_);

    auto* header = new QHBoxLayout;
    auto* title = new QLabel(QString::fromUtf8("\u00c9crans \u00e0 proximit\u00e9"));
    title->setFont(Brand::font(17, QFont::DemiBold));
    header->addWidget(title, 0, Qt::AlignBaseline);
    header->addStretch(1);
    auto* searching = new QHBoxLayout;
    searching->setSpacing(6);
    searching->addWidget(new SearchIndicator(clock));
    auto* searchText = new QLabel("Recherche");
    searchText->setFont(Brand::plainFont(11));
    setSymbolColour(*searchText, Brand::secondary());
    searching->addWidget(searchText);
    header->addLayout(searching);
    addressButton_ = new QToolButton;
    addressButton_->setText(QString::fromUtf8("Adresse IP\u2026"));
    addressButton_->setAccessibleName(QString::fromUtf8("Adresse IP\u2026"));
    addressButton_->setIcon(symbolIcon("plus.circle", 12, Brand::blue()));
    addressButton_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addressButton_->setAutoRaise(true);
    addressButton_->setFont(Brand::plainFont(11, QFont::Medium));
    addressButton_->setToolTip(
        "Ajouter un \u00e9cran par son adresse, si la recherche automatique est bloqu\u00e9e par le "
        "r\u00e9seau");
    // A null popover_ means closed, so the same button opens and closes.
    QObject::connect(addressButton_, &QToolButton::clicked, this,
                     [this] { setAddressPopoverOpen(!popover_); });
    header->addWidget(addressButton_);
    column->addLayout(header);

    receivers_ = new QWidget;
    grid_ = new QGridLayout(receivers_);
    grid_->setContentsMargins(0, 0, 0, 0);
    grid_->setHorizontalSpacing(kSpacing);
    grid_->setVerticalSpacing(kSpacing);
    // Equal stretches let the two card columns share the width evenly.
    grid_->setColumnStretch(0, 1);
    grid_->setColumnStretch(1, 1);
    column->addWidget(receivers_);
    empty_ = new EmptyScreensCard(clock);
    column->addWidget(empty_);

    // Starts without text; apply fills it in when a state carries an error.
    error_ = new SymbolTextLabel("exclamationmark.circle.fill", {}, Brand::plainFont(12), Brand::red(), true);
    column->addWidget(error_);
    usbHint_ = new SymbolTextLabel(
        "cable.connector",
        QString::fromUtf8(
            "Deux \u00e9crans en Wi-Fi : branchez l\u2019iPad en USB pour plus de fluidit\u00e9."),
        Brand::plainFont(12), Brand::secondary(), true);
    column->addWidget(usbHint_);
    quality_ = new QualityBar(model_);
    column->addWidget(quality_);

    // Comes last because apply uses the widgets created above: they must all exist before a state
    // can arrive.
    subscription_ = model_.state().subscribe([this](const HostState& state) { apply(state); });
}

// Deleted here, while the members are still alive: the popover's callback captures this section
// and reads popover_, which would already be gone if the popover were left to the QWidget
// destructor.
HostSection::~HostSection() {
    if (popover_) delete popover_.data();
}

void HostSection::apply(const HostState& state) {
    permission_->setVisible(!state.hasScreenPermission);
    permission_->apply(state);
    accessibility_->setVisible(state.needsAccessibilityPermission);

    // The ids are compared in order, so a receiver added, removed or moved rebuilds the cards.
    // With the same ids in the same order the widgets stay, and only their content is updated.
    std::vector<std::string> ids;
    for (const auto& receiver : state.receivers) ids.push_back(receiver.id);
    if (ids != cardIDs_) rebuildCards(state);
    // Runs after any rebuild, so new cards get the current state too and old ones, already out of
    // cards_, do not.
    for (auto* card : cards_) card->apply(state);
    receivers_->setVisible(!state.receivers.empty());
    empty_->setVisible(state.receivers.empty());

    error_->setVisible(state.lastError.has_value());
    // Without an error the label is hidden and keeps its former text, which is replaced before it
    // matters again.
    if (state.lastError) error_->setText(QString::fromStdString(*state.lastError));
    usbHint_->setVisible(state.suggestsUSB);
}

void HostSection::rebuildCards(const HostState& state) {
    for (auto* card : cards_) {
        // Deletion waits for the event loop; hidden at once, the old card does not show in the
        // grid cell its successor takes.
        card->hide();
        card->deleteLater();  // a card's own button may have started this change
    }
    cards_.clear();
    cardIDs_.clear();
    int index = 0;
    for (const auto& receiver : state.receivers) {
        auto* card = new DeviceCard(model_, receiver);
        // The id's prefix marks the receivers added by hand; only their cards get a menu for
        // removal.
        if (receiver.id.starts_with(host::ReceiverList::manualPrefix)) {
            card->setContextMenuPolicy(Qt::CustomContextMenu);
            // Copied, since the menu may open long after the state that holds this receiver is
            // gone.
            const std::string id = receiver.id;
            QObject::connect(
                card, &QWidget::customContextMenuRequested, card, [this, card, id](const QPoint& at) {
                    QMenu menu;
                    QAction* remove = menu.addAction(QString::fromUtf8("Retirer cet \u00e9cran"));
                    // A menu dismissed without a choice returns null, which differs from the
                    // action, so nothing is removed.
                    if (menu.exec(card->mapToGlobal(at)) == remove) removeTypedReceiver(id);
                });
        }
        // Fills the rows from left to right, two cards each: index 4, the fifth receiver, goes to
        // row 2, column 0. Top alignment keeps a short card from stretching to the height of its
        // neighbour.
        grid_->addWidget(card, index / 2, index % 2, Qt::AlignTop);
        cards_.push_back(card);
        cardIDs_.push_back(receiver.id);
        ++index;
    }
}

void HostSection::removeTypedReceiver(const std::string& receiverID) {
    // By id: a typed receiver's name need not be the stored address.
    model_.removeManualReceiver(receiverID);
}

// Asking for the state it is already in does nothing, so the button and the popover's own callback
// can both call this.
void HostSection::setAddressPopoverOpen(bool open) {
    if (!open) {
        if (popover_) popover_->close();
        return;
    }
    if (popover_) return;
    auto* popover = new AddressPopover(
        model_, [this] { setAddressPopoverOpen(false); }, this);
    // The popup flag makes it a window of its own, placed in screen coordinates. Once closed it is
    // deleted, which clears popover_ and lets the next call create a fresh one.
    popover->setWindowFlags(Qt::Popup);
    popover->setAttribute(Qt::WA_DeleteOnClose);
    popover_ = popover;
    // Gives the popover its final size before its width is used below. With the button's right
    // edge at x = 900 and a popover 300 wide, the left edge goes to 600.
    popover->adjustSize();
    // Hangs below the button, its right edge on the button's.
    const QPoint corner =
        addressButton_->mapToGlobal(QPoint(addressButton_->width(), addressButton_->height()));
    popover->move(corner.x() - popover->width(), corner.y() + 4);
    popover->show();
    popover->field()->setFocus();
}

}  // namespace lumi::ui
