/*
 * Writes the desktop entry that starts a given executable, either by rewriting lines of an
 * existing entry or by composing a small new one. The folder is settled at construction, and
 * pointTo answers an error while it is empty. The new text is built whole in memory and only then
 * written, so an error before that step leaves the old entry as it was.
 */
#include "platform/install/application_entry.h"

#include <sstream>

#include "platform/fs/app_paths.h"
#include "platform/fs/atomic_file.h"
#include "platform/login/desktop_exec.h"

namespace lumi::platform {

namespace fs = std::filesystem;

ApplicationEntry::ApplicationEntry() {
    auto data = AppPaths::dataHome();
    if (!data.empty()) directory_ = data / "applications";
}

tl::expected<void, std::string> ApplicationEntry::pointTo(const fs::path& executable) const {
    if (directory_.empty()) return tl::unexpected(std::string("no applications folder (no home folder)"));
    auto program = DesktopExec::value({executable.string()});
    if (!program) return tl::unexpected("cannot write " + executable.string() + " into a desktop entry");

    std::error_code ec;
    std::string text;
    if (fs::exists(fs::symlink_status(path(), ec))) {
        auto old = readSmallFile(path(), 1024 * 1024);
        if (!old) return tl::unexpected(old.error());
        std::istringstream in(std::string(old->begin(), old->end()));
        std::string line;
        bool inMain = false;
        while (std::getline(in, line)) {
            // Keys count only inside the main group: a header such as [Desktop Action new] clears
            // the flag, so that group's Exec line is copied unchanged.
            if (!line.empty() && line.front() == '[') inMain = line == "[Desktop Entry]";
            if (inMain && line.rfind("TryExec=", 0) == 0) {
                line = "TryExec=";
                // TryExec holds a bare path without Exec's quoting, but a backslash is an escape
                // in entry values and is doubled.
                for (char c : executable.string())
                    line += c == '\\' ? std::string("\\\\") : std::string(1, c);
            } else if (inMain && line.rfind("Exec=", 0) == 0) {
                std::string value = *program;
                // Argument 0 is the old program, so copying starts at 1: "/old/app --tray %U"
                // becomes the new program followed by --tray and %U. Field codes go in unquoted to
                // stay field codes. A line that does not parse keeps only the program.
                if (auto args = DesktopExec::parse(line.substr(5)))
                    for (std::size_t i = 1; i < args->size(); ++i)
                        value +=
                            " " + ((*args)[i].fieldCode ? (*args)[i].text
                                                        : DesktopExec::quoteArgument((*args)[i].text, false));
                line = "Exec=" + value;
            }
            text += line + "\n";
        }
    } else {
        text = "[Desktop Entry]\nType=Application\nName=Lumitravex\nExec=" + *program + "\nTerminal=false\n";
    }
    auto written = writeFileAtomically(path(), asBytes(text));
    if (!written) return tl::unexpected(written.error());
    // Menu entries are read by the desktop, not only by us.
    fs::permissions(
        path(),
        fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read, ec);
    return {};
}

}  // namespace lumi::platform
