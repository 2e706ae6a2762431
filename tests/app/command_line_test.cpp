#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace lumi::app {
namespace {

// Named for this file: the tests of one folder are compiled together in unity builds.
using LineAction = CommandLine::Action;

struct CommandLineCase {
    std::vector<std::string> args;
    LineAction action;
    std::string mistake;
};

TEST(CommandLineTest, ReadsOurOptionsAndQtsAndRefusesTheRest) {
    const std::vector<CommandLineCase> cases = {
        {{}, LineAction::run, ""},
        {{"--demo", "--launched-at-login", "--no-move-prompt"}, LineAction::run, ""},
        {{"--frame-times", "/tmp/times"}, LineAction::run, ""},
        // Qt's own, with one dash or two, with their values.
        {{"-platform", "offscreen", "--style=Fusion", "-reverse", "-session", "1234"}, LineAction::run, ""},
        // Help wins wherever it stands, even after a mistake: asking for help is never wrong.
        {{"--demo", "--help"}, LineAction::help, ""},
        {{"--bogus", "-h"}, LineAction::help, ""},
        {{"--version"}, LineAction::version, ""},
        {{"--version", "--demo"}, LineAction::mistake, "--version takes no other argument"},
        {{"--bogus"}, LineAction::mistake, "unknown option --bogus"},
        {{"-x"}, LineAction::mistake, "unknown option -x"},
        {{"--demo=yes"}, LineAction::mistake, "unknown option --demo=yes"},
        {{"file.txt"}, LineAction::mistake, "unexpected argument file.txt"},
        {{"-"}, LineAction::mistake, "unexpected argument -"},
        {{"--frame-times"}, LineAction::mistake, "--frame-times needs a file"},
        {{"-platform"}, LineAction::mistake, "-platform needs a value"},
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
