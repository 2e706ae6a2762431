#include "ui/theme/symbol_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QHBoxLayout>
#include <QPainter>
#include <QPixmap>

namespace lumi::ui {

namespace {

constexpr const char* kSymbolProperty = "isSymbol";

// Qt's own interface for a label speaks its text when the accessible name is empty; a symbol's gets a
// plain graphic without a name instead.
QAccessibleInterface* symbolAccessible(const QString& className, QObject* object) {
    auto* label = qobject_cast<QLabel*>(object);
    if (className != QLatin1String("QLabel") || !label || !label->property(kSymbolProperty).toBool())
        return nullptr;
    return new QAccessibleWidget(label, QAccessible::Graphic);
}

}  // namespace

void markAsSymbol(QLabel& label) {
    // Factories are asked latest first: ours goes last again, ahead of the widgets' own, which every new
    // QApplication installs.
    QAccessible::removeFactory(&symbolAccessible);
    QAccessible::installFactory(&symbolAccessible);
    if (label.property(kSymbolProperty).toBool()) return;
    label.setProperty(kSymbolProperty, true);
    // Qt makes a label's interface as soon as the label changes while accessibility is on: one made
    // before this mark would still speak the text, so it goes and the next query makes a graphic.
    QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&label);
    if (made && made->role() != QAccessible::Graphic)
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
}

void setSymbolColour(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    label.setPalette(palette);
}

QLabel* symbolLabel(SymbolName symbol, double pixelSize, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(symbol.text(), parent);
    label->setFont(symbolFont(pixelSize));
    label->setAlignment(Qt::AlignCenter);
    markAsSymbol(*label);
    setSymbolColour(*label, colour);
    return label;
}

void setSymbol(QLabel& label, std::string_view name, double pixelSize, const QColor& colour) {
    const auto symbol = SymbolName::lookup(name);
    label.setText(symbol ? symbol->text() : QString());
    label.setFont(symbolFont(pixelSize));
    markAsSymbol(label);
    setSymbolColour(label, colour);
}

QIcon symbolIcon(SymbolName symbol, int pixelSize, const QColor& colour) {
    QPixmap pixmap(pixelSize * 2, pixelSize * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setFont(symbolFont(pixelSize));
    painter.setPen(colour);
    painter.drawText(QRectF(0, 0, pixelSize, pixelSize), Qt::AlignCenter, symbol.text());
    painter.end();
    return QIcon(pixmap);
}

SymbolTextLabel::SymbolTextLabel(SymbolName symbol, const QString& text, const QFont& font,
                                 const QColor& colour, bool wraps, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* icon = symbolLabel(symbol, font.pixelSize() > 0 ? font.pixelSize() + 1 : 13, colour);
    icon->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
    row->addWidget(icon, 0, Qt::AlignTop);
    text_ = new QLabel(text);
    text_->setFont(font);
    text_->setWordWrap(wraps);
    setSymbolColour(*text_, colour);
    row->addWidget(text_, 1);
}

void SymbolTextLabel::setText(const QString& text) {
    text_->setText(text);
}

}  // namespace lumi::ui
