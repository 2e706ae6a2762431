/*
 * Pins the exact strings and figures that the report's text helpers return, mostly from tables of
 * input and expected output. Numbers, durations and clocks each have their own rounding rule and
 * their own answer for NaN, and event lines combine them with escaped texts. Percentiles, profile
 * labels and event grouping are checked on small lists whose results can be worked out by hand.
 */
#include "core/report/report_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>

namespace lumi::core {
namespace {

using namespace ProbeReport;

const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(ReportText, FormatNumberIsPrintfFixedPoint) {
    struct Case {
        int decimals;
        double value;
        const char* text;
    };
    // Anything not finite prints as an en dash. A negative value that rounds to zero keeps its
    // sign, so -0.4 gives -0.
    for (const Case& c : {
             Case{1, nan, "\u2013"},
             Case{0, -inf, "\u2013"},
             Case{0, 29.6, "30"},
             Case{0, 2.5, "2"},  // an exact binary half goes to the even neighbour
             Case{0, 3.5, "4"},
             Case{2, 0.125, "0.12"},
             Case{1, 0.05, "0.1"},  // 0.05 is slightly above a half in binary
             Case{1, 24, "24.0"},
             Case{0, -0.4, "-0"},
             Case{1, 1e20, "100000000000000000000.0"},
             Case{0, -3, "-3"},
         }) {
        EXPECT_EQ(formatNumber(c.decimals, c.value), c.text) << c.decimals << " " << c.value;
    }
}

// The application runs with the user's numeric locale; a French one must not turn points into commas.
TEST(ReportText, FormatNumberIgnoresTheGlobalLocale) {
    struct Comma : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
    };
    // The locale owns the new facet and deletes it with its last reference, so the test must not.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new Comma));
    const std::string text = formatNumber(1, 75.25);
    // The old locale returns before the expectation, so later tests in this process do not inherit
    // the comma.
    std::locale::global(previous);
    // 75.25 is an exact binary half, so one decimal goes to the even digit, 75.2.
    EXPECT_EQ(text, "75.2");
}

TEST(ReportText, DurationAndClockRoundHalvesAwayFromZero) {
    struct Case {
        double value;
        const char* duration;
        const char* clock;
    };
    // Durations round to whole seconds before splitting into minutes: 59.5 becomes 60, hence 1 min
    // 0 s. Clocks round to tenths first, so 59.97 carries into 01:00.0. A negative or NaN time
    // reads as zero on the clock, while the duration keeps the sign or prints a dash.
    for (const Case& c : {
             Case{59.4, "59 s", "00:59.4"},
             Case{59.5, "1 min 0 s", "00:59.5"},
             Case{125, "2 min 5 s", "02:05.0"},
             Case{-3, "-3 s", "00:00.0"},
             Case{75.3, "1 min 15 s", "01:15.3"},
             Case{59.97, "1 min 0 s", "01:00.0"},
             Case{0.05, "0 s", "00:00.1"},
             Case{-0.0, "0 s", "00:00.0"},
             Case{6000, "100 min 0 s", "100:00.0"},
             Case{nan, "\u2013", "00:00.0"},
         }) {
        EXPECT_EQ(durationText(c.value), c.duration) << c.value;
        EXPECT_EQ(clockText(c.value), c.clock) << c.value;
    }
}

TEST(ReportText, EventLineWritesTextsThenNumbersByKey) {
    Probe::Event e{61.5,
                   "local",
                   "session",
                   "connect",
                   Probe::Values{{"y", 0.25}, {"x", 3}},
                   Probe::Texts{{"origin", "auto"}}};
    EXPECT_EQ(eventLine(e), "01:01.5 [cet ordinateur] session.connect origin=auto x=3 y=0.250");

    // Whole numbers print bare up to at least 999999999, but 2e9 already takes three decimals.
    // Negative zero loses its sign here, unlike in formatNumber.
    Probe::Event numbers{
        0,
        "Atelier",
        "a",
        "b",
        Probe::Values{{"big", 2e9}, {"nan", nan}, {"neg", -0.0}, {"n", -7}, {"edge", 999999999}},
        std::nullopt};
    EXPECT_EQ(eventLine(numbers),
              "00:00.0 [Atelier] a.b big=2000000000.000 edge=999999999 n=-7 nan=\u2013 neg=0");
}

// A peer chooses these texts: one event must stay one line, and no run of backquotes may survive to close a
// code block or open a code span.
TEST(ReportText, PeerTextsCannotBreakTheCodeBlock) {
    Probe::Event e{1, "Mac\n```", "cat`", "x\ry", std::nullopt, Probe::Texts{{"k\t", "``` # titre\x1b"}}};
    const std::string line = eventLine(e);
    // Control characters become \x and two hex digits. A backquote is escaped only when it follows
    // another, so three of them keep the first and the lone one after cat stays.
    EXPECT_EQ(line, "00:01.0 [Mac\\x0a`\\x60\\x60] cat`.x\\x0dy k\\x09=`\\x60\\x60 # titre\\x1b");
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(line.find("``"), std::string::npos);
    EXPECT_EQ(plainText("Caf\u00e9 \u2014 ok"), "Caf\u00e9 \u2014 ok");
}

TEST(ReportText, PercentileTakesTheNearestRankWithoutInterpolation) {
    EXPECT_TRUE(std::isnan(percentile({}, 0.5)));
    for (double f : {0.0, 0.1, 0.5, 0.9, 1.0}) EXPECT_EQ(percentile({5}, f), 5);
    // The results fit rounding f × (n - 1) to an index in the sorted list: 0.5 × 3 = 1.5 goes to
    // index 2, value 3. For ten values, 0.9 × 9 = 8.1 gives index 8, value 9.
    EXPECT_EQ(percentile({4, 1, 3, 2}, 0.5), 3);
    const std::vector<double> ten = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    EXPECT_EQ(percentile(ten, 0.9), 9);
    EXPECT_EQ(percentile(ten, 0.1), 2);
    EXPECT_EQ(percentile({1, 2, 3}, 7), 3);   // clamped
    EXPECT_EQ(percentile({1, 2, 3}, -1), 1);  // clamped
    // NaN sorts after the numbers, so it shows up only at the top ranks.
    EXPECT_TRUE(std::isnan(percentile({nan, 1, 2}, 1.0)));
    EXPECT_EQ(percentile({nan, 1, 2}, 0.5), 2);
}

TEST(ReportText, ProfileLabelAndEventGrouping) {
    EXPECT_EQ(profileLabel("auto", {{"profile", "auto"}}), "");
    EXPECT_EQ(profileLabel("auto", {{"profile", "text"}}), " (choisi : auto)");
    EXPECT_EQ(profileLabel("auto", {}), " (choisi : auto)");

    const std::vector<Probe::Event> events = {
        {1, "local", "crossing", "blocked", std::nullopt, Probe::Texts{{"reason", "notFocused"}}},
        {2, "local", "crossing", "blocked", std::nullopt, std::nullopt},
        {3, "local", "crossing", "attempt", std::nullopt, Probe::Texts{{"result", "held"}}},
        {4, "local", "crossing", "blocked", std::nullopt, Probe::Texts{{"reason", "notFocused"}}},
    };
    const auto groups = groupByReason(events);
    ASSERT_EQ(groups.size(), 2u);
    // Grouping ignores the event name: the attempt has texts but no reason, so it joins the event
    // without texts under the question mark.
    EXPECT_EQ(groups.at("?").size(), 2u);
    EXPECT_EQ(groups.at("notFocused").size(), 2u);
    EXPECT_EQ(eventsWithResult("held", events), 1);
    EXPECT_EQ(eventsWithResult("crossed", events), 0);
}

}  // namespace
}  // namespace lumi::core
