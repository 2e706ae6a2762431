#include "ui/receiver/pairing_card.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>
#include <vector>

#include "ui/offscreen_app.h"

namespace lumi::ui {
namespace {

TEST(PairingCodeBoxes, OneBoxPerCharacterAndTheFourthSetApart) {
    struct Case {
        QString code;
        std::vector<double> gaps;
    } cases[] = {
        {"482913", {0, 8, 8, 18, 8, 8}},
        {"482", {0, 8, 8}},
        {"4829137", {0, 8, 8, 18, 8, 8, 8}},
        {"", {}},
        {QString::fromUcs4(U"12\U0001F600"), {0, 8, 8}},  // a character outside the BMP is one box
    };
    for (const auto& c : cases) {
        const auto boxes = PairingCard::codeBoxes(c.code);
        ASSERT_EQ(boxes.size(), c.gaps.size()) << c.code.toStdString();
        QString joined;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes[i].leadingGap, c.gaps[i]) << c.code.toStdString() << " box " << i;
            joined += boxes[i].character;
        }
        EXPECT_EQ(joined, c.code);
    }
}

class PairingCardTest : public test::OffscreenWidgetTest {};

TEST_F(PairingCardTest, ReturnAllowsAndEscapeRefusesOnlyWithTheFocusInTheCard) {
    QWidget window;
    auto* card = new PairingCard(&window);
    card->set("MacBook de Léa", "482913");
    int accepted = 0, declined = 0;
    QObject::connect(card, &PairingCard::accepted, [&] { ++accepted; });
    QObject::connect(card, &PairingCard::declined, [&] { ++declined; });
    QLineEdit elsewhere;  // another window, say a sheet, with the focus
    window.show();
    elsewhere.show();

    QTest::keyClick(&elsewhere, Qt::Key_Return);
    QTest::keyClick(&elsewhere, Qt::Key_Escape);
    EXPECT_EQ(accepted + declined, 0);

    QTest::keyClick(card, Qt::Key_Return);
    QTest::keyClick(card, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_EQ(accepted, 2);
    // From a child of the card too (its buttons let Return and Escape through).
    auto buttons = card->findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 2);
    QTest::keyClick(buttons[0], Qt::Key_Escape);
    EXPECT_EQ(declined, 1);
    // A modified Return is not the default action.
    QTest::keyClick(card, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(accepted, 2);

    // The buttons answer on a click, each with its own accessible name.
    for (QPushButton* button : buttons) {
        EXPECT_FALSE(button->accessibleName().isEmpty());
        button->click();
    }
    EXPECT_EQ(accepted, 3);
    EXPECT_EQ(declined, 2);
}

TEST_F(PairingCardTest, ACardThatAppearsTakesTheKeysOfItsWindowForItsAnswers) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* field = new QLineEdit(&window);
    layout->addWidget(field);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    field->setFocus();

    std::vector<bool> answers;
    auto* card = PairingCard::make("MacBook de Léa", "482913", [&](bool allow) { answers.push_back(allow); });
    layout->addWidget(card);
    card->show();
    // Keys typed into the window, as the user presses them.
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(answers, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace lumi::ui
