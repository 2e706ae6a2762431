#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "platform/bytes.h"

namespace lumi::platform {

// A property-list value: the subset daemons such as usbmuxd exchange. Integers are kept signed; an
// unsigned value above INT64_MAX reads as its two's-complement image.
struct PlistValue {
    using Dict = std::map<std::string, PlistValue>;
    using Array = std::vector<PlistValue>;
    std::variant<std::string, std::int64_t, bool, double, Bytes, Dict, Array> value;

    const std::string* string() const { return std::get_if<std::string>(&value); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&value); }
    const Dict* dict() const { return std::get_if<Dict>(&value); }
    bool operator==(const PlistValue&) const = default;
};
using PlistDict = PlistValue::Dict;

// Reading and writing property lists through libplist.
struct PropertyList {
    // XML form of a dictionary; empty when it cannot be written.
    static Bytes toXml(const PlistDict& dict);
    // A dictionary with text keys from XML or binary input; none for anything else (garbage, another
    // top-level type, nesting deeper than 32 levels).
    static std::optional<PlistDict> dictFrom(ByteView bytes);
};

}  // namespace lumi::platform
