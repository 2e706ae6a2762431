/*
 * Builds the first-run guide as one fixed-size dialog whose page area is refilled on every turn.
 * The buttons call advance() or goBack(), which move the navigation value, and showPage() then
 * replaces the old page widget and refreshes the dots and button titles from that value.
 * Permission and location changes reach the widgets through follow(), so a page stays live without
 * being rebuilt. The showOnboarding flag opens and closes the dialog through presentOnboarding(),
 * and the dialog clears the same flag when it ends. Only finishing the last page writes the done
 * key.
 */
#include "ui/onboarding/onboarding_dialog.h"

#include "ui/model/host_model.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/log/log.h"
#include "ui/controls/binding.h"
#include "ui/onboarding/onboarding_pages.h"
#include "ui/theme/ambient_background.h"
#include "ui/theme/brand.h"
#include "ui/theme/brand_buttons.h"
#include "ui/theme/card.h"
#include "ui/theme/device_glyph.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

namespace {

namespace pages = onboarding;

// The length is passed along because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

QColor tintColour(pages::Tint tint) {
    switch (tint) {
        case pages::Tint::indigo:
            return Brand::indigo();
        case pages::Tint::blue:
            return Brand::blue();
        case pages::Tint::green:
            return Brand::green();
        case pages::Tint::orange:
            return Brand::orange();
    }
    // Reached only by a value outside the enumerators; the switch has no default, so a compiler
    // can still warn about a tint left out.
    return Brand::blue();
}

QLabel* text(std::string_view content, int pixels, QFont::Weight weight, QWidget* parent) {
    auto* label = new QLabel(qs(content), parent);
    label->setFont(Brand::plainFont(pixels, weight));
    return label;
}

QLabel* title(std::string_view content, QWidget* parent) {
    auto* label = new QLabel(qs(content), parent);
    label->setFont(Brand::font(28, QFont::Bold));
    label->setAlignment(Qt::AlignHCenter);
    return label;
}

// Wrapping is needed here because the dialog has a fixed width and longer sentences would
// otherwise be cut.
QLabel* centredSecondary(std::string_view content, int pixels, QWidget* parent) {
    auto* label = text(content, pixels, QFont::Normal, parent);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignHCenter);
    setSymbolColour(*label, Brand::secondary());
    return label;
}

QLabel* symbol(std::string_view name, int pixels, const QColor& tint, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("symbol");
    setSymbol(*label, name, pixels, tint);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// Three overlapping devices: a laptop, a desktop a little lower, a tablet a little higher.
QWidget* deviceGlyphs(QWidget* parent) {
    struct Tile {
        const char* family;
        double size;
        const Gradient& gradient;
        QPoint offset;
    };
    const Tile tiles[] = {{"macbook", 84, Brand::blueGradient(), {0, 0}},
                          {"imac", 84, Brand::tealGradient(), {0, 14}},
                          {"ipad", 70, Brand::tealGradient(), {6, -10}}};
    // The glyphs are placed by hand, since a layout would not let siblings overlap. Later children
    // are stacked above earlier ones, so each device covers the edge of the one before it.
    auto* box = new QWidget(parent);
    int x = 0;
    int height = 0;
    constexpr int overlap = 18;
    constexpr int top = 10;  // room for the tablet raised above the row
    for (const auto& tile : tiles) {
        auto* glyph = new DeviceGlyph(tile.family, tile.size, tile.gradient, box);
        // With top at 10, the laptop sits at y 10, the desktop at 24 and the tablet at 0, so no
        // offset goes above the box.
        glyph->move(x + tile.offset.x(), top + tile.offset.y());
        x += glyph->width() - overlap;
        height = std::max(height, top + tile.offset.y() + glyph->height());
    }
    // After the loop x is one overlap short of the last tile's unshifted right edge. Adding 18
    // back and then the tablet's own shift of 6 ends the box exactly at its right side. Changing
    // the last tile's offset means changing this 6.
    box->setFixedSize(x + overlap + 6, height + 6);
    return box;
}

// The visible label doubles as the accessible name; callers that show the same label twice add a
// description to tell the buttons apart.
QPushButton* inlineButton(std::string_view label, QWidget* parent) {
    auto* button = new SoftButton(qs(label), 28, parent);
    button->setAccessibleName(qs(label));
    // Return belongs to the primary button on every page.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

// One dot per page; the current one is the wide indigo capsule.
class PageDots : public QWidget {
  public:
    explicit PageDots(QWidget* parent) : QWidget(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Expects at least one page and a zero-based current index; the accessible name counts from
    // one.
    void set(int count, int current) {
        count_ = count;
        current_ = current;
        // One wide capsule of 18 plus, for each other page, a dot of 7 and a gap of 6: three pages
        // give 44, two give 31. The width is the same whichever page is current, and paintEvent()
        // must use the same sizes.
        setFixedSize(18 + (count - 1) * (7 + 6), 7);
        setAccessibleName(QStringLiteral("Page %1 sur %2").arg(current + 1).arg(count));
        update();
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        double x = 0;
        for (int i = 0; i < count_; ++i) {
            const double w = i == current_ ? 18 : 7;
            // The faded dots derive from the palette's text colour, so they follow a light or dark
            // theme.
            QColor fill = palette().color(QPalette::WindowText);
            fill.setAlphaF(0.15f);
            p.setBrush(i == current_ ? Brand::indigo() : fill);
            p.drawRoundedRect(QRectF(x, 0, w, 7), 3.5, 3.5);
            // Advancing by the width just drawn keeps the gaps equal: with three pages and the
            // first current, the shapes start at 0, 24 and 37.
            x += w + 6;
        }
    }

  private:
    int count_ = 0;
    int current_ = 0;
};

// navigation_ must read model_ and not the parameter, which has already been moved from. This
// relies on model_ being declared before navigation_ in the class, as members are initialised in
// declaration order.
OnboardingDialog::OnboardingDialog(OnboardingModel model, QWidget* parent)
    : QDialog(parent), model_(std::move(model)), navigation_(model_.host.has_value()) {
    setWindowTitle(QStringLiteral("Bienvenue dans Lumitravex"));
    setAccessibleName(QStringLiteral("Bienvenue dans Lumitravex"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(dialogWidth);
    setSizeGripEnabled(false);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    pageArea_ = new QWidget(this);
    // A fixed area keeps the dialog from changing size, and the buttons from moving, when pages of
    // different heights follow each other.
    pageArea_->setFixedSize(dialogWidth, pageHeight);
    pageLayout_ = new QVBoxLayout(pageArea_);
    pageLayout_->setContentsMargins(40, 36, 40, 0);
    column->addWidget(pageArea_);

    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 20, 20, 20);
    dots_ = new PageDots(bar);
    row->addWidget(dots_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    back_ = new SoftButton(qs(OnboardingNavigation::backTitle), 34, bar);
    back_->setAccessibleName(qs(OnboardingNavigation::backTitle));
    back_->setFixedSize(110, 34);
    // Push buttons in a QDialog are auto-default unless told otherwise, and one with the focus
    // would then take Return from the primary button.
    back_->setAutoDefault(false);
    primary_ = new GradientButton(QString(), Brand::blueGradient(), 34, bar);
    primary_->setFixedSize(140, 34);
    primary_->setAutoDefault(false);
    primary_->setDefault(true);
    row->addWidget(back_);
    row->addWidget(primary_);
    column->addWidget(bar);

    connect(back_, &QPushButton::clicked, this, &OnboardingDialog::goBack);
    connect(primary_, &QPushButton::clicked, this, &OnboardingDialog::advance);
    // Must come last: it uses the page layout, the dots and both buttons created above.
    showPage();
}

// Moves to the next page or, on the last one, ends the guide. The navigation stays on the last
// page when it reports finished.
void OnboardingDialog::advance() {
    if (navigation_.advance() == OnboardingNavigation::Step::moved) {
        showPage();
        return;
    }
    // The done key is written on this path alone, so a guide left early is not counted as
    // completed.
    model_.defaults->setBool(doneKey, true);
    platform::Log::session().info("onboarding completed");
    accept();
    // accept() does not go through reject(), so the flag has to be cleared here as well. The
    // dialog is already hidden by then, so a close() called by the flag's subscriber does not lead
    // back into reject().
    model_.ui->showOnboarding.set(false);
}

void OnboardingDialog::goBack() {
    // The button is hidden on the first page, but the method is public and can be called there
    // too.
    if (!navigation_.canGoBack()) return;
    navigation_.back();
    showPage();
}

// QDialog sends both Escape and the closing of a visible window here.
void OnboardingDialog::reject() {
    QDialog::reject();
    // When the dialog is being closed because the flag turned false, the flag is not set a second
    // time from within that change.
    if (model_.ui->showOnboarding.get()) model_.ui->showOnboarding.set(false);
}

void OnboardingDialog::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // Only the page area gets the tinted backdrop; the button bar keeps the plain window
    // background. The geometry is usable as it is because the area is a direct child of the
    // dialog.
    AmbientBackground::paint(p, QRectF(pageArea_->geometry()), Brand::blueGradient(), 0.22);
}

// Pages are built anew on each turn and not cached, so going back also makes a fresh widget. The
// constructor calls this for the first page, when there is no old page to remove.
void OnboardingDialog::showPage() {
    if (page_) {
        // The key or click that turned the page may come from inside it: let it go later.
        pageLayout_->removeWidget(page_);
        page_->hide();
        // The old page lives on until the event loop deletes it; without its name, a lookup by
        // object name cannot find it in place of a new page with the same name.
        page_->setObjectName({});
        page_->deleteLater();
    }
    switch (navigation_.current()) {
        case OnboardingNavigation::Page::welcome:
            page_ = welcomePage();
            break;
        case OnboardingNavigation::Page::permissions:
            page_ = permissionsPage();
            break;
        case OnboardingNavigation::Page::ready:
            page_ = readyPage();
            break;
    }
    pageLayout_->addWidget(page_, 0, Qt::AlignVCenter);
    page_->show();  // a layout shows a new child of a shown window only later
    dots_->set(navigation_.count(), navigation_.page());
    back_->setVisible(navigation_.canGoBack());
    primary_->setText(qs(navigation_.primaryTitle()));
    primary_->setAccessibleName(qs(navigation_.primaryTitle()));
    primary_->setDefault(true);
}

// The page is a child of the page area but is not in its layout yet; showPage() adds it.
std::pair<QWidget*, QVBoxLayout*> OnboardingDialog::newPage(const char* name, int spacing) {
    auto* page = new QWidget(pageArea_);
    page->setObjectName(name);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return {page, column};
}

QWidget* OnboardingDialog::welcomePage() {
    auto [page, column] = newPage("welcome", 18);
    auto* glyphs = deviceGlyphs(page);
    column->addWidget(glyphs, 0, Qt::AlignHCenter);
    column->addWidget(title(pages::welcomeTitle, page));
    column->addWidget(centredSecondary(pages::welcomeTagline, 15, page));
    // The rows share one container that is centred as a block, so their symbols line up on the
    // left instead of each row being centred by itself.
    auto* list = new QWidget(page);
    auto* rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 6, 0, 0);
    rows->setSpacing(10);
    for (const auto& feature : pages::features) {
        auto* line = new QHBoxLayout;
        line->setSpacing(10);
        auto* mark = symbol(feature.symbol, 16, Brand::indigo(), list);
        // Symbols differ in width; a fixed column makes the texts start at the same x.
        mark->setFixedWidth(22);
        line->addWidget(mark);
        line->addWidget(text(feature.text, 14, QFont::Medium, list));
        line->addStretch(1);
        rows->addLayout(line);
    }
    column->addWidget(list, 0, Qt::AlignHCenter);
    return page;
}

QWidget* OnboardingDialog::permissionsPage() {
    auto [page, column] = newPage("permissions", 16);
    column->addWidget(title(pages::permissionsTitle, page));
    auto* lead = text(pages::permissionsLead, 14, QFont::Normal, page);
    lead->setAlignment(Qt::AlignHCenter);
    lead->setWordWrap(true);
    setSymbolColour(*lead, Brand::secondary());
    column->addWidget(lead);

    // Needs a host in the model. That holds because navigation_ was built from host.has_value()
    // and yields this page only when it was true.
    const auto& host = *model_.host;
    // The two arguments fill only the granted field, which is not read here; the cards take their
    // state from the watched values below.
    for (const auto& row : pages::permissionRows(false, false)) {
        auto* card = new Card(18, page);
        card->setObjectName(row.permission == pages::Permission::screenRecording ? "screenRecording"
                                                                                 : "accessibility");
        auto* line = new QHBoxLayout(card);
        line->setContentsMargins(14, 14, 14, 14);
        line->setSpacing(14);
        auto* mark = symbol(row.symbol, 22, tintColour(row.tint), card);
        mark->setFixedWidth(30);
        line->addWidget(mark);
        auto* words = new QVBoxLayout;
        words->setSpacing(2);
        words->addWidget(text(row.title, 14, QFont::DemiBold, card));
        auto* explanation = text(row.explanation, 12, QFont::Normal, card);
        explanation->setWordWrap(true);
        setSymbolColour(*explanation, Brand::secondary());
        words->addWidget(explanation);
        line->addLayout(words, 1);

        // The granted mark and the request button are both created, and the handler below shows
        // exactly one of them, so a change needs no new card.
        auto* granted = new QWidget(card);
        auto* grantedLine = new QHBoxLayout(granted);
        grantedLine->setContentsMargins(0, 0, 0, 0);
        grantedLine->setSpacing(4);
        grantedLine->addWidget(symbol(pages::grantedSymbol, 12, Brand::green(), granted));
        auto* grantedText = text(pages::grantedText, 12, QFont::DemiBold, granted);
        QPalette green = grantedText->palette();
        green.setColor(QPalette::WindowText, Brand::green());
        grantedText->setPalette(green);
        grantedLine->addWidget(grantedText);
        line->addWidget(granted);
        auto* request = inlineButton(pages::requestText, card);
        // Both cards carry the same button label; the row title tells a screen reader which
        // permission is meant.
        request->setAccessibleDescription(qs(row.title));
        line->addWidget(request);

        const bool screen = row.permission == pages::Permission::screenRecording;
        // A reference into model_, which lives as long as the dialog. The click handler captures
        // the bool instead and looks the host up again when pressed.
        const Watched<bool>& source = screen ? host.screenGranted : host.accessibilityGranted;
        connect(request, &QPushButton::clicked, this, [this, screen] {
            screen ? model_.host->requestScreen() : model_.host->requestAccessibility();
        });
        // The getter is copied into the handler, which reads the current value each time it runs.
        follow(card, source.watch, [granted, request, get = source.get] {
            const bool on = get();
            granted->setVisible(on);
            request->setVisible(!on);
        });
        column->addWidget(card);
    }
    return page;
}

QWidget* OnboardingDialog::readyPage() {
    auto [page, column] = newPage("ready", 18);
    column->addWidget(symbol("checkmark.seal.fill", 54, Brand::green(), page));
    column->addWidget(title(pages::readyTitle, page));
    column->addWidget(centredSecondary(pages::readyText, 15, page));

    // The warning card and the hint are both built with their fixed texts; the flag followed at
    // the end decides which one is visible.
    auto* warning = new Card(18, page);
    warning->setObjectName("moveWarning");
    auto* line = new QHBoxLayout(warning);
    line->setContentsMargins(10, 10, 10, 10);
    line->setSpacing(10);
    line->addWidget(symbol("exclamationmark.triangle.fill", 16, Brand::orange(), warning));
    auto* warningText = text(pages::locationLine(true).text, 12, QFont::Normal, warning);
    warningText->setWordWrap(true);
    line->addWidget(warningText, 1);
    auto* move = inlineButton(pages::moveButtonText, warning);
    move->setObjectName("moveToApplications");
    line->addWidget(move);
    connect(move, &QPushButton::clicked, this, [this] { model_.ui->moveToApplications(); });
    column->addWidget(warning);

    auto* hint = centredSecondary(pages::locationLine(false).text, 12, page);
    hint->setObjectName("moveHint");
    column->addWidget(hint);

    // The handler keeps a pointer to the flag inside the interface state, so that state must
    // outlive the page.
    follow(page, watched(model_.ui->appOutsideApplications).watch,
           [warning, hint, outside = &model_.ui->appOutsideApplications] {
               warning->setVisible(outside->get());
               hint->setVisible(!outside->get());
           });
    return page;
}

// The model stores plain pointers and the lambdas capture host, so all three objects must outlive
// any dialog made from it. A null host leaves the host part empty, which gives a guide of two
// pages instead of three.
OnboardingModel onboardingModelOf(core::UIState& state, platform::Defaults& defaults, HostModel* host) {
    OnboardingModel model;
    model.ui = &state;
    model.defaults = &defaults;
    if (host) {
        OnboardingModel::Host h;
        h.screenGranted = watchedField(host->state(), &HostState::hasScreenPermission);
        h.accessibilityGranted = watchedField(host->state(), &HostState::hasAccessibilityPermission);
        h.requestScreen = [host] { host->requestScreenPermission(); };
        h.requestAccessibility = [host] { host->requestAccessibilityPermission(); };
        model.host = std::move(h);
    }
    return model;
}

void presentOnboarding(QWidget* window, core::UIState& ui, std::function<OnboardingModel()> makeModel) {
    // Shared by all runs of the subscriber. The QPointer turns null by itself when the dialog is
    // destroyed, for example together with its parent window.
    auto current = std::make_shared<QPointer<OnboardingDialog>>();
    keepWhile(window, ui.showOnboarding.subscribe([window, makeModel, current](bool show) {
        if (show && !*current) {
            // The model is made at each showing, so every dialog starts from a fresh one.
            auto* dialog = new OnboardingDialog(makeModel(), window);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            *current = dialog;
            // open() returns at once, unlike exec(), so the subscriber does not block.
            dialog->open();
        } else if (!show && *current) {
            (*current)->close();
            *current = nullptr;
        }
    }));
}

}  // namespace lumi::ui
