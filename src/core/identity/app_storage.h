#pragma once

#include <filesystem>

#include "platform/bytes.h"

namespace lumi::core {

// The folder that holds the program's small files: identities and trusted peers.
struct AppStorage {
    // $XDG_DATA_HOME/Lumitravex (created 0700), with the app folder's private fallbacks. Never fails.
    static std::filesystem::path directory();
};

// The one routine that writes the program's small files: atomic replace, owner-only, the folder created
// 0700 when missing. A failure is logged and otherwise ignored: a later read finds the old state.
void writeProtected(ByteView data, const std::filesystem::path& file);

}  // namespace lumi::core
