/*
 * Stores the pairs in one vector and finds keys by a linear, case-insensitive scan, so the written
 * order survives. Entries arrive by two routes that settle repeats differently. set() overwrites
 * the old value in place, while addReceived() filters a raw network string and leaves an existing
 * key alone.
 */
#include "platform/discovery/txt_record.h"

#include <algorithm>
#include <cctype>

namespace lumi::platform {

namespace {

bool sameKey(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // tolower() is undefined for negative values other than EOF, and a plain char may
               // be negative, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

}  // namespace

TxtRecord::TxtRecord(std::initializer_list<std::pair<std::string, std::string>> entries) {
    for (const auto& [key, value] : entries) set(key, value);
}

void TxtRecord::set(std::string key, std::string value) {
    for (auto& entry : entries_) {
        if (sameKey(entry.first, key)) {
            entry.second = std::move(value);
            return;
        }
    }
    entries_.emplace_back(std::move(key), std::move(value));
}

std::optional<std::string> TxtRecord::get(std::string_view key) const {
    for (const auto& entry : entries_) {
        if (sameKey(entry.first, key)) return entry.second;
    }
    return std::nullopt;
}

void TxtRecord::addReceived(std::string_view raw) {
    if (raw.size() > maxEntryBytes) raw = raw.substr(0, maxEntryBytes);
    const auto eq = raw.find('=');
    const std::string_view key = raw.substr(0, eq);
    if (key.empty()) return;
    for (char c : key) {
        // Bytes above 0x7f fail either way: negative where char is signed, above 0x7e where it is
        // not.
        if (c < 0x20 || c > 0x7e) return;
    }
    if (get(key)) return;
    // A bare key needs its own case because npos + 1 wraps to 0 and would return the key as its
    // value. "a=b=c" splits at the first '=' into "a" and "b=c".
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : raw.substr(eq + 1);
    entries_.emplace_back(std::string(key), std::string(value));
}

}  // namespace lumi::platform
