/*
 * Turns the program's arguments into one of four answers: run, help, version, or a mistake with
 * its text. The arguments are walked once from left to right and the first faulty one ends the
 * walk, so later mistakes go unreported. Options are only checked for form: neither a flag such as
 * --demo nor the value of an option is kept in the result. Qt's own options are recognised by name
 * here so that they are not refused as unknown.
 */
#include "app/command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace lumi::app {

namespace {

// Qt reads its own options (with one dash or two) when the application object is made; they stay valid.
constexpr std::array<std::string_view, 13> kQtValueOptions = {
    "platform",    "platformpluginpath", "platformtheme", "plugin",  "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "display", "geometry",
    "style",       "stylesheet",         "qmljsdebugger"};
// These take no value, so the argument after one is parsed in its own right. A form such as
// -reverse=1 is refused, because only the value options are looked up when there is an equals
// sign.
constexpr std::array<std::string_view, 2> kQtFlags = {"reverse", "widgetcount"};

template <std::size_t N>
bool among(const std::array<std::string_view, N>& names, std::string_view name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const char* CommandLine::usage() {
    return "usage: lumitravex [--demo] [--launched-at-login] [--no-move-prompt] [--frame-times FILE]\n"
           "       lumitravex --version | --help\n"
           "Starts Lumitravex on the display named by DISPLAY (one instance per display: a second launch\n"
           "shows the running one's window). --demo shows sample receivers and sessions; "
           "--launched-at-login\n"
           "starts without the window; --no-move-prompt never offers to move the program; --frame-times\n"
           "writes one line per picture drawn to FILE. Qt's own options (-platform, -style, ...) are "
           "accepted.\n";
}

CommandLine CommandLine::parse(const std::vector<std::string>& args) {
    // Asking for help is never a mistake, wherever it stands.
    if (std::any_of(args.begin(), args.end(), [](const auto& a) { return a == "--help" || a == "-h"; }))
        return {Action::help, {}};
    auto mistake = [](std::string text) { return CommandLine{Action::mistake, std::move(text)}; };
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Accepted only when alone: "--demo --version" is a mistake, while "--version --help" has
        // already been answered as help.
        if (arg == "--version") {
            if (args.size() != 1) return mistake("--version takes no other argument");
            return {Action::version, {}};
        }
        if (arg == "--demo" || arg == "--launched-at-login" || arg == "--no-move-prompt") continue;
        if (arg == "--frame-times") {
            if (i + 1 >= args.size()) return mistake("--frame-times needs a file");
            // Skips the file name unread, so it may begin with a dash or match another option.
            ++i;
            continue;
        }
        // The size test comes first, so an empty argument never reaches arg[0]; a lone dash is
        // refused here too.
        if (arg.size() < 2 || arg[0] != '-') return mistake("unexpected argument " + arg);
        std::string_view name(arg);
        name.remove_prefix(name.starts_with("--") ? 2 : 1);
        // For "-platform=xcb" the name is "platform=xcb", the equals sign is at 8 and the first 8
        // characters are looked up. An unknown name before the sign falls through to the mistake
        // at the end of the loop.
        if (const auto equals = name.find('='); equals != std::string_view::npos) {
            if (among(kQtValueOptions, name.substr(0, equals))) continue;
        } else if (among(kQtFlags, name)) {
            continue;
        } else if (among(kQtValueOptions, name)) {
            if (i + 1 >= args.size()) return mistake(arg + " needs a value");
            ++i;
            continue;
        }
        return mistake("unknown option " + arg);
    }
    return {};
}

}  // namespace lumi::app
