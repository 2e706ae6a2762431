#pragma once

#include <QString>
#include <functional>
#include <string_view>
#include <vector>

#include "ui/theme/card.h"

class QLabel;

namespace lumi::ui {

class CodeRow;

// Asks the person at this screen to allow a host: the host's name, the pairing code both machines show
// (one box per character, the fourth set apart so six digits read as two groups of three), and the two
// answers. Return allows and Escape refuses, only while the card (or a child of it) has the keyboard focus,
// so neither fires from another window or sheet; the card takes the focus when it appears, so the answer
// is one key away once its window is in front. Main thread.
class PairingCard : public Card {
    Q_OBJECT

  public:
    static constexpr double kCornerRadius = 22, kPadding = 22, kSpacing = 16;
    static constexpr double kBoxWidth = 38, kBoxHeight = 48, kBoxRadius = 10, kBoxSpacing = 8, kGroupGap = 10;
    static constexpr double kBoxFillOpacity = 0.07, kCodeSize = 30, kButtonHeight = 40, kButtonSpacing = 12;

    // One box of the code row: its character and the space before it.
    struct CodeBox {
        QString character;
        double leadingGap = 0;
        bool operator==(const CodeBox&) const = default;
    };
    static std::vector<CodeBox> codeBoxes(const QString& code);
    static QString title(const QString& host);
    static QString note(const QString& host);

    PairingCard(QWidget* parent = nullptr);
    // A card for `host` and `code` whose answers call `answer` (true: allow), as this computer's card
    // builds it while a host asks.
    static PairingCard* make(const QString& host, const QString& code,
                             std::function<void(bool allow)> answer);
    void set(const QString& host, const QString& code);

  signals:
    // Refuser (or Escape), Autoriser (or Return), with the focus in the card.
    void declined();
    void accepted();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;

  private:
    void decline();
    void accept();

    QLabel* title_;
    CodeRow* code_;
    QLabel* note_;
};

}  // namespace lumi::ui
