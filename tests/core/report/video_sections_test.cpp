/*
 * Builds small snapshots with SnapBuilder, wraps them in an Analysis with this computer's name,
 * and compares the Markdown lines of the video, self-test and timeline sections. Ticks carry
 * per-second figures by source, while events supply the stream plan and the phase limits. The
 * expected cells show one distinction throughout: a missing count is zero where its source was
 * active, but a missing measurement is a dash or is left out of the average.
 */
#include "core/report/video_sections.h"

#include <gtest/gtest.h>

#include "core/report/report_fixture.h"

namespace lumi::core {
namespace {

using namespace ProbeReport;
using test::once;
using test::SnapBuilder;
using Lines = std::vector<std::string>;

// The video section keeps its heading even with nothing to show, whereas the other two return no
// lines at all, not even a blank one.
TEST(VideoSection, WithoutTicksOrPlanOnlyTheHeading) {
    const Analysis a(SnapBuilder().event(1, "local", "session", "connect").build(), "Studio");
    EXPECT_EQ(videoSection(a), (Lines{"## Vid\u00e9o", ""}));
    EXPECT_TRUE(selfTestSection(a).empty());
    EXPECT_TRUE(timelineSection(a).empty());
}

TEST(VideoSection, PlanLine) {
    struct Case {
        Probe::Values v;
        Probe::Texts s;
        const char* line;
    };
    // Absent numbers print as 0, an absent profile or link as a question mark, and absent flags
    // select the software encoder, the cursor in the video and the mirrored screen. The chosen
    // profile appears only when it differs from the one in use, and an empty receiver link leaves
    // out its bracket.
    for (const Case& c : {
             Case{{},
                  {{"codec", "H.264"}},
                  "Dernier flux : H.264 0\u00d70 @ 0 i/s \u00b7 0.0 Mb/s vis\u00e9s \u00b7 profil ? \u00b7 "
                  "lien ? \u00b7 "
                  "encodeur logiciel \u00b7 curseur dans la vid\u00e9o \u00b7 \u00e9cran recopie"},
             Case{{{"w", 2560},
                   {"h", 1440},
                   {"fps", 60},
                   {"mbps", 24},
                   {"hw", 1},
                   {"localCursor", 0},
                   {"extended", 1}},
                  {{"codec", "HEVC"},
                   {"profile", "text"},
                   {"chosen", "auto"},
                   {"link", "wifi"},
                   {"rlink", "ethernet"}},
                  "Dernier flux : HEVC 2560\u00d71440 @ 60 i/s \u00b7 24.0 Mb/s vis\u00e9s \u00b7 profil "
                  "text (choisi : "
                  "auto) \u00b7 lien wifi (r\u00e9cepteur : ethernet) \u00b7 encodeur mat\u00e9riel \u00b7 "
                  "curseur dans "
                  "la vid\u00e9o \u00b7 \u00e9cran \u00e9tendu"},
             Case{
                 {{"localCursor", 1}},
                 {{"codec", "HEVC"}, {"profile", "auto"}, {"chosen", "auto"}, {"link", "usb"}, {"rlink", ""}},
                 "Dernier flux : HEVC 0\u00d70 @ 0 i/s \u00b7 0.0 Mb/s vis\u00e9s \u00b7 profil auto \u00b7 "
                 "lien usb "
                 "\u00b7 encodeur logiciel \u00b7 curseur dessin\u00e9 par le r\u00e9cepteur \u00b7 "
                 "\u00e9cran recopie"},
         }) {
        const Analysis a(SnapBuilder().event(1, "local", "stream", "plan", c.v, c.s).build(), "Studio");
        EXPECT_EQ(videoSection(a), (Lines{"## Vid\u00e9o", "", c.line, ""}));
    }
}

TEST(VideoSection, TablePerSourceWithPercentilesAndOmittedRows) {
    SnapBuilder b;
    // Ten active seconds: "cap.ok" 60 in eight of them, absent in two (kept active by "enc.out").
    for (int s = 0; s < 10; ++s) {
        // A metric that stays at zero gets no row, so enc.skip.busy must not appear in the table
        // below.
        Probe::Metrics m = {{"enc.out", once(50)}, {"enc.skip.busy", once(0)}};
        // The two seconds without this count enter as 0. Sorted, that is 0, 0 and eight times 60,
        // so the 10 % column takes index 1, which is 0, and the median is 60.
        if (s < 8) m["cap.ok"] = once(60);
        // Timings use only the seconds that hold them: 4, 5 and 6 give a median of 5.0. Filling
        // the other seven with zeros would bring it down to 0.
        if (s < 3) m["enc.ms"] = once(4 + s);
        // 1250 × 8 / 1000 = 10 Mb/s in one second out of ten. The other nine count as 0, so only
        // the maximum shows it.
        if (s == 4) m["net.kb"] = once(1250);
        b.tick(s, "local", m);
    }
    const Analysis a(b.build(), "Atelier");
    EXPECT_EQ(videoSection(a), (Lines{
                                   "## Vid\u00e9o",
                                   "",
                                   "**Atelier (cet ordinateur)** \u2014 10 s de flux",
                                   "",
                                   "| Mesure | m\u00e9diane | 10 % | 90 % | max |",
                                   "|---|---:|---:|---:|---:|",
                                   "| Captur\u00e9es (nouvelles) /s | 60 | 0 | 60 | 60 |",
                                   "| Encod\u00e9es et envoy\u00e9es /s | 50 | 50 | 50 | 50 |",
                                   "| Encodage (ms) | 5.0 | 4.0 | 6.0 | 6.0 |",
                                   "| D\u00e9bit envoy\u00e9 (Mb/s) | 0.0 | 0.0 | 0.0 | 10.0 |",
                                   "",
                               }));
}

TEST(SelfTestSection, PhaseRowsFromHostAndReceiverSources) {
    SnapBuilder b;
    // A phase runs until the next phase or end event, and the duration shown is half a second
    // shorter: 16.5 - 10 - 0.5 = 6.0, then 19 - 16.5 - 0.5 = 2.0. The second phase has no name and
    // no ticks, hence the question mark and dashes.
    b.event(10, "local", "selftest", "phase", {}, Probe::Texts{{"name", "mire"}})
        .event(16.5, "local", "selftest", "phase")
        .event(19, "local", "selftest", "end")
        .duration(30);
    // The host streams in seconds 11 to 16; a peer receives in the same seconds.
    b.steady(11, 6,
             {{"cap.ok", once(60)}, {"enc.out", once(58)}, {"net.kb", once(1000)}, {"net.rtt", once(3)}});
    // This second source fills the receiver columns of the same row. Its 2.25 ms is an exact half
    // and prints as 2.2.
    b.steady(11, 6,
             {{"r.frames", once(57)}, {"r.dec.ok", once(56)}, {"r.draw", once(55)}, {"r.dec.ms", once(2.25)}},
             "Atelier");
    const Analysis a(b.build(), "Studio");
    EXPECT_EQ(selfTestSection(a),
              (Lines{
                  "## Auto-test",
                  "",
                  "| Phase | dur\u00e9e | captur\u00e9es/s | envoy\u00e9es/s | Mb/s | RTT ms | "
                  "re\u00e7ues/s | d\u00e9cod\u00e9es/s | affich\u00e9es/s | d\u00e9codage ms |",
                  "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
                  "| mire | 6.0 s | 60 | 58 | 8.0 | 3.0 | 57 | 56 | 55 | 2.2 |",
                  "| ? | 2.0 s | \u2013 | \u2013 | \u2013 | \u2013 | \u2013 | \u2013 | \u2013 | \u2013 |",
                  "",
              }));

    // Without a receiving source, the last four cells are missing.
    SnapBuilder c;
    // With no end event the snapshot's duration closes the phase: 13 - 10 - 0.5 = 2.5 s.
    c.event(10, "local", "selftest", "phase", {}, Probe::Texts{{"name", "mire"}}).duration(13);
    c.steady(11, 2, {{"cap.ok", once(30)}});
    EXPECT_EQ(selfTestSection(Analysis(c.build(), "Studio"))[4],
              "| mire | 2.5 s | 30 | 0 | 0.0 | \u2013 | \u2013 | \u2013 | \u2013 | \u2013 |");
}

TEST(TimelineSection, LastFortyEightBucketsOfFiveSeconds) {
    SnapBuilder b;
    b.steady(0, 300, {{"enc.out", once(60)}});
    const Lines lines = timelineSection(Analysis(b.build(), "Studio"));
    // Four lines of heading and table header, 48 rows and a closing blank line. 300 seconds make
    // 60 buckets, so the first 12 are dropped and the table starts at 12 × 5 = 60 s.
    ASSERT_EQ(lines.size(), 4u + 48u + 1u);
    EXPECT_EQ(lines[0], "## Chronologie (moyennes par 5 s)");
    EXPECT_EQ(lines[4],
              "| 01:00.0 | 0 | 0 | 60 | 0 | 0 | 0.0 | \u2013 | \u2013 | \u2013 | \u2013 | \u2013 | \u2013 |");
    EXPECT_EQ(lines[51].substr(0, 11), "| 04:55.0 |");
    EXPECT_EQ(lines.back(), "");
}

TEST(TimelineSection, SumsAverageOverFiveSecondsMeansOverThoseThatHoldThem) {
    SnapBuilder b;
    // Seconds 77 to 79 share the bucket that starts at 75. The buckets before the first tick give
    // no rows, so the table has just one.
    b.tick(77, "local",
           {{"cap.ok", once(30)},
            {"net.rtt", once(10)},
            {"net.pend", {2, 9, 4, 5}}})  // 4.5 prints 4, like printf
        .tick(78, "local", {{"cap.ok", once(30)}, {"net.rtt", once(20)}, {"net.kb", once(625)}})
        // The receiver is a peer whose ticks are not whole; second 79 belongs to the same bucket.
        .tick(79.4, "Atelier", {{"r.frames", once(50)}, {"r.dec.ms", once(3)}});
    const Lines lines = timelineSection(Analysis(b.build(), "Studio"));
    ASSERT_EQ(lines.size(), 6u);
    // Captures are (30 + 30) / 5 = 12 and the rate is 625 / 5 × 8 / 1000 = 1.0 Mb/s, but the round
    // trip is (10 + 20) / 2 = 15. Since a receiver is present, its missing counts are 0 instead of
    // dashes.
    EXPECT_EQ(lines[4], "| 01:15.0 | 12 | 0 | 0 | 0 | 0 | 1.0 | 4 | 15 | 10 | 0 | 0 | 3.0 |");
}

}  // namespace
}  // namespace lumi::core
