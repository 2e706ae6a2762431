#pragma once

#include <filesystem>
#include <optional>

#include <tl/expected.hpp>

namespace lumi::platform {

// File operations of the move into an Applications folder. Errors are errno values. Main thread.
struct BundleFiles {
    // Whether both paths name the same file or folder (device and inode, links followed); false when
    // either is missing.
    static bool sameFile(const std::filesystem::path& a, const std::filesystem::path& b);
    // Whether this user may create and remove entries in `folder` (which must exist).
    static bool writableFolder(const std::filesystem::path& folder);
    // Whether the file system holding `path` is mounted read-only; nullopt when it cannot be asked.
    static std::optional<bool> readOnlyMount(const std::filesystem::path& path);
    // Copies a file or a folder (links kept as links, modes kept) to a fresh hidden name beside
    // `destination`, so that a failed copy never touches what is there. Returns that name.
    [[nodiscard]] static tl::expected<std::filesystem::path, int> copyBeside(
        const std::filesystem::path& source, const std::filesystem::path& destination);
    // Swaps two names atomically (both must exist), or renames `a` to `b` when `b` does not exist.
    [[nodiscard]] static tl::expected<void, int> swap(const std::filesystem::path& a,
                                                      const std::filesystem::path& b);
};

}  // namespace lumi::platform
