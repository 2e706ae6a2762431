/*
 * Converts bytes to padded Base64 text and back. Both directions share one alphabet, which the
 * decoder reads through a reverse table built at compile time. Decoding is strict: wrong length,
 * foreign characters or stray bits give no result at all, not a partial one.
 */
#include "core/wire/base64.h"

#include <array>

namespace lumi::core {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<int, 256> makeDecodeTable() {
    std::array<int, 256> table{};
    // Marks characters outside the alphabet, '=' included; 0 cannot serve because it is the value
    // of 'A'.
    for (auto& v : table) v = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = i;
    return table;
}

constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::string base64Encode(ByteView bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // Three bytes form 24 bits, read as four 6-bit indexes: "Man" is 0x4D616E, giving 19, 22,
        // 5, 46, or "TWFu".
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back(kAlphabet[v & 63]);
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t v = std::uint32_t{bytes[i]} << 16;
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out += "==";
    } else if (rest == 2) {
        std::uint32_t v = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8);
        out.push_back(kAlphabet[(v >> 18) & 63]);
        out.push_back(kAlphabet[(v >> 12) & 63]);
        out.push_back(kAlphabet[(v >> 6) & 63]);
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=') {
        padding = 1;
        if (text[text.size() - 2] == '=') padding = 2;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    // At most two trailing '=' count as padding. Any other is looked up like data and rejected, so
    // "A===" fails at its second character.
    const std::size_t dataChars = text.size() - padding;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        int valid = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            std::size_t pos = i + k;
            if (pos >= dataChars) {
                // Keeps the data bits at the top of the 24: "QQ==" ends as 0x410000 with two valid
                // characters, so only the byte 0x41 is written.
                v <<= 6;  // padding position
                continue;
            }
            int d = kDecode[static_cast<unsigned char>(text[pos])];
            if (d < 0) return std::nullopt;
            v = (v << 6) | static_cast<std::uint32_t>(d);
            ++valid;
        }
        // Bits beyond the last byte must be zero: "QR==" is not another spelling of "QQ==".
        if ((valid == 2 && (v & 0xFFFF) != 0) || (valid == 3 && (v & 0xFF) != 0)) return std::nullopt;
        out.push_back(static_cast<std::uint8_t>(v >> 16));
        if (valid >= 3) out.push_back(static_cast<std::uint8_t>(v >> 8));
        if (valid == 4) out.push_back(static_cast<std::uint8_t>(v));
    }
    return out;
}

}  // namespace lumi::core
