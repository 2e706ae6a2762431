#pragma once

#include <optional>
#include <string>

namespace lumi::core {

// The frame timeline written to a file, one line per picture drawn, for the pair latency benchmark (a
// development switch of the tool and of the program):
//     frame=<n> capture=<ns> encodeUs=<us> received=<ns> decodeUs=<us> decoded=<ns> drawn=<ns>
// Line by line, so the benchmark may read while the receiver runs and stop it by signal.
// Thread: any; the lines are written on the drawing thread.
[[nodiscard]] std::optional<std::string> writeFrameTimesTo(const std::string& path);  // an error, or none
void stopFrameTimes();

}  // namespace lumi::core
