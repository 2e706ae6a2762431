#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

#include "platform/bytes.h"

namespace lumi::platform {

// Writes `data` to `path` atomically (temporary file in the same folder, fsync, rename) with mode 0600.
// Creates the folder (0700) when missing. Refuses to write through a symbolic link at `path`.
// The error is an English text for the log.
[[nodiscard]] tl::expected<void, std::string> writeFileAtomically(const std::filesystem::path& path,
                                                                  ByteView data);

// Reads a regular file (not following a symbolic link), at most `maxBytes`. Errors are English texts.
[[nodiscard]] tl::expected<Bytes, std::string> readSmallFile(const std::filesystem::path& path,
                                                             std::size_t maxBytes = 16 * 1024 * 1024);

// A regular file of this user at `path` (not followed when a symbolic link) that others may read or write
// is set back to 0600. True when it was changed; false when it was already private or is missing.
[[nodiscard]] tl::expected<bool, std::string> restrictToOwner(const std::filesystem::path& path);

// Creates `dir` and its missing parents with mode 0700; fails when `dir` exists but is not a real folder
// (a symbolic link included). Existing parents may be symbolic links to folders.
[[nodiscard]] tl::expected<void, std::string> ensurePrivateDirectory(const std::filesystem::path& dir);

}  // namespace lumi::platform
