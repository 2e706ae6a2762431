/*
 * Turns probe batches, events and ticks into compact JSON and reads them back. Encoding goes
 * through eventJson and tickJson, where finite() throws to abandon the message or line being
 * built. Decoding has two paths: a whole batch is streamed through BatchReader, which keeps a
 * stack of open containers and assembles one record at a time, while a single exported line is
 * parsed into a small document and taken apart by decodeEvent or decodeTick. Both paths apply the
 * same rules to required, null and wrongly typed members, so a change to one has to be mirrored in
 * the other.
 */
#include "core/probe/probe_coding.h"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

namespace lumi::core {

namespace {

using Json = nlohmann::json;

// Thrown inside this file only, when a number cannot be written as JSON.
struct NotFinite {};

// The JSON library would write NaN or infinity as null, which the decoders read as a missing or
// wrongly typed member. Throwing here stops the encoding before such a record is produced.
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
    // An engaged but empty map is written as {} and comes back engaged, so "empty" and "absent"
    // stay distinct across a round trip.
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
    // Indent -1 keeps the output on one line, and line feeds inside strings are escaped, which is
    // what lets jsonLines use a line feed as separator. Invalid UTF-8 becomes the replacement
    // character instead of throwing, so a badly encoded name does not lose the record.
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Takes a callable rather than a finished Json so that the building of the value, where finite()
// throws, happens inside the try block.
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

// Folds "absent" and "present but null" into one null pointer, so callers need a single test. The
// pointer refers into the given object and is valid only as long as that object is.
const Json* member(const Json& object, const char* key) {
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

const Json& required(const Json& object, const char* key) {
    const Json* m = member(object, key);
    if (!m) throw Invalid{std::string("missing key ") + key};
    return *m;
}

// Accepts integers as well as floating-point values: 3 and 3.0 both decode to the double 3. The
// `what` text only names the member in the error.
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

Probe::Event decodeEvent(const Json& j) {
    object(j, "event");
    Probe::Event e;
    e.t = number(required(j, "t"), "t");
    e.src = text(required(j, "src"), "src");
    e.cat = text(required(j, "cat"), "cat");
    e.name = text(required(j, "name"), "name");
    if (const Json* v = member(j, "v")) {
        // Engaged before the loop so that an empty object still yields an engaged, empty map. A
        // null inside the object is not treated as missing: number() refuses it and the event
        // fails.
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
    // A metric that is not four finite numbers is skipped alone; the tick's other metrics stay.
    for (const auto& [key, value] : object(required(j, "m"), "m").items()) {
        // The size is tested before the elements are read, since the indexing below needs exactly
        // four. A list of three or five numbers is dropped like any other malformed metric.
        if (!value.is_array() || value.size() != 4) continue;
        const bool numbers = std::all_of(value.begin(), value.end(), [](const Json& n) {
            return n.is_number() && std::isfinite(n.get<double>());
        });
        if (!numbers) continue;
        tick.m[key] = {value[0].get<double>(), value[1].get<double>(), value[2].get<double>(),
                       value[3].get<double>()};
    }
    return tick;
}

}  // namespace

// All or nothing: one NaN in any event, tick or in `now` abandons the whole message, whereas
// jsonLines loses only the item concerned.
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

// Parses JSON at most `maxDepth` levels deep; deeper values are skipped while parsing, so a text of nested
// brackets costs no memory, and then refused.
WireResult<Json> parseLimited(std::string_view text, int maxDepth) {
    // A value refused by the callback is simply left out of the result, and the parse can still
    // succeed around it. This flag is what turns that silent omission into an error.
    bool tooDeep = false;
    Json::parser_callback_t limitDepth = [&tooDeep, maxDepth](int depth, Json::parse_event_t event, Json&) {
        const bool opens =
            event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
        if (opens && depth > maxDepth) {
            tooDeep = true;
            return false;
        }
        return true;
    };
    // With exceptions off, a syntax error gives a discarded value instead of a throw. The depth
    // flag is tested first, so a long run of unclosed brackets is reported as too deep rather than
    // as malformed.
    Json j = Json::parse(text.begin(), text.end(), limitDepth, /*allow_exceptions=*/false);
    if (tooDeep) return tl::unexpected(WireError::invalid("JSON body nested too deeply"));
    if (j.is_discarded()) return tl::unexpected(WireError::invalid("malformed JSON body"));
    if (!j.is_object()) return tl::unexpected(WireError::invalid("JSON body is not an object"));
    return j;
}
}  // namespace

namespace {

// Builds a batch straight from the parser's events, so no document of the whole body is ever held; the
// decoded records are bounded by ProbeCoding::maxDecodedBytes. The first fault stops the parse.
class BatchReader {
  public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    bool null() { return value(Null{}); }
    bool boolean(bool) { return value(Other{}); }
    // Integers and floats share one double path, so "t": 5 and "t": 5.0 are equivalent. Whole
    // numbers beyond 2^53 may be rounded here.
    bool number_integer(number_integer_t v) { return value(static_cast<double>(v)); }
    bool number_unsigned(number_unsigned_t v) { return value(static_cast<double>(v)); }
    bool number_float(number_float_t v, const string_t&) { return value(static_cast<double>(v)); }
    // Passed by pointer so that the member that wants the text can move it out of the parser's
    // string instead of copying it. The pointer must not be kept after the call returns.
    bool string(string_t& v) { return value(&v); }
    bool binary(binary_t&) { return value(Other{}); }
    bool start_object(std::size_t) { return open(true); }
    bool start_array(std::size_t) { return open(false); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    // Remembers the name until its value arrives through value() or open(), which look it up in
    // the top frame. Inside an ignored value the top frame belongs to an enclosing container, so
    // its key must stay untouched.
    bool key(string_t& k) {
        if (skipping_ > 0) return true;
        frames_.back().key = std::move(k);
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        // The parser stops once a callback returns false; keeping an error already recorded means
        // the more specific fault is the one reported.
        if (!error_) error_ = WireError::invalid("malformed JSON body");
        return false;
    }

    // Call once, after the parse has ended: it moves the batch out. A recorded error takes
    // precedence over the parser's own verdict, and a batch is handed over only if the root object
    // was also closed.
    WireResult<Probe::Batch> result(bool parsed) {
        if (error_) return tl::unexpected(*error_);
        if (!parsed || !done_) return tl::unexpected(WireError::invalid("malformed JSON body"));
        return std::move(batch_);
    }

  private:
    struct Null {};
    struct Other {};  // booleans and binary: never a valid value of a batch
    using Value = std::variant<Null, Other, double, string_t*>;

    enum class Kind { root, events, ticks, event, tick, values, texts, metrics, stats };
    // One open container that is being read. Containers inside an ignored value get no frame;
    // skipping_ counts them instead.
    struct Frame {
        Kind kind;
        std::string key;   // the member whose value comes next, in objects
        int count = 0;     // numbers seen, in a metric's array
        bool bad = false;  // a metric's array holding something else than numbers: skipped alone
    };

    // Returns false so that callers can write `return fail(...)`, which both records the reason
    // and stops the parser. Only the first reason is kept.
    bool fail(std::string text) {
        if (!error_) error_ = WireError::invalid(std::move(text));
        return false;
    }

    // The total only rises, even when a repeated "events" or "ticks" throws away records already
    // counted. The limit therefore bounds the work done for a body, not just the size of the final
    // batch.
    bool grow(std::size_t bytes) {
        decodedBytes_ += bytes;
        return decodedBytes_ <= ProbeCoding::maxDecodedBytes || fail("probe batch too large");
    }
    // Estimates what a string costs beyond the object holding it: up to 15 characters count as
    // nothing, while 20 characters count as 37 bytes.
    bool grow(const std::string& text) { return grow(text.size() < 16 ? 0 : text.size() + 17); }
    // Charges a map entry as 48 bytes plus the size of its key and value objects, plus the key's
    // own text. It runs before the insertion, so the limit stops the growth rather than noticing
    // it afterwards. A repeated key is charged again.
    template <class Map>
    bool growNode(const std::string& key) {
        return grow(48 + sizeof(typename Map::value_type)) && grow(key);
    }

    static bool isNumber(const Value& v) { return std::holds_alternative<double>(v); }
    static bool isText(const Value& v) { return std::holds_alternative<string_t*>(v); }
    static bool isNull(const Value& v) { return std::holds_alternative<Null>(v); }

    // A scalar value, or (from open()) the start of an object or array, for the member or element due now.
    bool value(const Value& v) {
        if (skipping_ > 0) return true;
        if (frames_.empty()) return fail("JSON body is not an object");
        if (isNumber(v) && !std::isfinite(std::get<double>(v))) return fail("non-finite number");
        Frame& f = frames_.back();
        // A reference into the top frame, valid here because nothing in this method pushes or pops
        // a frame. In arrays the key is empty or, for a metric's figures, the metric's name.
        const std::string& key = f.key;
        switch (f.kind) {
            case Kind::root:
                if (key == "now") {
                    // A null withdraws an earlier value of the same member and is not an error
                    // yet. The missing key is reported when the object closes, so a later
                    // duplicate can still supply it.
                    if (isNull(v)) return now_ = false, true;
                    if (!isNumber(v)) return fail("wrong type for now");
                    batch_.now = std::get<double>(v);
                    now_ = true;
                    return true;
                }
                if (key == "events" || key == "ticks") {
                    if (isNull(v)) return (key == "events" ? events_ : ticks_) = false, true;
                    return fail("wrong type for " + key);
                }
                return true;  // an unknown member: ignored
            case Kind::events:
                return fail("wrong type for event");
            case Kind::ticks:
                return fail("wrong type for tick");
            case Kind::event:
                return eventMember(key, v);
            case Kind::tick:
                return tickMember(key, v);
            case Kind::values: {
                if (!isNumber(v)) return fail("wrong type for v");
                // The entry is charged before it is stored. Unlike a bad metric in a tick, a value
                // that is not a number fails the whole batch, not just this entry.
                if (!growNode<Probe::Values>(key)) return false;
                (*event_.v)[key] = std::get<double>(v);
                return true;
            }
            case Kind::texts: {
                if (!isText(v)) return fail("wrong type for s");
                string_t& text = *std::get<string_t*>(v);
                if (!growNode<Probe::Texts>(key) || !grow(text)) return false;
                (*event_.s)[key] = std::move(text);
                return true;
            }
            case Kind::metrics:
                return true;  // a metric that is not a list: skipped, the tick's others stay
            case Kind::stats: {
                if (!isNumber(v)) {
                    f.bad = true;
                    return true;
                }
                // Numbers past the fourth are counted but not stored, so a list of six ends with a
                // count of 6 and is rejected in close() without writing outside the array.
                if (f.count < 4) stats_[static_cast<std::size_t>(f.count)] = std::get<double>(v);
                ++f.count;
                return true;
            }
        }
        return true;
    }

    bool eventMember(const std::string& key, const Value& v) {
        if (key == "t") {
            if (isNull(v)) return has_[0] = false, true;
            if (!isNumber(v)) return fail("wrong type for t");
            event_.t = std::get<double>(v);
            return has_[0] = true, true;
        }
        std::string* target = key == "src"    ? &event_.src
                              : key == "cat"  ? &event_.cat
                              : key == "name" ? &event_.name
                                              : nullptr;
        if (target) {
            // These positions must match the order of eventKeys, because close() uses the same
            // index to name the missing member.
            const std::size_t which = key == "src" ? 1 : key == "cat" ? 2 : 3;
            if (isNull(v)) return has_[which] = false, true;
            if (!isText(v)) return fail("wrong type for " + key);
            *target = std::move(*std::get<string_t*>(v));
            has_[which] = true;
            return grow(*target);
        }
        if (key == "v" || key == "s") {
            if (isNull(v)) {
                if (key == "v")
                    event_.v.reset();
                else
                    event_.s.reset();
                return true;
            }
            // Only scalars reach this point; a proper object for "v" or "s" arrives through
            // open(), which handles it there.
            return fail("wrong type for " + key);
        }
        return true;
    }

    bool tickMember(const std::string& key, const Value& v) {
        if (key == "t") {
            if (isNull(v)) return has_[0] = false, true;
            if (!isNumber(v)) return fail("wrong type for t");
            tick_.t = std::get<double>(v);
            return has_[0] = true, true;
        }
        if (key == "src") {
            if (isNull(v)) return has_[1] = false, true;
            if (!isText(v)) return fail("wrong type for src");
            tick_.src = std::move(*std::get<string_t*>(v));
            has_[1] = true;
            return grow(tick_.src);
        }
        if (key == "m") {
            if (isNull(v)) return has_[2] = false, true;
            return fail("wrong type for m");
        }
        return true;
    }

    // Decides what a starting object or array means from the frame it starts in: a known container
    // gets its own frame, an unknown member is skipped, and a container where a scalar belongs is
    // a fault.
    bool open(bool isObject) {
        // Ignored nesting counts too. With four frames open and four skipped levels the sum is 8,
        // so the next bracket is refused. This keeps the frame stack small whatever the body
        // holds.
        if (frames_.size() + skipping_ >= maxDepth) return fail("JSON body nested too deeply");
        if (skipping_ > 0) {
            ++skipping_;
            return true;
        }
        if (frames_.empty()) {
            if (!isObject) return fail("JSON body is not an object");
            if (done_) return fail("malformed JSON body");
            frames_.push_back({Kind::root, {}});
            return true;
        }
        Frame& f = frames_.back();
        // A copy, not a reference: pushing a frame may reallocate the stack and leave `f` and its
        // key dangling.
        const std::string key = f.key;
        auto push = [this](Kind kind) {
            frames_.push_back({kind, {}});
            return true;
        };
        switch (f.kind) {
            case Kind::root:
                if (key == "events" || key == "ticks") {
                    if (isObject) return fail("wrong type for " + key);
                    if (key == "events") {
                        // With a repeated member the last one wins, so records from an earlier
                        // list are dropped before the new list is read.
                        batch_.events.clear();
                        events_ = true;
                    } else {
                        batch_.ticks.clear();
                        ticks_ = true;
                    }
                    return push(key == "events" ? Kind::events : Kind::ticks);
                }
                if (key == "now") return fail("wrong type for now");
                return skip();
            case Kind::events:
                if (!isObject) return fail("wrong type for event");
                // The scratch event and the seen flags are shared by all records and were moved
                // from or set by the previous one. Without this reset, a member missing here could
                // pass as present.
                event_ = {};
                has_ = {};
                return grow(sizeof(Probe::Event)) && push(Kind::event);
            case Kind::ticks:
                if (!isObject) return fail("wrong type for tick");
                tick_ = {};
                has_ = {};
                return grow(sizeof(Probe::Tick)) && push(Kind::tick);
            case Kind::event:
                if (key == "v" || key == "s") {
                    if (!isObject) return fail("wrong type for " + key);
                    if (key == "v") {
                        // Replaces the map of an earlier "v" in the same event, so entries of
                        // repeated members are not mixed.
                        event_.v.emplace();
                        return push(Kind::values);
                    }
                    event_.s.emplace();
                    return push(Kind::texts);
                }
                if (key == "t" || key == "src" || key == "cat" || key == "name")
                    return fail("wrong type for " + key);
                return skip();
            case Kind::tick:
                if (key == "m") {
                    if (!isObject) return fail("wrong type for m");
                    tick_.m.clear();
                    has_[2] = true;
                    return push(Kind::metrics);
                }
                if (key == "t" || key == "src") return fail("wrong type for " + key);
                return skip();
            case Kind::values:
                return fail("wrong type for v");
            case Kind::texts:
                return fail("wrong type for s");
            case Kind::metrics:
                if (isObject) return skip();
                // The array's frame carries the metric's name, because the elements have no keys
                // and close() needs the name to store the result. The count and bad flag start
                // fresh with the frame.
                frames_.push_back({Kind::stats, key});
                return true;
            case Kind::stats:
                // A nested container spoils the metric, but its contents still have to be
                // consumed, so it is skipped like an unknown member.
                f.bad = true;
                return skip();
        }
        return true;
    }

    bool skip() {
        // Starts at 1 for the bracket just opened. For an ignored [[1],2] the counter goes 1, 2,
        // 1, 0, and normal reading resumes at 0.
        skipping_ = 1;
        return true;
    }

    bool close() {
        if (skipping_ > 0) {
            --skipping_;
            return true;
        }
        // Moved out before the pop because the metric's name is still needed below, when the frame
        // is no longer on the stack.
        Frame f = std::move(frames_.back());
        frames_.pop_back();
        switch (f.kind) {
            case Kind::root:
                done_ = true;
                if (!now_) return fail("missing key now");
                if (!events_) return fail("missing key events");
                if (!ticks_) return fail("missing key ticks");
                return true;
            case Kind::event:
                // Required members are checked only here, at the end of the record, since JSON
                // members may come in any order.
                for (std::size_t i = 0; i < 4; ++i)
                    if (!has_[i]) return fail(std::string("missing key ") + eventKeys[i]);
                batch_.events.push_back(std::move(event_));
                return true;
            case Kind::tick:
                for (std::size_t i = 0; i < 3; ++i)
                    if (!has_[i]) return fail(std::string("missing key ") + tickKeys[i]);
                batch_.ticks.push_back(std::move(tick_));
                return true;
            case Kind::stats:
                // stats_ is not cleared between metrics. A count of exactly 4 without a bad
                // element proves that all four slots were written by this array, so no figure of
                // an earlier metric can leak in.
                if (f.count != 4 || f.bad) return true;  // only this metric is lost
                if (!growNode<Probe::Metrics>(f.key)) return false;
                tick_.m[f.key] = stats_;
                return true;
            default:
                return true;
        }
    }

    // The deepest known path is root, ticks, tick, metrics, stats: five levels. The remaining
    // three are room for ignored members.
    static constexpr std::size_t maxDepth = 8;
    static constexpr const char* eventKeys[4] = {"t", "src", "cat", "name"};
    static constexpr const char* tickKeys[3] = {"t", "src", "m"};

    std::vector<Frame> frames_;
    std::size_t skipping_ = 0;  // nesting inside a value that is ignored
    std::optional<WireError> error_;
    std::size_t decodedBytes_ = 0;
    Probe::Batch batch_;
    bool now_ = false, events_ = false, ticks_ = false, done_ = false;
    Probe::Event event_;
    Probe::Tick tick_;
    std::array<bool, 4> has_{};  // required members seen, in eventKeys or tickKeys order
    Probe::Stats stats_{};
};

}  // namespace

// The reader turns faults in the body into results; the catch covers exceptions thrown on the way,
// such as a failed allocation. The bytes must stay alive only during this call.
WireResult<Probe::Batch> ProbeCoding::decode(ByteView bytes) {
    try {
        BatchReader reader;
        const auto* first = reinterpret_cast<const char*>(bytes.data());
        const bool parsed = Json::sax_parse(first, first + bytes.size(), &reader);
        return reader.result(parsed);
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

std::string ProbeCoding::jsonLines(const Probe::Snapshot& snap) {
    std::string out;
    auto add = [&out](const std::optional<std::string>& item) {
        if (!item) return;
        // The separator goes in front of each item after the first, so omitted items leave no
        // blank line and the text does not end with a line feed.
        if (!out.empty()) out += '\n';
        out += *item;
    };
    for (const auto& e : snap.events) add(line(e));
    for (const auto& t : snap.ticks) add(line(t));
    return out;
}

WireResult<ProbeCoding::Line> ProbeCoding::decodeLine(std::string_view line) {
    try {
        // An event or a tick is at most three levels deep.
        auto parsed = parseLimited(line, maxBatchDepth);
        if (!parsed) return tl::unexpected(parsed.error());
        // The presence of "m" alone decides the type. A null "m" counts as absent, so such a line
        // is tried as an event and fails if the event's required members are missing.
        if (member(*parsed, "m")) return Line{decodeTick(*parsed)};
        return Line{decodeEvent(*parsed)};
    } catch (const Invalid& invalid) {
        return tl::unexpected(WireError::invalid(invalid.text));
    } catch (...) {
        return tl::unexpected(WireError::invalid("undecodable probe line"));
    }
}

ProbeCoding::Lines ProbeCoding::readLines(std::string_view text) {
    Lines out;
    while (!text.empty()) {
        // Without a line feed, find() gives the largest size_t, and the minimum turns that into
        // "the rest of the text". For "a\nbc" the loop takes "a" and drops two characters, then
        // takes "bc" and drops two more, never reaching past the end.
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        // A carriage return counts as blank, so empty lines of a CRLF file are not added to
        // `skipped`. On other lines a trailing one is plain JSON whitespace.
        if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
        auto decoded = decodeLine(line);
        if (!decoded) {
            ++out.skipped;
            continue;
        }
        if (auto* event = std::get_if<Probe::Event>(&*decoded))
            out.events.push_back(std::move(*event));
        else
            out.ticks.push_back(std::get<Probe::Tick>(std::move(*decoded)));
    }
    // Sorting by this comparison needs ordered times; a NaN would break it. The decoders refuse
    // non-finite times, so none reaches this point.
    auto byTime = [](const auto& a, const auto& b) { return a.t < b.t; };
    std::stable_sort(out.events.begin(), out.events.end(), byTime);
    std::stable_sort(out.ticks.begin(), out.ticks.end(), byTime);
    return out;
}

}  // namespace lumi::core
