/*
 * Turns control messages into JSON bodies and back. Each record has one visit function naming its
 * keys; encodeRecord runs it with a Writer that fills a JSON object, and decode runs it with a
 * Reader that pulls the same keys out of the members a TopLevelObject collected during parsing.
 * The field's C++ type picks the put or convert overload, and so the JSON form. Exceptions are
 * turned into results: an empty body when encoding, WireError::invalid when decoding. Keys that
 * the visit function does not ask for are ignored.
 */
#include "core/wire/message_coding.h"

#include <cmath>
#include <concepts>
#include <limits>
#include <optional>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/wire/base64.h"

namespace lumi::core {

namespace {

using Json = nlohmann::json;

// A whole number written with a fraction or exponent (60.0, 1e2) is accepted for an integer field,
// but only below 2^53 in magnitude: beyond that the parsed double may have been rounded from a text
// with a fraction or from a value outside the field's range.
constexpr double kLargestExactWhole = 9007199254740992.0;  // 2^53

// 60.0 passes and 60.5 does not. The limit is strict because 2^53 + 1 already rounds to 2^53, and
// it also keeps the callers' casts to 64-bit integers in range.
bool isExactWhole(double d) {
    return std::isfinite(d) && std::trunc(d) == d && std::fabs(d) < kLargestExactWhole;
}

// Builds one JSON object; std::map keeps the members sorted by key.
class Writer {
  public:
    template <class T>
    void required(const char* key, const T& value) {
        put(key, value);
    }
    template <class T>
    void optional(const char* key, const std::optional<T>& value) {
        // An absent value writes no key at all rather than a null.
        if (value) put(key, *value);
    }
    // Written even when false; only the Reader treats the key as optional.
    void falseWhenMissing(const char* key, bool value) { put(key, value); }

    // Empty bytes mean failure; they cannot be confused with a record, whose text has at least its
    // two braces.
    Bytes finish() const {
        if (!ok_) return {};
        try {
            // Texts that are not valid UTF-8 are repaired with U+FFFD rather than refused.
            auto text = object_.dump(-1, ' ', false, Json::error_handler_t::replace);
            return toBytes(text);
        } catch (...) {
            return {};
        }
    }

  private:
    // The overload follows the field's exact type. A string literal passed here would pick the
    // bool overload, because pointer to bool is a built-in conversion and std::string is not.
    void put(const char* key, std::int64_t value) { object_[key] = value; }
    void put(const char* key, std::uint64_t value) { object_[key] = value; }
    void put(const char* key, double value) {
        // JSON has no NaN or infinity and the library would write null, which a Reader takes for a
        // missing key, so the whole record is refused instead.
        if (!std::isfinite(value)) ok_ = false;
        object_[key] = value;
    }
    void put(const char* key, bool value) { object_[key] = value; }
    void put(const char* key, const std::string& value) { object_[key] = value; }
    void put(const char* key, const Bytes& value) { object_[key] = base64Encode(value); }
    void put(const char* key, DeviceRole value) { object_[key] = std::string(rawValue(value)); }
    void put(const char* key, VideoCodec value) { object_[key] = std::string(rawValue(value)); }
    void put(const char* key, QualityProfile value) { object_[key] = std::string(rawValue(value)); }
    void put(const char* key, InputEvent::Kind value) { object_[key] = std::string(rawValue(value)); }

    Json object_ = Json::object();
    bool ok_ = true;
};

// The convert overloads write `out` only when they return true. The parser stores 5 as unsigned
// and -5 as signed, so an integer field has to accept both kinds.
bool convert(const Json& v, std::int64_t& out) {
    switch (v.type()) {
        case Json::value_t::number_integer:
            out = v.get<std::int64_t>();
            return true;
        case Json::value_t::number_unsigned: {
            auto u = v.get<std::uint64_t>();
            // 9223372036854775808, one above the signed maximum, would turn negative in the cast.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
            out = static_cast<std::int64_t>(u);
            return true;
        }
        // An integer text too large for 64 bits also arrives as a double, and the 2^53 limit then
        // refuses it.
        case Json::value_t::number_float: {
            double d = v.get<double>();
            if (!isExactWhole(d)) return false;
            out = static_cast<std::int64_t>(d);
            return true;
        }
        default:
            return false;
    }
}

bool convert(const Json& v, std::uint64_t& out) {
    switch (v.type()) {
        case Json::value_t::number_integer: {
            auto i = v.get<std::int64_t>();
            if (i < 0) return false;
            out = static_cast<std::uint64_t>(i);
            return true;
        }
        case Json::value_t::number_unsigned:
            out = v.get<std::uint64_t>();
            return true;
        case Json::value_t::number_float: {
            double d = v.get<double>();
            if (!isExactWhole(d) || d < 0) return false;
            out = static_cast<std::uint64_t>(d);
            return true;
        }
        default:
            return false;
    }
}

bool convert(const Json& v, double& out) {
    // Integer and floating-point members are both taken, so a scale sent as 2 reads the same as
    // 2.0.
    if (!v.is_number()) return false;
    double d = v.get<double>();
    if (!std::isfinite(d)) return false;
    out = d;
    return true;
}

bool convert(const Json& v, bool& out) {
    if (!v.is_boolean()) return false;
    out = v.get<bool>();
    return true;
}

bool convert(const Json& v, std::string& out) {
    if (!v.is_string()) return false;
    out = v.get_ref<const std::string&>();
    return true;
}

bool convert(const Json& v, Bytes& out) {
    if (!v.is_string()) return false;
    auto decoded = base64Decode(v.get_ref<const std::string&>());
    // Text that is not strict base64 ends up reported as a wrong type, because Bytes is not an
    // enum in failConversion.
    if (!decoded) return false;
    out = std::move(*decoded);
    return true;
}

// Returns false both for a non-text and for an unknown name; failConversion looks at the member
// again to tell them apart.
template <class Enum, class FromRaw>
bool convertEnum(const Json& v, Enum& out, FromRaw fromRaw) {
    if (!v.is_string()) return false;
    auto value = fromRaw(v.get_ref<const std::string&>());
    if (!value) return false;
    out = *value;
    return true;
}

// Overloads for new field types belong above Reader: its templates see only the convert functions
// declared before them, since argument-dependent lookup does not search this unnamed namespace for
// these types.
bool convert(const Json& v, DeviceRole& out) {
    return convertEnum(v, out, deviceRoleFromRaw);
}
bool convert(const Json& v, VideoCodec& out) {
    return convertEnum(v, out, videoCodecFromRaw);
}
bool convert(const Json& v, QualityProfile& out) {
    return convertEnum(v, out, qualityProfileFromRaw);
}
bool convert(const Json& v, InputEvent::Kind& out) {
    return convertEnum(v, out, inputEventKindFromRaw);
}

// Reads fields out of one decoded JSON object; the first fault wins and fails the whole record.
class Reader {
  public:
    explicit Reader(const Json& object) : object_(object) {}

    template <class T>
    void required(const char* key, T& out) {
        // After a fault the remaining calls do nothing, so visit can run through its list without
        // checking, and the error names the first bad key in that list, not the first in the text.
        if (error_) return;
        const Json* member = find(key);
        if (!member) {
            fail(std::string("missing key ") + key);
        } else if (!convert(*member, out)) {
            failConversion<T>(*member, key);
        }
    }

    template <class T>
    void optional(const char* key, std::optional<T>& out) {
        if (error_) return;
        const Json* member = find(key);
        if (!member) {
            out.reset();
            return;
        }
        // Converted into a temporary, so `out` is untouched if the member is unusable.
        T value{};
        if (!convert(*member, value)) {
            failConversion<T>(*member, key);
            return;
        }
        out = std::move(value);
    }

    // Only absence is forgiven: a missing or null key gives false, but the text "true" or the
    // number 1 still fails the record.
    void falseWhenMissing(const char* key, bool& out) {
        if (error_) return;
        const Json* member = find(key);
        if (!member) {
            out = false;
        } else if (!convert(*member, out)) {
            fail(std::string("wrong type for key ") + key);
        }
    }

    const std::optional<WireError>& error() const { return error_; }

  private:
    // A member that is null counts as missing.
    const Json* find(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null()) return nullptr;
        return &*it;
    }
    void fail(std::string text) { error_ = WireError::invalid(std::move(text)); }
    // A text where one of a fixed set of names is expected, but none of them, is an unknown value (a role
    // this build does not know), not a wrong type.
    template <class T>
    void failConversion(const Json& member, const char* key) {
        // For the key role, "viewer" gives "unknown role" and 3 gives "wrong type for key role".
        if (std::is_enum_v<T> && member.is_string())
            fail(std::string("unknown ") + key);
        else
            fail(std::string("wrong type for key ") + key);
    }

    // A reference only, so the parsed members have to outlive the Reader; decode keeps both in the
    // same scope.
    const Json& object_;
    std::optional<WireError> error_;
};

// One field list per record, shared by the writer and the reader so the two cannot drift apart.
template <class M, class T>
concept RecordOf = std::same_as<std::remove_const_t<M>, T>;

// M is deduced as const HelloMessage when writing and as HelloMessage when reading; RecordOf
// strips the const so that one template serves both. The order of calls does not affect the
// output, whose keys are sorted, only which fault is reported first.
template <class IO, RecordOf<HelloMessage> M>
void visit(IO& io, M& m) {
    io.required("protocolVersion", m.protocolVersion);
    io.required("role", m.role);
    io.required("deviceID", m.deviceID);
    io.required("name", m.name);
    io.required("model", m.model);
    io.required("osVersion", m.osVersion);
    io.required("ephemeralKey", m.ephemeralKey);
    io.required("identityKey", m.identityKey);
}

template <class IO, RecordOf<PairingRequiredMessage> M>
void visit(IO& io, M& m) {
    io.required("code", m.code);
}

template <class IO, RecordOf<PairingResultMessage> M>
void visit(IO& io, M& m) {
    io.required("accepted", m.accepted);
}

template <class IO, RecordOf<ReceiverInfo> M>
void visit(IO& io, M& m) {
    io.required("pixelWidth", m.pixelWidth);
    io.required("pixelHeight", m.pixelHeight);
    io.required("scale", m.scale);
    io.required("refreshRate", m.refreshRate);
    io.required("physicalWidthMM", m.physicalWidthMM);
    io.required("physicalHeightMM", m.physicalHeightMM);
    io.required("hardwareDecodeH264", m.hardwareDecodeH264);
    io.required("hardwareDecodeHEVC", m.hardwareDecodeHEVC);
    io.falseWhenMissing("supportsInput", m.supportsInput);
    io.falseWhenMissing("supportsRotation", m.supportsRotation);
    io.falseWhenMissing("supportsLocalCursor", m.supportsLocalCursor);
    io.falseWhenMissing("forwardsKeyboard", m.forwardsKeyboard);
    io.falseWhenMissing("supportsPointerCrossing", m.supportsPointerCrossing);
    io.optional("link", m.link);
}

// A codec or profile name this build does not know fails the whole message, while a peer that
// omits the last two flags is still understood.
template <class IO, RecordOf<StreamStartMessage> M>
void visit(IO& io, M& m) {
    io.required("codec", m.codec);
    io.required("width", m.width);
    io.required("height", m.height);
    io.required("fps", m.fps);
    io.required("profile", m.profile);
    io.falseWhenMissing("localCursor", m.localCursor);
    io.falseWhenMissing("pointerCrossing", m.pointerCrossing);
}

template <class IO, RecordOf<PingMessage> M>
void visit(IO& io, M& m) {
    // An integer field, so a nanosecond count beyond 2^53 survives exactly as long as it is
    // written without a fraction or exponent.
    io.required("t", m.t);
}

template <class IO, RecordOf<ReceiverStatsMessage> M>
void visit(IO& io, M& m) {
    io.required("decodedFPS", m.decodedFPS);
    io.required("decodeMillis", m.decodeMillis);
    io.required("droppedFrames", m.droppedFrames);
}

template <class IO, RecordOf<ByeMessage> M>
void visit(IO& io, M& m) {
    io.required("reason", m.reason);
}

template <class IO, RecordOf<InputEvent> M>
void visit(IO& io, M& m) {
    io.required("kind", m.kind);
    // Position and motion are required whatever the kind, so a key event carries its four zeros on
    // the wire.
    io.required("x", m.x);
    io.required("y", m.y);
    io.required("dx", m.dx);
    io.required("dy", m.dy);
    io.optional("keyCode", m.keyCode);
    io.optional("flags", m.flags);
    io.optional("scrollPhase", m.scrollPhase);
    io.optional("momentumPhase", m.momentumPhase);
    io.optional("clicks", m.clicks);
    io.optional("relative", m.relative);
    io.optional("seq", m.seq);
}

template <class IO, RecordOf<CursorMessage> M>
void visit(IO& io, M& m) {
    io.required("x", m.x);
    io.required("y", m.y);
    io.required("visible", m.visible);
    io.required("shapeID", m.shapeID);
    io.optional("image", m.image);
    io.optional("hotspotX", m.hotspotX);
    io.optional("hotspotY", m.hotspotY);
    io.optional("relWidth", m.relWidth);
    io.optional("relHeight", m.relHeight);
    io.optional("ack", m.ack);
}

// Collects the members of the top-level object only. Nested values (which no record has) are walked
// but not built, so a body of deeply nested or very long arrays costs no memory beyond its own bytes;
// a member whose value is an array or an object is kept as an empty one, which no field accepts.
class TopLevelObject {
  public:
    bool null() { return scalar(nullptr); }
    bool boolean(bool value) { return scalar(value); }
    bool number_integer(Json::number_integer_t value) { return scalar(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar(value); }
    bool number_float(Json::number_float_t value, const Json::string_t&) { return scalar(value); }
    bool string(Json::string_t& value) { return scalar(std::move(value)); }
    bool binary(Json::binary_t&) { return scalar(nullptr); }  // never produced from JSON text
    // Depth counts open containers, and 1 means directly inside the root. In {"a":{"b":1},"c":2},
    // a is stored as {} and raises the depth to 2, b and its 1 are passed over, and the closing
    // brace returns to 1 so that c is stored normally.
    bool start_object(std::size_t) {
        if (depth_ == 1) members_[key_] = Json::object();
        ++depth_;
        return true;
    }
    // Nested keys must not replace key_. When the root repeats a key, the later value overwrites
    // the earlier one.
    bool key(Json::string_t& key) {
        if (depth_ == 1) key_ = std::move(key);
        return true;
    }
    bool end_object() {
        --depth_;
        return true;
    }
    bool start_array(std::size_t) {
        // Returning false stops the parse at the opening bracket.
        if (depth_ == 0) return refuseNonObject();
        if (depth_ == 1) members_[key_] = Json::array();
        ++depth_;
        return true;
    }
    bool end_array() {
        --depth_;
        return true;
    }
    // The parser's own text is dropped; decode tells the two failures apart by notAnObject alone.
    bool parse_error(std::size_t, const std::string&, const Json::exception&) { return false; }

    bool notAnObject() const { return notAnObject_; }
    const Json& members() const { return members_; }

  private:
    // Handles a value by depth: at 0 it is the whole body, such as 42, and is refused; at 1 it is
    // a member; deeper it is skipped.
    template <class T>
    bool scalar(T&& value) {
        if (depth_ == 0) return refuseNonObject();
        if (depth_ == 1) members_[key_] = std::forward<T>(value);
        return true;
    }
    bool refuseNonObject() {
        notAnObject_ = true;
        return false;
    }

    Json members_ = Json::object();
    std::string key_;
    std::size_t depth_ = 0;
    bool notAnObject_ = false;
};

// Filling the Writer may throw, on allocation for instance; that is folded into the same empty
// result finish uses.
template <class M>
Bytes encodeRecord(const M& message) {
    try {
        Writer writer;
        visit(writer, message);
        return writer.finish();
    } catch (...) {
        return {};
    }
}

}  // namespace

Bytes MessageCoding::encode(const HelloMessage& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const PairingRequiredMessage& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const PairingResultMessage& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const ReceiverInfo& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const StreamStartMessage& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const PingMessage& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const ReceiverStatsMessage& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const ByeMessage& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const InputEvent& message) {
    return encodeRecord(message);
}
Bytes MessageCoding::encode(const CursorMessage& message) {
    return encodeRecord(message);
}

template <class Message>
WireResult<Message> MessageCoding::decode(ByteView bytes) {
    try {
        const char* begin = reinterpret_cast<const char*>(bytes.data());
        TopLevelObject object;
        // The parser requires the text to end after the object, so `{} x` counts as malformed, as
        // does an empty body.
        if (!Json::sax_parse(begin, begin + bytes.size(), &object)) {
            return tl::unexpected(WireError::invalid(object.notAnObject() ? "JSON body is not an object"
                                                                          : "malformed JSON body"));
        }
        Message message{};
        Reader reader(object.members());
        visit(reader, message);
        if (reader.error()) return tl::unexpected(*reader.error());
        return message;
    } catch (...) {
        // Nothing below is expected to throw; an allocation failure still must not escape.
        return tl::unexpected(WireError::invalid("undecodable JSON body"));
    }
}

// The body of decode is defined in this source file, so each record needs an instantiation here
// for callers elsewhere to link, besides its visit function and encode overload.
template WireResult<HelloMessage> MessageCoding::decode<HelloMessage>(ByteView);
template WireResult<PairingRequiredMessage> MessageCoding::decode<PairingRequiredMessage>(ByteView);
template WireResult<PairingResultMessage> MessageCoding::decode<PairingResultMessage>(ByteView);
template WireResult<ReceiverInfo> MessageCoding::decode<ReceiverInfo>(ByteView);
template WireResult<StreamStartMessage> MessageCoding::decode<StreamStartMessage>(ByteView);
template WireResult<PingMessage> MessageCoding::decode<PingMessage>(ByteView);
template WireResult<ReceiverStatsMessage> MessageCoding::decode<ReceiverStatsMessage>(ByteView);
template WireResult<ByeMessage> MessageCoding::decode<ByeMessage>(ByteView);
template WireResult<InputEvent> MessageCoding::decode<InputEvent>(ByteView);
template WireResult<CursorMessage> MessageCoding::decode<CursorMessage>(ByteView);

}  // namespace lumi::core
