#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumi::platform {

// Typed user defaults in one JSON file. A missing key, or a stored value of another type, reads as the
// caller's default; the latter is logged once per key, naming the key and the type expected. Every set
// writes the file atomically with mode 0600. Thread-safe.
class Defaults {
  public:
    explicit Defaults(std::filesystem::path file);
    // The shared store at <config>/defaults.json.
    static Defaults& standard();

    bool getBool(const std::string& key, bool fallback) const;
    long long getInt(const std::string& key, long long fallback) const;
    double getDouble(const std::string& key, double fallback) const;
    std::string getString(const std::string& key, const std::string& fallback) const;
    std::vector<std::string> getStringArray(const std::string& key,
                                            const std::vector<std::string>& fallback) const;
    std::optional<nlohmann::json> getJson(const std::string& key) const;
    bool contains(const std::string& key) const;
    // For a caller that reads a value through getJson and cannot use it: logs, once per key, that the
    // stored value was ignored for the default.
    void reportIgnored(const std::string& key, const char* expected) const;

    void setBool(const std::string& key, bool value);
    void setInt(const std::string& key, long long value);
    void setDouble(const std::string& key, double value);
    void setString(const std::string& key, const std::string& value);
    void setStringArray(const std::string& key, const std::vector<std::string>& value);
    void setJson(const std::string& key, nlohmann::json value);
    void remove(const std::string& key);

    const std::filesystem::path& file() const { return file_; }

  private:
    void load();
    void save();
    // Under mutex_: the first time `key` is read with a value of another type than `expected`.
    void ignoredLocked(const std::string& key, const nlohmann::json& value, const char* expected) const;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
    mutable std::set<std::string> reported_;  // mutex_; keys whose stored value was ignored
};

}  // namespace lumi::platform
