/*
 * Sorts the path of the running program into a kind of location and prepares moving and restarting
 * it, working on strings alone. Paths pass through normalize before they are compared, so that
 * prefix tests see one spelling. The kind from classify then decides through shouldOfferMove
 * whether a move is offered. applicationsDirectory names the destination, canReplace checks a
 * target in it, and relaunchCommand with relaunchEnvironment describe how the new copy starts.
 */
#include "core/install/app_location.h"

#include <algorithm>

namespace lumi::core {

namespace {

std::vector<std::string> parts(std::string_view normalized) {
    std::vector<std::string> out;
    // Starts after the leading slash, so the input must be normalised; "/" yields no parts.
    std::size_t i = 1;
    while (i < normalized.size()) {
        std::size_t j = normalized.find('/', i);
        if (j == std::string_view::npos) j = normalized.size();
        out.emplace_back(normalized.substr(i, j - i));
        i = j + 1;
    }
    return out;
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// p lies strictly inside `root` (a usable root: not empty, not "/", not the home folder itself, which a
// disabled XDG user dir points to).
bool inside(const std::string& p, const std::string& root, const std::string& home) {
    if (root.empty()) return false;
    std::string r = AppLocation::normalize(root);
    if (r == "/" || r == home) return false;
    // The added slash keeps a sibling such as /home/ann/Downloads2 from counting as inside
    // /home/ann/Downloads.
    return startsWith(p, r + "/");
}

// `count` must not exceed the number of parts.
std::string join(const std::vector<std::string>& ps, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += "/" + ps[i];
    return out;
}

}  // namespace

const char* AppLocation::Kind::name() const {
    switch (kind) {
        case volume:
            return "volume";
        case applications:
            return "applications";
        case userApplications:
            return "userApplications";
        case translocated:
            return "translocated";
        case downloads:
            return "downloads";
        case desktop:
            return "desktop";
        case development:
            return "development";
        case other:
            return "other";
        case notABundle:
            return "notABundle";
    }
    return "other";
}

std::string AppLocation::Kind::probeText() const {
    return kind == volume ? "volume " + volumePath : std::string(name());
}

bool AppLocation::Kind::shouldOfferMove(bool declined, bool diskImage) const {
    switch (kind) {
        case volume:
            return diskImage || !declined;
        case translocated:
            return true;
        case downloads:
        case desktop:
            return !declined;
        default:
            return false;
    }
}

std::string AppLocation::normalize(std::string_view path) {
    std::vector<std::string_view> kept;
    std::size_t i = 0;
    while (i <= path.size()) {
        std::size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            // A ".." at the top has nothing to remove and is dropped: "/../a" becomes "/a", and
            // "/a/./b//../c" becomes "/a/c".
            if (!kept.empty()) kept.pop_back();
        } else if (!part.empty() && part != ".") {
            kept.push_back(part);
        }
        i = j + 1;
    }
    if (kept.empty()) return "/";
    std::string out;
    for (auto part : kept) {
        out += '/';
        out += part;
    }
    return out;
}

// The first matching rule wins, so the order of the tests is part of the result.
AppLocation::Kind AppLocation::classify(std::string_view bundlePath, const Roots& roots) {
    if (bundlePath.empty()) return {Kind::notABundle, {}};
    const std::string p = normalize(bundlePath);
    const std::string home = normalize(roots.home);
    const auto ps = parts(p);

    if (std::any_of(ps.begin(), ps.end(), [](const std::string& s) { return startsWith(s, ".mount_"); }))
        return {Kind::translocated, {}};
    if (startsWith(p, normalize(roots.systemApplications) + "/")) return {Kind::applications, {}};
    // An empty home normalises to "/", so without the first test /Applications/ would pass for the
    // user's own folder.
    if (!roots.home.empty() && startsWith(p, (home == "/" ? "" : home) + "/Applications/"))
        return {Kind::userApplications, {}};

    // Removable media and mounted images: /media/<user>/<label>, /run/media/<user>/<label>, /mnt/<x>, and
    // /media/<x> for mounts made by the system (a CD at /media/cdrom0).
    if (!ps.empty() && ps[0] == "media" && ps.size() >= 4 && !roots.user.empty() && ps[1] == roots.user)
        return {Kind::volume, join(ps, 3)};
    // The user's own folder is excluded, or /media/ann/USB would be reported as a volume mounted
    // at /media/ann. For /media/cdrom0/app the mount point is /media/cdrom0.
    if (!ps.empty() && ps[0] == "media" && ps.size() >= 3 && ps[1] != roots.user)
        return {Kind::volume, join(ps, 2)};
    if (ps.size() >= 5 && ps[0] == "run" && ps[1] == "media" && ps[2] == roots.user)
        return {Kind::volume, join(ps, 4)};
    if (ps.size() >= 3 && ps[0] == "mnt") return {Kind::volume, join(ps, 2)};

    // These come before Downloads and Desktop, so a build tree kept in either still counts as
    // development. The slashes on both sides make a marker match whole folder names.
    for (const char* marker : {"/.build/", "/_CPack_Packages/", "/Lumitravex/dist/", "/Lumitravex/build/",
                               "/lumitravex/dist/", "/lumitravex/build/"})
        if (p.find(marker) != std::string::npos) return {Kind::development, {}};
    if (inside(p, roots.downloads, home)) return {Kind::downloads, {}};
    if (inside(p, roots.desktop, home)) return {Kind::desktop, {}};
    return {Kind::other, {}};
}

std::string AppLocation::applicationsDirectory(bool systemWritable, const Roots& roots) {
    if (systemWritable) return normalize(roots.systemApplications);
    std::string home = normalize(roots.home);
    return (home == "/" ? "" : home) + "/Applications";
}

bool AppLocation::canReplace(std::string_view target, std::string_view folder, std::string_view name,
                             std::string_view currentBundle) {
    // Such names would point at the folder itself, its parent or something deeper instead of a
    // direct child.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) return false;
    const std::string t = normalize(target);
    std::string f = normalize(folder);
    if (f != "/") f += "/";
    return t == f + std::string(name) && t != normalize(currentBundle);
}

std::vector<std::string> AppLocation::relaunchCommand(long pid, const std::string& program,
                                                      const std::optional<std::string>& volumePath,
                                                      const std::vector<std::string>& arguments) {
    // Signal 0 delivers nothing and only tests whether the process exists. The word after the
    // script becomes $0, so $1 is the pid, $2 the program and $3 the volume.
    std::string script = "while kill -0 \"$1\" >/dev/null 2>&1; do sleep 0.1; done; ";
    // The semicolon lets the start go ahead even when the unmount fails.
    if (volumePath) script += "gio mount -u \"$3\" >/dev/null 2>&1; ";
    // The program is saved before the shift drops the three fixed arguments, leaving "$@" with the
    // program's own. This is why an absent volume is still passed as an empty string.
    script += "app=$2; shift 3; exec \"$app\" \"$@\"";
    std::vector<std::string> command = {"/bin/sh",
                                        "-c",
                                        script,
                                        "lumitravex-relaunch",
                                        std::to_string(pid),
                                        program,
                                        volumePath.value_or("")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return command;
}

std::vector<std::string> AppLocation::relaunchEnvironment(const std::vector<std::string>& environment) {
    // Requires "=" right after the name, so a longer name that begins with APPDIR does not match.
    auto valueOf = [&](std::string_view name) -> std::optional<std::string> {
        for (const auto& e : environment)
            if (startsWith(e, name) && e.size() > name.size() && e[name.size()] == '=')
                return e.substr(name.size() + 1);
        return std::nullopt;
    };
    const auto appDir = valueOf("APPDIR");
    std::vector<std::string> out;
    for (const auto& e : environment) {
        const std::string name = e.substr(0, e.find('='));
        if (name == "APPIMAGE" || name == "APPDIR" || name == "ARGV0" || name == "OWD") continue;
        // Without a known APPDIR the entries cannot be told apart, so the variable is copied
        // unchanged further down.
        if (name == "LD_LIBRARY_PATH" && appDir && !appDir->empty()) {
            std::string dir = normalize(*appDir);
            std::string kept;
            std::string value = e.substr(name.size() + 1);
            std::size_t i = 0;
            while (i <= value.size()) {
                std::size_t j = value.find(':', i);
                if (j == std::string::npos) j = value.size();
                std::string entry = value.substr(i, j - i);
                bool runtimes =
                    !entry.empty() && (normalize(entry) == dir || startsWith(normalize(entry), dir + "/"));
                // With APPDIR=/tmp/x, "/tmp/x/usr/lib:/opt/lib" shrinks to "/opt/lib". Empty
                // entries go too, since the dynamic loader reads them as the working directory.
                if (!entry.empty() && !runtimes) kept += (kept.empty() ? "" : ":") + entry;
                i = j + 1;
            }
            // When nothing is left the variable is omitted, because an empty value would not mean
            // the same as none.
            if (!kept.empty()) out.push_back("LD_LIBRARY_PATH=" + kept);
            continue;
        }
        out.push_back(e);
    }
    return out;
}

}  // namespace lumi::core
