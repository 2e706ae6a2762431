#pragma once

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <string_view>

#include "ui/theme/symbols.h"

namespace lumi::ui {

// A symbol drawn as a label of the icon font, at a pixel size and in a colour.
QLabel* symbolLabel(SymbolName symbol, double pixelSize, const QColor& colour, QWidget* parent = nullptr);
void setSymbolColour(QLabel& label, const QColor& colour);
// Marks a label that shows a symbol of the icon font: a screen reader gets no name for it (its text is a
// private-use character, nothing to speak) and the screenshot tool leaves it out of the texts.
void markAsSymbol(QLabel& label);
// A symbol named at run time (a window's data) drawn into a label; an unknown name leaves it empty (the
// windows' tests check their data's names).
void setSymbol(QLabel& label, std::string_view name, double pixelSize, const QColor& colour);
// The symbol as an icon, for buttons and menu entries.
QIcon symbolIcon(SymbolName symbol, int pixelSize, const QColor& colour);

// A symbol followed by a text, in one colour and size: the labels of notes, errors and hints. The text
// wraps when `wraps` is set.
class SymbolTextLabel : public QWidget {
    Q_OBJECT

  public:
    SymbolTextLabel(SymbolName symbol, const QString& text, const QFont& font, const QColor& colour,
                    bool wraps, QWidget* parent = nullptr);
    void setText(const QString& text);
    QLabel* textLabel() const { return text_; }

  private:
    QLabel* text_;
};

}  // namespace lumi::ui
