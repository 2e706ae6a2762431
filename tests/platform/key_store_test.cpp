/*
 * Checks that keys are stored as owner-only files, and that the system store falls back to such
 * files when no keyring can be reached. Reads have a result within a result: the outer one fails
 * when the store cannot be read, and the inner one is empty when there is no such entry. The tests
 * keep these two apart, because a key that exists but cannot be read must not look like one that
 * was never written.
 */
#include "platform/keystore/key_store.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "fakes/fake_app_folder.h"
#include "platform/keystore/file_key_store.h"

namespace lumi::platform {
namespace {

using test::FakeAppFolder;
namespace fs = std::filesystem;

// No session bus: the system store falls back to key files.
void withoutKeyring() {
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(FileKeyStore, ThreeOutcomesAndOwnerOnlyFiles) {
    FakeAppFolder dir;
    FileKeyStore store(dir / "keys");
    auto missing = store.read("identity.json");
    // The read itself succeeds although neither the folder nor the entry has been created.
    ASSERT_TRUE(missing);
    EXPECT_FALSE(missing->has_value());

    const Bytes key(32, 0xAB);
    ASSERT_TRUE(store.write("identity.json", key));
    EXPECT_EQ(FakeAppFolder::mode(dir / "keys"), 0700);
    // The entry name's extension is replaced on disk: identity.json is kept in identity.key.
    EXPECT_EQ(FakeAppFolder::mode(dir / "keys/identity.key"), 0600);
    auto found = store.read("identity.json");
    ASSERT_TRUE(found && found->has_value());
    EXPECT_EQ(**found, key);

    // Each entry has its own file.
    EXPECT_FALSE(store.read("host-identity.json")->has_value());
    ASSERT_TRUE(store.remove("identity.json"));
    EXPECT_FALSE(store.read("identity.json")->has_value());
    EXPECT_TRUE(store.remove("identity.json"));  // already gone: no error
}

TEST(FileKeyStore, NeverFollowsALinkAndRefusesNamesThatLeaveTheFolder) {
    FakeAppFolder dir;
    FileKeyStore store(dir / "keys");
    ASSERT_TRUE(store.write("identity.json", Bytes(32, 1)));
    // The link's target is 32 bytes long, like a real key, so a wrong length cannot be the reason
    // for the refusal.
    dir.write("elsewhere", std::string(32, 'x'));
    fs::remove(dir / "keys/identity.key");
    fs::create_symlink(dir / "elsewhere", dir / "keys/identity.key");

    EXPECT_FALSE(store.read("identity.json"));  // the store cannot be read; not "missing"
    EXPECT_FALSE(store.write("identity.json", Bytes(32, 2)));
    // The refused write must not have gone through the link into its target.
    EXPECT_EQ(dir.read("elsewhere"), std::string(32, 'x'));

    // An empty name, a step to the parent folder, a leading dot and a path separator are refused
    // for reading and writing alike.
    for (const char* bad : {"", "../identity.json", ".hidden", "a/b"}) {
        EXPECT_FALSE(store.read(bad)) << bad;
        EXPECT_FALSE(store.write(bad, Bytes(32, 3))) << bad;
    }
}

TEST(FileKeyStore, TightensAFolderAndFileThatOthersCouldRead) {
    FakeAppFolder dir;
    // The folder is made beforehand with wide permissions, so the store has to tighten an existing
    // folder and cannot rely on creating it with the right mode.
    fs::create_directory(dir / "keys");
    ::chmod((dir / "keys").c_str(), 0755);
    FileKeyStore store(dir / "keys");
    ASSERT_TRUE(store.write("identity.json", Bytes(32, 1)));
    EXPECT_EQ(FakeAppFolder::mode(dir / "keys"), 0700);

    ::chmod((dir / "keys/identity.key").c_str(), 0644);
    // Reading alone is enough to tighten the file.
    ASSERT_TRUE(store.read("identity.json"));
    EXPECT_EQ(FakeAppFolder::mode(dir / "keys/identity.key"), 0600);
}

TEST(SystemKeyStore, WithoutKeyringUsesKeyFilesInTheAppFolder) {
    // Must come before forAppFolder, which picks the kind of store. The variables stay unset for
    // the rest of the test process.
    withoutKeyring();
    FakeAppFolder dir;
    auto store = KeyStore::forAppFolder(dir.path());
    EXPECT_EQ(store->kind(), "key file");
    ASSERT_TRUE(store->write("identity.json", Bytes(32, 9)));
    // The file holds just the 32 key bytes, with no header or encoding around them.
    EXPECT_EQ(fs::file_size(dir / "keys/identity.key"), 32u);
    EXPECT_EQ(**store->read("identity.json"), Bytes(32, 9));
}

TEST(SystemKeyStore, KeyKeptInAnAbsentKeyringReadsAsUnreadableNotMissing) {
    withoutKeyring();
    FakeAppFolder dir;
    // The marker records that this entry's key is in the keyring. It is set through a file store
    // on the same keys folder that the system store uses below.
    FileKeyStore(dir / "keys").setKeyringMarker("identity.json", true);
    auto store = KeyStore::forAppFolder(dir.path());
    EXPECT_FALSE(store->read("identity.json"));
    // Another entry without a marker is simply missing.
    auto other = store->read("host-identity.json");
    // The outer result succeeds here, unlike for the marked entry above.
    ASSERT_TRUE(other);
    EXPECT_FALSE(other->has_value());
    // Writing a key file replaces the marker.
    ASSERT_TRUE(store->write("identity.json", Bytes(32, 4)));
    EXPECT_EQ(**store->read("identity.json"), Bytes(32, 4));
}

}  // namespace
}  // namespace lumi::platform
