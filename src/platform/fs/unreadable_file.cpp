#include "platform/fs/unreadable_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/system/unique_fd.h"

namespace lumi::platform {

namespace fs = std::filesystem;

tl::expected<fs::path, std::string> keepUnreadable(const fs::path& path) {
    fs::path aside = path;
    aside += ".unreadable";

    std::error_code ec;
    if (fs::exists(fs::symlink_status(aside, ec))) {
        // remove_all removes a symbolic link itself, never what it points to.
        fs::remove_all(aside, ec);
        if (ec) return tl::unexpected(fmt::format("cannot remove {}: {}", aside.string(), ec.message()));
    }
    if (::rename(path.c_str(), aside.c_str()) != 0)
        return tl::unexpected(fmt::format("cannot move {} aside: {}", path.string(), std::strerror(errno)));

    // Owner-only. A symbolic link has no permissions of its own and is left as it is (O_NOFOLLOW fails);
    // O_NONBLOCK keeps a FIFO from blocking the open.
    if (UniqueFd fd(::open(aside.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); fd) {
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && ::fchmod(fd.get(), S_ISDIR(st.st_mode) ? 0700 : 0600) != 0)
            return tl::unexpected(
                fmt::format("cannot restrict {}: {}", aside.string(), std::strerror(errno)));
    }
    return aside;
}

}  // namespace lumi::platform
