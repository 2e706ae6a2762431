#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "ui/theme/symbols.h"

namespace lumi::ui {

// A small tinted label: a symbol and one line of text in the tint, on a capsule of the tint at 12 %.
// Main thread.
class Chip : public QWidget {
    Q_OBJECT

  public:
    static constexpr double kSpacing = 4, kPadX = 8, kPadY = 4, kFillOpacity = 0.12;
    static constexpr double kSymbolSize = 10, kTextSize = 11;

    Chip(SymbolName symbol, const QString& text, const QColor& tint, QWidget* parent = nullptr);
    void set(SymbolName symbol, const QString& text, const QColor& tint);
    SymbolName symbol() const { return symbol_; }
    QString text() const { return text_; }
    QColor tint() const { return tint_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    SymbolName symbol_;
    QString text_;
    QColor tint_;
};

}  // namespace lumi::ui
