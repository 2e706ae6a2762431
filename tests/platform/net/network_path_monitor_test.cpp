/*
 * Checks that a list of interfaces is reduced to a comparable network path, and that the netlink
 * monitor reports changes of that path and not other kernel traffic. The first test calls
 * normalisedPath on made-up lists. The second forks a child with its own network namespace,
 * changes interfaces there with the ip tool and waits for the updates the monitor delivers on a
 * serial queue. The child's exit code carries the verdict: 0 is a pass, 77 a skip, and other codes
 * tell which step failed.
 */
#include "platform/net/network_path_monitor.h"

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

#include <gtest/gtest.h>

#include "platform/queue/serial_queue.h"

namespace lumi::platform {
namespace {

using Entry = NetworkPath::Entry;

TEST(NetworkPath, NormalisesAwayOrderLoopbackLinkLocalAndDownInterfaces) {
    const std::vector<PathInterface> a = {
        {"wlan0", InterfaceType::wifi, "192.168.1.20", true, false},
        {"eth0", InterfaceType::wiredEthernet, "10.0.0.2", true, false},
        {"lo", InterfaceType::loopback, "127.0.0.1", true, true},
        {"eth0", InterfaceType::wiredEthernet, "fe80::1", true, false},
        {"eth1", InterfaceType::wiredEthernet, "10.1.0.2", false, false},
        {"wlan0", InterfaceType::wifi, "", true, false},
    };
    // Reversed and with a duplicate, the list must still give an equal path, so the result is
    // sorted and holds an address once: eth0 comes before wlan0 although a lists wlan0 first.
    std::vector<PathInterface> b(a.rbegin(), a.rend());
    b.push_back(a[0]);  // the same address listed twice
    const auto path = normalisedPath(a);
    EXPECT_EQ(path, normalisedPath(b));
    EXPECT_EQ(path.entries, (std::vector<Entry>{{"eth0", InterfaceType::wiredEthernet, "10.0.0.2"},
                                                {"wlan0", InterfaceType::wifi, "192.168.1.20"}}));
    EXPECT_TRUE(path.satisfied());
    // Loopback, link-local and down rows leave no entries, and an empty path is not satisfied.
    EXPECT_FALSE(normalisedPath({a[2], a[3], a[4]}).satisfied());
}

// Collects what the monitor delivers.
struct Updates {
    // Guards paths, which the queue's thread fills while the test's thread waits and reads.
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<NetworkPath> paths;
    // The count is the total since the start, not the number of new updates, so an update that
    // came before the call still counts. Returns false after five seconds.
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [&] { return paths.size() >= count; });
    }
};

// In a network namespace of the test's own (a child process): an address on a new interface is one
// update, loopback noise is none, and the address's removal is one more.
TEST(NetworkPathMonitor, FollowsAddressesInAPrivateNetworkNamespace) {
    if (std::system("command -v ip >/dev/null") != 0) GTEST_SKIP() << "needs ip";
    // The child leaves through _exit with a code: a gtest failure recorded there would not reach
    // the parent, and the parent's exit handlers must not run twice.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // This has to precede the queue and the monitor: a new user namespace needs a
        // single-threaded process, and threads started later inherit the network namespace. The
        // second attempt serves users without the privilege for the first.
        if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
        auto updates = std::make_shared<Updates>();
        auto queue = SerialQueue::make("lumitravex.test.path");
        auto monitor = makeNetlinkPathMonitor();
        monitor->start(queue, [updates](const NetworkPath& path) {
            std::lock_guard lock(updates->mutex);
            updates->paths.push_back(path);
            updates->changed.notify_all();
        });
        // The first update describes the starting state, a fresh namespace with no usable address.
        if (!updates->waitFor(1) || updates->paths[0].satisfied()) ::_exit(10);
        if (std::system("ip link set lo up && ip link add v0 type veth peer name v1 >/dev/null 2>&1") != 0)
            ::_exit(77);
        if (std::system("ip addr add 10.9.8.7/24 dev v0 && ip link set v1 up && ip link set v0 up") != 0)
            ::_exit(11);
        if (!updates->waitFor(2)) ::_exit(12);
        // Let the kernel's follow-up messages (routes, IPv6 link-local) arrive: they change nothing.
        ::usleep(300'000);
        {
            std::lock_guard lock(updates->mutex);
            if (updates->paths.size() != 2) ::_exit(13);
            // The type is copied from the update itself, so only the name and the address are
            // really compared.
            const std::vector<Entry> expected = {{"v0", updates->paths[1].entries.at(0).type, "10.9.8.7"}};
            if (updates->paths[1].entries != expected) ::_exit(14);
        }
        if (std::system("ip addr del 10.9.8.7/24 dev v0") != 0) ::_exit(15);
        if (!updates->waitFor(3) || updates->paths[2].satisfied()) ::_exit(16);
        monitor->cancel();
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no private network namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace lumi::platform
