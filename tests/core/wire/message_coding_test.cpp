/*
 * Checks that control records become compact JSON with sorted keys and come back equal, and that
 * decoding is strict about syntax, types and ranges. Sample builders supply well-filled records
 * for expectRoundTrip, which runs encode and decode in turn, while decodeText feeds hand-written
 * JSON to the decoder for a chosen record type. Encoding signals failure with empty bytes;
 * decoding returns an error instead of a record. The last tests push size, nesting and random
 * damage through the same entry points.
 */
#include "core/wire/message_coding.h"

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace lumi::core {
namespace {

using Json = nlohmann::json;

std::string asText(const Bytes& bytes) {
    return {bytes.begin(), bytes.end()};
}

// Parses with nlohmann::json directly instead of MessageCoding::decode, so a key check does not
// depend on the record decoders. The set loses the written order, which is why key order has its
// own test.
std::set<std::string> keysOf(const Bytes& bytes) {
    std::set<std::string> keys;
    const Json object = Json::parse(asText(bytes));
    for (auto it = object.begin(); it != object.end(); ++it) keys.insert(it.key());
    return keys;
}

// M appears only in the result, so callers must name the record type.
template <class M>
WireResult<M> decodeText(std::string_view text) {
    return MessageCoding::decode<M>(asBytes(text));
}

// The name mixes non-ASCII letters, quotes, a backslash and a slash to exercise escaping. The two
// 32-byte keys have different fill bytes, so swapping them would break equality.
HelloMessage sampleHello() {
    return HelloMessage{1,
                        DeviceRole::receiver,
                        "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                        "Bureau d’Élise \"pro\" \\ /",
                        "Mac14,2",
                        "14.4.1",
                        Bytes(32, 0xAB),
                        Bytes(32, 0x01)};
}

// One capability is false among true ones, so a mix-up with a neighbour can show. The link is set
// separately because the constructor call does not cover it.
ReceiverInfo sampleInfo() {
    ReceiverInfo info{2732, 2048, 2, 120, 280.5, 214.25, true, true, true, false, true, true, true};
    info.link = "wifi";
    return info;
}

// Positions outside 0 to 1 and a negative shape number must travel unchanged, and the image holds
// 0 and 0xFF to show that its bytes are not treated as text.
CursorMessage sampleCursorWithShape() {
    CursorMessage cursor{-0.25, 1.5, false, -4242424242};
    cursor.image = Bytes{0x89, 'P', 'N', 'G', 0, 0xFF};
    cursor.hotspotX = 0.1;
    cursor.hotspotY = 0.9;
    cursor.relWidth = 0.01;
    cursor.relHeight = 0.02;
    cursor.ack = 99;
    return cursor;
}

// Zero in momentumPhase and false in relative are present values that must not come back as
// absent; keyCode stays unset to cover the opposite case.
InputEvent sampleScroll() {
    InputEvent event{InputEvent::Kind::scroll, 0.5, 0.25, -3.5, 120};
    event.flags = 0xFFFF0000u;
    event.scrollPhase = 2;
    event.momentumPhase = 0;
    event.clicks = 1;
    event.relative = false;
    event.seq = std::numeric_limits<std::int64_t>::min();
    return event;
}

// Empty bytes mean that encoding failed, so that is ruled out before decoding. A failed ASSERT
// leaves only this helper, and the calling test goes on to its next record. Records holding NaN
// cannot be used here, since they never compare equal.
template <class M>
void expectRoundTrip(const M& message) {
    auto bytes = MessageCoding::encode(message);
    ASSERT_FALSE(bytes.empty());
    auto decoded = MessageCoding::decode<M>(bytes);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().description() << " in " << asText(bytes);
    EXPECT_EQ(*decoded, message) << asText(bytes);
    // The same record encodes to the same bytes again.
    EXPECT_EQ(MessageCoding::encode(*decoded), bytes);
}

TEST(MessageCoding, EveryRecordRoundTrips) {
    expectRoundTrip(sampleHello());
    expectRoundTrip(PairingRequiredMessage{"042917"});
    expectRoundTrip(PairingResultMessage{true});
    expectRoundTrip(PairingResultMessage{false});
    expectRoundTrip(sampleInfo());
    expectRoundTrip(ReceiverInfo{1920, 1080, 1, 59.94, 0, 0, false, false});
    expectRoundTrip(
        StreamStartMessage{VideoCodec::hevc, 2880, 1620, 60, QualityProfile::lowBandwidth, true, true});
    expectRoundTrip(StreamStartMessage{VideoCodec::h264, 2, 2, 30, QualityProfile::auto_});
    expectRoundTrip(PingMessage{0});
    expectRoundTrip(PingMessage{std::numeric_limits<std::uint64_t>::max()});
    expectRoundTrip(ReceiverStatsMessage{59.5, 3.25, 12});
    expectRoundTrip(ByeMessage{"Partage arrêté."});
    expectRoundTrip(sampleScroll());
    expectRoundTrip(InputEvent::keyEvent(InputEvent::Kind::flagsChanged, 56, 0x20102));
    // 1e-9 must return as exactly the same double, so the written text needs enough digits and an
    // exponent or a long fraction.
    expectRoundTrip(InputEvent::relativeMove(1e-9, -0.5, 0xFFFF0000u, 3));
    expectRoundTrip(sampleCursorWithShape());
    expectRoundTrip(CursorMessage{0.5, 0.5, true, 0});
}

TEST(MessageCoding, EveryProfileCodecAndKindTravelsAsItsText) {
    for (auto profile : kAllQualityProfiles) {
        auto bytes = MessageCoding::encode(StreamStartMessage{VideoCodec::h264, 2, 2, 30, profile});
        // Looks at the JSON text itself, because a round trip alone would also pass if both
        // directions shared a wrong spelling.
        EXPECT_EQ(Json::parse(asText(bytes))["profile"], std::string(rawValue(profile)));
        expectRoundTrip(StreamStartMessage{VideoCodec::h264, 2, 2, 30, profile});
    }
    for (auto kind : kAllInputEventKinds) expectRoundTrip(InputEvent{kind, 0.1, 0.2, 0.3, 0.4});
    expectRoundTrip(HelloMessage{1, DeviceRole::host, "A", "B", "C", "D", {}, {}});
}

TEST(MessageCoding, PingIsTheSingleIntegerMemberT) {
    EXPECT_EQ(asText(MessageCoding::encode(PingMessage{5})), R"({"t":5})");
    // This is the largest 64-bit unsigned value; passing through a double would round it up to
    // 18446744073709551616.
    EXPECT_EQ(asText(MessageCoding::encode(PingMessage{18446744073709551615u})),
              R"({"t":18446744073709551615})");
}

TEST(MessageCoding, OutputIsCompactAndSortedByKey) {
    auto hello = asText(MessageCoding::encode(sampleHello()));
    EXPECT_EQ(asText(MessageCoding::encode(
                  StreamStartMessage{VideoCodec::hevc, 2880, 1620, 60, QualityProfile::smooth, true, false})),
              R"({"codec":"hevc","fps":60,"height":1620,"localCursor":true,"pointerCrossing":false,)"
              R"("profile":"smooth","width":2880})");
    const char* order[] = {"deviceID", "ephemeralKey", "identityKey",     "model",
                           "name",     "osVersion",    "protocolVersion", "role"};
    // The first key follows the opening brace, so it is found at position 1 and passes the strict
    // comparison with 0.
    std::size_t last = 0;
    for (const char* key : order) {
        auto pos = hello.find(std::string("\"") + key + "\":");
        ASSERT_NE(pos, std::string::npos) << key;
        EXPECT_GT(pos, last) << key;
        last = pos;
    }
    // 32 bytes of 0xAB are ten groups of three, each "q6ur", plus two bytes that give "q6s=", 44
    // characters in all.
    EXPECT_NE(hello.find(R"("ephemeralKey":"q6urq6urq6urq6urq6urq6urq6urq6urq6urq6urq6s=")"),
              std::string::npos);
    EXPECT_NE(hello.find(R"("role":"receiver")"), std::string::npos);
    EXPECT_NE(hello.find(R"("protocolVersion":1)"), std::string::npos);
}

TEST(MessageCoding, FalseFlagsAreWrittenAndAbsentOptionalsAreNot) {
    EXPECT_EQ(asText(MessageCoding::encode(PairingResultMessage{false})), R"({"accepted":false})");
    // A missing flag is an error here, not false, which is why the encoder has to write false out.
    EXPECT_FALSE(decodeText<PairingResultMessage>("{}").has_value());

    // keyCode and flags are 0 but were set by the factory, so they are written; the four
    // coordinates are required and appear even for a key event.
    EXPECT_EQ(keysOf(MessageCoding::encode(InputEvent::keyEvent(InputEvent::Kind::keyDown, 0, 0))),
              (std::set<std::string>{"dx", "dy", "flags", "keyCode", "kind", "x", "y"}));

    CursorMessage plain{0.5, 0.5, true, 1234};
    EXPECT_EQ(keysOf(MessageCoding::encode(plain)), (std::set<std::string>{"shapeID", "visible", "x", "y"}));
    plain.ack = 3;
    EXPECT_EQ(keysOf(MessageCoding::encode(plain)),
              (std::set<std::string>{"ack", "shapeID", "visible", "x", "y"}));

    auto info = keysOf(MessageCoding::encode(ReceiverInfo{1920, 1080, 1, 60, 0, 0, false, false}));
    EXPECT_EQ(info.size(), 13u);  // eight required, five capability flags, no link
    EXPECT_EQ(info.count("link"), 0u);
    EXPECT_EQ(info.count("supportsPointerCrossing"), 1u);

    auto start =
        keysOf(MessageCoding::encode(StreamStartMessage{VideoCodec::h264, 2, 2, 30, QualityProfile::text}));
    EXPECT_EQ(start.count("localCursor") + start.count("pointerCrossing"), 2u);
}

TEST(MessageCoding, ReceiverInfoWithOnlyTheRequiredKeysHasNoCapabilitiesAndNoLink) {
    // The null for supportsInput counts as an absent key, so the flag falls back to false instead
    // of failing as a wrong type.
    auto decoded = decodeText<ReceiverInfo>(
        R"({"pixelWidth":2560,"pixelHeight":1600,"scale":2,"refreshRate":60,"physicalWidthMM":0,)"
        R"("physicalHeightMM":0,"hardwareDecodeH264":true,"hardwareDecodeHEVC":false,"supportsInput":null})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (ReceiverInfo{2560, 1600, 2, 60, 0, 0, true, false}));
}

TEST(MessageCoding, StreamStartFlagsDefaultToFalseAndCodecMustBeListed) {
    auto decoded = decodeText<StreamStartMessage>(
        R"({"codec":"hevc","width":4,"height":2,"fps":60,"profile":"smooth"})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded,
              (StreamStartMessage{VideoCodec::hevc, 4, 2, 60, QualityProfile::smooth, false, false}));
    // Codec names match exactly: neither another case nor a different name for the format is
    // accepted.
    for (const char* codec : {"av1", "H264", "", "h265"}) {
        auto body =
            std::string(R"({"codec":")") + codec + R"(","width":4,"height":2,"fps":60,"profile":"smooth"})";
        EXPECT_FALSE(decodeText<StreamStartMessage>(body).has_value()) << codec;
    }
    EXPECT_FALSE(
        decodeText<StreamStartMessage>(R"({"codec":"h264","width":4,"height":2,"fps":60,"profile":"Auto"})"));
    // The log says which it was: a text no one knows, or not a text at all.
    const auto error = [](const char* codec) {
        auto d = decodeText<StreamStartMessage>(std::string(R"({"codec":)") + codec +
                                                R"(,"width":4,"height":2,"fps":60,"profile":"smooth"})");
        return d ? std::string() : d.error().description();
    };
    EXPECT_NE(error(R"("av1")").find("unknown codec"), std::string::npos) << error(R"("av1")");
    EXPECT_NE(error("7").find("wrong type for key codec"), std::string::npos) << error("7");
}

TEST(MessageCoding, InputEventNeedsItsRequiredKeysAndLeavesOptionalsAbsent) {
    // The first body lacks x and the second has an unknown kind; the third shows that null leaves
    // an optional absent and that a whole number is fine for a floating-point field.
    EXPECT_FALSE(decodeText<InputEvent>(R"({"kind":"move","y":0,"dx":0,"dy":0})").has_value());
    EXPECT_FALSE(decodeText<InputEvent>(R"({"kind":"hover","x":0,"y":0,"dx":0,"dy":0})").has_value());
    auto decoded = decodeText<InputEvent>(R"({"kind":"move","x":0.5,"y":1,"dx":0,"dy":0,"keyCode":null})");
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, (InputEvent{InputEvent::Kind::move, 0.5, 1, 0, 0}));
    EXPECT_FALSE(decoded->keyCode || decoded->flags || decoded->scrollPhase || decoded->momentumPhase ||
                 decoded->clicks || decoded->relative || decoded->seq);
}

TEST(MessageCoding, UnknownKeysAreIgnored) {
    // Unknown keys stand before and after the wanted one and hold nested values, so the reader has
    // to step over whole values and still find t.
    auto ping = decodeText<PingMessage>(R"({"foo":[1,{"bar":null}],"t":42,"zzz":"x"})");
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->t, 42u);
    auto bye = decodeText<ByeMessage>(R"({"reason":"Au revoir","foo":1})");
    ASSERT_TRUE(bye.has_value());
    EXPECT_EQ(bye->reason, "Au revoir");
}

TEST(MessageCoding, NonFiniteNumbersEncodeToEmptyBytes) {
    // JSON has no spelling for NaN or infinity. One such number, even in an optional field such as
    // relHeight, makes the whole record encode to nothing.
    const double bad[] = {std::nan(""), INFINITY, -INFINITY};
    for (double v : bad) {
        EXPECT_TRUE(MessageCoding::encode(ReceiverStatsMessage{60, v, 0}).empty());
        EXPECT_TRUE(MessageCoding::encode(ReceiverInfo{1, 1, 1, v, 0, 0, false, false}).empty());
        EXPECT_TRUE(MessageCoding::encode(InputEvent{InputEvent::Kind::move, v, 0, 0, 0}).empty());
        CursorMessage cursor{0, 0, true, 0};
        cursor.relHeight = v;
        EXPECT_TRUE(MessageCoding::encode(cursor).empty());
    }
}

TEST(MessageCoding, EmptyBytesRoundTripAsTheEmptyText) {
    HelloMessage hello = sampleHello();
    // An empty key is still a present one: it is written as an empty text, and the required key is
    // not left out.
    hello.ephemeralKey = {};
    auto bytes = MessageCoding::encode(hello);
    EXPECT_NE(asText(bytes).find(R"("ephemeralKey":"")"), std::string::npos);
    auto decoded = MessageCoding::decode<HelloMessage>(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded->ephemeralKey.empty());
}

TEST(MessageCoding, InvalidUtf8InAnOutgoingTextIsRepaired) {
    // 0xC3 opens a two-byte UTF-8 sequence whose second byte is missing; the encoder puts U+FFFD
    // in its place, so the message is still sent.
    ByeMessage bye{std::string("caf\xC3", 4)};
    auto bytes = MessageCoding::encode(bye);
    auto decoded = MessageCoding::decode<ByeMessage>(bytes);
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded->reason, "caf\uFFFD");
}

// A typed suite runs the same body once per record type, so a new record is covered by adding it
// to AllRecords.
template <class M>
class EveryRecord : public ::testing::Test {};
using AllRecords = ::testing::Types<HelloMessage, PairingRequiredMessage, PairingResultMessage, ReceiverInfo,
                                    StreamStartMessage, PingMessage, ReceiverStatsMessage, ByeMessage,
                                    InputEvent, CursorMessage>;
TYPED_TEST_SUITE(EveryRecord, AllRecords);

TYPED_TEST(EveryRecord, MalformedBodiesFailToDecode) {
    // Broken syntax and well-formed values that are not objects must both give the kind invalid.
    // Among the entries are a lone surrogate, the overlong form C0 AF, a number beyond double
    // range, and nesting deep enough to hurt a parser that recurses per level.
    const std::string bad[] = {
        "",
        " ",
        "{",
        "}",
        "[]",
        "null",
        "5",
        "\"t\"",
        "true",
        "{} {}",
        "{}x",
        "{\"t\":1",
        "{'t':1}",
        "{\"t\":01}",
        "{\"t\":}",
        "{t:1}",
        "{\"a\":NaN}",
        "{\"a\":1e400}",
        "{\"a\":\"\xFF\"}",
        "{\"a\":\"\\ud800\"}",
        "{\"a\":\"\xC0\xAF\"}",
        std::string("{\"a\":\"\0\"}", 8),
        std::string("\0{}", 3),
        "/**/{}",
        std::string(100000, '[') + std::string(100000, ']'),
        std::string(200000, '{'),
    };
    for (const auto& text : bad) {
        auto decoded = decodeText<TypeParam>(text);
        // Only the first 40 characters are printed, since some bodies are 200000 characters long.
        ASSERT_FALSE(decoded.has_value()) << text.substr(0, 40);
        EXPECT_EQ(decoded.error().kind(), WireError::Kind::invalid);
    }
    // An object without the record's required keys fails too.
    EXPECT_FALSE(decodeText<TypeParam>(R"({"foo":1})").has_value());
}

// Decoding a field of each wire type from a hand-written value.
struct FieldCase {
    // Raw JSON pasted into the body, so a text value carries its own quotes.
    const char* value;
    bool accepted;
};

TEST(MessageCoding, IntegerFieldsAreStrict) {
    // Plain digits may use the full signed 64-bit range. A number with a fraction or exponent must
    // be whole, so 1e2 passes and 5.5 fails, and the cases put its limit at 9007199254740991,
    // which is 2^53 - 1. Beyond that doubles no longer tell neighbours apart: 2^53 + 1 would read
    // as 2^53.
    const FieldCase cases[] = {
        {"60", true},
        {"-7", true},
        {"0", true},
        {"60.0", true},
        {"1e2", true},
        {"-0", true},
        {"9223372036854775807", true},
        {"-9223372036854775808", true},
        {"5.5", false},
        {"\"60\"", false},
        {"true", false},
        {"[60]", false},
        {"{}", false},
        {"9223372036854775808", false},
        {"-9223372036854775809", false},
        {"1e19", false},
        {"9.3e18", false},
        {"1e-300", false},
        {"\"\"", false},
        {"9007199254740991.0", true},
        {"9007199254740992.0", false},
        {"-9007199254740993.0", false},
    };
    for (const auto& c : cases) {
        auto body =
            std::string(R"({"reason":"x","decodedFPS":1,"decodeMillis":1,"droppedFrames":)") + c.value + "}";
        EXPECT_EQ(decodeText<ReceiverStatsMessage>(body).has_value(), c.accepted) << c.value;
    }
    // The table shows only acceptance; this checks that the lowest value also arrives unchanged.
    auto exact = decodeText<ReceiverStatsMessage>(
        R"({"decodedFPS":1,"decodeMillis":1,"droppedFrames":-9223372036854775808})");
    ASSERT_TRUE(exact.has_value());
    EXPECT_EQ(exact->droppedFrames, std::numeric_limits<std::int64_t>::min());
}

TEST(MessageCoding, UnsignedFieldsAreStrict) {
    // 18446744073709551616 is 2^64, one past the largest value, and fails, while -0 passes as
    // zero.
    const FieldCase cases[] = {
        {"0", true},      {"18446744073709551615", true},
        {"5e3", true},    {"-0", true},
        {"-1", false},    {"18446744073709551616", false},
        {"1.5", false},   {"-1e3", false},
        {"\"5\"", false}, {"false", false},
        {"1e20", false},  {"1.8446744073709552e19", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decodeText<PingMessage>(std::string(R"({"t":)") + c.value + "}").has_value(), c.accepted)
            << c.value;
        // The same values go into an optional field. A bad one must fail the whole record and not
        // quietly leave flags absent.
        auto input = std::string(R"({"kind":"keyDown","x":0,"y":0,"dx":0,"dy":0,"flags":)") + c.value + "}";
        EXPECT_EQ(decodeText<InputEvent>(input).has_value(), c.accepted) << c.value;
    }
}

TEST(MessageCoding, NumberFlagTextAndBytesFieldsAreStrict) {
    // Floating-point fields take any JSON number that fits a double, even 18446744073709551615,
    // which a double can hold only rounded. 1e309 is above the largest double, about 1.8e308, and
    // fails.
    const FieldCase numbers[] = {
        {"2", true},      {"1.5", true},    {"-1e-3", true}, {"18446744073709551615", true},
        {"1e308", true},  {"\"2\"", false}, {"true", false}, {"[]", false},
        {"1e309", false},
    };
    for (const auto& c : numbers) {
        auto body = std::string(R"({"decodedFPS":)") + c.value + R"(,"decodeMillis":1,"droppedFrames":0})";
        EXPECT_EQ(decodeText<ReceiverStatsMessage>(body).has_value(), c.accepted) << c.value;
    }
    const FieldCase flags[] = {
        {"true", true}, {"false", true}, {"1", false}, {"0", false}, {"\"true\"", false}};
    for (const auto& c : flags) {
        EXPECT_EQ(
            decodeText<PairingResultMessage>(std::string(R"({"accepted":)") + c.value + "}").has_value(),
            c.accepted)
            << c.value;
    }
    const FieldCase texts[] = {{"\"\"", true}, {"\"\\u00e9\\/\"", true}, {"1", false}, {"[\"a\"]", false}};
    for (const auto& c : texts) {
        EXPECT_EQ(decodeText<ByeMessage>(std::string(R"({"reason":)") + c.value + "}").has_value(),
                  c.accepted)
            << c.value;
    }
    // Null means no image and "" an empty one, and both decode. The rest must be strict Base64:
    // missing padding, a space, a stray character or an escaped newline each fail the record.
    const FieldCase images[] = {
        {"\"\"", true},
        {"\"iVBORw==\"", true},
        {"\"iVBORw\"", false},
        {"\"iVBO Rw==\"", false},
        {"\"iVBORw==\\n\"", false},
        {"\"iVB*Rw==\"", false},
        {"[137]", false},
        {"null", true},
    };
    for (const auto& c : images) {
        auto body = std::string(R"({"x":0,"y":0,"visible":true,"shapeID":1,"image":)") + c.value + "}";
        EXPECT_EQ(decodeText<CursorMessage>(body).has_value(), c.accepted) << c.value;
    }
}

TEST(MessageCoding, DeepOrWideValuesUnderUnknownKeysAreSkipped) {
    // One call frame per level would exhaust a usual stack at this depth, so an unknown value has
    // to be skipped without such recursion. Placing t after it proves that the reader found its
    // true end.
    const std::size_t n = 1'000'000;
    auto deep = R"({"foo":)" + std::string(n, '[') + std::string(n, ']') + R"(,"t":5})";
    auto ping = decodeText<PingMessage>(deep);
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->t, 5u);

    std::string wide = R"({"t":6,"bar":[)";
    for (std::size_t i = 0; i < n; ++i) wide += "{},";
    wide += "{}]}";
    ping = decodeText<PingMessage>(wide);
    ASSERT_TRUE(ping.has_value());
    EXPECT_EQ(ping->t, 6u);

    // Skipped values must still be well formed: the unclosed arrays fail although t was already
    // read. In the next body the inner t does not stand in for the outer one, which has the wrong
    // type.
    EXPECT_FALSE(decodeText<PingMessage>(R"({"t":5,"foo":)" + std::string(n, '[')).has_value());
    EXPECT_FALSE(decodeText<PingMessage>(R"({"t":{"t":5}})").has_value());
}

TEST(MessageCoding, SolidusEscapedOrNotDecodesTheSame) {
    // JSON allows a slash to be written as it is or as \/, and both name the same character.
    auto a = decodeText<ByeMessage>(R"({"reason":"a/b"})");
    auto b = decodeText<ByeMessage>(R"({"reason":"a\/b"})");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
}

TEST(MessageCoding, MutatedBodiesNeverCrash) {
    // Random byte flips, cuts and insertions over valid bodies: decoding may succeed or fail, never crash.
    const Bytes seeds[] = {MessageCoding::encode(sampleHello()), MessageCoding::encode(sampleInfo()),
                           MessageCoding::encode(sampleScroll()),
                           MessageCoding::encode(sampleCursorWithShape())};
    // The fixed seed gives the same sequence of edits in each run, so a failure can be repeated.
    std::mt19937 rng(12345);
    int decodedCount = 0;
    for (int round = 0; round < 4000; ++round) {
        // The 4 is the number of seeds, so each one is used in 1000 rounds; adding a seed means
        // changing it.
        Bytes body = seeds[round % 4];
        int edits = 1 + static_cast<int>(rng() % 4);
        // A cut at position 0 empties the body, and the modulo below would then divide by zero, so
        // the edits stop there.
        for (int e = 0; e < edits && !body.empty(); ++e) {
            std::size_t at = rng() % body.size();
            switch (rng() % 3) {
                case 0:
                    body[at] = static_cast<std::uint8_t>(rng());
                    break;
                case 1:
                    body.resize(at);
                    break;
                default:
                    body.insert(body.begin() + static_cast<std::ptrdiff_t>(at),
                                static_cast<std::uint8_t>(rng()));
            }
        }
        // Each damaged body goes to all four decoders, not only to that of its own record, so they
        // also meet objects with foreign keys.
        decodedCount += MessageCoding::decode<HelloMessage>(body).has_value();
        decodedCount += MessageCoding::decode<ReceiverInfo>(body).has_value();
        decodedCount += MessageCoding::decode<InputEvent>(body).has_value();
        decodedCount += MessageCoding::decode<CursorMessage>(body).has_value();
    }
    // At least some bodies must still decode; otherwise the loop would have exercised only the
    // failure paths.
    EXPECT_GT(decodedCount, 0);
}

}  // namespace
}  // namespace lumi::core
