/*
 * Moves an item into a trash folder together with a record of where it came from. put claims a
 * free name by creating the info file, writes the record, and only then moves the item. When the
 * write, the rename or the copy fails, the info file is removed again and the item stays where it
 * was. Without a known data folder the trash has no directory, which put reports as ENOENT.
 */
#include "platform/install/trash.h"

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <ctime>
#include <string_view>

#include "platform/fs/app_paths.h"
#include "platform/system/unique_fd.h"

namespace lumi::platform {

namespace fs = std::filesystem;

namespace {
// The trash info's Path is a URL-style escaped absolute path.
std::string escapePath(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Unsigned, because std::isalnum must not get a negative value and the shift below needs an
    // index from 0 to 15.
    for (unsigned char c : path) {
        if (std::isalnum(c) ||
            std::string_view("/-_.~").find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // The high four bits, then the low four: a space is 0x20 and becomes %20, the byte
            // 0xC3 becomes %C3.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}
}  // namespace

Trash::Trash() {
    auto data = AppPaths::dataHome();
    if (!data.empty()) directory_ = data / "Trash";
}

tl::expected<fs::path, int> Trash::put(const fs::path& item, const fs::path& originalPath) const {
    if (directory_.empty()) return tl::unexpected(ENOENT);
    std::error_code ec;
    fs::create_directories(directory_ / "files", ec);
    fs::create_directories(directory_ / "info", ec);
    if (ec) return tl::unexpected(ec.value());
    // The trash name and the recorded path come from here; item only says what is moved.
    const fs::path original = originalPath.empty() ? item : originalPath;
    const fs::path absolute = fs::absolute(original, ec);

    // Claim a free name by creating its info file exclusively, as other trash users do.
    const std::string base = original.filename().string();
    fs::path info, target;
    UniqueFd fd;
    // For "a.txt" the names tried are a.txt, a.txt.2 and so on up to a.txt.999.
    for (int n = 1; n < 1000 && !fd; ++n) {
        std::string name = n == 1 ? base : base + "." + std::to_string(n);
        info = directory_ / "info" / (name + ".trashinfo");
        target = directory_ / "files" / name;
        // The status of the link itself is asked for, so a dangling link also counts as taken.
        // Without this test the rename could replace a file that has no info file.
        if (fs::exists(fs::symlink_status(target, ec))) continue;
        fd.reset(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
        // EEXIST means that the name is taken and the next one is worth a try; other errors end
        // the search.
        if (!fd && errno != EEXIST) return tl::unexpected(errno);
    }
    if (!fd) return tl::unexpected(EEXIST);
    char date[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const std::string text =
        "[Trash Info]\nPath=" + escapePath(absolute.string()) + "\nDeletionDate=" + date + "\n";
    const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
    fd.reset();
    if (!written) {
        fs::remove(info, ec);
        return tl::unexpected(EIO);
    }

    fs::rename(item, target, ec);
    if (ec == std::errc::cross_device_link) {
        // Links are copied as links, not as what they point to.
        fs::copy(item, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
        if (ec) {
            std::error_code ignored;
            // A separate error code, so that the copy's own error is still there to be returned
            // below.
            fs::remove_all(target, ignored);
        } else {
            // The trash holds a whole copy now; a removal that stops half-way loses nothing.
            fs::remove_all(item, ec);
            // Returns before the cleanup below, so the info file stays with the whole copy in the
            // trash.
            if (ec) return tl::unexpected(ec.value());
        }
    }
    if (ec) {
        std::error_code ignored;
        fs::remove(info, ignored);
        return tl::unexpected(ec.value());
    }
    return target;
}

}  // namespace lumi::platform
