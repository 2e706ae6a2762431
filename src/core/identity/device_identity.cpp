/*
 * Joins an identity from two places: a small JSON file with the device ID and a key store entry,
 * named after that file, with the private key. Loading reads the file first and then the key
 * store. A record that still carries its key takes a path of its own, which moves the key across
 * before the file is rewritten. A damaged file is set aside before a new identity takes its place,
 * whereas a key store that cannot be read leaves the file alone and yields an identity for this
 * run.
 */
#include "core/identity/device_identity.h"

#include <sys/stat.h>

#include <string.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <nlohmann/json.hpp>

#include "core/identity/app_storage.h"
#include "core/wire/base64.h"
#include "platform/crypto/random.h"
#include "platform/crypto/wipe.h"
#include "platform/fs/atomic_file.h"
#include "platform/fs/unreadable_file.h"
#include "platform/keystore/key_store.h"
#include "platform/log/log.h"

namespace lumi::core {

namespace {

using nlohmann::json;
using platform::Log;

// Random UUID version 4 in upper-case text form.
std::string makeDeviceID() {
    auto b = platform::randomBytes(16);
    // Sets the version half-byte to 4 and, in byte 8, the top two bits to 10, so the first digit
    // of the fourth group is 8, 9, A or B.
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);
    // 32 hex digits, 4 hyphens and the terminating zero.
    char out[37];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return out;
}

// The identity file's content: the device ID, and the key only in files of the earlier clear-key form.
struct Stored {
    std::string deviceID;
    std::optional<Bytes> signingKey;
};

std::optional<Stored> decodeStored(const Bytes& bytes) {
    // The last argument turns off exceptions: malformed text comes back as a discarded value,
    // tested on the next line.
    json parsed = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) return std::nullopt;
    auto id = parsed.find("deviceID");
    if (id == parsed.end() || !id->is_string()) return std::nullopt;
    Stored stored{id->get<std::string>(), std::nullopt};
    auto key = parsed.find("signingKey");
    // A JSON null counts as no key, and the load goes on to the key store. A key that is not a
    // string or not base64 refuses the whole record, so that the caller sets the file aside
    // instead of treating the key as absent.
    if (key != parsed.end() && !key->is_null()) {
        if (!key->is_string()) return std::nullopt;
        stored.signingKey = base64Decode(key->get<std::string>());
        if (!stored.signingKey) return std::nullopt;
    }
    return stored;
}

// Writes the device ID and nothing else, so rewriting a clear-key file through here is what
// removes its key. Invalid UTF-8 is replaced because the default handler would throw.
void writeStored(const std::string& deviceID, const std::filesystem::path& file) {
    const std::string text =
        json{{"deviceID", deviceID}}.dump(-1, ' ', false, json::error_handler_t::replace);
    writeProtected(asBytes(text), file);
}

// Makes and records a new identity. It is returned even when a write fails, so the caller has one
// to work with. The file is written even if the key was not kept; a later load that finds no key
// under the entry then makes another identity.
std::shared_ptr<DeviceIdentity> create(const std::filesystem::path& file, const std::string& entry,
                                       platform::KeyStore& keys) {
    auto identity = DeviceIdentity::makeEphemeral();
    auto raw = identity->signingKey().rawRepresentation();
    auto stored = keys.write(entry, raw);
    // Wiped before the result is looked at, so success and failure both clear this copy.
    platform::wipe(raw);
    if (!stored)
        Log::session().error("cannot keep the new identity key in the {}: {}; it lasts for this run only",
                             keys.kind(), stored.error());
    writeStored(identity->deviceID(), file);
    Log::session().info("created identity {} in {}", identity->deviceID(), file.string());
    return identity;
}

// A kept copy never holds a private key in clear: an earlier clear-key file loses its "signingKey".
void dropClearKey(const std::filesystem::path& kept) {
    auto bytes = platform::readSmallFile(kept, 64 * 1024);
    if (!bytes) return;
    json parsed = json::parse(bytes->begin(), bytes->end(), nullptr, false);
    // The parsed value has its own copy of the text, so the buffer can be cleared here, ahead of
    // the early return below.
    platform::clearSecret(*bytes);
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("signingKey")) return;
    parsed.erase("signingKey");
    const std::string text = parsed.dump(-1, ' ', false, json::error_handler_t::replace);
    if (auto written = platform::writeFileAtomically(kept, asBytes(text)); !written)
        Log::session().error("cannot remove the clear key from {}: {}", kept.string(), written.error());
}

// The file is damaged (garbage, wrong types, a folder or a link in its place): keep it for inspection.
void setAside(const std::filesystem::path& file, const std::string& why) {
    // Failing to keep the file is only logged. Both branches return normally, and the callers go
    // on to create a new identity at the same path.
    auto kept = platform::keepUnreadable(file);
    if (kept) {
        dropClearKey(*kept);
        Log::session().error("identity file {} is unreadable ({}); kept as {}, making a new identity",
                             file.string(), why, kept->string());
    } else
        Log::session().error("identity file {} is unreadable ({}) and cannot be kept aside: {}",
                             file.string(), why, kept.error());
}

}  // namespace

// Also the source of the key and ID that create() then stores; on its own it touches neither the
// file nor the key store.
std::shared_ptr<DeviceIdentity> DeviceIdentity::makeEphemeral() {
    auto key = platform::Ed25519PrivateKey::generate();
    if (!key) std::abort();  // a working OpenSSL always generates keys
    return std::make_shared<DeviceIdentity>(makeDeviceID(), std::move(*key));
}

std::shared_ptr<DeviceIdentity> DeviceIdentity::loadOrCreate(const std::filesystem::path& folder,
                                                             const std::string& fileName) {
    // The key store is needed only during this call; the returned identity holds its own key and
    // no reference to the store.
    auto keys = platform::KeyStore::forAppFolder(folder);
    return loadOrCreate(folder, fileName, *keys);
}

std::shared_ptr<DeviceIdentity> DeviceIdentity::loadOrCreate(const std::filesystem::path& folder,
                                                             const std::string& fileName,
                                                             platform::KeyStore& keys) {
    const std::filesystem::path file = folder / fileName;

    auto bytes = platform::readSmallFile(file, 64 * 1024);
    if (!bytes) {
        struct stat st {};
        // Only a path that does not exist counts as a first run. lstat looks at the path itself,
        // so a dangling link is found and set aside, where stat would report it as missing.
        // Another failure, such as a denied permission, also leads to setting aside.
        if (::lstat(file.c_str(), &st) != 0 && errno == ENOENT) return create(file, fileName, keys);
        setAside(file, bytes.error());
        return create(file, fileName, keys);
    }
    auto stored = decodeStored(*bytes);
    if (!stored) {
        setAside(file, "not an identity record");
        return create(file, fileName, keys);
    }

    if (stored->signingKey) {
        // Earlier clear-key form: move the key into the key store, then drop it from the file.
        auto key = platform::Ed25519PrivateKey::fromRaw(*stored->signingKey);
        platform::clearSecret(*stored->signingKey);
        if (!key) {
            setAside(file, "invalid signing key");
            return create(file, fileName, keys);
        }
        auto raw = key->rawRepresentation();
        // The key must be in the key store before the file is rewritten without it; in the other
        // order a failed write would leave it in neither place. When the move fails the file stays
        // as it was, and the next load tries again.
        auto moved = keys.write(fileName, raw);
        platform::wipe(raw);
        if (moved) {
            writeStored(stored->deviceID, file);
            Log::session().info("moved the identity key of {} into the {}", file.string(), keys.kind());
        } else {
            Log::session().warn("cannot move the identity key of {} into the {}: {}", file.string(),
                                keys.kind(), moved.error());
        }
        // The same device ID and key are returned whether or not the move worked, so peers still
        // recognise this device.
        return std::make_shared<DeviceIdentity>(stored->deviceID, std::move(*key));
    }

    // Two levels of result: the outer one fails when the store could not be read, the inner one is
    // empty when the store answered but has no such entry. The first may pass, so nothing is
    // overwritten; the second leads to a new identity.
    auto found = keys.read(fileName);
    if (!found) {
        // Locked or absent keyring: keep the stored identity for a later run and use a temporary one.
        Log::session().warn(
            "cannot read the identity key of {} ({}); using a temporary identity for this run", file.string(),
            found.error());
        return makeEphemeral();
    }
    if (!*found) {
        Log::session().warn("no key for identity {} in the {}; making a new identity", stored->deviceID,
                            keys.kind());
        // Nothing is set aside here: the record is well formed and holds no key, so create()
        // simply replaces it.
        return create(file, fileName, keys);
    }
    auto key = platform::Ed25519PrivateKey::fromRaw(**found);
    platform::clearSecret(**found);
    if (!key) {
        Log::session().warn("the stored key of identity {} is invalid; making a new identity",
                            stored->deviceID);
        return create(file, fileName, keys);
    }
    return std::make_shared<DeviceIdentity>(stored->deviceID, std::move(*key));
}

}  // namespace lumi::core
