/*
 * Checks how a device identity, an ID with an Ed25519 signing key, is created, loaded back,
 * migrated and replaced when its stored parts are damaged. A test prepares a fake app folder, and
 * in all but the last two a fake key store, then calls loadOrCreate and looks at what was
 * returned, what the file holds and what the store holds. The file name passed in is also the name
 * of the key's entry in the store, which ties the two places together. A second loadOrCreate on
 * the same folder and store stands for a restart.
 */
#include "core/identity/device_identity.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "core/identity/app_storage.h"
#include "fakes/fake_app_folder.h"
#include "fakes/fake_key_store.h"

namespace lumi::core {
namespace {

using nlohmann::json;
using test::FakeAppFolder;
using test::FakeKeyStore;
namespace fs = std::filesystem;

// RFC 8032, test 1.
const char* rfcSecretBase64 = "nWPbaj/6RsK2hTi5vpzfpVAQwQd1YceYdGnqXjlxr8S=";
// The public half that belongs to the secret above. An Ed25519 public key depends on nothing but
// the 32 secret bytes, so a match shows that the key was decoded and used unchanged.
const char* rfcPublicHex = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";

// Takes the private key's raw type but is called below with identityKey(), the public half, too.
// The comparison with rfcPublicHex needs lower-case digits.
std::string hexOf(const platform::Ed25519PrivateKey::Raw& raw) {
    return toHex(ByteView(raw.data(), raw.size()));
}

// Accepts the 8-4-4-4-12 form with upper-case digits, as in 5B1C0E7A-0000-4000-8000-0000000000AA.
// The version and variant digits are not checked.
bool looksLikeUpperUuid(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        // Groups of 8, 4, 4 and 4 put the dashes at 8, 8+5=13, 18 and 23; the last group fills 24
        // to 35, hence the length of 36.
        bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? id[i] != '-'
                 : !(std::isdigit(static_cast<unsigned char>(id[i])) || (id[i] >= 'A' && id[i] <= 'F')))
            return false;
    }
    return true;
}

// The identity file must hold the device ID and nothing else, owner-only.
void expectStoredOnly(const FakeAppFolder& dir, const std::string& name, const std::string& deviceID) {
    // parse throws on broken JSON, so such a file fails the test by an exception before anything
    // is compared.
    json stored = json::parse(dir.read(name));
    // The whole object is compared, so a leftover member such as signingKey fails here just as a
    // wrong ID does.
    EXPECT_EQ(stored, json({{"deviceID", deviceID}}));
    EXPECT_EQ(FakeAppFolder::mode(dir / name), 0600);
}

// Starts with an empty folder and store, then loads a second time to show that both halves were
// kept.
TEST(DeviceIdentity, NewIdentityKeepsItsKeyInTheStoreAndOnlyItsIdInTheFile) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    auto made = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_TRUE(looksLikeUpperUuid(made->deviceID())) << made->deviceID();
    expectStoredOnly(dir, "identity.json", made->deviceID());
    // Must stop the test on failure: operator[] below would otherwise add an empty entry and hide
    // that the key was missing.
    ASSERT_EQ(keys.entries.count("identity.json"), 1u);
    auto raw = made->signingKey().rawRepresentation();
    // The store holds the raw private key bytes, with no text encoding around them.
    EXPECT_EQ(keys.entries["identity.json"], Bytes(raw.begin(), raw.end()));

    // The ID now comes from the file and the key from the store; a mismatch in either would mean a
    // new identity was made.
    auto again = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_EQ(again->deviceID(), made->deviceID());
    EXPECT_EQ(again->identityKey(), made->identityKey());
}

// A file that still carries its key as base64 keeps its ID and key, but the key moves to the store
// and the file is rewritten without it.
TEST(DeviceIdentity, ClearKeyFileIsMigratedIntoTheStore) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    dir.write(
        "identity.json",
        json({{"deviceID", "5B1C0E7A-0000-4000-8000-0000000000AA"}, {"signingKey", rfcSecretBase64}}).dump());
    auto loaded = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_EQ(loaded->deviceID(), "5B1C0E7A-0000-4000-8000-0000000000AA");
    EXPECT_EQ(hexOf(loaded->identityKey()), rfcPublicHex);
    expectStoredOnly(dir, "identity.json", loaded->deviceID());
    ASSERT_EQ(keys.entries.count("identity.json"), 1u);

    // Read again from the store alone: same identity.
    auto again = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_EQ(again->deviceID(), loaded->deviceID());
    EXPECT_EQ(hexOf(again->identityKey()), rfcPublicHex);
}

// With the store refusing, the file is the key's only lasting place. Taking the key out of it
// would lose the identity at the next start, so the file must stay byte for byte while the key is
// still used for this run.
TEST(DeviceIdentity, ClearKeyFileStaysWhenTheStoreRefuses) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    keys.refusesWrites = true;
    const std::string original =
        json({{"deviceID", "5B1C0E7A-0000-4000-8000-0000000000AA"}, {"signingKey", rfcSecretBase64}}).dump();
    dir.write("identity.json", original);
    auto loaded = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_EQ(hexOf(loaded->identityKey()), rfcPublicHex);
    EXPECT_EQ(dir.read("identity.json"), original);
}

// A stored ID is not held to the UUID form and comes back unchanged, in lower case or as free
// text. An unknown member such as "extra" does not count as damage either.
TEST(DeviceIdentity, DeviceIdIsTakenAsStored) {
    for (const std::string id : {"5b1c0e7a-0000-4000-8000-0000000000aa", "not a uuid", ""}) {
        FakeAppFolder dir;
        FakeKeyStore keys;
        // This call is needed to put a key in the store. The file written next has none, and
        // without a stored key the ID would be replaced.
        auto first = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
        dir.write("identity.json", json({{"deviceID", id}, {"extra", 1}}).dump());
        auto loaded = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
        EXPECT_EQ(loaded->deviceID(), id);
        EXPECT_EQ(loaded->identityKey(), first->identityKey());
    }
}

// Damaged files: a fresh identity, and the damaged file kept beside as "<name>.unreadable".
TEST(DeviceIdentity, DamagedFileGivesANewIdentityAndIsKeptAside) {
    struct Case {
        const char* what;
        std::function<void(const FakeAppFolder&)> damage;
    };
    // The cases are text that is no JSON object, members that are missing or of the wrong kind,
    // and things that are not a regular file.
    const std::vector<Case> cases = {
        {"truncated", [](const FakeAppFolder& d) { d.write("identity.json", "{\"deviceID\":\"AB"); }},
        {"empty", [](const FakeAppFolder& d) { d.write("identity.json", ""); }},
        {"not an object", [](const FakeAppFolder& d) { d.write("identity.json", "[\"deviceID\"]"); }},
        {"wrong type", [](const FakeAppFolder& d) { d.write("identity.json", "{\"deviceID\":5}"); }},
        {"no device ID", [](const FakeAppFolder& d) { d.write("identity.json", "{\"name\":\"x\"}"); }},
        {"key of 31 bytes",
         [](const FakeAppFolder& d) {
             // 44 base64 characters with two pads decode to 33-2=31 bytes, one short of an Ed25519
             // secret.
             d.write("identity.json",
                     "{\"deviceID\":\"A\",\"signingKey\":\"nWGxne/9WmC6hEr0kuwsxERJxWl7MmkZcDusAxyufw==\"}");
         }},
        {"key not base64",
         [](const FakeAppFolder& d) {
             d.write("identity.json", "{\"deviceID\":\"A\",\"signingKey\":\"!!!!\"}");
         }},
        {"key of wrong type",
         [](const FakeAppFolder& d) {
             d.write("identity.json", "{\"deviceID\":\"A\",\"signingKey\":[1,2]}");
         }},
        {"folder in its place", [](const FakeAppFolder& d) { fs::create_directory(d / "identity.json"); }},
        {"link to elsewhere",
         [](const FakeAppFolder& d) {
             // The target is a well-formed ID file, so the link itself is what makes this case a
             // damaged one.
             d.write("elsewhere.txt", "{\"deviceID\":\"FROM-ELSEWHERE\"}");
             fs::create_symlink(d / "elsewhere.txt", d / "identity.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAppFolder dir;
        FakeKeyStore keys;
        c.damage(dir);
        auto made = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
        EXPECT_TRUE(looksLikeUpperUuid(made->deviceID())) << made->deviceID();
        // symlink_status looks at the entry and does not follow it, so a link left in place would
        // fail here even if its target were a regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "identity.json")));
        expectStoredOnly(dir, "identity.json", made->deviceID());
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "identity.json.unreadable")));
        // The new identity's key was stored as well, so it will survive a restart.
        EXPECT_EQ(keys.entries.count("identity.json"), 1u);
    }
}

// Here the file is readable JSON but lacks the device ID, so it is set aside. Its key is real, and
// a plain rename would leave that key in clear text in the kept copy.
TEST(DeviceIdentity, KeptCopyOfADamagedClearKeyFileHoldsNoKey) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    dir.write("identity.json", json({{"name", "no device ID"}, {"signingKey", rfcSecretBase64}}).dump());
    DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    // Only signingKey is gone; the other members remain for whoever looks into the damage.
    EXPECT_EQ(json::parse(dir.read("identity.json.unreadable")), json({{"name", "no device ID"}}));
    EXPECT_EQ(FakeAppFolder::mode(dir / "identity.json.unreadable"), 0600);
}

// Writing through the link would overwrite a file elsewhere, so the link must be moved away before
// the new identity file is written.
TEST(DeviceIdentity, LinkTargetIsNeverWritten) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    dir.write("elsewhere.txt", "keep me");
    fs::create_symlink(dir / "elsewhere.txt", dir / "identity.json");
    DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_EQ(dir.read("elsewhere.txt"), "keep me");
    // The link itself was moved, not a copy of what it points to.
    EXPECT_TRUE(fs::is_symlink(dir / "identity.json.unreadable"));
}

// An ID whose key is missing or unusable is given up: ID and key are made anew together, never an
// old ID with a new key.
TEST(DeviceIdentity, MissingOrInvalidStoreEntryGivesANewIdentity) {
    for (bool invalid : {false, true}) {
        FakeAppFolder dir;
        FakeKeyStore keys;
        dir.write("identity.json", "{\"deviceID\":\"5B1C0E7A-0000-4000-8000-0000000000AA\"}");
        // 31 bytes of value 7, one too few for a key.
        if (invalid) keys.entries["identity.json"] = Bytes(31, 7);
        auto made = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
        EXPECT_NE(made->deviceID(), "5B1C0E7A-0000-4000-8000-0000000000AA");
        expectStoredOnly(dir, "identity.json", made->deviceID());
        // The bad entry was replaced by a full key. Had nothing been stored, operator[] would give
        // an empty entry of size 0 and fail.
        EXPECT_EQ(keys.entries["identity.json"].size(), 32u);
        // The file itself was readable: nothing is kept aside.
        EXPECT_FALSE(fs::exists(dir / "identity.json.unreadable"));
    }
}

// A store that cannot be read differs from one without the entry: the key may still be there. So
// the identity made meanwhile lives in memory only and overwrites nothing.
TEST(DeviceIdentity, UnreadableStoreGivesATemporaryIdentityAndKeepsTheStoredOne) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    auto kept = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    const std::string file = dir.read("identity.json");
    const int writes = keys.writes;

    keys.unreadable = true;
    auto temporary = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_NE(temporary->deviceID(), kept->deviceID());
    EXPECT_NE(temporary->identityKey(), kept->identityKey());
    EXPECT_EQ(dir.read("identity.json"), file);
    // The temporary key must not reach the store, where it would take the place of the kept one.
    EXPECT_EQ(keys.writes, writes);

    keys.unreadable = false;
    auto back = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    EXPECT_EQ(back->deviceID(), kept->deviceID());
    EXPECT_EQ(back->identityKey(), kept->identityKey());
}

// File names separate the identities, even within one folder and one store.
TEST(DeviceIdentity, EachFileHasItsOwnIdentityAndKey) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    auto shared = DeviceIdentity::loadOrCreate(dir.path(), "identity.json", keys);
    auto host = DeviceIdentity::loadOrCreate(dir.path(), "host-identity.json", keys);
    EXPECT_NE(shared->deviceID(), host->deviceID());
    EXPECT_NE(shared->identityKey(), host->identityKey());
    EXPECT_EQ(keys.entries.size(), 2u);
}

// Nothing can be created below a regular file, so neither ID can be kept. loadOrCreate must still
// return an identity, and the second call cannot find the first one's.
TEST(DeviceIdentity, UnwritableFolderStillGivesAnIdentityEachTime) {
    FakeAppFolder dir;
    FakeKeyStore keys;
    dir.write("file", "a regular file where the folder should be");
    auto first = DeviceIdentity::loadOrCreate(dir / "file", "identity.json", keys);
    auto second = DeviceIdentity::loadOrCreate(dir / "file", "identity.json", keys);
    EXPECT_NE(first->deviceID(), second->deviceID());
}

// With the real key store of a session without keyring: the key sits in its own owner-only file.
TEST(DeviceIdentity, KeyFileFallbackKeepsTheKeyOutOfTheIdentityFile) {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
    // The two variables stay unset for the rest of the process, so tests that run later in it see
    // them missing too.
    FakeAppFolder dir;
    dir.write(
        "identity.json",
        json({{"deviceID", "5B1C0E7A-0000-4000-8000-0000000000AA"}, {"signingKey", rfcSecretBase64}}).dump());
    // Without a third argument loadOrCreate picks the key store itself.
    auto loaded = DeviceIdentity::loadOrCreate(dir.path(), "identity.json");
    EXPECT_EQ(hexOf(loaded->identityKey()), rfcPublicHex);
    expectStoredOnly(dir, "identity.json", "5B1C0E7A-0000-4000-8000-0000000000AA");
    EXPECT_EQ(FakeAppFolder::mode(dir / "keys"), 0700);
    // The key file takes the identity file's name with another ending: identity.json gives
    // keys/identity.key.
    EXPECT_EQ(FakeAppFolder::mode(dir / "keys/identity.key"), 0600);
    // The raw key, not its 44 characters of base64.
    EXPECT_EQ(fs::file_size(dir / "keys/identity.key"), 32u);

    auto again = DeviceIdentity::loadOrCreate(dir.path(), "identity.json");
    EXPECT_EQ(again->deviceID(), loaded->deviceID());
    EXPECT_EQ(hexOf(again->identityKey()), rfcPublicHex);
}

TEST(AppStorage, DirectoryIsThePrivateAppFolderUnderXdgDataHome) {
    FakeAppFolder dir;
    ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
    // directory() also creates the folder, since its mode can be read right after.
    auto folder = AppStorage::directory();
    EXPECT_EQ(folder, dir / "Lumitravex");
    EXPECT_EQ(FakeAppFolder::mode(folder), 0700);

    // The missing folder "sub" is created on the way, with the owner-only mode for folders, 0700,
    // while the file gets 0600.
    writeProtected(asBytes("[]"), folder / "sub" / "x.json");
    EXPECT_EQ(dir.read("Lumitravex/sub/x.json"), "[]");
    EXPECT_EQ(FakeAppFolder::mode(folder / "sub"), 0700);
    EXPECT_EQ(FakeAppFolder::mode(folder / "sub" / "x.json"), 0600);
}

}  // namespace
}  // namespace lumi::core
