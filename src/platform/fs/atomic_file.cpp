/*
 * Creates private folders and reads, replaces and restricts files, reporting failures as text in
 * the result. A write goes to a new temporary file beside the target, which is synced and then
 * renamed over it, so readers see either the old content or the whole new one. Files are checked
 * through the descriptor already open, so the file checked is the one read or changed.
 */
#include "platform/fs/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/crypto/random.h"
#include "platform/system/unique_fd.h"

namespace lumi::platform {

namespace fs = std::filesystem;

namespace {
// Reads errno, so call it before unlink or anything else that may overwrite it.
std::string errnoText(const char* what, const fs::path& path) {
    return fmt::format("{} {}: {}", what, path.string(), std::strerror(errno));
}
}  // namespace

namespace {
// `dir` itself, and every folder made here, must be a real folder; an existing parent may be a symbolic
// link to one (home folders on another disk link ~/.local/share or ~/.config there).
tl::expected<void, std::string> ensureFolder(const fs::path& dir, bool isLeaf) {
    std::error_code ec;
    auto status = fs::symlink_status(dir, ec);
    if (!ec && fs::exists(status)) {
        if (fs::is_directory(status)) return {};
        if (!isLeaf && fs::is_symlink(status) && fs::is_directory(fs::status(dir, ec))) return {};
        return tl::unexpected(fmt::format("{} exists and is not a folder", dir.string()));
    }
    if (fs::is_symlink(status))
        return tl::unexpected(fmt::format("{} is a symbolic link to nothing", dir.string()));
    // Parents are made first, up to the nearest one that exists. For a/b/c with only a present, b
    // is made, then c. The comparison stops at the root, which is its own parent.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        auto parent = ensureFolder(dir.parent_path(), false);
        if (!parent) return parent;
    }
    // EEXIST is no failure, as another process may have made the folder since the look above.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return tl::unexpected(errnoText("cannot create", dir));
    return {};
}
}  // namespace

// Existing folders keep their mode and owner; only new ones get 0700.
tl::expected<void, std::string> ensurePrivateDirectory(const fs::path& dir) {
    return ensureFolder(dir, true);
}

tl::expected<void, std::string> writeFileAtomically(const fs::path& path, ByteView data) {
    // The path needs a folder part: a bare file name has an empty parent, which cannot be created.
    if (auto dir = ensurePrivateDirectory(path.parent_path()); !dir) return dir;
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    // The rename below would replace the link itself, so a linked file is refused and the link
    // stays.
    if (!ec && fs::is_symlink(status))
        return tl::unexpected(fmt::format("refusing to write through the symbolic link {}", path.string()));
    if (!ec && fs::exists(status) && !fs::is_regular_file(status))
        return tl::unexpected(fmt::format("{} exists and is not a regular file", path.string()));

    // In the target's folder, because rename cannot cross file systems.
    const fs::path temp =
        path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), toHex(randomBytes(6)));
    UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) return tl::unexpected(errnoText("cannot create", temp));
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take less than offered: if 4096 of 10000 bytes go out, the next round sends
        // the other 5904.
        ssize_t n = ::write(fd.get(), data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            auto err = errnoText("cannot write", temp);
            ::unlink(temp.c_str());
            return tl::unexpected(err);
        }
        done += static_cast<std::size_t>(n);
    }
    // fchmod sets exactly 0600 whatever the umask removed at creation. Without fsync before the
    // rename, a power cut could leave the new name with incomplete content.
    if (::fchmod(fd.get(), 0600) != 0 || ::fsync(fd.get()) != 0) {
        auto err = errnoText("cannot finish", temp);
        ::unlink(temp.c_str());
        return tl::unexpected(err);
    }
    fd.reset();
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        auto err = errnoText("cannot replace", path);
        ::unlink(temp.c_str());
        return tl::unexpected(err);
    }
    return {};
}

tl::expected<Bytes, std::string> readSmallFile(const fs::path& path, std::size_t maxBytes) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return tl::unexpected(errnoText("cannot open", path));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return tl::unexpected(fmt::format("{} is not a regular file", path.string()));
    if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
        return tl::unexpected(fmt::format("{} is larger than {} bytes", path.string(), maxBytes));
    Bytes out;
    out.reserve(static_cast<std::size_t>(st.st_size));
    std::uint8_t buf[8192];
    for (;;) {
        ssize_t n = ::read(fd.get(), buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return tl::unexpected(errnoText("cannot read", path));
        }
        if (n == 0) break;
        // Checked again because the file can grow after fstat. With a limit of 10000, a file of
        // 9000 that grows to 12000 fails on the second read, at 8192 + 3808.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes)
            return tl::unexpected(fmt::format("{} is larger than {} bytes", path.string(), maxBytes));
        out.insert(out.end(), buf, buf + n);
    }
    return out;
}

tl::expected<bool, std::string> restrictToOwner(const fs::path& path) {
    // O_NONBLOCK keeps the open from waiting for a writer if the path is a FIFO, which the check
    // below then turns away.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        if (errno == ENOENT) return false;
        return tl::unexpected(errnoText("cannot open", path));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return tl::unexpected(errnoText("cannot inspect", path));
    // True is returned only when the mode was changed. 0644 has group and other bits set and
    // becomes 0600; a file already at 0600 gives false.
    if (!S_ISREG(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) == 0) return false;
    if (::fchmod(fd.get(), 0600) != 0) return tl::unexpected(errnoText("cannot restrict", path));
    return true;
}

}  // namespace lumi::platform
