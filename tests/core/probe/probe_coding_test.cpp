/*
 * Exercises the probe's JSON coding in its two forms: a whole batch as one body, and one event or
 * tick per line. Sample batches are encoded, decoded and compared, while hand-written bodies show
 * what decoding refuses, what it drops and where its bounds on nesting and size apply. The line
 * tests drive a `Probe` with a `ManualClock`, so the times in the output depend on the test alone,
 * and compare the exported text with what was recorded.
 */
#include "core/probe/probe_coding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include <nlohmann/json.hpp>

#include "platform/queue/test_loop.h"

namespace lumi::core {
namespace {

using nlohmann::json;

// Covers an event with numbers and a non-ASCII text, an event with neither, and a tick with two
// metrics. The fractions are exact in binary, so comparing for equality after a round trip does
// not hang on rounding. None of the strings contains a space or "null", which the text searches on
// the encoded body rely on.
Probe::Batch sampleBatch() {
    return Probe::Batch{
        12.5,
        {{10.25, "local", "session", "connect", Probe::Values{{"rtt", 3.5}}, Probe::Texts{{"peer", "Léa"}}},
         {11, "local", "stream", "plan", std::nullopt, std::nullopt}},
        {{10, "local", {{"cap.ok", {60, 60, 1, 1}}, {"enc.ms", {60, 300.5, 2, 9.25}}}}}};
}

std::string text(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

TEST(ProbeCoding, BatchRoundTripsWithSortedKeysAndAbsentOptionalsLeftOut) {
    const auto batch = sampleBatch();
    const Bytes bytes = ProbeCoding::encode(batch);
    const std::string body = text(bytes);
    EXPECT_EQ(body.find(' '), std::string::npos);
    // Alphabetical order, which differs from the order of the fields in `Batch`, where `now` comes
    // first.
    EXPECT_LT(body.find("\"events\""), body.find("\"now\""));
    EXPECT_LT(body.find("\"now\""), body.find("\"ticks\""));
    EXPECT_EQ(body.find("null"), std::string::npos);

    auto decoded = ProbeCoding::decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, batch);
}

TEST(ProbeCoding, EventLineWithoutNumbersOrTextsHasFourKeys) {
    auto line = ProbeCoding::line(Probe::Event{1.5, "local", "probe", "reset", std::nullopt, std::nullopt});
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, R"({"cat":"probe","name":"reset","src":"local","t":1.5})");
}

TEST(ProbeCoding, NonFiniteNumbersCannotBeEncoded) {
    auto batch = sampleBatch();
    // JSON has no way to write NaN or infinity. One such number in one metric costs the whole
    // batch, reported as empty bytes, whereas `line` reports it as an empty optional.
    batch.ticks[0].m["enc.ms"][1] = std::numeric_limits<double>::quiet_NaN();
    EXPECT_TRUE(ProbeCoding::encode(batch).empty());
    EXPECT_FALSE(ProbeCoding::line(batch.ticks[0]));
    EXPECT_FALSE(
        ProbeCoding::line(Probe::Event{1, "local", "a", "b", Probe::Values{{"x", INFINITY}}, std::nullopt}));
}

TEST(ProbeCoding, DecodingIsStrictAboutTypesAndLenientAboutExtraKeys) {
    auto ok = ProbeCoding::decode(toBytes(
        R"({"now":3,"extra":[1],"events":[{"t":1,"src":"a","cat":"c","name":"n","v":null,"s":{"k":"v"},"zz":0}],)"
        R"("ticks":[{"t":0,"src":"a","m":{"x":[1,2,3,4]}}]})"));
    ASSERT_TRUE(ok) << ok.error().description();
    // An explicit null reads the same as a missing member, and the unknown `extra` and `zz` are
    // passed over.
    EXPECT_FALSE(ok->events[0].v);
    EXPECT_EQ(ok->events[0].s, (Probe::Texts{{"k", "v"}}));
    EXPECT_EQ(ok->ticks[0].m.at("x"), (Probe::Stats{1, 2, 3, 4}));

    // Besides missing members and wrong types, 1e999 is well-formed JSON but overflows a double,
    // and the byte 0xFF can never occur in UTF-8. A wrong value inside `v` or `s` refuses the
    // whole batch, unlike a malformed metric in a tick.
    for (const char* bad : {
             "",
             "[]",
             "{\"events\":[],\"ticks\":[]}",
             "{\"now\":\"3\",\"events\":[],\"ticks\":[]}",
             "{\"now\":3,\"events\":{},\"ticks\":[]}",
             "{\"now\":3,\"events\":[],\"ticks\":null}",
             "{\"now\":3,\"events\":[{\"t\":1,\"src\":\"a\",\"name\":\"n\"}],\"ticks\":[]}",
             "{\"now\":3,\"events\":[{\"t\":1,\"src\":\"a\",\"cat\":\"c\",\"name\":\"n\",\"v\":{\"k\":\"1\"}}"
             "],\"ticks\":[]}",
             "{\"now\":3,\"events\":[{\"t\":1,\"src\":\"a\",\"cat\":\"c\",\"name\":\"n\",\"s\":{\"k\":1}}],"
             "\"ticks\":[]}",
             "{\"now\":3,\"events\":[7],\"ticks\":[]}",
             "{\"now\":3,\"events\":[],\"ticks\":[{\"t\":0,\"m\":{}}]}",
             "{\"now\":1e999,\"events\":[],\"ticks\":[]}",
             "{\"now\":3,\"events\":[],\"ticks\":[]",
             "{\"now\":3,\"events\":[{\"t\":1,\"src\":\"\xff\",\"cat\":\"c\",\"name\":\"n\"}],\"ticks\":[]}",
         }) {
        EXPECT_FALSE(ProbeCoding::decode(toBytes(bad))) << bad;
    }

    // A metric that is not four numbers costs that metric only: the tick and its good metrics stay.
    auto partly = ProbeCoding::decode(
        toBytes(R"({"now":3,"events":[],"ticks":[{"t":0,"src":"a","m":{"three":[1,2,3],"five":[1,2,3,4,5],)"
                R"("text":[1,2,3,"4"],"nested":[[1],2,3,4],"object":{"a":1},"number":5,"ok":[1,2,3,4]}},)"
                R"({"t":1,"src":"a","m":{"ok":[5,6,7,8]}}]})"));
    ASSERT_TRUE(partly) << partly.error().description();
    ASSERT_EQ(partly->ticks.size(), 2u);
    EXPECT_EQ(partly->ticks[0].m, (Probe::Metrics{{"ok", {1, 2, 3, 4}}}));
    // `nested` and `object` in the first tick hold brackets of their own, so an intact second tick
    // shows that skipping them ended at the right place.
    EXPECT_EQ(partly->ticks[1].m, (Probe::Metrics{{"ok", {5, 6, 7, 8}}}));
}

// A peer's body of nested brackets is refused without building the nesting.
TEST(ProbeCoding, DeepNestingIsRefused) {
    // 4 194 304 opening brackets and as many closing ones, about 8 MiB. The body is balanced and
    // sits under an ignored key, so depth is its one fault, and the limit must hold for values
    // that are otherwise skipped.
    const std::size_t depth = 4 * 1024 * 1024;
    std::string body = R"({"now":3,"events":[],"ticks":[],"extra":)";
    body += std::string(depth, '[') + std::string(depth, ']') + "}";
    auto result = ProbeCoding::decode(toBytes(body));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), WireError::invalid("JSON body nested too deeply"));
}

// Repeated members: the last one counts, as in any JSON object; members of an ignored value are not read.
TEST(ProbeCoding, RepeatedAndIgnoredMembersDecodeLikeAnObject) {
    auto decoded = ProbeCoding::decode(toBytes(
        R"({"now":1,"now":2,"events":[{"t":9,"src":"a","cat":"c","name":"old"}],"ticks":[],"x":{"events":7,"now":"a"},)"
        R"("events":[{"t":1,"src":"a","cat":"c","name":"n","v":{"k":1,"k":2},"s":{"a":"b"},"s":null}]})"));
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(decoded->now, 2);
    // The second `events` replaces the first instead of adding to it, so "old" is gone. In the
    // same way `k` ends as 2, and the later null clears `s`.
    ASSERT_EQ(decoded->events.size(), 1u);
    EXPECT_EQ(decoded->events[0].t, 1);
    EXPECT_EQ(decoded->events[0].v, (Probe::Values{{"k", 2}}));
    EXPECT_FALSE(decoded->events[0].s);
}

// What decoding builds is bounded, however the body spends its bytes: many small events, or one event of
// many distinct keys, where each few bytes of body become a map node.
TEST(ProbeCoding, BatchesThatWouldDecodeTooLargeAreRefused) {
    std::string events = R"({"now":1,"ticks":[],"events":[)";
    // Each event takes 36 bytes, so this body is about 7.2 MB.
    for (int i = 0; i < 200000; ++i) events += R"({"t":1,"src":"","cat":"","name":""},)";
    // Overwrites the comma after the last event, which would make the body invalid JSON and refuse
    // it for the wrong reason.
    events.back() = ']';
    events += '}';
    std::string keys = R"({"now":1,"ticks":[],"events":[{"t":1,"src":"","cat":"","name":"","v":{)";
    // The keys must be distinct, since a repeated one would replace its value and the map would
    // not grow.
    for (int i = 0; i < 300000; ++i) keys += "\"" + std::to_string(i) + "\":1,";
    // Here the trailing comma becomes the brace that closes `v`; the next line closes the event,
    // the array and the body.
    keys.back() = '}';
    keys += "}]}";
    for (const auto& body : {events, keys}) {
        auto result = ProbeCoding::decode(toBytes(body));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), WireError::invalid("probe batch too large"));
    }

    // A full batch of a sender, texts included, stays far below the bound.
    Probe::Batch full{1, {}, {}};
    // 3000 events with 200 characters of text each make 600 000 characters of text alone, and must
    // still decode unchanged.
    for (int i = 0; i < 3000; ++i)
        full.events.push_back({1, "local", "session", "connect", Probe::Values{{"rtt", 3}, {"n", 1}},
                               Probe::Texts{{"error", std::string(200, 'e')}}});
    auto decoded = ProbeCoding::decode(ProbeCoding::encode(full));
    ASSERT_TRUE(decoded) << decoded.error().description();
    EXPECT_EQ(*decoded, full);
}

TEST(ProbeJsonLines, OneParsableObjectPerLineEventsThenTicks) {
    platform::ManualClock clock(1'000'000'000);
    Probe probe(&clock);
    probe.event("session", "connect", Probe::Values{{"n", 1}});
    probe.event("bad", "nan", Probe::Values{{"n", std::nan("")}});  // left out
    probe.sample("x", 2);
    // Moves the clock on so that the infinite sample lands in a later tick. In the same tick it
    // would take the first sample down with it, since a tick with a non-finite number cannot be
    // written.
    clock.set(2'500'000'000);
    probe.sample("x", std::numeric_limits<double>::infinity());  // its tick is left out
    probe.event("session", "end");

    const std::string lines = probe.jsonLines();
    // The last line has no line break, so whoever appends more lines must add one first.
    EXPECT_NE(lines.back(), '\n');
    std::istringstream in(lines);
    std::vector<json> parsed;
    for (std::string line; std::getline(in, line);) parsed.push_back(json::parse(line));
    // Five records went in; the NaN event and the infinite tick are left out. The tick comes last
    // although its time is 0, because events are written before ticks.
    ASSERT_EQ(parsed.size(), 3u);
    EXPECT_EQ(parsed[0]["name"], "connect");
    EXPECT_EQ(parsed[1]["name"], "end");
    EXPECT_EQ(parsed[2]["m"]["x"], json::array({1, 2, 2, 2}));
    EXPECT_EQ(parsed[2]["t"], 0);
}

TEST(ProbeJsonLines, ExportReadsBackSortedWithBadLinesCounted) {
    platform::ManualClock clock(1'000'000'000);
    Probe probe(&clock);
    probe.event("session", "connect", Probe::Values{{"n", 1}}, Probe::Texts{{"origin", "auto"}});
    probe.sample("x", 2);
    clock.set(2'500'000'000);
    probe.event("session", "end");
    // Taken from the same probe as the exported text, so it serves as the expected result of
    // reading that text back.
    const Probe::Snapshot snap = probe.snapshot();

    std::string text = probe.jsonLines();
    // Out of order, with blank and unreadable lines between them.
    text = R"({"cat":"late","name":"first","src":"Atelier","t":-0.5})"
           "\n\n" +
           text + "\n{not json\n[1]\n{\"t\":1,\"src\":\"a\",\"m\":{\"x\":[1,2],\"y\":[1,2,3,4]}}\n  \r\n";
    const ProbeCoding::Lines read = ProbeCoding::readLines(text);
    // The two are `{not json` and `[1]`. Blank lines, including the one of spaces and a carriage
    // return, are not counted, nor is the line that loses only its metric `x`.
    EXPECT_EQ(read.skipped, 2u);
    ASSERT_EQ(read.events.size(), 3u);
    // A negative time is valid, and the event at -0.5 comes ahead of the probe's own.
    EXPECT_EQ(read.events[0].cat, "late");
    EXPECT_EQ(read.events[1], snap.events[0]);
    EXPECT_EQ(read.events[2], snap.events[1]);
    // The line with a malformed metric keeps its good one.
    std::vector<Probe::Tick> others;
    // The added tick is picked out by its source, so the remaining ticks can be compared with the
    // snapshot as a whole.
    std::optional<Probe::Tick> fromA;
    for (const auto& t : read.ticks) {
        if (t.src == "a")
            fromA = t;
        else
            others.push_back(t);
    }
    ASSERT_TRUE(fromA);
    EXPECT_EQ(fromA->m, (Probe::Metrics{{"y", {1, 2, 3, 4}}}));
    EXPECT_EQ(others, snap.ticks);

    // The member `m` makes a line a tick even when it is empty. Without it the next line is
    // neither a tick nor an event, as `cat` and `name` are missing too.
    auto tick = ProbeCoding::decodeLine(R"({"t":3,"src":"local","m":{}})");
    ASSERT_TRUE(tick);
    EXPECT_TRUE(std::holds_alternative<Probe::Tick>(*tick));
    EXPECT_FALSE(ProbeCoding::decodeLine(R"({"t":3,"src":"local"})"));
    // Balanced brackets, but an array and not an object, so it is refused.
    EXPECT_FALSE(ProbeCoding::decodeLine(std::string(100, '[') + std::string(100, ']')));
}

TEST(ProbeJsonLines, EmptyProbeGivesEmptyText) {
    platform::ManualClock clock;
    Probe probe(&clock);
    // No lone line break either, so a reader finds no lines at all.
    EXPECT_EQ(probe.jsonLines(), "");
}

}  // namespace
}  // namespace lumi::core
