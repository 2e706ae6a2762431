// The videoFrame payload and the NAL units inside it. A payload that parses serializes to the same bytes;
// length-prefixed units, when they split, tile the data exactly.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/wire/encoded_video_frame.h"
#include "fuzz_check.h"
#include "platform/codec/nal_units.h"

using namespace lumi;
using namespace lumi::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const ByteView payload(data, size);
    auto frame = EncodedVideoFrame::parse(payload);
    if (frame) {
        const Bytes again = frame->serialized();
        FUZZ_CHECK(again.size() <= size);  // bytes after the data are ignored, never invented
        auto reparsed = EncodedVideoFrame::parse(again);
        FUZZ_CHECK(reparsed.has_value() && *reparsed == *frame);
    }
    std::vector<ByteView> units;
    const ByteView nal = frame ? ByteView(frame->data) : payload;
    if (platform::NalUnits::splitLengthPrefixed(nal, units)) {
        std::size_t covered = 0;
        for (auto unit : units) {
            FUZZ_CHECK(unit.data() == nal.data() + covered + 4);
            covered += 4 + unit.size();
        }
        FUZZ_CHECK(covered == nal.size());
    }
    return 0;
}
