#pragma once
// The program's command line, read before Qt starts: --help, --version and mistakes are answered without
// a display and before anything else runs.

#include <string>
#include <vector>

namespace lumi::app {

struct CommandLine {
    enum class Action { run, help, version, mistake };
    Action action = Action::run;
    std::string mistake;  // what is wrong, for Action::mistake

    // args: the arguments after the program's name.
    static CommandLine parse(const std::vector<std::string>& args);
    static const char* usage();

    bool operator==(const CommandLine&) const = default;
};

}  // namespace lumi::app
