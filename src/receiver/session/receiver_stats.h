#pragma once

#include <string>

namespace lumi::receiver {

// What a receiver session shows its user once a second while a stream runs.
struct ReceiverStats {
    double fps = 0;          // decoded frames over the last second
    double bitrateMbps = 0;  // received videoFrame payload bits over the last second / 1e6
    double decodeMs = 0;     // moving average of the decode time
    std::string resolution;  // "2560×1440"
    std::string codec;       // "HEVC" or "H.264"
    bool hardwareDecoder = false;

    bool operator==(const ReceiverStats&) const = default;
};

}  // namespace lumi::receiver
