// The keyring backend against a real gnome-keyring on a private session bus.
#include "platform/keystore/secret_service_key_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "fakes/fake_app_folder.h"
#include "platform/keystore/file_key_store.h"
#include "platform/keystore/key_store.h"

// POSIX leaves this declaration to the program; spawn() walks the array to hand the test's own
// environment on.
extern char** environ;

namespace lumi::platform {
namespace {

using test::FakeAppFolder;
namespace fs = std::filesystem;

// Starts a program with its standard input and output on pipes; the caller stops it by pid.
struct Child {
    // Stays -1 when nothing runs: kill() with -1 or 0 would signal many processes, so stop() acts
    // only on a pid above 0.
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

// args[0] must be a path, as PATH is not searched. A program that cannot be started still gives
// back the open pipe ends with pid -1, and stop() closes them.
Child spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv) {
    int inPipe[2], outPipe[2];
    // Close-on-exec keeps the test's ends out of the children; a child holding the write end of
    // its own input would never see it end. The copies dup2 makes at 0 and 1 stay open across the
    // exec.
    if (::pipe2(inPipe, O_CLOEXEC) != 0 || ::pipe2(outPipe, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The extra entries come first because getenv() returns the first match: a HOME given here
    // hides the test's own.
    std::vector<std::string> envStrings(extraEnv);
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    std::vector<char*> envp;
    // Pointers are taken only once envStrings has stopped growing, since a reallocation moves the
    // strings and their short contents.
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, args[0].c_str(), &actions, nullptr, argv.data(), envp.data()) != 0)
        child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(inPipe[0]);
    ::close(outPipe[1]);
    child.in = inPipe[1];
    child.out = outPipe[0];
    return child;
}

// Waits without a limit for the child to exit. The reset at the end lets TearDown call this again
// after the test has stopped both daemons.
void stop(Child& child) {
    if (child.pid > 0) {
        ::kill(child.pid, SIGTERM);
        ::waitpid(child.pid, nullptr, 0);
    }
    if (child.in >= 0) ::close(child.in);
    if (child.out >= 0) ::close(child.out);
    child = {};
}

// Reads byte by byte so that nothing after the newline is taken; on end of file or timeout it
// returns what came so far, perhaps nothing.
std::string readLine(int fd, std::chrono::milliseconds timeout) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line += c;
    }
    return line;
}

class SecretServiceKeyStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists("/usr/bin/dbus-daemon") || !fs::exists("/usr/bin/gnome-keyring-daemon"))
            GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
        // --nofork keeps the bus under the pid that spawn() returned, and the address arrives on
        // the pipe as one line.
        bus_ =
            spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"}, {});
        const std::string address = readLine(bus_.out, std::chrono::seconds(10));
        ASSERT_FALSE(address.empty()) << "private session bus did not start";
        ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);

        fs::create_directories(home_ / "run");
        fs::permissions(home_ / "run", fs::perms::owner_all);
        keyring_ =
            spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                  {"HOME=" + home_.path().string(), "XDG_RUNTIME_DIR=" + (home_ / "run").string(),
                   "XDG_DATA_HOME=" + (home_ / "data").string(), "DBUS_SESSION_BUS_ADDRESS=" + address});
        ASSERT_GT(keyring_.pid, 0);
        // The daemon reads the password up to end of file, so the close that follows is what lets
        // it go on.
        ASSERT_EQ(::write(keyring_.in, "test", 4), 4);  // the login keyring's password
        ::close(keyring_.in);
        // Cleared so that stop() does not close a number the system may have handed out again.
        keyring_.in = -1;

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (!SecretServiceKeyStore::connect(apps_.path()) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_TRUE(SecretServiceKeyStore::connect(apps_.path())) << "the keyring did not answer";
    }

    void TearDown() override {
        stop(keyring_);
        stop(bus_);
    }

    Child bus_, keyring_;
    FakeAppFolder home_, apps_;
};

// One test: GLib keeps one session connection per process, so the bus is started once here.
TEST_F(SecretServiceKeyStoreTest, KeysLiveInTheKeyringPerFolderAndEntry) {
#if !LUMI_HAVE_LIBSECRET
    GTEST_SKIP() << "built without libsecret";
#endif
    auto store = KeyStore::forAppFolder(apps_.path());
    ASSERT_EQ(store->kind(), "Secret Service");
    // The outer result says whether the read worked, the inner one whether there is a key: here it
    // worked and found none.
    EXPECT_FALSE(store->read("identity.json")->has_value());

    const Bytes key(32, 0x5A);
    ASSERT_TRUE(store->write("identity.json", key));
    EXPECT_EQ(**store->read("identity.json"), key);
    EXPECT_FALSE(store->read("host-identity.json")->has_value());
    EXPECT_FALSE(fs::exists(apps_ / "keys/identity.key"));  // never in a file when the keyring holds it

    // Another app folder never sees this folder's key.
    FakeAppFolder other;
    EXPECT_FALSE(KeyStore::forAppFolder(other.path())->read("identity.json")->has_value());

    // A key file left by a session without keyring is still found; a new key replaces it in the keyring.
    FileKeyStore(other / "keys").write("host-identity.json", Bytes(32, 3));
    auto otherStore = KeyStore::forAppFolder(other.path());
    EXPECT_EQ(**otherStore->read("host-identity.json"), Bytes(32, 3));
    ASSERT_TRUE(otherStore->write("host-identity.json", Bytes(32, 4)));
    EXPECT_FALSE(fs::exists(other / "keys/host-identity.key"));
    EXPECT_EQ(**otherStore->read("host-identity.json"), Bytes(32, 4));
    // The old key file is gone too, so nothing is left to read; a leftover file would bring its
    // key back.
    ASSERT_TRUE(otherStore->remove("host-identity.json"));
    EXPECT_FALSE(otherStore->read("host-identity.json")->has_value());

    // Once the keyring is gone, the key reads as unreadable, not missing, and the process lives on.
    stop(keyring_);
    stop(bus_);
    auto without = KeyStore::forAppFolder(apps_.path());
    EXPECT_EQ(without->kind(), "key file");
    EXPECT_FALSE(without->read("identity.json"));
}

}  // namespace
}  // namespace lumi::platform
