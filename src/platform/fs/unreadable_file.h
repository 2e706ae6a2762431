#pragma once

#include <filesystem>
#include <string>

#include <tl/expected.hpp>

namespace lumi::platform {

// Moves a file that could not be read (garbage, a folder or a symbolic link in its place) to
// "<name>.unreadable" beside it, owner-only, replacing an older copy, so that a fresh value can take its
// place without losing what was there. Returns the new path, or an English text for the log.
tl::expected<std::filesystem::path, std::string> keepUnreadable(const std::filesystem::path& path);

}  // namespace lumi::platform
