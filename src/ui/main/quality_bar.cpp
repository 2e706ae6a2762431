#include "ui/main/quality_bar.h"

#include <QButtonGroup>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>

#include "core/stream/quality_profile_titles.h"
#include "ui/main/quality_caption.h"
#include "ui/theme/brand.h"
#include "ui/theme/symbol_label.h"

namespace lumi::ui {

namespace {

QString rgba(const QColor& c) {
    return QString("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alphaF());
}

}  // namespace

QualityBar::QualityBar(HostModel& model, QWidget* parent) : QWidget(parent), model_(model) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 0);
    row->setSpacing(12);
    row->addWidget(symbolLabel("slider.horizontal.3", 14, Brand::secondary()));

    // The segmented picker: one checkable button per profile, in one rounded track.
    auto* picker = new QWidget;
    picker->setObjectName("qualityPicker");
    picker->setAccessibleName(QString::fromUtf8("Qualit\u00e9"));
    picker->setFixedWidth(300);
    picker->setAttribute(Qt::WA_StyledBackground);
    picker->setStyleSheet(
        QString("#qualityPicker { background: %1; border-radius: 7px; }"
                "#qualityPicker QPushButton { border: none; border-radius: 5px; padding: 3px 0; background: "
                "transparent; color: %2; }"
                "#qualityPicker QPushButton:checked { background: palette(base); color: %3; }")
            .arg(rgba(Brand::primary(0.08)), rgba(Brand::primary(0.8)), rgba(Brand::primary())));
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(2, 2, 2, 2);
    segments->setSpacing(2);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    for (const auto profile : core::kAllQualityProfiles) {
        auto* button =
            new QPushButton(QString::fromUtf8(core::title(profile).data(), core::title(profile).size()));
        button->setCheckable(true);
        button->setObjectName(
            QString::fromUtf8(core::rawValue(profile).data(), core::rawValue(profile).size()));
        button->setAccessibleName(button->text());
        button->setFont(Brand::plainFont(12, QFont::Medium));
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group_->addButton(button);
        segments->addWidget(button);
        segments_[profile] = button;
        QObject::connect(button, &QPushButton::clicked, this,
                         [this, profile] { model_.setProfile(profile); });
    }
    row->addWidget(picker);

    caption_ = new QLabel;
    caption_->setFont(Brand::plainFont(11));
    caption_->setWordWrap(true);
    caption_->setMaximumHeight(2 * QFontMetrics(caption_->font()).lineSpacing());
    setSymbolColour(*caption_, Brand::secondary());
    row->addWidget(caption_, 1);

    subscription_ = model_.state().subscribe([this](const HostState& state) { apply(state); });
}

QAbstractButton* QualityBar::segment(core::QualityProfile profile) const {
    return segments_.at(profile);
}

QString QualityBar::caption() const {
    return caption_->text();
}

void QualityBar::apply(const HostState& state) {
    {
        const QSignalBlocker blocker(group_);
        segments_.at(state.profile)->setChecked(true);
    }
    caption_->setText(QString::fromStdString(qualityCaption(state)));
}

}  // namespace lumi::ui
