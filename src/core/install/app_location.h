#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumi::core {

// Where the running program lives and what may be done about it: pure rules over paths, no file access.
// The program as shipped is an AppImage file or an unpacked folder; the caller finds it (an empty path
// when the program runs as a bare executable, e.g. from a build folder) and supplies the user's folders.
struct AppLocation {
    struct Roots {
        std::string home;
        std::string user;       // login name, for the removable-media folders
        std::string downloads;  // from the XDG user dirs; empty when unknown
        std::string desktop;    // likewise
        std::string systemApplications = "/opt/lumitravex";
    };

    struct Kind {
        enum Case {
            volume,            // on removable media or a mounted image; `volumePath` is the mount point
            applications,      // in the system Applications folder
            userApplications,  // in ~/Applications
            translocated,      // inside the AppImage runtime's transient mount, the real file unknown
            downloads,
            desktop,
            development,  // a build product
            other,
            notABundle,
        };
        Kind(Case kind = other, std::string volumePath = {})
            : kind(kind), volumePath(std::move(volumePath)) {}
        Case kind;
        std::string volumePath;

        bool operator==(const Kind&) const = default;
        // The case's name ("userApplications", …), for the probe.
        const char* name() const;
        // The probe's text: the name, or "volume " followed by the mount point.
        std::string probeText() const;
        // Whether the launch check offers the move: a translocated copy and a read-only volume always, a
        // writable volume, Downloads and the Desktop unless the user declined, the others never.
        bool shouldOfferMove(bool declined, bool diskImage) const;
    };

    // Drops empty and "." parts, resolves ".." lexically, joins behind a leading "/".
    static std::string normalize(std::string_view path);
    static Kind classify(std::string_view bundlePath, const Roots& roots);
    // The folder a move goes to: the system one when it is writable, else ~/Applications.
    static std::string applicationsDirectory(bool systemWritable, const Roots& roots);
    // True only for a plain name whose target is exactly folder/name and is not the running copy's path.
    // The caller must still compare the files themselves: a link can alias the running copy.
    static bool canReplace(std::string_view target, std::string_view folder, std::string_view name,
                           std::string_view currentBundle);
    // The program and arguments that wait for process `pid` to end, unmount the volume when one is
    // given, then start `program` with `arguments`. The paths travel as arguments of a constant script.
    static std::vector<std::string> relaunchCommand(long pid, const std::string& program,
                                                    const std::optional<std::string>& volumePath,
                                                    const std::vector<std::string>& arguments);
    // The environment ("NAME=value" entries) for the relaunched copy, without what the AppImage runtime
    // set for this one: APPIMAGE, APPDIR, ARGV0, OWD, and the LD_LIBRARY_PATH entries inside APPDIR.
    static std::vector<std::string> relaunchEnvironment(const std::vector<std::string>& environment);
};

}  // namespace lumi::core
