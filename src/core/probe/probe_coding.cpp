#include "core/probe/probe_coding.h"

#include <cmath>

#include <nlohmann/json.hpp>

namespace lumi::core {

namespace {

using Json = nlohmann::json;

// Thrown inside this file only, when a number cannot be written as JSON.
struct NotFinite {};

double finite(double v) {
    if (!std::isfinite(v)) throw NotFinite{};
    return v;
}

Json eventJson(const Probe::Event& e) {
    Json out = {{"t", finite(e.t)}, {"src", e.src}, {"cat", e.cat}, {"name", e.name}};
    if (e.v) {
        Json v = Json::object();
        for (const auto& [key, value] : *e.v) v[key] = finite(value);
        out["v"] = std::move(v);
    }
    if (e.s) out["s"] = *e.s;
    return out;
}

Json tickJson(const Probe::Tick& tick) {
    Json m = Json::object();
    for (const auto& [key, stats] : tick.m)
        m[key] = Json::array({finite(stats[0]), finite(stats[1]), finite(stats[2]), finite(stats[3])});
    return {{"t", finite(tick.t)}, {"src", tick.src}, {"m", std::move(m)}};
}

std::string dump(const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

template <class Make>
std::optional<std::string> encodeLine(Make make) {
    try {
        return dump(make());
    } catch (...) {
        return std::nullopt;
    }
}

// Decoding: the first fault fails the whole batch.
struct Invalid {
    std::string text;
};

const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const Json& required(const Json& object, const char* key) {
    const Json* m = member(object, key);
    if (!m) throw Invalid{std::string("missing key ") + key};
    return *m;
}

double number(const Json& v, const char* what) {
    if (!v.is_number()) throw Invalid{std::string("wrong type for ") + what};
    double d = v.get<double>();
    if (!std::isfinite(d)) throw Invalid{std::string("non-finite ") + what};
    return d;
}

std::string text(const Json& v, const char* what) {
    if (!v.is_string()) throw Invalid{std::string("wrong type for ") + what};
    return v.get<std::string>();
}

const Json& object(const Json& v, const char* what) {
    if (!v.is_object()) throw Invalid{std::string("wrong type for ") + what};
    return v;
}

const Json& array(const Json& v, const char* what) {
    if (!v.is_array()) throw Invalid{std::string("wrong type for ") + what};
    return v;
}

Probe::Event decodeEvent(const Json& j) {
    object(j, "event");
    Probe::Event e;
    e.t = number(required(j, "t"), "t");
    e.src = text(required(j, "src"), "src");
    e.cat = text(required(j, "cat"), "cat");
    e.name = text(required(j, "name"), "name");
    if (const Json* v = member(j, "v")) {
        e.v.emplace();
        for (const auto& [key, value] : object(*v, "v").items()) (*e.v)[key] = number(value, "v");
    }
    if (const Json* s = member(j, "s")) {
        e.s.emplace();
        for (const auto& [key, value] : object(*s, "s").items()) (*e.s)[key] = text(value, "s");
    }
    return e;
}

Probe::Tick decodeTick(const Json& j) {
    object(j, "tick");
    Probe::Tick tick;
    tick.t = number(required(j, "t"), "t");
    tick.src = text(required(j, "src"), "src");
    for (const auto& [key, value] : object(required(j, "m"), "m").items()) {
        if (!value.is_array() || value.size() != 4) throw Invalid{"a metric is not four numbers"};
        tick.m[key] = {number(value[0], "m"), number(value[1], "m"), number(value[2], "m"),
                       number(value[3], "m")};
    }
    return tick;
}

}  // namespace

Bytes ProbeCoding::encode(const Probe::Batch& batch) {
    try {
        Json events = Json::array();
        for (const auto& e : batch.events) events.push_back(eventJson(e));
        Json ticks = Json::array();
        for (const auto& t : batch.ticks) ticks.push_back(tickJson(t));
        return toBytes(dump(
            Json{{"now", finite(batch.now)}, {"events", std::move(events)}, {"ticks", std::move(ticks)}}));
    } catch (...) {
        return {};
    }
}

namespace {
constexpr int maxBatchDepth = 8;
}  // namespace

WireResult<Probe::Batch> ProbeCoding::decode(ByteView bytes) {
    try {
        const char* begin = reinterpret_cast<const char*>(bytes.data());
        // A batch is at most five levels deep; deeper values are skipped while parsing, so a body of
        // nested brackets from the peer costs no memory, and then refused.
        bool tooDeep = false;
        Json::parser_callback_t limitDepth = [&tooDeep](int depth, Json::parse_event_t event, Json&) {
            const bool opens =
                event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
            if (opens && depth > maxBatchDepth) {
                tooDeep = true;
                return false;
            }
            return true;
        };
        Json j = Json::parse(begin, begin + bytes.size(), limitDepth, /*allow_exceptions=*/false);
        if (tooDeep) return tl::unexpected(WireError::invalid("JSON body nested too deeply"));
        if (j.is_discarded()) return tl::unexpected(WireError::invalid("malformed JSON body"));
        if (!j.is_object()) return tl::unexpected(WireError::invalid("JSON body is not an object"));
        Probe::Batch batch;
        batch.now = number(required(j, "now"), "now");
        for (const auto& e : array(required(j, "events"), "events")) batch.events.push_back(decodeEvent(e));
        for (const auto& t : array(required(j, "ticks"), "ticks")) batch.ticks.push_back(decodeTick(t));
        return batch;
    } catch (const Invalid& invalid) {
        return tl::unexpected(WireError::invalid(invalid.text));
    } catch (...) {
        return tl::unexpected(WireError::invalid("undecodable probe batch"));
    }
}

std::optional<std::string> ProbeCoding::line(const Probe::Event& event) {
    return encodeLine([&] { return eventJson(event); });
}

std::optional<std::string> ProbeCoding::line(const Probe::Tick& tick) {
    return encodeLine([&] { return tickJson(tick); });
}

}  // namespace lumi::core
