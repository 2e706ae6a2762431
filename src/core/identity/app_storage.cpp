/*
 * Routes small-file storage to the platform layer, which picks the folder and does the atomic
 * write; a failed write ends as a log line, not a result.
 */
#include "core/identity/app_storage.h"

#include "platform/fs/app_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"

namespace lumi::core {

std::filesystem::path AppStorage::directory() {
    return platform::AppPaths::appDirectory();
}

void writeProtected(ByteView data, const std::filesystem::path& file) {
    if (auto written = platform::writeFileAtomically(file, data); !written)
        platform::Log::session().error("cannot write {}: {}", file.string(), written.error());
}

}  // namespace lumi::core
