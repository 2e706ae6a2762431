#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumi::app {
namespace {

using Action = CommandLine::Action;

struct Case {
    std::vector<std::string> args;
    Action action;
    std::string mistake;
};

TEST(CommandLineTest, ReadsOurOptionsAndQtsAndRefusesTheRest) {
    const std::vector<Case> cases = {
        {{}, Action::run, ""},
        {{"--demo", "--launched-at-login", "--no-move-prompt"}, Action::run, ""},
        {{"--frame-times", "/tmp/times"}, Action::run, ""},
        // Qt's own, with one dash or two, with their values.
        {{"-platform", "offscreen", "--style=Fusion", "-reverse", "-session", "1234"}, Action::run, ""},
        // Help wins wherever it stands, even after a mistake: asking for help is never wrong.
        {{"--demo", "--help"}, Action::help, ""},
        {{"--bogus", "-h"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"--version", "--demo"}, Action::mistake, "--version takes no other argument"},
        {{"--bogus"}, Action::mistake, "unknown option --bogus"},
        {{"-x"}, Action::mistake, "unknown option -x"},
        {{"--demo=yes"}, Action::mistake, "unknown option --demo=yes"},
        {{"file.txt"}, Action::mistake, "unexpected argument file.txt"},
        {{"-"}, Action::mistake, "unexpected argument -"},
        {{"--frame-times"}, Action::mistake, "--frame-times needs a file"},
        {{"-platform"}, Action::mistake, "-platform needs a value"},
    };
    for (const auto& c : cases) {
        std::string joined;
        for (const auto& a : c.args) joined += a + " ";
        const auto line = CommandLine::parse(c.args);
        EXPECT_EQ(line.action, c.action) << joined;
        EXPECT_EQ(line.mistake, c.mistake) << joined;
    }
}

}  // namespace
}  // namespace lumi::app
