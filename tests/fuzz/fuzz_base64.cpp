// Base64 from peers and files: decoding is strict (only the canonical spelling decodes), and any bytes
// survive encoding and decoding.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/wire/base64.h"
#include "fuzz_check.h"

using namespace lumi;
using namespace lumi::core;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto decoded = base64Decode(text)) FUZZ_CHECK(base64Encode(*decoded) == text);
    const Bytes bytes(data, data + size);
    auto back = base64Decode(base64Encode(bytes));
    FUZZ_CHECK(back.has_value() && *back == bytes);
    return 0;
}
