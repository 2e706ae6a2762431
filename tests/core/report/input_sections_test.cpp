/*
 * Compares the text lines of four report sections, for input, pointer, crossings and journal, with
 * what hand-made snapshots should give. Each section function takes an Analysis and returns its
 * lines; the pointer and journal ones are checked to return none at all, not even a heading, when
 * no event suits them. The event lists are capped to the latest entries, so the tests add more
 * than fit and check which ones remain.
 */
#include "core/report/input_sections.h"

#include <gtest/gtest.h>

#include "core/report/report_fixture.h"

namespace lumi::core {
namespace {

using namespace ProbeReport;
using test::once;
using test::SnapBuilder;
using Lines = std::vector<std::string>;

TEST(InputSection, CounterLinesPerSourceLeaveZerosOut) {
    SnapBuilder b;
    b.tick(1, "Atelier", {{"r.in.move", once(1000)}, {"r.in.click", once(12)}, {"r.in.key", once(0)}})
        .tick(2, "Atelier", {{"r.in.move", once(520)}})
        .tick(2, "Bureau", {{"r.in.scroll", once(0)}})
        .tick(3, "local", {{"in.denied", once(2)}, {"in.recv", once(40)}});
    // The two move ticks add up, 1000 + 520 = 1520. Totals of 0 are dropped, and Bureau, left with
    // none, gets no line. Local leads although its tick came last.
    EXPECT_EQ(inputSection(Analysis(b.build(), "Studio")),
              (Lines{"## Souris et clavier", "",
                     "- Studio (cet ordinateur) : Re\u00e7us par l\u2019h\u00f4te 40 \u00b7 Ignor\u00e9s : "
                     "contr\u00f4le "
                     "d\u00e9sactiv\u00e9 2",
                     "- Atelier : D\u00e9placements envoy\u00e9s 1520 \u00b7 Clics envoy\u00e9s 12", ""}));
}

TEST(InputSection, TheTwelveLatestSamplesInACodeBlock) {
    SnapBuilder b;
    // Multiples of 5 are local injections, the rest samples from Atelier. The two kinds share one
    // limit, so of 0 to 24 the last twelve, 13 to 24, remain.
    for (int i = 0; i < 25; ++i)
        b.event(i, i % 5 == 0 ? "local" : "Atelier", "input", i % 5 == 0 ? "inject" : "sample",
                Probe::Values{{"ny", 0.5}});
    b.event(30, "Atelier", "input", "click");  // not a sample
    const Lines lines = inputSection(Analysis(b.build(), "Studio"));
    // Two heading lines, four up to the opening fence, twelve samples, then the closing fence and
    // a blank line.
    ASSERT_EQ(lines.size(), 2u + 4u + 12u + 2u);
    EXPECT_EQ(lines[0], "## Souris et clavier");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "");
    EXPECT_EQ(
        lines[3],
        "Derniers \u00e9chantillons (r\u00e9cepteur : point dans la vue \u2192 normalis\u00e9 ; h\u00f4te : "
        "normalis\u00e9 \u2192 point inject\u00e9) :");
    EXPECT_EQ(lines[4], "");
    EXPECT_EQ(lines[5], "```");
    EXPECT_EQ(lines[6], "00:13.0 [Atelier] input.sample ny=0.500");
    EXPECT_EQ(lines[13], "00:20.0 [cet ordinateur] input.inject ny=0.500");
    EXPECT_EQ(lines[17], "00:24.0 [Atelier] input.sample ny=0.500");
    EXPECT_EQ(lines[18], "```");
    EXPECT_EQ(lines[19], "");
}

TEST(PointerSection, GeometryFirstThenDrawing) {
    SnapBuilder b;
    b.event(1, "Atelier", "cursor", "draw").event(2, "local", "cursor", "host");
    // Five are more than the limit, so only those at 12, 13 and 14 are kept. They are listed
    // before the drawing events although those happened earlier.
    for (int i = 0; i < 5; ++i) b.event(10 + i, "local", "cursor", "geometry");
    b.event(20, "local", "cursor", "hide");  // neither
    EXPECT_EQ(pointerSection(Analysis(b.build(), "Studio")),
              (Lines{"## Pointeur", "", "```", "00:12.0 [cet ordinateur] cursor.geometry",
                     "00:13.0 [cet ordinateur] cursor.geometry", "00:14.0 [cet ordinateur] cursor.geometry",
                     "00:01.0 [Atelier] cursor.draw", "00:02.0 [cet ordinateur] cursor.host", "```", ""}));
    EXPECT_TRUE(pointerSection(Analysis(Probe::Snapshot{}, "Studio")).empty());
}

TEST(CrossingSection, TheSixtyLatestEvents) {
    SnapBuilder b;
    for (int i = 0; i < 61; ++i) b.event(i, "Atelier", "crossing", i % 2 ? "blocked" : "attempt");
    const Lines lines = crossingSection(Analysis(b.build(), "Studio"));
    ASSERT_EQ(lines.size(), 5u + 60u + 2u);
    EXPECT_EQ(lines[0], "## Passage de la souris");
    EXPECT_EQ(
        lines[2],
        "Chaque pouss\u00e9e contre un bord (`attempt` : result = crossed / held / unanswered, distance "
        "pouss\u00e9e en points, attente maximale), chaque pouss\u00e9e impossible (`blocked`, avec la "
        "raison) "
        "et l\u2019\u00e9tat annonc\u00e9 par l\u2019h\u00f4te (`announced`).");
    EXPECT_EQ(lines[4], "```");
    EXPECT_EQ(lines[5], "00:01.0 [Atelier] crossing.blocked");  // the event at 0 is dropped
    EXPECT_EQ(lines[64], "01:00.0 [Atelier] crossing.attempt");
    EXPECT_EQ(lines[65], "```");
    EXPECT_EQ(lines[66], "");
}

TEST(JournalSection, EveryOtherKindUpToOneHundredFifty) {
    struct Case {
        int eligible;
        int inputOrCursor;
        std::size_t listed;
    };
    // The cases lie below the limit, above it, and with nothing eligible. The 30 and 5 input or
    // cursor events must not be counted, as other sections list them.
    for (const Case& c : {Case{140, 30, 140}, Case{400, 0, 150}, Case{0, 5, 0}}) {
        SnapBuilder b;
        for (int i = 0; i < c.inputOrCursor; ++i) b.event(i, "local", i % 2 ? "input" : "cursor", "x");
        for (int i = 0; i < c.eligible; ++i) b.event(1000 + i, "local", "session", "n" + std::to_string(i));
        const Lines lines = journalSection(Analysis(b.build(), "Studio"));
        if (c.listed == 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        // Unlike the other sections, the journal ends on its closing fence with no blank line
        // after it.
        ASSERT_EQ(lines.size(), 3 + c.listed + 1);
        EXPECT_EQ(lines[0], "## Journal (" + std::to_string(c.listed) + " derniers \u00e9v\u00e9nements)");
        EXPECT_EQ(lines[1], "");
        EXPECT_EQ(lines[2], "```");
        // The text up to the first space is the time stamp. With 400 events and 150 listed the
        // first is n250; with 140 all fit and it is n0.
        EXPECT_EQ(lines[3].substr(lines[3].find(' ') + 1),
                  "[cet ordinateur] session.n" + std::to_string(c.eligible - c.listed));
        EXPECT_EQ(lines.back(), "```");
    }
}

}  // namespace
}  // namespace lumi::core
