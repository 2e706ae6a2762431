/*
 * Holds the trusted peers in a map and mirrors the whole map into one JSON list. The constructor
 * fills the map from the file; afterwards lookups are answered from memory, and a change updates
 * the map first and then writes or deletes the file under the same lock. The map is keyed by the
 * base64 text of the identity key, so trust depends on that key, and finding a peer by device ID
 * takes a scan.
 */
#include "core/identity/trust_store.h"

#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include <nlohmann/json.hpp>

#include "core/identity/app_storage.h"
#include "core/wire/base64.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/unreadable_file.h"
#include "platform/log/log.h"

namespace lumi::core {

namespace {

using nlohmann::json;
using platform::Log;

// 2001-01-01 00:00:00 UTC in Unix time.
constexpr double referenceDateUnixSeconds = 978307200.0;

// All four fields must be present with the right JSON type; other fields are ignored, and so are
// lost when the file is next written.
std::optional<TrustedPeer> decodePeer(const json& item) {
    if (!item.is_object()) return std::nullopt;
    auto deviceID = item.find("deviceID");
    auto name = item.find("name");
    auto identityKey = item.find("identityKey");
    auto pairedAt = item.find("pairedAt");
    if (deviceID == item.end() || !deviceID->is_string() || name == item.end() || !name->is_string() ||
        identityKey == item.end() || !identityKey->is_string() || pairedAt == item.end() ||
        !pairedAt->is_number())
        return std::nullopt;
    // get_ref throws when the value is not a string, so it relies on the type check above.
    auto key = base64Decode(identityKey->get_ref<const std::string&>());
    if (!key) return std::nullopt;
    double at = pairedAt->get<double>();
    if (!std::isfinite(at)) return std::nullopt;
    return TrustedPeer{deviceID->get<std::string>(), name->get<std::string>(), std::move(*key), at};
}

// The readable elements of the file, and the positions (from 0) of those that are not; none when the file
// is not a JSON list at all.
struct DecodedFile {
    std::vector<TrustedPeer> peers;
    std::vector<std::size_t> dropped;
};
std::optional<DecodedFile> decodeFile(const Bytes& bytes) {
    json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    // Only a text that is no JSON list fails as a whole. An empty list is a valid file with no
    // peers, and a bad element costs just its own position.
    if (parsed.is_discarded() || !parsed.is_array()) return std::nullopt;
    DecodedFile file;
    for (std::size_t i = 0; i < parsed.size(); ++i) {
        if (auto peer = decodePeer(parsed[i]))
            file.peers.push_back(std::move(*peer));
        else
            file.dropped.push_back(i);
    }
    return file;
}

std::optional<std::string> encodeFile(const std::map<std::string, TrustedPeer>& peers) {
    json array = json::array();
    for (const auto& [key, peer] : peers) {
        // The JSON library writes a non-finite number as null, which decodePeer would refuse at
        // the next start. Giving up here leaves the previous file in place.
        if (!std::isfinite(peer.pairedAt)) return std::nullopt;
        array.push_back({{"deviceID", peer.deviceID},
                         {"name", peer.name},
                         {"identityKey", base64Encode(peer.identityKey)},
                         {"pairedAt", peer.pairedAt}});
    }
    // Invalid UTF-8, in a peer's name for example, is replaced and does not throw; an exception
    // for another reason becomes an empty result.
    try {
        return array.dump(-1, ' ', false, json::error_handler_t::replace);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

double TrustedPeer::secondsSinceReferenceDate(std::chrono::system_clock::time_point when) {
    using Seconds = std::chrono::duration<double>;
    // Unix time 978307260 gives 60; moments before 2001 give negative values.
    return std::chrono::duration_cast<Seconds>(when.time_since_epoch()).count() - referenceDateUnixSeconds;
}

TrustStore::TrustStore(const std::filesystem::path& folder, const std::string& fileName)
    : url_(folder / fileName) {
    std::error_code ec;
    // Looks at the path itself, so a dangling link counts as present and goes on to be handled as
    // unreadable. With no file at all the store starts empty and logs nothing.
    if (!std::filesystem::exists(std::filesystem::symlink_status(url_, ec))) return;
    // Who the user paired with is theirs alone, whoever widened the file's mode.
    if (auto restricted = platform::restrictToOwner(url_); !restricted)
        Log::session().error("trusted peers file: {}", restricted.error());
    else if (*restricted)
        Log::session().warn("trusted peers file {} was open to others; restricted to its owner",
                            url_.string());
    std::string why;
    // A failed read and a text that is no list both only set the reason and fall through to the
    // end, where the file is kept aside.
    if (auto bytes = platform::readSmallFile(url_); !bytes) {
        why = bytes.error();
    } else if (auto file = decodeFile(*bytes); !file) {
        why = "not a list of trusted peers";
    } else {
        // When two entries share an identity key, the later one in the file wins. std::move is
        // only a cast, so the map key is computed while the peer is still intact.
        for (auto& peer : file->peers) peers_[base64Encode(peer.identityKey)] = std::move(peer);
        if (file->dropped.empty()) return;
        // One bad entry costs that entry only: the others stay trusted, the damaged file is kept aside,
        // and the file is rewritten with what could be read.
        for (auto index : file->dropped)
            Log::session().error("trusted peers file {}: entry {} is not a trusted peer; dropped",
                                 url_.string(), index + 1);
        // Must come before the rewrite below: afterwards the path holds only the readable peers,
        // and the damaged entries would be gone.
        if (auto kept = platform::keepUnreadable(url_))
            Log::session().error("trusted peers file {} kept as {}; {} of its peers are still trusted",
                                 url_.string(), kept->string(), peers_.size());
        else
            Log::session().error("cannot keep the damaged trusted peers file {} aside: {}", url_.string(),
                                 kept.error());
        if (auto text = encodeFile(peers_)) writeProtected(asBytes(*text), url_);
        return;
    }
    // Keep the damaged file so that it never silently wipes every pairing.
    if (auto kept = platform::keepUnreadable(url_))
        Log::session().error("trusted peers file {} is unreadable ({}); kept as {}, starting empty",
                             url_.string(), why, kept->string());
    else
        Log::session().error(
            "trusted peers file {} is unreadable ({}), starting empty; cannot keep it aside: {}",
            url_.string(), why, kept.error());
}

bool TrustStore::isTrusted(ByteView identityKey) const {
    // Encoded before the lock is taken, so the lock covers the lookup alone.
    const std::string key = base64Encode(identityKey);
    std::lock_guard lock(mutex_);
    return peers_.count(key) != 0;
}

std::optional<TrustedPeer> TrustStore::peer(std::string_view deviceID) const {
    std::lock_guard lock(mutex_);
    // Goes through the map in the order of the base64 keys and returns a copy, which stays valid
    // after the lock is released.
    for (const auto& [key, peer] : peers_)
        if (peer.deviceID == deviceID) return peer;
    return std::nullopt;
}

void TrustStore::trust(const TrustedPeer& peer) {
    std::lock_guard lock(mutex_);
    // Memory changes first, so the peer is trusted for this run even if encoding or writing fails.
    // Pairing again with the same key replaces the name, device ID and date.
    peers_[base64Encode(peer.identityKey)] = peer;
    if (auto text = encodeFile(peers_))
        writeProtected(asBytes(*text), url_);
    else
        Log::session().error("cannot encode the trusted peers of {}; the file is not rewritten",
                             url_.string());
}

void TrustStore::removeAll() {
    std::lock_guard lock(mutex_);
    peers_.clear();
    // A missing file is no error: nothing may have been saved yet. The lock is still held, so a
    // trust() running at the same time writes its file either before this deletion or after it,
    // with the map to match.
    if (::unlink(url_.c_str()) != 0 && errno != ENOENT)
        Log::session().error("cannot delete {}: {}", url_.string(), std::strerror(errno));
}

// The copies come in the order of the base64 keys, not in the order of pairing.
std::vector<TrustedPeer> TrustStore::allPeers() const {
    std::lock_guard lock(mutex_);
    std::vector<TrustedPeer> out;
    out.reserve(peers_.size());
    for (const auto& [key, peer] : peers_) out.push_back(peer);
    return out;
}

}  // namespace lumi::core
