/*
 * Shows a small form that hands a typed address to the host model, with the list of addresses
 * already added below it. Input goes one way, from the field through add() to the model; the list
 * comes back the other way, through the subscription to the model's state, so add() never edits
 * the rows itself. Changes in the error or the list alter the needed height, which the content
 * height functions then fix again.
 */
#include "ui/main/address_popover.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include "ui/main/content_height.h"
#include "ui/theme/brand.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

// An empty text gives true because the loop has nothing to reject. Other white space, such as a
// no-break space, counts as content.
bool isBlankAddress(const QString& text) {
    for (const QChar c : text)
        if (c != ' ' && c != '\t') return false;
    return true;
}

AddressPopover::AddressPopover(HostModel& model, std::function<void()> onDone, QWidget* parent)
    : QFrame(parent), model_(model), onDone_(std::move(onDone)) {
    setFixedWidth(kWidth);
    setFrameShape(QFrame::StyledPanel);
    setAccessibleName("Ajouter un \u00e9cran par adresse");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);

    auto* title = new QLabel(QString::fromUtf8("Ajouter un \u00e9cran par adresse"));
    title->setFont(Brand::plainFont(13, QFont::DemiBold));
    column->addWidget(title);
    auto* hint =
        new QLabel(QString::fromUtf8("L\u2019adresse IP s\u2019affiche sur l\u2019\u00e9cran d\u2019accueil "
                                     "de Lumitravex (iPad, tablette Android, "
                                     "Mac)."));
    hint->setFont(Brand::plainFont(11));
    hint->setWordWrap(true);
    setSymbolColour(*hint, Brand::secondary());
    column->addWidget(hint);

    auto* row = new QHBoxLayout;
    field_ = new QLineEdit;
    field_->setPlaceholderText("192.168.1.20 ou 192.168.1.20:52802");
    field_->setAccessibleName("Adresse IP");
    field_->setFont(Brand::monoFont(12));
    addButton_ = new QPushButton("Ajouter");
    addButton_->setAccessibleName("Ajouter");
    // Set by hand because textChanged is not emitted for the initial empty text.
    addButton_->setEnabled(false);
    row->addWidget(field_, 1);
    row->addWidget(addButton_);
    column->addLayout(row);
    QObject::connect(field_, &QLineEdit::textChanged, this,
                     [this](const QString& text) { addButton_->setEnabled(!isBlankAddress(text)); });
    // Return adds even when the button is off, so an empty field still gets its explanation.
    QObject::connect(field_, &QLineEdit::returnPressed, this, [this] { add(); });
    QObject::connect(addButton_, &QPushButton::clicked, this, [this] { add(); });

    error_ = new QLabel;
    error_->setFont(Brand::plainFont(11));
    error_->setWordWrap(true);
    setSymbolColour(*error_, Brand::red());
    error_->hide();
    column->addWidget(error_);

    // The rows get a container of their own, so showAddresses can empty its layout without
    // touching the form above.
    list_ = new QWidget;
    new QVBoxLayout(list_);
    list_->layout()->setContentsMargins(0, 0, 0, 0);
    list_->layout()->setSpacing(6);
    column->addWidget(list_);

    // Subscribed after the widgets are built, since showAddresses uses list_ as soon as the
    // callback runs.
    subscription_ =
        model_.state().subscribe([this](const HostState& state) { showAddresses(state.manualAddresses); });
    // A popup window gets no height from a parent's layout: it takes what its wrapped texts need.
    keepContentHeight(*this, kWidth);
}

// The label's hidden flag is the error state. isHidden() is used rather than isVisible(), which
// would also be false while the popover itself is not on screen.
std::optional<QString> AddressPopover::error() const {
    if (error_->isHidden()) return std::nullopt;
    return error_->text();
}

std::vector<QString> AddressPopover::listedAddresses() const {
    std::vector<QString> out;
    for (const auto& address : shown_) out.push_back(QString::fromStdString(address));
    return out;
}

void AddressPopover::add() {
    // An empty result means the address was accepted; otherwise it holds the text to show.
    const auto error = model_.addManualAddress(field_->text().toStdString());
    if (error) {
        error_->setText(QString::fromStdString(*error));
        error_->show();
        // Fits at once instead of waiting for the layout request, which Qt delivers later through
        // the event loop.
        fitContentHeight(*this, kWidth);
        return;
    }
    error_->clear();
    error_->hide();
    fitContentHeight(*this, kWidth);
    // Clearing a non-empty field emits textChanged, which turns the add button off again.
    field_->clear();
    // Called last, so the popover is settled before the opener's code runs. Calling an empty
    // std::function would throw, hence the test.
    if (onDone_) onDone_();
}

void AddressPopover::showAddresses(const std::vector<std::string>& addresses) {
    // Other state changes leave the rows alone. listed_ lets the first call through: shown_ starts
    // empty, so an empty first list would otherwise look unchanged and list_ would not be hidden.
    if (listed_ && addresses == shown_) return;
    listed_ = true;
    shown_ = addresses;
    auto* layout = list_->layout();
    // takeAt hands over the layout item but does not delete its widget, so both are disposed of
    // here. The widget is hidden first because deleteLater waits for the event loop, and old rows
    // would show beside the new ones until then.
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();  // may hold the remove button being clicked
        }
        delete item;
    }
    // A hidden widget takes no room in the column, nor the spacing before it.
    list_->setVisible(!addresses.empty());
    if (addresses.empty()) return;
    auto* divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    layout->addWidget(divider);
    for (const auto& address : addresses) {
        auto* row = new QWidget;
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        auto* label = new QLabel(QString::fromStdString(address));
        label->setFont(Brand::monoFont(12));
        line->addWidget(label);
        line->addStretch(1);
        auto* remove = new QToolButton;
        remove->setAutoRaise(true);
        remove->setIcon(symbolIcon("minus.circle", 14, Brand::secondary()));
        remove->setToolTip("Retirer");
        remove->setAccessibleName("Retirer " + QString::fromStdString(address));
        // The address is captured by copy, as the handler outlives the list passed to this call.
        QObject::connect(remove, &QToolButton::clicked, this,
                         [this, address] { model_.removeManualAddress(address); });
        line->addWidget(remove);
        layout->addWidget(row);
    }
}

}  // namespace lumi::ui
