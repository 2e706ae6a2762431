/*
 * Exercises the wire layer from raw bytes up: integer and length-prefixed reads, the matching
 * writes, error values, message type bytes, role texts and protocol constants. The reader is
 * driven by a table whose rows give an input, one read, the expected value and the bytes left
 * afterwards, so the position is checked along with the result. The writer's output is compared
 * with a hex string and then read back, which ties both sides to one byte order. The tests share
 * no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "core/wire/byte_reader.h"
#include "core/wire/byte_writer.h"
#include "core/wire/lumitravex_protocol.h"
#include "core/wire/wire_error.h"

using namespace lumi;
using namespace lumi::core;

TEST(ByteReader, ReadsAndFailsWithoutMoving) {
    struct Case {
        const char* name;
        Bytes input;
        std::function<WireResult<std::uint64_t>(ByteReader&)> read;
        std::optional<std::uint64_t> value;  // nullopt: truncated
        // Checked after failures too, which is how a row shows whether a failed read consumed
        // anything.
        std::int64_t remainingAfter;
    };
    // Integer results are widened to 64 bits so that one function type fits every row.
    auto u8 = [](ByteReader& r) { return r.readUInt8().map([](auto v) { return std::uint64_t(v); }); };
    auto u16 = [](ByteReader& r) { return r.readUInt16().map([](auto v) { return std::uint64_t(v); }); };
    auto u32 = [](ByteReader& r) { return r.readUInt32().map([](auto v) { return std::uint64_t(v); }); };
    auto u64 = [](ByteReader& r) { return r.readUInt64(); };
    // The inner lambda captures n by value because it runs after bytesLen has returned. Only the
    // length of the bytes is reported, so these rows do not compare contents.
    auto bytesLen = [](std::int64_t n) {
        return [n](ByteReader& r) {
            return r.readBytes(n).map([](const Bytes& b) { return std::uint64_t(b.size()); });
        };
    };
    auto prefixed32 = [](ByteReader& r) {
        return r.readLengthPrefixed32().map([](const Bytes& b) { return std::uint64_t(b.size()); });
    };
    auto prefixed16 = [](ByteReader& r) {
        return r.readLengthPrefixed16().map([](const Bytes& b) { return std::uint64_t(b.size()); });
    };
    // Fixed-size reads fail without moving, but a prefixed read takes two steps. With {0, 0, 0, 5,
    // 0x41, 0x42} the prefix 5 is read, only two bytes follow, and the read fails with 2 left, not
    // 6. When the prefix itself is short, as in {0, 0, 0}, all 3 bytes remain.
    const Case cases[] = {
        {"u8", {0xAB}, u8, 0xAB, 0},
        {"u16 big-endian", {0x01, 0x02}, u16, 0x0102, 0},
        {"u16 with one byte left", {0x01}, u16, std::nullopt, 1},
        {"u32", {0xDE, 0xAD, 0xBE, 0xEF, 0x00}, u32, 0xDEADBEEF, 1},
        {"u64 258", {0, 0, 0, 0, 0, 0, 1, 2}, u64, 258, 0},
        {"u64 max", Bytes(8, 0xFF), u64, UINT64_MAX, 0},
        {"u64 short", Bytes(7, 0xFF), u64, std::nullopt, 7},
        {"bytes 0 on empty", {}, bytesLen(0), 0, 0},
        {"bytes -1", {1, 2}, bytesLen(-1), std::nullopt, 2},
        {"bytes too many", {1, 2}, bytesLen(3), std::nullopt, 2},
        {"prefixed32 short body keeps prefix consumed",
         {0, 0, 0, 5, 0x41, 0x42},
         prefixed32,
         std::nullopt,
         2},
        {"prefixed32 short prefix", {0, 0, 0}, prefixed32, std::nullopt, 3},
        {"prefixed32 exact", {0, 0, 0, 2, 0x41, 0x42}, prefixed32, 2, 0},
        {"prefixed16 huge length", {0xFF, 0xFF, 1}, prefixed16, std::nullopt, 1},
        {"prefixed16 empty", {0, 0}, prefixed16, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ByteReader reader(c.input);
        auto result = c.read(reader);
        // This tests whether a value is expected, not whether it is nonzero, so "bytes 0 on empty"
        // with its expected 0 still takes the success branch.
        if (c.value) {
            // ASSERT leaves the test here on failure, so an error result is never dereferenced
            // below; the rows after it are then not run.
            ASSERT_TRUE(result);
            EXPECT_EQ(*result, *c.value);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), WireError::truncated());
        }
        EXPECT_EQ(reader.remaining(), c.remainingAfter);
    }
}

TEST(ByteWriter, WritesBigEndianAndPrefixes) {
    // The calls below write 24 bytes (15 of integers, then 2, 5 and 2), more than the 16 passed
    // here, so the writer has to go on past that number.
    ByteWriter w(16);
    w.writeUInt8(0x01);
    w.writeUInt16(0x0203);
    w.writeUInt32(0x04050607);
    w.writeUInt64(0x08090A0B0C0D0E0Full);
    // An empty string is just its prefix, 0000. The next call adds 00000001 and aa, which gives
    // the run of zeros in the expected hex.
    w.writeLengthPrefixed16({});
    w.writeLengthPrefixed32(Bytes{0xAA});
    w.writeBytes(Bytes{0xBB, 0xCC});
    EXPECT_EQ(toHex(w.data), "0102030405060708090a0b0c0d0e0f000000000001aabbcc");

    // The bytes carry no type marks, so the reads must repeat the writes in the same order and
    // widths.
    ByteReader r(w.data);
    EXPECT_EQ(*r.readUInt8(), 0x01);
    EXPECT_EQ(*r.readUInt16(), 0x0203);
    EXPECT_EQ(*r.readUInt32(), 0x04050607u);
    EXPECT_EQ(*r.readUInt64(), 0x08090A0B0C0D0E0Full);
    EXPECT_EQ(*r.readLengthPrefixed16(), Bytes{});
    EXPECT_EQ(*r.readLengthPrefixed32(), Bytes{0xAA});
    EXPECT_EQ(*r.readBytes(2), (Bytes{0xBB, 0xCC}));
    EXPECT_EQ(r.remaining(), 0);
}

TEST(WireError, EqualityAndTextForm) {
    EXPECT_EQ(WireError::invalid("a"), WireError::invalid("a"));
    EXPECT_NE(WireError::invalid("a"), WireError::invalid("b"));
    EXPECT_NE(WireError::truncated(), WireError::authenticationFailed());
    // The number is part of equality, and so is the kind: the next line compares two errors that
    // both carry 2.
    EXPECT_NE(WireError::messageTooLarge(0), WireError::messageTooLarge(1));
    EXPECT_NE(WireError::messageTooLarge(2), WireError::unsupportedVersion(2));
    EXPECT_EQ(WireError::invalid("duplicate hello").description(), "invalid(\"duplicate hello\")");
    EXPECT_EQ(WireError::unsupportedVersion(2).description(), "unsupportedVersion(2)");
    EXPECT_EQ(WireError::messageTooLarge(33554433).description(), "messageTooLarge(33554433)");
    EXPECT_EQ(WireError::truncated().description(), "truncated");
    EXPECT_EQ(WireError::authenticationFailed().description(), "authenticationFailed");
}

TEST(MessageType, EveryByteMapsBackAndGapsNameNothing) {
    // The loop index is cast to the enum, so this relies on the enumerators counting up from zero
    // in step with the table. The wire byte is a separate number that rawValue supplies.
    for (std::size_t i = 0; i < kMessageTypeBytes.size(); ++i) {
        auto type = static_cast<MessageType>(i);
        auto back = messageTypeFromRaw(rawValue(type));
        ASSERT_TRUE(back);
        EXPECT_EQ(*back, type);
    }
    EXPECT_EQ(rawValue(MessageType::hello), 0x01);
    EXPECT_EQ(rawValue(MessageType::probe), 0x60);
    EXPECT_EQ(rawValue(MessageType::pong), 0x31);
    EXPECT_EQ(name(MessageType::requestKeyframe), "requestKeyframe");
    // The gaps are ints so that a failure prints a number; a std::uint8_t would be streamed as a
    // character.
    for (int gap : {0x00, 0x05, 0x13, 0x22, 0x33, 0x41, 0x52, 0x61, 0xFF})
        EXPECT_FALSE(messageTypeFromRaw(static_cast<std::uint8_t>(gap))) << gap;
}

TEST(DeviceRole, OnlyExactTexts) {
    EXPECT_EQ(deviceRoleFromRaw("host"), DeviceRole::host);
    EXPECT_EQ(deviceRoleFromRaw("receiver"), DeviceRole::receiver);
    // Matching neither folds case nor trims, and the empty text names no role.
    for (const char* text : {"Host", "RECEIVER", " host", ""}) EXPECT_FALSE(deviceRoleFromRaw(text)) << text;
    EXPECT_EQ(rawValue(DeviceRole::receiver), "receiver");
}

TEST(LumitravexProtocol, ConstantsAndPixelsText) {
    EXPECT_EQ(LumitravexProtocol::version, 1);
    EXPECT_EQ(LumitravexProtocol::maxMessageSize, 33554432);
    EXPECT_EQ(LumitravexProtocol::defaultPort, 52801);
    EXPECT_EQ(LumitravexProtocol::serviceType, "_lumitravex._tcp");
    // The larger side comes first whichever way round the sides are passed, so portrait and
    // landscape give the same text.
    EXPECT_EQ(LumitravexProtocol::pixelsText(2560, 1600), "2560x1600");
    EXPECT_EQ(LumitravexProtocol::pixelsText(1600, 2560), "2560x1600");
}
