#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumi::platform {

// The Exec key of a desktop entry, both ways, so that every entry we write (autostart, application menu)
// quotes the same way. Two layers apply: the Exec quoting (double quotes; backslash before `"`, `` ` ``,
// `$` and `\`; `%` doubled) and then the string-value escapes of the file (each backslash doubled).
struct DesktopExec {
    struct Argument {
        std::string text;
        bool fieldCode = false;  // an unquoted %f, %U, …: left for the launcher to expand
        bool operator==(const Argument&) const = default;
    };

    // The value to write after "Exec=" for a program and its arguments; nullopt when any of them is empty
    // or holds a control character (a newline would end the key and start another one). The program is
    // always quoted, other arguments only when they need it.
    static std::optional<std::string> value(const std::vector<std::string>& argv);
    // The same for one argument already in the list, e.g. a field code kept from an existing entry.
    static std::string quoteArgument(const std::string& argument, bool always);
    // The arguments of an Exec value as read from a file; nullopt when it is malformed (an open quote, a
    // stray backslash, a lone %).
    static std::optional<std::vector<Argument>> parse(std::string_view value);
};

}  // namespace lumi::platform
