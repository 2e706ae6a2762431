/*
 * Builds small snapshots by hand and checks how an Analysis turns them into per-second series.
 * Ticks go in with fractional times, sometimes several per second; they are filtered, then merged
 * by source and whole second, and the queries read that merged form. The tests also fix the rules
 * by which sources, the stream plan and the self-test phases are taken from the events.
 */
#include "core/report/analysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/report/report_fixture.h"

namespace lumi::core {
namespace {

using test::once;
using test::SnapBuilder;

TEST(Analysis, TicksMergeByWholeSecondPerSource) {
    const Analysis a(SnapBuilder()
                         .tick(12, "local", {{"x", once(5)}})
                         .tick(12.7, "Atelier", {{"x", once(7)}})
                         .tick(12.1, "Bureau", {{"x", {2, 10, 3, 7}}})
                         .tick(12.9, "Bureau", {{"x", {1, 20, 1, 20}}})
                         .build(),
                     "Studio");
    EXPECT_EQ(a.perSecond("local", "x", Reading::sum), (std::map<Analysis::Second, double>{{12, 5}}));
    // 12.7 belongs to second 12, so times are cut down, not rounded.
    EXPECT_EQ(a.perSecond("Atelier", "x", Reading::sum), (std::map<Analysis::Second, double>{{12, 7}}));
    EXPECT_EQ(a.perSecond("Bureau", "x", Reading::sum), (std::map<Analysis::Second, double>{{12, 30}}));
    // The mean is weighted by the number of values: (10 + 20) / (2 + 1) = 10, while averaging the
    // two ticks' own means, 5 and 20, would give 12.5.
    EXPECT_EQ(a.perSecond("Bureau", "x", Reading::mean), (std::map<Analysis::Second, double>{{12, 10}}));
    EXPECT_EQ(a.perSecond("Bureau", "x", Reading::max), (std::map<Analysis::Second, double>{{12, 20}}));
    EXPECT_EQ(a.total("Bureau", "x"), 30);
    EXPECT_EQ(a.total("Bureau", "y"), 0);
    EXPECT_TRUE(a.perSecond("Nobody", "x", Reading::sum).empty());
}

TEST(Analysis, LocalComesFirstEvenWithoutLocalData) {
    const Analysis a(SnapBuilder()
                         .tick(1.5, "Zoé", {{"r.frames", once(1)}})
                         .event(2, "Atelier", "session", "connect")
                         .event(3, "Émile", "session", "connect")
                         .build(),
                     "Studio");
    // After local the names sort by bytes, which puts Émile behind Zoé because É starts with a
    // higher byte in UTF-8 than an ASCII letter.
    EXPECT_EQ(a.sources(), (std::vector<std::string>{"local", "Atelier", "Zoé", "Émile"}));
    EXPECT_EQ(a.sourceLabel("local"), "Studio (cet ordinateur)");
    EXPECT_EQ(a.sourceLabel("Zoé"), "Zoé");
}

TEST(Analysis, ReadingsOverSecondsAndRanges) {
    const Analysis a(SnapBuilder()
                         .tick(5, "local", {{"cap.idle", once(9)}})  // not active
                         .tick(6, "local", {{"cap.ok", once(0)}})    // not active
                         .tick(7, "local", {{"r.frames", once(3)}})  // active
                         .tick(9, "local", {{"enc.out", once(1)}, {"enc.ms", {2, 6, 1, 5}}})
                         .tick(12, "local", {{"cap.ok", once(60)}})
                         .tick(13, "local", {{"cap.ok", once(60)}})
                         .build(),
                     "Studio");
    EXPECT_EQ(a.activeSeconds("local"), (std::vector<Analysis::Second>{7, 9, 12, 13}));
    // The whole second is compared with the range: 7 is above 6.5 and 6 is not, and the end 12.0
    // is included.
    EXPECT_EQ(a.activeSeconds("local", Span{6.5, 12.0}), (std::vector<Analysis::Second>{7, 9, 12}));
    EXPECT_EQ(a.perSecond("local", "cap.ok", Reading::sum, Span{6.5, 12.0}),
              (std::map<Analysis::Second, double>{{12, 60}}));

    // The caller chooses the seconds that values reads, and the last argument scales the result,
    // so 60 becomes 30 with a factor of 0.5.
    const std::vector<Analysis::Second> active = a.activeSeconds("local");
    // A sum counts a second without the metric as 0; a mean or a maximum leaves it out.
    EXPECT_EQ(a.values("local", "cap.ok", active, Reading::sum, 0.5), (std::vector<double>{0, 0, 30, 30}));
    // Only second 9 holds enc.ms, where two values with a sum of 6 give 3.
    EXPECT_EQ(a.values("local", "enc.ms", active, Reading::mean), (std::vector<double>{3}));
    EXPECT_EQ(a.values("local", "enc.ms", active, Reading::max), (std::vector<double>{5}));
}

TEST(Analysis, NonFiniteOrHugeTimesAndFiguresAreLeftOut) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Analysis a(SnapBuilder()
                         .tick(nan, "local", {{"cap.ok", once(60)}})
                         .tick(1e300, "local", {{"cap.ok", once(60)}})
                         .tick(-inf, "Peer", {{"cap.ok", once(60)}})
                         .tick(3, "local", {{"cap.ok", once(60)}, {"enc.ms", {1, nan, 1, 1}}})
                         .event(inf, "Ghost", "session", "connect")
                         .event(1, "local", "session", "end")
                         .build(),
                     "Studio");
    EXPECT_EQ(a.activeSeconds("local"), (std::vector<Analysis::Second>{3}));
    // A NaN sum removes that one figure; cap.ok in the same tick stays, as second 3 being active
    // shows.
    EXPECT_TRUE(a.perSecond("local", "enc.ms", Reading::mean).empty());
    EXPECT_EQ(a.snap().events.size(), 1u);
    // Ghost and Peer had nothing but unusable times, so they do not appear as sources at all.
    EXPECT_EQ(a.sources(), (std::vector<std::string>{"local"}));
}

TEST(Analysis, LastStreamPlanIsTheLastLocalOne) {
    const Analysis a(SnapBuilder()
                         .event(1, "local", "stream", "plan", Probe::Values{{"fps", 30}})
                         .event(2, "local", "stream", "plan", Probe::Values{{"fps", 60}})
                         .event(3, "Atelier", "stream", "plan", Probe::Values{{"fps", 24}})
                         .build(),
                     "Studio");
    // The plan from Atelier at 3 is later but not local, so it does not win. Without a local plan
    // the result is null, and callers have to test for that.
    ASSERT_NE(a.lastStreamPlan(), nullptr);
    EXPECT_EQ(a.lastStreamPlan()->t, 2);
    EXPECT_EQ(Analysis(Probe::Snapshot{}, "x").lastStreamPlan(), nullptr);
}

TEST(Analysis, PhasesRunToTheNextLocalSelfTestEvent) {
    const Analysis a(SnapBuilder()
                         .event(10, "local", "selftest", "phase", {}, Probe::Texts{{"name", "mire"}})
                         .event(10.02, "local", "selftest", "pointer")  // the mire vanishes
                         .event(11, "Atelier", "selftest", "end")       // a peer's event ends nothing
                         .event(20, "local", "selftest", "phase", {}, Probe::Texts{{"name", "pointeur"}})
                         .event(23, "local", "selftest", "end")
                         .event(30, "local", "selftest", "phase")
                         .duration(40)
                         .build(),
                     "Studio");
    // A phase starts 0.5 s after its event. The mire would run from 10.5 to 10.02 and vanishes,
    // pointeur runs from 20.5 to 23, and the unnamed one gets "?" and, with nothing after it, ends
    // at the duration of 40.
    EXPECT_EQ(a.phases(), (std::vector<Analysis::Phase>{{"pointeur", {20.5, 23}}, {"?", {30.5, 40}}}));
}

}  // namespace
}  // namespace lumi::core
