#pragma once

#include <filesystem>

#include <tl/expected.hpp>

namespace lumi::platform {

// The user's trash (freedesktop layout: files/ and info/<name>.trashinfo), $XDG_DATA_HOME/Trash by
// default. Main thread.
class Trash {
  public:
    Trash();
    explicit Trash(std::filesystem::path directory) : directory_(std::move(directory)) {}

    // Moves a file or folder into the trash under a free name; the error is an errno value. Across file
    // systems the item is copied, then removed. `originalPath` is where the trash says the item came from
    // (the item itself when empty), for an item that waits under a temporary name.
    [[nodiscard]] tl::expected<std::filesystem::path, int> put(
        const std::filesystem::path& item, const std::filesystem::path& originalPath = {}) const;
    const std::filesystem::path& directory() const { return directory_; }

  private:
    std::filesystem::path directory_;
};

}  // namespace lumi::platform
