/*
 * Checks the lasting list of paired peers: a store reads its JSON file when it is built, answers
 * lookups from memory and writes the file again when a peer is trusted. Tests build a second
 * TrustStore on the same folder to see what really reached the disk, as after a restart. The
 * identity key tells entries apart; a device ID may occur under several keys. Damaged content is
 * kept beside the file under the ending ".unreadable", and the tests check that it neither grants
 * trust nor blocks later pairings.
 */
#include "core/identity/trust_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "fakes/fake_app_folder.h"

namespace lumi::core {
namespace {

using nlohmann::json;
using test::FakeAppFolder;
namespace fs = std::filesystem;

// The key is one byte repeated 32 times, so different keyByte values give different peers. The
// date ends in .25, which a double holds exactly, so peers can be compared with == after a trip
// through JSON.
TrustedPeer peerWith(std::uint8_t keyByte, std::string deviceID = "DEV-A", std::string name = "Mac de Léa") {
    return TrustedPeer{std::move(deviceID), std::move(name), Bytes(32, keyByte), 790000000.25};
}

// A missing file is the normal first start, not damage, so nothing is kept aside.
TEST(TrustStore, MissingFileGivesAnEmptyStore) {
    FakeAppFolder dir;
    TrustStore store(dir.path(), TrustStore::hostFileName);
    EXPECT_TRUE(store.allPeers().empty());
    EXPECT_FALSE(store.isTrusted(Bytes(32, 1)));
    EXPECT_FALSE(fs::exists(dir / "host-trusted.json.unreadable"));
}

TEST(TrustStore, TrustWritesAFileThatLoadsBackExactly) {
    FakeAppFolder dir;
    {
        // The inner block ends this store's life, so the checks below can rest on the file alone.
        TrustStore store(dir.path(), TrustStore::receiverFileName);
        store.trust(peerWith(1, "DEV-A"));
        store.trust(peerWith(2, "DEV-B", "iPad"));
    }
    EXPECT_EQ(FakeAppFolder::mode(dir / "receiver-trusted.json"), 0600);
    json file = json::parse(dir.read("receiver-trusted.json"));
    ASSERT_TRUE(file.is_array());
    ASSERT_EQ(file.size(), 2u);
    for (const auto& item : file) {
        // Each entry has the members deviceID, name, identityKey and pairedAt, and nothing more.
        EXPECT_EQ(item.size(), 4u);
        EXPECT_TRUE(item["identityKey"].is_string());
        EXPECT_TRUE(item["pairedAt"].is_number());
    }

    TrustStore loaded(dir.path(), TrustStore::receiverFileName);
    EXPECT_TRUE(loaded.isTrusted(Bytes(32, 1)));
    EXPECT_TRUE(loaded.isTrusted(Bytes(32, 2)));
    // Compares the whole peer, name and date included, not just the ID it was looked up by.
    EXPECT_EQ(loaded.peer("DEV-B"), peerWith(2, "DEV-B", "iPad"));
    EXPECT_EQ(loaded.allPeers().size(), 2u);
}

TEST(TrustStore, KeysAndDeviceIdsCompareExactly) {
    FakeAppFolder dir;
    TrustStore store(dir.path(), TrustStore::hostFileName);
    store.trust(peerWith(1, "AB12-CD"));
    Bytes almost(32, 1);
    // Only the last byte differs, which catches a comparison that stops early.
    almost[31] = 2;
    EXPECT_FALSE(store.isTrusted(almost));
    // A shorter key that matches as far as it goes is still another key.
    EXPECT_FALSE(store.isTrusted(Bytes(31, 1)));
    EXPECT_FALSE(store.peer("ab12-cd"));
    EXPECT_TRUE(store.peer("AB12-CD"));
}

// Trusting a known key again replaces its entry as a whole, with ID, name and date, instead of
// adding a second one.
TEST(TrustStore, OneEntryPerIdentityKey) {
    FakeAppFolder dir;
    TrustStore store(dir.path(), TrustStore::hostFileName);
    store.trust(peerWith(1, "DEV-A", "old name"));
    TrustedPeer renamed{"DEV-A2", "new name", Bytes(32, 1), 800000000.5};
    store.trust(renamed);
    ASSERT_EQ(store.allPeers().size(), 1u);
    EXPECT_EQ(store.allPeers()[0], renamed);

    // The same device ID under another key is another entry.
    store.trust(peerWith(9, "DEV-A2"));
    EXPECT_EQ(store.allPeers().size(), 2u);
    EXPECT_EQ(TrustStore(dir.path(), TrustStore::hostFileName).allPeers().size(), 2u);
}

// Entries are taken in file order and a later one replaces an earlier one with the same key, just
// as a repeated trust would.
TEST(TrustStore, LaterDuplicateInTheFileWins) {
    FakeAppFolder dir;
    const std::string key = "AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=";  // 32 bytes of 0x01
    dir.write("host-trusted.json",
              json::array({{{"deviceID", "FIRST"}, {"name", "a"}, {"identityKey", key}, {"pairedAt", 1}},
                           {{"deviceID", "SECOND"}, {"name", "b"}, {"identityKey", key}, {"pairedAt", 2.5}}})
                  .dump());
    TrustStore store(dir.path(), TrustStore::hostFileName);
    ASSERT_EQ(store.allPeers().size(), 1u);
    EXPECT_EQ(store.allPeers()[0].deviceID, "SECOND");
    // The first entry writes its date as an integer and this one as a fraction; 2.5 is exact in a
    // double, so == is fine.
    EXPECT_EQ(store.allPeers()[0].pairedAt, 2.5);
}

// A file that cannot be read, or whose only entries are bad, gives an empty store, is kept aside, and the
// next trust writes a new file holding the new peer only.
TEST(TrustStore, DamagedFileIsKeptAsideAndReplacedAtTheNextPairing) {
    // A valid entry. Cases built on it are damaged only by what is done around it: cut off, left
    // without its array, or reached through a link.
    const std::string good =
        R"({"deviceID":"X","name":"n","identityKey":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","pairedAt":1})";
    struct Case {
        const char* what;
        std::function<void(const FakeAppFolder&)> damage;
    };
    // The lambdas refer to good instead of copying it, so it has to outlive this list.
    const std::vector<Case> cases = {
        {"truncated",
         [&](const FakeAppFolder& d) { d.write("host-trusted.json", "[" + good.substr(0, 30)); }},
        {"not an array", [&](const FakeAppFolder& d) { d.write("host-trusted.json", good); }},
        {"wrong type",
         [&](const FakeAppFolder& d) {
             // The key is proper base64 for the single byte 0x01; the number in deviceID is what
             // cannot be read as text.
             d.write("host-trusted.json", R"([{"deviceID":5,"name":"n","identityKey":"AQ==","pairedAt":1}])");
         }},
        {"bad base64",
         [&](const FakeAppFolder& d) {
             // "$" is not in the base64 alphabet.
             d.write("host-trusted.json",
                     R"([{"deviceID":"X","name":"n","identityKey":"A$==","pairedAt":1}])");
         }},
        {"null member",
         [&](const FakeAppFolder& d) {
             d.write("host-trusted.json",
                     R"([{"deviceID":"X","name":null,"identityKey":"AQ==","pairedAt":1}])");
         }},
        {"folder in its place",
         [](const FakeAppFolder& d) { fs::create_directory(d / "host-trusted.json"); }},
        {"link to elsewhere",
         [&](const FakeAppFolder& d) {
             // The target is a valid list with a valid peer. If the link were followed, that peer
             // would become trusted, and the check for an empty store would fail.
             d.write("elsewhere.json", "[" + good + "]");
             fs::create_symlink(d / "elsewhere.json", d / "host-trusted.json");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeAppFolder dir;
        c.damage(dir);
        TrustStore store(dir.path(), TrustStore::hostFileName);
        EXPECT_TRUE(store.allPeers().empty());
        // Looks at the kept entry itself, which may be a folder or a link, without following it.
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / "host-trusted.json.unreadable")));

        store.trust(peerWith(7));
        // The first trust puts a regular file where the folder or link was, so the damaged entry
        // must be out of the way by then.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "host-trusted.json")));
        EXPECT_EQ(FakeAppFolder::mode(dir / "host-trusted.json"), 0600);
        TrustStore reloaded(dir.path(), TrustStore::hostFileName);
        EXPECT_EQ(reloaded.allPeers(), std::vector<TrustedPeer>{peerWith(7)});
        // True for the link case only. The target must be unchanged, which shows that the new list
        // was not written through the link.
        if (fs::exists(dir / "elsewhere.json")) {
            EXPECT_EQ(dir.read("elsewhere.json"), "[" + good + "]");
        }
    }
}

// One bad entry costs that entry only: the readable ones stay trusted, also after a restart, and the
// damaged file is kept aside. A file open to others is set back to owner-only.
TEST(TrustStore, BadEntriesAreDroppedAloneAndAWideModeIsRestricted) {
    const std::string a =
        R"({"deviceID":"A","name":"a","identityKey":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=","pairedAt":1})";
    const std::string b =
        R"({"deviceID":"B","name":"b","identityKey":"AgICAgICAgICAgICAgICAgICAgICAgICAgICAgICAgI=","pairedAt":2})";
    // Has no pairedAt, and its key decodes to just three bytes.
    const std::string noDate = R"({"deviceID":"Y","name":"n","identityKey":"AwMD"})";
    FakeAppFolder dir;
    // The bad elements, an incomplete object and the bare number 7, stand between a and b, so
    // reading has to go on past them to reach b.
    const std::string damaged = "[" + a + "," + noDate + ",7," + b + "]";
    dir.write("receiver-trusted.json", damaged);
    // 0644 lets group and others read the file.
    fs::permissions(dir / "receiver-trusted.json", fs::perms(0644));
    {
        TrustStore store(dir.path(), TrustStore::receiverFileName);
        ASSERT_EQ(store.allPeers().size(), 2u);
        EXPECT_TRUE(store.isTrusted(Bytes(32, 1)));
        EXPECT_TRUE(store.isTrusted(Bytes(32, 2)));
    }
    // The kept copy is the full original text, with the dropped entries still in it.
    EXPECT_EQ(dir.read("receiver-trusted.json.unreadable"), damaged);
    // Loading alone restores the mode; no trust call was needed.
    EXPECT_EQ(FakeAppFolder::mode(dir / "receiver-trusted.json"), 0600);
    TrustStore restarted(dir.path(), TrustStore::receiverFileName);
    EXPECT_EQ(restarted.allPeers().size(), 2u);

    // A good file with a wide mode is only restricted.
    FakeAppFolder other;
    other.write("host-trusted.json", "[" + a + "]");
    fs::permissions(other / "host-trusted.json", fs::perms(0666));
    TrustStore widened(other.path(), TrustStore::hostFileName);
    EXPECT_EQ(widened.allPeers().size(), 1u);
    EXPECT_EQ(FakeAppFolder::mode(other / "host-trusted.json"), 0600);
    // A wide mode is not damage, so no copy is kept.
    EXPECT_FALSE(fs::exists(other / "host-trusted.json.unreadable"));
}

// The peers must go from memory and from disk; with the file left behind, the next start would
// trust them again.
TEST(TrustStore, RemoveAllDeletesTheFile) {
    FakeAppFolder dir;
    TrustStore store(dir.path(), TrustStore::receiverFileName);
    store.trust(peerWith(1));
    store.removeAll();
    EXPECT_TRUE(store.allPeers().empty());
    EXPECT_FALSE(fs::exists(dir / "receiver-trusted.json"));
    EXPECT_TRUE(TrustStore(dir.path(), TrustStore::receiverFileName).allPeers().empty());
    store.removeAll();  // no file: no error
}

// Eight threads share one store. If changing the list and writing the file were not one step under
// a lock, a thread could write an older list over a newer one and lose peers.
TEST(TrustStore, ConcurrentPairingsAllReachTheFile) {
    FakeAppFolder dir;
    TrustStore store(dir.path(), TrustStore::hostFileName);
    std::vector<std::thread> sessions;
    for (int i = 0; i < 8; ++i)
        sessions.emplace_back([&store, i] {
            // i*10+n runs from 0 to 79 without repeats and fits in a byte, so 80 different keys
            // are expected.
            for (int n = 0; n < 10; ++n) store.trust(peerWith(static_cast<std::uint8_t>(i * 10 + n)));
        });
    // The threads use store by reference, so they must end before it is destroyed and before the
    // file is counted.
    for (auto& s : sessions) s.join();
    EXPECT_EQ(TrustStore(dir.path(), TrustStore::hostFileName).allPeers().size(), 80u);
}

// 978307200 is the Unix time of 1 January 2001, 00:00 UTC. The second value lies 1500 ms later and
// shows that fractions of a second are kept.
TEST(TrustedPeer, ReferenceDateIsTheStartOf2001) {
    using namespace std::chrono;
    EXPECT_EQ(TrustedPeer::secondsSinceReferenceDate(system_clock::time_point(seconds(978307200))), 0.0);
    EXPECT_EQ(TrustedPeer::secondsSinceReferenceDate(system_clock::time_point(milliseconds(978307201500))),
              1.5);
}

}  // namespace
}  // namespace lumi::core
