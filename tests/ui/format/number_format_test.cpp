/*
 * Pins down how NumberFormat turns numbers into text for display: fixed decimals, whole-number
 * rounding, integers and the QString variant. Two tables check the different tie rules of fixed
 * and rounded, a third checks that non-finite or overlong figures become an en dash, and the last
 * test repeats sample calls under a comma-decimal locale. That last test changes process-wide
 * state, the locale and LOCPATH, and puts it back at its end.
 */
#include "ui/format/number_format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>

namespace lumi::ui {
namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(NumberFormat, FixedFollowsPrintf) {
    // 0.125 is exact in binary, so it is a true tie and goes to the even 0.12; 2.675 is stored
    // slightly below itself and gives 2.67.
    struct Case {
        double value;
        int decimals;
        const char* text;
    } cases[] = {
        {37.6, 0, "38"},
        {37.5, 0, "38"},
        {36.5, 0, "36"},  // printf rounds the binary value, ties to even
        {0.125, 2, "0.12"},
        {2.675, 2, "2.67"},
        {1.05, 1, "1.1"},  // 1.05 is a little above itself in binary
        {-0.4, 0, "-0"},
        {1234.5678, 3, "1234.568"},
        {60, 0, "60"},
        {999999999999.4, 0, "999999999999"},
        {-999999999999.0, 1, "-999999999999.0"},
        {inf, 0, "\u2013"},
        {-inf, 2, "\u2013"},
        {nan, 1, "\u2013"},
    };
    for (const auto& c : cases) {
        char expected[64];
        // Checks the table itself against printf first. Infinities and NaN are left out, since
        // printf spells them as words where the table expects a dash.
        if (std::isfinite(c.value)) {
            std::snprintf(expected, sizeof expected, "%.*f", c.decimals, c.value);
            EXPECT_EQ(expected, std::string(c.text)) << "table row disagrees with printf for " << c.value;
        }
        EXPECT_EQ(NumberFormat::fixed(c.value, c.decimals), c.text) << c.value;
    }
}

TEST(NumberFormat, RoundedTakesHalvesAwayFromZero) {
    // Unlike fixed, where 36.5 gives 36, a tie here moves outward: 2.5 gives 3 and -2.5 gives -3.
    // 1e19 lies beyond the 64-bit integer range.
    struct Case {
        double value;
        const char* text;
    } cases[] = {
        {59.5, "60"},
        {14.49, "14"},
        {14.5, "15"},
        {0.5, "1"},
        {-0.5, "-1"},
        {-2.5, "-3"},
        {2.5, "3"},
        {0, "0"},
        {inf, "\u2013"},
        {nan, "\u2013"},
        {1e19, "\u2013"},
        {-1e19, "\u2013"},
        {999999999999.4, "999999999999"},
    };
    for (const auto& c : cases) EXPECT_EQ(NumberFormat::rounded(c.value), c.text) << c.value;
}

// A figure out of all reason (a peer may send any) takes no more room than a sensible one.
TEST(NumberFormat, WholePartsBeyondTwelveDigitsAreADash) {
    struct Case {
        double value;
        int decimals;
    } cases[] = {
        {1e300, 0},           {-1e300, 3}, {1e12, 0},
        {-1e12, 0},           {9.2e18, 0}, {999999999999.6, 0},  // rounding carries into a thirteenth digit
        {999999999999.96, 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(NumberFormat::fixed(c.value, c.decimals), "\u2013") << c.value;
        EXPECT_EQ(NumberFormat::rounded(c.value), "\u2013") << c.value;
    }
    EXPECT_EQ(NumberFormat::integer(999999999999), "999999999999");
    EXPECT_EQ(NumberFormat::integer(-999999999999), "-999999999999");
    EXPECT_EQ(NumberFormat::integer(1000000000000), "\u2013");
    // INT64_MIN has no positive counterpart in 64 bits, so a magnitude check that negates it would
    // overflow.
    EXPECT_EQ(NumberFormat::integer(INT64_MIN), "\u2013");
    EXPECT_EQ(NumberFormat::qFixed(1e300, 0), QString::fromUtf8("\u2013"));
}

// The desktop may set a decimal comma after the application starts; our numbers keep the dot.
TEST(NumberFormat, IgnoresAFrenchNumericLocale) {
    // The process id keeps test runs going on at the same time out of each other's folder.
    const auto folder = std::filesystem::temp_directory_path() / ("lumi-locale-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const std::string command =
        "localedef -i fr_FR -f UTF-8 " + (folder / "fr_FR.UTF-8").string() + " 2>/dev/null";
    // A non-zero exit alone does not skip the test, because localedef can report warnings that way
    // and still write the locale.
    if (std::system(command.c_str()) != 0 && !std::filesystem::exists(folder / "fr_FR.UTF-8")) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << "localedef cannot build fr_FR.UTF-8 here";
    }
    // Must come before setlocale, which searches this folder for the locale.
    setenv("LOCPATH", folder.c_str(), 1);
    ASSERT_NE(std::setlocale(LC_ALL, "fr_FR.UTF-8"), nullptr);
    char printed[32];
    // Proves the comma is in force; otherwise the checks below would pass without testing
    // anything.
    std::snprintf(printed, sizeof printed, "%.1f", 1.5);
    EXPECT_STREQ(printed, "1,5") << "the French locale is not in force";

    EXPECT_EQ(NumberFormat::fixed(1.5, 1), "1.5");
    EXPECT_EQ(NumberFormat::fixed(37.6, 0), "38");
    EXPECT_EQ(NumberFormat::rounded(14.49), "14");
    EXPECT_EQ(NumberFormat::integer(52802), "52802");
    EXPECT_EQ(NumberFormat::qFixed(0.25, 2), QString("0.25"));

    std::setlocale(LC_ALL, "C");
    unsetenv("LOCPATH");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace lumi::ui
