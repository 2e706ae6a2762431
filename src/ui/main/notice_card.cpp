#include "ui/main/notice_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/theme/brand.h"
#include "ui/theme/continuous_corners.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

namespace {

const char* const kHelpButton = "Ouvrir l\u2019aide";

}  // namespace

NoticeCard::NoticeCard(SymbolName symbol, const QColor& tint, QWidget* parent)
    : QWidget(parent), tint_(tint) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 14, 14, 14);
    row->setSpacing(12);
    symbol_ = symbolLabel(symbol, 20, tint);
    row->addWidget(symbol_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    title_ = new QLabel;
    title_->setFont(Brand::plainFont(13, QFont::DemiBold));
    text_ = new QLabel;
    text_->setFont(Brand::plainFont(12));
    text_->setWordWrap(true);
    setSymbolColour(*text_, Brand::secondary());
    column->addWidget(title_);
    column->addWidget(text_);
    actions_ = new QWidget;
    new QHBoxLayout(actions_);
    actions_->layout()->setContentsMargins(0, 0, 0, 0);
    column->addWidget(actions_);
    row->addLayout(column, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void NoticeCard::set(SymbolName symbol, const QString& title, const QString& text,
                     std::vector<Action> actions) {
    symbol_->setText(symbol.text());
    title_->setText(title);
    text_->setText(text);
    auto* row = static_cast<QHBoxLayout*>(actions_->layout());
    while (QLayoutItem* item = row->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();  // it may be the button being clicked
        }
        delete item;
    }
    for (auto& [label, action] : actions) {
        auto* button = new QPushButton(label);
        button->setAccessibleName(label);
        button->setFont(Brand::plainFont(11));
        QObject::connect(button, &QPushButton::clicked, this, std::move(action));
        row->addWidget(button);
    }
    row->addStretch(1);
}

void NoticeCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = tint_;
    fill.setAlphaF(0.09f);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawPath(continuousRoundedRect(QRectF(rect()), 14));
}

void showPermissionHelp(QWidget* parent, HelpTopic topic) {
    QString title, text;
    if (topic == HelpTopic::screenCapture) {
        title = QString::fromUtf8("Enregistrement de l\u2019\u00e9cran");
        text = QString::fromUtf8(
            "Lumitravex capture l\u2019\u00e9cran par X11. Sous Wayland, fermez la session et choisissez une "
            "session "
            "X11 (par exemple \u00ab\u00a0GNOME sur Xorg\u00a0\u00bb) sur l\u2019\u00e9cran de connexion, "
            "puis "
            "relancez "
            "Lumitravex.");
    } else {
        title = QString::fromUtf8("Contr\u00f4le depuis l\u2019autre \u00e9cran");
        text = QString::fromUtf8(
            "Lumitravex pilote la souris et le clavier de cet ordinateur par l\u2019extension XTEST de X11. "
            "Ouvrez "
            "une session X11 (Xorg) o\u00f9 XTEST est disponible, puis relancez Lumitravex.");
    }
    auto* box = new QMessageBox(QMessageBox::Information, title, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->show();
}

PermissionCard::PermissionCard(HostModel& model, HelpOpener openHelp, QWidget* parent)
    : NoticeCard("record.circle.fill", Brand::orange(), parent),
      model_(model),
      openHelp_(std::move(openHelp)) {
    apply(model.state().get());
}

void PermissionCard::apply(const HostState& state) {
    const bool relaunch = state.screenPermissionNeedsRelaunch;
    if (relaunchForm_ == relaunch) return;
    relaunchForm_ = relaunch;
    const auto help = [this] { openHelp_(this, HelpTopic::screenCapture); };
    const QString instruction = QString::fromUtf8(host::HostController::screenPermissionText);
    if (!relaunch) {
        set("record.circle.fill", QString::fromUtf8("Autorisez l\u2019enregistrement de l\u2019\u00e9cran"),
            QString::fromUtf8(
                "Lumitravex en a besoin pour envoyer l\u2019image \u00e0 l\u2019autre \u00e9cran. Elle "
                "reste chiffr\u00e9e sur votre r\u00e9seau local. ") +
                instruction,
            {{QString::fromUtf8("Autoriser\u2026"), [this] { model_.requestScreenPermission(); }},
             {QString::fromUtf8(kHelpButton), help}});
    } else {
        set("arrow.clockwise.circle.fill", "Relancez Lumitravex", instruction,
            {{"Relancer Lumitravex", [this] { model_.relaunch(); }}, {QString::fromUtf8(kHelpButton), help}});
    }
}

AccessibilityCard::AccessibilityCard(HostModel& model, HelpOpener openHelp, QWidget* parent)
    : NoticeCard("hand.tap.fill", Brand::blue(), parent) {
    set("hand.tap.fill", QString::fromUtf8("Contr\u00f4le depuis l\u2019autre \u00e9cran"),
        QString::fromUtf8(
            "Pour cliquer, \u00e9crire et faire d\u00e9filer depuis l\u2019iPad ou l\u2019autre Mac, "
            "Lumitravex a besoin d\u2019une session X11 avec l\u2019extension XTEST."),
        {{QString::fromUtf8("Autoriser\u2026"), [&model] { model.requestAccessibilityPermission(); }},
         {QString::fromUtf8(kHelpButton), [this, openHelp] { openHelp(this, HelpTopic::remoteInput); }}});
}

}  // namespace lumi::ui
