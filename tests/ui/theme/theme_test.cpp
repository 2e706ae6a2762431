/*
 * Pins the look of the theme to exact numbers without comparing painted pixels. The first tests
 * call functions that turn a size, a state or a time into plain values. Those on the ThemeWidgets
 * fixture need the offscreen application, because they use real widgets, fonts and accessibility
 * objects, and some of them need the icon font or Quicksand installed. Animation time comes from a
 * clock that the test moves by hand, so nothing waits.
 */
#include <gtest/gtest.h>

#include <QAccessible>
#include <QFontInfo>
#include <QRawFont>
#include <cmath>
#include <memory>
#include <set>

#include "platform/queue/clock.h"
#include "ui/offscreen_app.h"
#include "ui/theme/ambient_background.h"
#include "ui/theme/brand.h"
#include "ui/theme/brand_buttons.h"
#include "ui/theme/card.h"
#include "ui/theme/device_glyph.h"
#include "ui/theme/pulse_ring.h"
#include "ui/theme/symbol_label.h"
#include "ui/theme/symbols.h"

namespace lumi::ui {
namespace {

// The whole string must match: "iPad" with a capital and "ipad " with a trailing space both fall
// back to "display", as does an unknown family.
TEST(DeviceGlyph, FamilyTableIsExactAndCaseSensitive) {
    struct Case {
        const char* family;
        const char* symbol;
    } cases[] = {
        {"ipad", "ipad.landscape"},
        {"android", "ipad.landscape"},
        {"windows", "pc"},
        {"network", "network"},
        {"macbook", "laptopcomputer"},
        {"macmini", "macmini"},
        {"imac", "desktopcomputer"},
        {"iPad", "display"},
        {"mac", "display"},
        {"", "display"},
        {"ipad ", "display"},
        {"macpro", "display"},
    };
    for (const auto& c : cases) EXPECT_EQ(DeviceGlyph::symbolName(c.family).name(), c.symbol) << c.family;
}

TEST(ThemeGeometry, GlyphButtonsAndCard) {
    // Each value is a share of the side: for 40 these are 0.28, 0.44, 0.12 and 0.06 of it.
    const auto glyph = DeviceGlyph::look(40);
    EXPECT_DOUBLE_EQ(glyph.cornerRadius, 11.2);
    EXPECT_DOUBLE_EQ(glyph.symbolSize, 17.6);
    EXPECT_DOUBLE_EQ(glyph.shadowRadius, 4.8);
    EXPECT_DOUBLE_EQ(glyph.shadowOffsetY, 2.4);

    // The first value is 0.32 of the height, 12.8 for 40. Pressing lowers the second to 0.8 and
    // the third to 0.98 and leaves the others alone.
    EXPECT_EQ(GradientButton::look(40, false), (ButtonLook{12.8, 1.0, 1.0, 1.0}));
    EXPECT_EQ(GradientButton::look(40, true), (ButtonLook{12.8, 0.8, 0.98, 1.0}));
    // The soft style changes only its fill when pressed.
    EXPECT_EQ(SoftButton::look(36, false), (ButtonLook{0.32 * 36, 1.0, 1.0, 0.08}));
    EXPECT_EQ(SoftButton::look(36, true), (ButtonLook{0.32 * 36, 1.0, 1.0, 0.14}));

    const auto plain = CardLook::of(QRectF(0, 0, 200, 100), false, 18);
    EXPECT_EQ(plain.lineWidth, 1.0);
    EXPECT_FALSE(plain.gradientBorder);
    // The border is inset by half the line width, so that the stroke stays inside the card: 1.0 /
    // 2 gives 0.5 on each side, and 200 - 1 leaves 199.
    EXPECT_EQ(plain.border, QRectF(0.5, 0.5, 199, 99));
    const auto highlighted = CardLook::of(QRectF(0, 0, 200, 100), true, 18);
    EXPECT_EQ(highlighted.lineWidth, 1.5);
    EXPECT_TRUE(highlighted.gradientBorder);
    // The thicker line moves the inset to 1.5 / 2 = 0.75, which leaves 198.5 by 98.5.
    EXPECT_EQ(highlighted.border, QRectF(0.75, 0.75, 198.5, 98.5));
}

TEST(ThemeGeometry, AmbientGlows) {
    const auto glows = AmbientBackground::glows(QSizeF(660, 400), Brand::blueGradient(), 0.16);
    // The radii follow the longer side: 0.6 × 660 = 396 and 0.55 × 660 = 363.
    EXPECT_DOUBLE_EQ(glows[0].radius, 396);
    EXPECT_DOUBLE_EQ(glows[1].radius, 363);
    EXPECT_EQ(glows[0].centre, QPointF(66, 0));
    // The centre is at 0.95 of the width and 0.05 of the height: 627 of 660 and 20 of 400.
    EXPECT_EQ(glows[1].centre, QPointF(627, 20));
    EXPECT_DOUBLE_EQ(glows[0].opacity, 0.16);
    EXPECT_DOUBLE_EQ(glows[1].opacity, 0.9 * 0.16);
    EXPECT_EQ(glows[0].colour, Brand::blue());
    EXPECT_EQ(glows[1].colour, Brand::indigo());

    // With a single colour in the gradient, both glows use it.
    const auto single = AmbientBackground::glows(QSizeF(100, 300), Gradient{{Brand::green()}}, 0.2);
    EXPECT_EQ(single[0].colour, Brand::green());
    EXPECT_EQ(single[1].colour, Brand::green());
    EXPECT_DOUBLE_EQ(single[0].radius, 180);  // the taller side

    // An empty gradient has no colour to take, so the glows fall back to the brand's blue and
    // indigo.
    const auto none = AmbientBackground::glows(QSizeF(10, 10), Gradient{}, 0.2);
    EXPECT_EQ(none[0].colour, Brand::blue());
    EXPECT_EQ(none[1].colour, Brand::indigo());
}

TEST(PulseRing, GrowsFadesAndRepeats) {
    EXPECT_EQ(PulseRing::look(0, 0), (PulseRing::Look{0.62, 0.6}));
    EXPECT_EQ(PulseRing::look(0.5, 0.9), (PulseRing::Look{0.62, 0.6})) << "waits for its delay";
    // Just short of the 2.2 s cycle; at 2.2 s the ring would already be back at its start.
    const auto nearEnd = PulseRing::look(2.199, 0);
    EXPECT_NEAR(nearEnd.scale, 1.0, 0.01);
    EXPECT_NEAR(nearEnd.opacity, 0.0, 0.01);
    // Ease-out: more than half the growth in the first half of the cycle.
    EXPECT_GT(PulseRing::look(1.1, 0).scale, 0.62 + 0.38 / 2);
    // Repeats every 2.2 s, and a ring delayed 0.9 s runs 0.9 s behind one without delay.
    for (double t : {1.0, 1.7, 2.5, 3.9, 5.0}) {
        EXPECT_NEAR(PulseRing::look(t + 2.2, 0).scale, PulseRing::look(t, 0).scale, 1e-9) << t;
        // The smallest t is 1.0, so t - 0.9 stays above zero and the undelayed ring is never asked
        // for a negative time.
        const auto late = PulseRing::look(t, 0.9), early = PulseRing::look(t - 0.9, 0);
        EXPECT_NEAR(late.scale, early.scale, 1e-9) << t;
        EXPECT_NEAR(late.opacity, early.opacity, 1e-9) << t;
    }
    EXPECT_NEAR(PulseRing::easeOut(0), 0, 1e-9);
    EXPECT_NEAR(PulseRing::easeOut(1), 1, 1e-9);
}

// Time stands still between reads until the test adds to nanos, which makes the ring's look exact.
class ManualClock : public platform::Clock {
  public:
    std::uint64_t nanos = 1'000'000'000;
    std::uint64_t nowNanos() const override { return nanos; }
};

class ThemeWidgets : public test::OffscreenWidgetTest {};

TEST_F(ThemeWidgets, PulseRingStartsOverWhenShownAgain) {
    ManualClock clock;
    PulseRing ring(0, clock);
    ring.resize(72, 72);
    ring.show();
    // 1.1 s is half a cycle. Even growth would reach 0.62 + 0.19 = 0.81 by then, and easing out
    // puts the ring beyond that.
    clock.nanos += 1'100'000'000;
    EXPECT_GT(ring.currentLook().scale, 0.8);
    ring.hide();
    ring.show();
    // The clock did not move between hide and show, so a ring that kept its old start time would
    // still be halfway through; the starting look proves that show begins a new cycle.
    EXPECT_EQ(ring.currentLook(), (PulseRing::Look{0.62, 0.6}));
}

// Every symbol the code can name has a glyph in the icon font, so none is drawn as an empty box.
TEST_F(ThemeWidgets, EverySymbolResolvesInTheIconFont) {
    const QFont font = symbolFont(24);
    // Qt quietly replaces a font that is not installed, and QFontInfo tells which family is really
    // in use. Without this stop, the glyph checks below would test the wrong font.
    ASSERT_EQ(QFontInfo(font).family(), kSymbolFontFamily) << "install fonts-material-design-icons-iconfont";
    const QRawFont raw = QRawFont::fromFont(font);
    ASSERT_TRUE(raw.isValid());
    std::set<std::string_view> names;
    for (const auto& entry : kSymbolTable) {
        // insert reports false in second when the name is already in the set, which catches a
        // duplicate entry.
        EXPECT_TRUE(names.insert(entry.name).second) << "listed twice: " << entry.name;
        EXPECT_TRUE(raw.supportsCharacter(QChar(entry.codepoint))) << entry.name;
    }
    // A device family is not a symbol name: the table behind the glyphs knows "ipad.landscape",
    // not "ipad".
    EXPECT_FALSE(SymbolName::lookup("ipad").has_value());
    EXPECT_EQ(SymbolName::lookup("wifi")->codepoint(), 0xE63E);
}

// A symbol's text is a private-use character: a screen reader must get no name for it, while a label of
// text keeps its text as its name.
TEST_F(ThemeWidgets, SymbolsHaveNoAccessibleName) {
    // The label has no parent to delete it, so the test owns it.
    std::unique_ptr<QLabel> symbol(symbolLabel("wifi", 14, Brand::blue()));
    // Starts as an ordinary label and becomes a symbol afterwards, to cover setSymbol as well as
    // symbolLabel.
    QLabel late;
    setSymbol(late, "network", 14, Brand::blue());
    QLabel text("Recherche");
    for (QLabel* label : {symbol.get(), &late}) {
        // Qt keeps ownership of the interface, so the test must not delete it.
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(label);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), QString());
        EXPECT_EQ(accessible->role(), QAccessible::Graphic);
    }
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(&text);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Recherche");
}

TEST_F(ThemeWidgets, BrandFontIsQuicksandWhenInstalled) {
    const QFont font = Brand::font(26, QFont::Bold);
    EXPECT_EQ(font.pixelSize(), 26);
    // QFont keeps the family that was asked for even if it is missing, so the check goes through
    // QFontInfo.
    EXPECT_EQ(QFontInfo(font).family(), "Quicksand") << "install fonts-quicksand";
}

}  // namespace
}  // namespace lumi::ui
