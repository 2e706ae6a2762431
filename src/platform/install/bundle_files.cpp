/*
 * File steps for putting a copy in the place of an existing file or folder. copyBeside makes the
 * full copy under a temporary name in the destination's own folder, and swap can then give it the
 * final name in one rename, which works only within one file system. After an exchange the former
 * content sits under the other name, and removing it is left to the caller.
 */
#include "platform/install/bundle_files.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace lumi::platform {

namespace fs = std::filesystem;

bool BundleFiles::sameFile(const fs::path& a, const fs::path& b) {
    struct stat sa {
    }, sb{};
    if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool BundleFiles::writableFolder(const fs::path& folder) {
    std::error_code ec;
    // Creating or removing entries takes both write and search permission on the folder.
    return fs::is_directory(folder, ec) && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

std::optional<bool> BundleFiles::readOnlyMount(const fs::path& path) {
    struct statvfs vfs {};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::nullopt;
    return (vfs.f_flag & ST_RDONLY) != 0;
}

tl::expected<fs::path, int> BundleFiles::copyBeside(const fs::path& source, const fs::path& destination) {
    std::random_device random;
    fs::path temp;
    std::error_code ec;
    // Sixteen random names are tried, such as .App.new-4711 for App; an empty temp afterwards
    // means all were taken.
    for (int attempt = 0; attempt < 16; ++attempt) {
        temp = destination.parent_path() /
               ("." + destination.filename().string() + ".new-" + std::to_string(random() % 1000000));
        if (!fs::exists(fs::symlink_status(temp, ec))) break;
        temp.clear();
    }
    if (temp.empty()) return tl::unexpected(EEXIST);
    if (fs::is_directory(source, ec)) {
        fs::copy(source, temp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    } else {
        fs::copy_file(source, temp, ec);
    }
    // A failed copy can leave part of the tree behind. Its removal gets a separate error code so
    // that the copy's own error is the one returned.
    if (ec) {
        std::error_code ignored;
        fs::remove_all(temp, ignored);
        return tl::unexpected(ec.value() ? ec.value() : EIO);
    }
    return temp;
}

tl::expected<void, int> BundleFiles::swap(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(b, ec))) {
        // The kernel checks again here: if b appeared after the test above, the rename fails with
        // EEXIST instead of overwriting it.
        if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_NOREPLACE) != 0)
            return tl::unexpected(errno);
        return {};
    }
    if (::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) != 0)
        return tl::unexpected(errno);
    return {};
}

}  // namespace lumi::platform
