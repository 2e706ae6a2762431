/*
 * Converts between PlistDict values and libplist's node trees. Writing builds a complete tree,
 * prints it as XML and frees it; reading parses bytes into a tree, copies the contents out and
 * frees the tree as well. Each direction is a pair of mutually recursive functions, one for
 * dictionaries and one for a value of any type. What callers receive is a copy, so nothing they
 * hold points into libplist's memory.
 */
#include "platform/plist/property_list.h"

#include <cstdlib>
#include <limits>

#include <plist/plist.h>

namespace lumi::platform {

namespace {

// The top dictionary is depth 0 and its values are depth 1. A value at depth 32 is still read; one
// at depth 33 makes the whole read fail. This bounds the recursion that input can cause.
constexpr int kMaxDepth = 32;

// Owns a root node only: plist_free also frees the children. Copying is deleted because two owners
// would free the same tree twice.
struct Node {
    plist_t p = nullptr;
    explicit Node(plist_t node) : p(node) {}
    ~Node() {
        if (p) plist_free(p);
    }
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
};

plist_t build(const PlistValue& v);

plist_t buildDict(const PlistDict& dict) {
    plist_t d = plist_new_dict();
    // The dictionary takes over the node that build() returns, so it must not be freed separately.
    for (const auto& [key, value] : dict) plist_dict_set_item(d, key.c_str(), build(value));
    return d;
}

plist_t build(const PlistValue& v) {
    return std::visit(
        [](const auto& x) -> plist_t {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, std::string>) return plist_new_string(x.c_str());
            // A negative number is passed as its unsigned image: -1 becomes 2^64-1, and the cast
            // in read() turns that back into -1.
            if constexpr (std::is_same_v<T, std::int64_t>) return plist_new_uint(static_cast<uint64_t>(x));
            if constexpr (std::is_same_v<T, bool>) return plist_new_bool(x ? 1 : 0);
            if constexpr (std::is_same_v<T, double>) return plist_new_real(x);
            if constexpr (std::is_same_v<T, Bytes>)
                return plist_new_data(reinterpret_cast<const char*>(x.data()), x.size());
            if constexpr (std::is_same_v<T, PlistDict>) return buildDict(x);
            if constexpr (std::is_same_v<T, PlistValue::Array>) {
                plist_t a = plist_new_array();
                for (const auto& item : x) plist_array_append_item(a, build(item));
                return a;
            }
        },
        v.value);
}

std::optional<PlistValue> read(plist_t node, int depth);

std::optional<PlistDict> readDict(plist_t node, int depth) {
    if (depth > kMaxDepth || plist_get_node_type(node) != PLIST_DICT) return std::nullopt;
    PlistDict dict;
    plist_dict_iter it = nullptr;
    plist_dict_new_iter(node, &it);
    if (!it) return dict;
    for (;;) {
        char* key = nullptr;
        plist_t value = nullptr;
        plist_dict_next_item(node, it, &key, &value);
        // A null key marks the end of the iteration. The key is a heap copy that we free, while
        // the value still belongs to the tree and must not be freed.
        if (!key) break;
        std::string k = key;
        std::free(key);
        if (!value) continue;
        auto converted = read(value, depth + 1);
        // One value nested too deeply rejects the whole dictionary rather than leaving a gap; the
        // iterator has to be freed on this way out too.
        if (!converted) {
            std::free(it);
            return std::nullopt;
        }
        // emplace leaves an existing entry alone, so the first of two equal keys would win.
        dict.emplace(std::move(k), std::move(*converted));
    }
    std::free(it);
    return dict;
}

std::optional<PlistValue> read(plist_t node, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(node)) {
        case PLIST_STRING: {
            char* s = nullptr;
            plist_get_string_val(node, &s);
            PlistValue v{std::string(s ? s : "")};
            std::free(s);
            return v;
        }
        case PLIST_UINT: {
            uint64_t u = 0;
            plist_get_uint_val(node, &u);
            return PlistValue{static_cast<std::int64_t>(u)};
        }
        case PLIST_BOOLEAN: {
            uint8_t b = 0;
            plist_get_bool_val(node, &b);
            return PlistValue{b != 0};
        }
        case PLIST_REAL: {
            double d = 0;
            plist_get_real_val(node, &d);
            return PlistValue{d};
        }
        case PLIST_DATA: {
            char* data = nullptr;
            uint64_t length = 0;
            plist_get_data_val(node, &data, &length);
            Bytes bytes(reinterpret_cast<std::uint8_t*>(data),
                        reinterpret_cast<std::uint8_t*>(data) + length);
            std::free(data);
            return PlistValue{std::move(bytes)};
        }
        case PLIST_DICT: {
            // The depth is passed on unchanged because this call already counted the level;
            // readDict adds one for its values.
            auto dict = readDict(node, depth);
            if (!dict) return std::nullopt;
            return PlistValue{std::move(*dict)};
        }
        case PLIST_ARRAY: {
            PlistValue::Array array;
            const uint32_t n = plist_array_get_size(node);
            for (uint32_t i = 0; i < n; ++i) {
                auto item = read(plist_array_get_item(node, i), depth + 1);
                if (!item) return std::nullopt;
                array.push_back(std::move(*item));
            }
            return PlistValue{std::move(array)};
        }
        default:
            // Dates, UIDs, keys: nothing we read; kept as an empty text so the dictionary stays usable.
            return PlistValue{std::string()};
    }
}

}  // namespace

Bytes PropertyList::toXml(const PlistDict& dict) {
    Node root(buildDict(dict));
    char* xml = nullptr;
    uint32_t length = 0;
    plist_to_xml(root.p, &xml, &length);
    if (!xml) return {};
    // Copied before the text is released, since the buffer belongs to libplist.
    Bytes out(reinterpret_cast<std::uint8_t*>(xml), reinterpret_cast<std::uint8_t*>(xml) + length);
    plist_to_xml_free(xml);
    return out;
}

std::optional<PlistDict> PropertyList::dictFrom(ByteView bytes) {
    // plist_from_memory takes a 32-bit length, so a larger input would be cut short by the cast
    // below.
    if (bytes.empty() || bytes.size() > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    plist_t root = nullptr;
    plist_from_memory(reinterpret_cast<const char*>(bytes.data()), static_cast<uint32_t>(bytes.size()),
                      &root);
    if (!root) return std::nullopt;
    // Frees the tree after readDict has copied from it, also when the top node is no dictionary
    // and the result is none.
    Node owned(root);
    return readDict(root, 0);
}

}  // namespace lumi::platform
