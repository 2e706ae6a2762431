#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace lumi::platform {

// Typed user defaults in one JSON file. A missing key, or a stored value of another type, reads as the
// caller's default. Every set writes the file atomically with mode 0600. Thread-safe.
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
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    nlohmann::json values_ = nlohmann::json::object();
};

}  // namespace lumi::platform
