/*
 * Keeps each secret as a file in one folder, and beside it an empty marker file for an entry that
 * lives in the keyring. Entry names are checked before they are used to read, write, remove or
 * mark anything, because they become part of a path. Writing a key and setting a marker first go
 * through preparedFolder; the other calls leave the folder as it is. A missing key file is no
 * failure: read gives an empty optional and remove succeeds.
 */
#include "platform/keystore/file_key_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"
#include "platform/system/unique_fd.h"

namespace lumi::platform {

namespace fs = std::filesystem;

namespace {
// Bounds the buffer that read allocates, whatever size the file reports.
constexpr std::size_t maxKeyFileSize = 4096;

// Entry names come from the program, but a name that could leave the folder is refused all the same.
bool validEntry(const std::string& entry) {
    // Refusing a leading dot also rules out "." and "..". A zero byte would end the path early in
    // the system calls.
    return !entry.empty() && entry.front() != '.' && entry.find('/') == std::string::npos &&
           entry.find('\0') == std::string::npos;
}

// Drops the last extension: "identity.json" gives identity.key and identity.in-keyring. Names that
// differ only in that extension therefore share the same files.
std::string stemOf(const std::string& entry) {
    auto stem = fs::path(entry).stem().string();
    return stem.empty() ? entry : stem;
}
}  // namespace

FileKeyStore::FileKeyStore(fs::path folder) : folder_(std::move(folder)) {}

fs::path FileKeyStore::pathFor(const std::string& entry) const {
    return folder_ / (stemOf(entry) + ".key");
}

tl::expected<void, std::string> FileKeyStore::preparedFolder() const {
    if (auto made = ensurePrivateDirectory(folder_); !made) return made;
    struct stat st {};
    // lstat does not follow a link, so a link in the folder's place fails the S_ISDIR test instead
    // of leading the keys elsewhere.
    if (::lstat(folder_.c_str(), &st) != 0)
        return tl::unexpected(fmt::format("cannot inspect {}: {}", folder_.string(), std::strerror(errno)));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        return tl::unexpected(fmt::format("{} is not a folder of this user", folder_.string()));
    // The keys' folder is for this user alone, whoever created it.
    if ((st.st_mode & 0777) != 0700 && ::chmod(folder_.c_str(), 0700) != 0)
        return tl::unexpected(fmt::format("cannot restrict {}: {}", folder_.string(), std::strerror(errno)));
    return {};
}

tl::expected<std::optional<Bytes>, std::string> FileKeyStore::read(const std::string& entry) {
    if (!validEntry(entry)) return tl::unexpected(fmt::format("invalid key entry name \"{}\"", entry));
    const fs::path path = pathFor(entry);
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, and O_NONBLOCK
    // keeps it from waiting on a named pipe. What was opened is then checked through the
    // descriptor, so the checks and the read concern the same file even if the path changes
    // meanwhile.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // Only ENOENT means that there is no such key; other failures must stay errors, or a
        // caller could take an unreadable key for a missing one.
        if (errno == ENOENT) return std::optional<Bytes>();
        return tl::unexpected(fmt::format("cannot open {}: {}", path.string(), std::strerror(errno)));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::getuid())
        return tl::unexpected(fmt::format("{} is not a regular file of this user", path.string()));
    // Tests the group and other bits: 0644 leaves 044 and is restricted, 0600 leaves 0. A failed
    // fchmod is only logged and the key is still read.
    if ((st.st_mode & 077) != 0) {
        Log::session().warn("key file {} was readable by others; restricting it to its owner", path.string());
        if (::fchmod(fd.get(), 0600) != 0)
            Log::session().error("cannot restrict {}: {}", path.string(), std::strerror(errno));
    }
    Bytes out(std::min<std::size_t>(static_cast<std::size_t>(st.st_size), maxKeyFileSize));
    std::size_t done = 0;
    // One read may return fewer bytes than asked for, or be interrupted by a signal before it got
    // any.
    while (done < out.size()) {
        ssize_t n = ::read(fd.get(), out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            auto err = fmt::format("cannot read {}: {}", path.string(), std::strerror(errno));
            // Part of the secret may already be in the buffer.
            clearSecret(out);
            return tl::unexpected(err);
        }
        // The file ended before the size seen by fstat; the resize below drops the unused tail.
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    out.resize(done);
    return std::optional<Bytes>(std::move(out));
}

tl::expected<void, std::string> FileKeyStore::write(const std::string& entry, ByteView secret) {
    if (!validEntry(entry)) return tl::unexpected(fmt::format("invalid key entry name \"{}\"", entry));
    if (auto folder = preparedFolder(); !folder) return folder;
    if (auto written = writeFileAtomically(pathFor(entry), secret); !written) return written;
    // Comes after the key file is in place, so a failed write leaves the marker as it was.
    setKeyringMarker(entry, false);
    return {};
}

tl::expected<void, std::string> FileKeyStore::remove(const std::string& entry) {
    if (!validEntry(entry)) return tl::unexpected(fmt::format("invalid key entry name \"{}\"", entry));
    const fs::path path = pathFor(entry);
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return tl::unexpected(fmt::format("cannot remove {}: {}", path.string(), std::strerror(errno)));
    return {};
}

bool FileKeyStore::hasKeyringMarker(const std::string& entry) const {
    if (!validEntry(entry)) return false;
    struct stat st {};
    // Only a regular file counts as a marker; a link by that name does not.
    return ::lstat((folder_ / (stemOf(entry) + ".in-keyring")).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void FileKeyStore::setKeyringMarker(const std::string& entry, bool present) {
    if (!validEntry(entry)) return;
    const fs::path marker = folder_ / (stemOf(entry) + ".in-keyring");
    // The result of unlink is not looked at, so clearing a marker that is not there is fine.
    if (!present) {
        ::unlink(marker.c_str());
        return;
    }
    if (auto folder = preparedFolder(); !folder) {
        Log::session().warn("cannot mark {} as kept in the keyring: {}", entry, folder.error());
        return;
    }
    // The marker has no content; that it exists is the whole message. Failures are only logged,
    // since the caller gets no result.
    if (auto written = writeFileAtomically(marker, ByteView()); !written)
        Log::session().warn("cannot mark {} as kept in the keyring: {}", entry, written.error());
}

}  // namespace lumi::platform
