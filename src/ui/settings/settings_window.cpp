/*
 * Builds the settings window from the tab descriptions and binds its controls to the model. The
 * constructor asks settings::tabs() for the tabs, buildTab() groups each tab's items into card
 * sections, and buildItem() turns one item into a row widget. User changes go out through the
 * model's setters or actions, and watched values come back through callbacks that refresh the
 * rows. The host's rows read model_.host without a test, so the items must come from a tabs() call
 * that was told whether a host exists.
 */
#include "ui/settings/settings_window.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>
#include <vector>

#include "core/stream/quality_profile_titles.h"
#include "ui/controls/binding.h"
#include "ui/theme/ambient_background.h"
#include "ui/theme/brand.h"
#include "ui/theme/card.h"
#include "ui/theme/device_glyph.h"
#include "ui/theme/switch_button.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

namespace {

using settings::Control;

// An unknown symbol name gives an empty icon, so the tab still appears with its label alone.
QIcon tabIcon(std::string_view name) {
    const auto symbol = SymbolName::lookup(name);
    return symbol ? symbolIcon(*symbol, 16, Brand::secondary()) : QIcon();
}

// Passes the length because a string_view need not end in a null, and copies the text, so the view
// may go away afterwards.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// One group of rows on the card background, rows parted by thin lines (the grouped form look).
class FormSection : public QWidget {
  public:
    explicit FormSection(QWidget* parent = nullptr) : QWidget(parent) {
        layout_ = new QVBoxLayout(this);
        layout_->setContentsMargins(12, 4, 12, 4);
        layout_->setSpacing(0);
    }
    // Puts a separator before each row except the first: three rows make five layout entries, two
    // of them lines. Adding the row to the layout also makes this section its parent, and so its
    // owner.
    void add(QWidget* row) {
        if (layout_->count() > 0) {
            // This widget only reserves one pixel of height in the layout. paintEvent() draws the
            // visible line at its geometry, so it has to be recorded in separators_.
            auto* line = new QWidget(this);
            line->setFixedHeight(1);
            line->setAttribute(Qt::WA_StyledBackground, false);
            line->setObjectName("separator");
            separators_.push_back(line);
            layout_->addWidget(line);
        }
        layout_->addWidget(row);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const CardLook card = CardLook::of(QRectF(rect()), false, 8);
        paintCardBackground(p, card);
        paintCardBorder(p, card);
        // Taken from the palette at each paint, so the lines follow a change of theme.
        QColor line = palette().color(QPalette::WindowText);
        line.setAlphaF(0.08f);
        for (QWidget* s : separators_) p.fillRect(s->geometry(), line);
    }

  private:
    QVBoxLayout* layout_;
    std::vector<QWidget*> separators_;
};

QLabel* wrappedLabel(std::string_view text, QWidget* parent) {
    auto* label = new QLabel(qs(text), parent);
    label->setWordWrap(true);
    return label;
}

}  // namespace

// model_ is filled in the initialiser list because buildTab() reads it through buildItem(). The
// parameter has been moved from by then, so the body must use model_.
SettingsWindow::SettingsWindow(SettingsModel model, QWidget* parent)
    : QWidget(parent, Qt::Window), model_(std::move(model)) {
    setWindowTitle(qs(settings::windowTitle));
    setAccessibleName(qs(settings::windowTitle));
    setFixedSize(windowWidth, windowHeight);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    tabs_ = new QTabWidget(this);
    tabs_->setAccessibleName(QStringLiteral("Onglets des réglages"));
    tabs_->setDocumentMode(false);
    for (const auto& tab : settings::tabs(model_.host.has_value()))
        tabs_->addTab(buildTab(tab), tabIcon(tab.symbol), qs(tab.label));
    outer->addWidget(tabs_);
}

// show() alone does nothing for a window that is already open behind others; raise() and
// activateWindow() bring that one forward.
void SettingsWindow::present() {
    show();
    raise();
    activateWindow();
}

QWidget* SettingsWindow::buildTab(const settings::Tab& tab) {
    // Created without a parent; the tab widget takes ownership in addTab().
    auto* page = new QWidget;
    page->setAccessibleName(qs(tab.label));
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(12);
    FormSection* section = nullptr;
    int sectionIndex = -1;
    for (const auto& item : tab.items) {
        // A new box opens whenever the section number changes, so items of one section must be
        // adjacent: sections 0, 0, 1 give two boxes, but 0, 1, 0 would give three.
        if (!section || item.section != sectionIndex) {
            section = new FormSection(page);
            sectionIndex = item.section;
            column->addWidget(section);
        }
        section->add(buildItem(item));
    }
    column->addStretch(1);
    return page;
}

QWidget* SettingsWindow::buildItem(const settings::Item& item) {
    switch (item.control) {
        case Control::openAtLogin:
            return switchRow(item, model_.openAtLogin);
        case Control::receiverEnabled:
            return switchRow(item, model_.receiverEnabled);
        case Control::showStats:
            return switchRow(item, model_.showStats);
        case Control::forwardsKeyboard:
            return switchRow(item, model_.forwardsKeyboard);
        case Control::autoConnect:
            // tabs() lists the host's controls only when model_.host is set, which is what makes
            // this dereference and those in the host rows below valid.
            return switchRow(item, model_.host->autoConnect);
        case Control::localCursor:
            return switchRow(item, model_.host->localCursor);
        case Control::allowsTouchControl:
            return switchRow(item, model_.host->allowsTouchControl);
        case Control::profilePicker:
            return profilePicker();
        case Control::accessibilityRow:
            return accessibilityRow();
        case Control::forgetButton: {
            auto* row = new QWidget;
            auto* line = new QHBoxLayout(row);
            line->setContentsMargins(0, 8, 0, 8);
            auto* button = new QPushButton(qs(item.text), row);
            button->setObjectName("forgetPairedDevices");
            button->setAccessibleName(qs(item.text));
            // Uses the window's own model_ at the time of the click; with `this` as context, Qt
            // drops the connection when the window is destroyed.
            connect(button, &QPushButton::clicked, this, [this] { forgetPairedDevices(model_); });
            line->addWidget(button);
            line->addStretch(1);
            return row;
        }
        case Control::pictureNote: {
            auto* note = wrappedLabel(item.text, nullptr);
            note->setContentsMargins(0, 8, 0, 8);
            setSymbolColour(*note, Brand::secondary());
            return note;
        }
        case Control::stopCaption: {
            auto* caption = wrappedLabel(item.text, nullptr);
            caption->setContentsMargins(0, 6, 0, 8);
            setSymbolColour(*caption, Brand::secondary());
            caption->setFont(Brand::plainFont(11));
            return caption;
        }
    }
    // Every Control has a case above, so this serves only a value outside the enum. With no
    // default label, compiler warnings can still point out a new enumerator that lacks a case.
    return new QWidget;
}

// The item's text serves twice, as the visible label and as the text given to the switch. The
// label takes the spare width and wraps, which keeps the switch at the right edge.
QWidget* SettingsWindow::switchRow(const settings::Item& item, Bound<bool> value) {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 7, 0, 7);
    line->setSpacing(12);
    auto* label = wrappedLabel(item.text, row);
    auto* toggle = new SwitchButton(qs(item.text), row);
    label->setBuddy(toggle);
    line->addWidget(label, 1);
    line->addWidget(toggle, 0, Qt::AlignVCenter);
    bindToggle(toggle, std::move(value));
    return row;
}

QWidget* SettingsWindow::profilePicker() {
    auto* row = new QWidget;
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    line->setSpacing(16);
    auto* title = new QLabel(qs(settings::qualityTitle), row);
    line->addWidget(title, 0, Qt::AlignTop);
    line->addStretch(1);
    auto* choices = new QVBoxLayout;
    choices->setSpacing(6);
    line->addLayout(choices);

    // Qt makes radio buttons exclusive on their own only among siblings, and here each one sits in
    // its own `choice` widget. The group is what lets one selection clear the others; as a child
    // of row it goes when the row does.
    auto* group = new QButtonGroup(row);
    group->setExclusive(true);
    std::vector<std::pair<core::QualityProfile, QRadioButton*>> buttons;
    for (core::QualityProfile profile : core::kAllQualityProfiles) {
        auto* choice = new QWidget(row);
        auto* stack = new QVBoxLayout(choice);
        stack->setContentsMargins(0, 0, 0, 0);
        stack->setSpacing(0);
        auto* radio = new QRadioButton(qs(core::title(profile)), choice);
        radio->setAccessibleName(qs(core::title(profile)));
        radio->setAccessibleDescription(qs(core::subtitle(profile)));
        // fromUtf8() given a bare pointer reads up to a null, which the std::string copy
        // guarantees. The copy lives until the end of the statement.
        radio->setObjectName(QString::fromUtf8(std::string(core::rawValue(profile)).c_str()));
        auto* subtitle = new QLabel(qs(core::subtitle(profile)), choice);
        setSymbolColour(*subtitle, Brand::secondary());
        subtitle->setFont(Brand::plainFont(11));
        // Lines the subtitle up with the radio's text: the style's indicator width plus a gap of
        // 6, so a 16-pixel indicator gives an indent of 22.
        subtitle->setIndent(radio->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorWidth, nullptr, radio) +
                            6);
        stack->addWidget(radio);
        stack->addWidget(subtitle);
        choices->addWidget(choice);
        group->addButton(radio);
        buttons.emplace_back(profile, radio);
        // clicked comes only from the user (mouse, keyboard, accessibility), never from setChecked.
        connect(radio, &QRadioButton::clicked, this, [this, profile] { model_.host->profile.set(profile); });
    }
    // Both captures are copies because the callback outlives this function: `buttons` is a local
    // vector, though the radios it points to belong to the row.
    follow(row, model_.host->profile.watch, [buttons, get = model_.host->profile.get] {
        const core::QualityProfile now = get();
        // Only the matching radio is set, and the exclusive group clears the previous one. A radio
        // that is already checked is left alone.
        for (const auto& [profile, radio] : buttons)
            if (profile == now && !radio->isChecked()) radio->setChecked(true);
    });
    return row;
}

QWidget* SettingsWindow::accessibilityRow() {
    auto* row = new QWidget;
    row->setObjectName("accessibilityRow");
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 8, 0, 8);
    auto* symbol = new QLabel(row);
    symbol->setObjectName("symbol");
    auto* text = new QLabel(row);
    auto* request = new QPushButton(qs(settings::requestText), row);
    request->setAccessibleName(qs(settings::requestText));
    request->setObjectName("requestAccessibility");
    line->addWidget(symbol);
    line->addWidget(text);
    line->addStretch(1);
    line->addWidget(request);
    // The click only sends the request. The row itself changes when the callback below reads a new
    // permission value.
    connect(request, &QPushButton::clicked, this, [this] { model_.host->requestAccessibility(); });
    // One callback sets the symbol, text and button together from a single status, so they cannot
    // disagree. When the permission is granted the button is hidden, and if it is later withdrawn
    // the button returns.
    follow(row, model_.host->accessibilityGranted.watch,
           [symbol, text, request, get = model_.host->accessibilityGranted.get] {
               const auto status = settings::accessibilityStatus(get());
               setSymbol(*symbol, status.symbol, 15, status.granted ? Brand::green() : Brand::orange());
               text->setText(qs(status.text));
               text->setAccessibleName(qs(status.text));
               request->setVisible(status.offersRequest);
           });
    return row;
}

}  // namespace lumi::ui
