#pragma once

#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumi::platform {

// The key=value pairs of a DNS-SD TXT record, in the order they are written.
//
// Values that come from the network are untrusted: parse() bounds every value and keeps only entries
// with a printable key, so nothing larger than one DNS-SD string (255 bytes) ever reaches the program.
class TxtRecord {
  public:
    static constexpr std::size_t maxEntryBytes = 255;  // one DNS-SD character-string

    TxtRecord() = default;
    TxtRecord(std::initializer_list<std::pair<std::string, std::string>> entries);

    // Sets (or replaces) one key. Keys compare case-insensitively, as DNS-SD asks.
    void set(std::string key, std::string value);
    // The value of `key`; none when the key is absent (an empty value is present).
    std::optional<std::string> get(std::string_view key) const;
    const std::vector<std::pair<std::string, std::string>>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

    // One received "key=value" (or bare "key") string: the key must be non-empty printable ASCII
    // without '='; the whole string is cut to 255 bytes. Other strings are skipped, as are repeats of a
    // key already present (the first one wins).
    void addReceived(std::string_view raw);

    bool operator==(const TxtRecord&) const = default;

  private:
    std::vector<std::pair<std::string, std::string>> entries_;
};

}  // namespace lumi::platform
