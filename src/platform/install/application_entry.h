#pragma once

#include <filesystem>

#include <tl/expected.hpp>

namespace lumi::platform {

// The program's entry in the application menu, <applications>/lumitravex.desktop
// ($XDG_DATA_HOME/applications by default). Main thread.
class ApplicationEntry {
  public:
    static constexpr const char* entryName = "lumitravex.desktop";

    ApplicationEntry();
    explicit ApplicationEntry(std::filesystem::path directory) : directory_(std::move(directory)) {}

    // Points the entry at `executable`: an existing entry keeps its other keys and the arguments after
    // the program (field codes too); a missing one is created. The error is an English text.
    [[nodiscard]] tl::expected<void, std::string> pointTo(const std::filesystem::path& executable) const;
    std::filesystem::path path() const { return directory_ / entryName; }

  private:
    std::filesystem::path directory_;
};

}  // namespace lumi::platform
