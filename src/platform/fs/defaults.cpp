/*
 * Keeps settings as one JSON object in memory, read from disk at construction and written back
 * whole after a change. The getters look a key up under the mutex and return the stored value when
 * its JSON type fits, else the caller's fallback. The typed setters go through setJson, which
 * changes the object and saves it while still holding the mutex, so writes reach the file in the
 * order of the changes.
 */
#include "platform/fs/defaults.h"

#include "platform/fs/app_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/unreadable_file.h"
#include "platform/log/log.h"

namespace lumi::platform {

using nlohmann::json;

// Loads without taking mutex_: no other thread can hold the object while it is being constructed.
Defaults::Defaults(std::filesystem::path file) : file_(std::move(file)) {
    load();
}

namespace {
// The parser reports the outermost object at depth 0, so 33 nested containers pass and the 34th,
// opening at depth 33, is refused.
constexpr int kMaxDepth = 32;
}  // namespace

Defaults& Defaults::standard() {
    static Defaults defaults(AppPaths::configDirectory() / "defaults.json");
    return defaults;
}

void Defaults::load() {
    std::error_code ec;
    // A missing file is the normal first start and leaves the empty object without a log entry.
    // symlink_status looks at the link itself, so a dangling link counts as present and is moved
    // aside below.
    if (!std::filesystem::exists(std::filesystem::symlink_status(file_, ec))) return;
    std::string why;
    if (auto bytes = readSmallFile(file_); !bytes) {
        why = bytes.error();
    } else {
        // Settings are a few levels deep; deeper values are skipped while parsing and the file refused, so
        // a damaged or hostile file cannot exhaust the stack when a value is later read or written.
        bool tooDeep = false;
        json::parser_callback_t limitDepth = [&tooDeep](int depth, json::parse_event_t event, json&) {
            const bool opens =
                event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
            if (opens && depth > kMaxDepth) {
                tooDeep = true;
                return false;
            }
            return true;
        };
        json parsed = json::parse(bytes->begin(), bytes->end(), limitDepth, false);
        // With exceptions off, bad syntax gives a discarded value. tooDeep needs its own test
        // because skipping the deep part can leave a valid object. A file holding [1] parses too,
        // but lookups by key need an object.
        if (!tooDeep && !parsed.is_discarded() && parsed.is_object()) {
            values_ = std::move(parsed);
            return;
        }
        why = tooDeep ? "nested too deeply" : "not a JSON object";
    }
    // Keep the damaged file beside the fresh one so that no setting is lost without trace.
    if (auto kept = keepUnreadable(file_))
        Log::session().error("defaults file {} is unreadable ({}); kept as {}, starting empty",
                             file_.string(), why, kept->string());
    else
        Log::session().error("defaults file {} is unreadable ({}), starting empty; cannot keep it aside: {}",
                             file_.string(), why, kept.error());
}

void Defaults::save() {
    // Replaces invalid UTF-8 in a string with U+FFFD; the default handler would throw out of the
    // setter.
    std::string text = values_.dump(2, ' ', false, json::error_handler_t::replace);
    // The caller holds mutex_, so save must not lock it again. After a failed write the new value
    // stays in memory and goes out with the next successful save.
    if (auto r = writeFileAtomically(file_, asBytes(text)); !r)
        Log::session().error("cannot save defaults: {}", r.error());
}

void Defaults::ignoredLocked(const std::string& key, const json& value, const char* expected) const {
    if (!reported_.insert(key).second) return;
    Log::session().warn(
        "defaults file {}: \"{}\" holds {} where {} is expected; ignored, the default applies",
        file_.string(), key, value.type_name(), expected);
}

void Defaults::reportIgnored(const std::string& key, const char* expected) const {
    // The key is looked up again because getJson released the lock; if it was removed meanwhile,
    // nothing is logged.
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it != values_.end()) ignoredLocked(key, *it, expected);
}

bool Defaults::getBool(const std::string& key, bool fallback) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (it->is_boolean()) return it->get<bool>();
    ignoredLocked(key, *it, "a boolean");
    return fallback;
}

long long Defaults::getInt(const std::string& key, long long fallback) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    // 3.0 is stored as a floating-point number and gives the fallback, while getDouble accepts an
    // integer such as 3.
    if (it->is_number_integer()) return it->get<long long>();
    ignoredLocked(key, *it, "an integer");
    return fallback;
}

double Defaults::getDouble(const std::string& key, double fallback) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (it->is_number()) return it->get<double>();
    ignoredLocked(key, *it, "a number");
    return fallback;
}

std::string Defaults::getString(const std::string& key, const std::string& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    if (it->is_string()) return it->get<std::string>();
    ignoredLocked(key, *it, "a string");
    return fallback;
}

std::vector<std::string> Defaults::getStringArray(const std::string& key,
                                                  const std::vector<std::string>& fallback) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return fallback;
    std::vector<std::string> out;
    if (it->is_array()) {
        for (const auto& v : *it) {
            if (!v.is_string()) {
                // One element of another type rejects the whole array: the cleared list no longer
                // matches its size. An empty array matches at 0 and is returned as an empty list,
                // not as the fallback.
                out.clear();
                break;
            }
            out.push_back(v.get<std::string>());
        }
        if (out.size() == it->size()) return out;
    }
    ignoredLocked(key, *it, "an array of strings");
    return fallback;
}

std::optional<json> Defaults::getJson(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    // Returns a copy, usable after the lock is gone. A stored null comes back as a JSON null, not
    // as nullopt.
    return *it;
}

bool Defaults::contains(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return values_.contains(key);
}

void Defaults::setJson(const std::string& key, json value) {
    std::lock_guard lock(mutex_);
    values_[key] = std::move(value);
    save();
}
void Defaults::setBool(const std::string& key, bool value) {
    // Takes no lock here: setJson locks the non-recursive mutex itself.
    setJson(key, value);
}
void Defaults::setInt(const std::string& key, long long value) {
    setJson(key, value);
}
void Defaults::setDouble(const std::string& key, double value) {
    setJson(key, value);
}
void Defaults::setString(const std::string& key, const std::string& value) {
    setJson(key, value);
}
void Defaults::setStringArray(const std::string& key, const std::vector<std::string>& value) {
    setJson(key, value);
}

void Defaults::remove(const std::string& key) {
    std::lock_guard lock(mutex_);
    if (values_.erase(key) > 0) save();
}

}  // namespace lumi::platform
