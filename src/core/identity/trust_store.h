#pragma once

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/bytes.h"

namespace lumi::core {

// A peer whose user accepted the pairing code once. Recognised by its identity key; the device ID only
// names it.
struct TrustedPeer {
    std::string deviceID;
    std::string name;
    Bytes identityKey;    // raw Ed25519 public key from the peer's hello
    double pairedAt = 0;  // seconds since 2001-01-01 00:00:00 UTC, as the trust files store dates

    bool operator==(const TrustedPeer&) const = default;

    // The trust files' clock: seconds since 2001-01-01 00:00:00 UTC.
    static double secondsSinceReferenceDate(std::chrono::system_clock::time_point when);
    static double now() { return secondsSinceReferenceDate(std::chrono::system_clock::now()); }
};

// The peers one role has paired with, in memory and in one JSON file of the app folder. Shared by every
// session of the role; one lock guards the peers and orders the file writes, so the file always ends with
// the newest state. Never reports an error: a file that cannot be read gives an empty store, a file with
// some bad entries keeps the others (each dropped one is logged, the file rewritten); either way the damaged
// file is kept beside as "<name>.unreadable". A failed write only leaves the file behind memory. A file
// found open to others is set back to owner-only.
class TrustStore {
  public:
    static constexpr const char* hostFileName = "host-trusted.json";
    static constexpr const char* receiverFileName = "receiver-trusted.json";

    TrustStore(const std::filesystem::path& folder, const std::string& fileName);
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    bool isTrusted(ByteView identityKey) const;
    // A stored peer with exactly this device ID (case-sensitive); which one when several share it is not
    // defined.
    std::optional<TrustedPeer> peer(std::string_view deviceID) const;
    // Adds the peer, replacing the one with the same identity key, and rewrites the file.
    void trust(const TrustedPeer& peer);
    // Forgets every peer and deletes the file.
    void removeAll();
    std::vector<TrustedPeer> allPeers() const;

    const std::filesystem::path& url() const { return url_; }

  private:
    const std::filesystem::path url_;
    mutable std::mutex mutex_;
    std::map<std::string, TrustedPeer> peers_;  // by the base64 text of the identity key
};

}  // namespace lumi::core
