// Our browser and advertiser against a real avahi-daemon. The daemon runs in a network namespace of the
// test's own with a private system bus, set up by tests/e2e/avahi_discovery.sh, which runs these tests
// with LUMI_AVAHI_STACK=1; without it they are skipped (they must never reach the machine's daemon).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "platform/discovery/service_advertiser.h"
#include "platform/discovery/service_browser.h"
#include "platform/queue/serial_queue.h"
#include "support/inbox.h"

using namespace lumi;
using namespace lumi::platform;
using lumi::test::Inbox;

namespace {

// Both variables are required, and the bus address must not be empty. The null test on flag comes
// first because std::string cannot be built from a null pointer.
bool inPrivateStack() {
    const char* flag = std::getenv("LUMI_AVAHI_STACK");
    const char* bus = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    return flag && std::string(flag) == "1" && bus && *bus;
}

// Starts a program found through PATH and returns without waiting; the caller has to end and reap
// the child. The argv pointers refer to the strings in args, which stay alive until execvp
// replaces the process.
pid_t spawn(std::vector<std::string> args) {
    pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers
        // inherited from the test process, which would otherwise run or be flushed twice.
        _exit(127);
    }
    return pid;
}

// Returns what the shell command writes to standard output, read until end of file. The exit
// status is dropped, and a failed popen gives an empty string, just like a command that prints
// nothing.
std::string run(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[4096];
        while (std::size_t n = fread(buffer, 1, sizeof buffer, p)) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

TEST(AvahiStackRunByE2eAvahiDiscovery, BrowserSeesPublishedServiceWithTxtAndItsRemoval) {
    if (!inPrivateStack()) GTEST_SKIP() << "needs the private Avahi stack of tests/e2e/avahi_discovery.sh";
    auto queue = SerialQueue::make("lumitravex.test.browse");
    auto browser = makeAvahiServiceBrowser(queue);
    Inbox<std::vector<ServiceResult>> reports;
    // Set before start so that no early report is lost. The lambda refers to reports, which is
    // destroyed before the browser, hence the stop and the empty sync at the end of the test.
    browser->onResults = [&](const auto& results, const auto&) { reports.push(results); };
    browser->start("_lumitravex._tcp");

    pid_t publisher = spawn({"avahi-publish", "-s", "Salon", "_lumitravex._tcp", "52801", "id=ABCD1234",
                             "model=iPad13,4", "px=2732x2048"});
    // Earlier reports, such as an empty list, are skipped until Salon is the only result.
    auto seen = reports.popUntil(
        [](const auto& results) { return results.size() == 1 && results[0].endpoint.name == "Salon"; },
        std::chrono::seconds(10));
    ASSERT_TRUE(seen);
    ASSERT_TRUE((*seen)[0].txt);
    EXPECT_EQ((*seen)[0].txt->get("id"), "ABCD1234");
    EXPECT_EQ((*seen)[0].txt->get("model"), "iPad13,4");
    EXPECT_EQ((*seen)[0].txt->get("px"), "2732x2048");

    Inbox<tl::expected<ResolvedAddress, ServiceBrowser::ResolveError>> resolved;
    browser->resolve((*seen)[0].endpoint, [&](auto r) { resolved.push(r); });
    auto address = resolved.pop(std::chrono::seconds(10));
    // The first check fails on a timeout, the second when the resolve itself reported an error.
    ASSERT_TRUE(address && *address);
    EXPECT_EQ((*address)->port, 52801);

    kill(publisher, SIGTERM);
    // Reaps the publisher, so it is gone before the wait for an empty result list begins.
    waitpid(publisher, nullptr, 0);
    EXPECT_TRUE(
        reports.popUntil([](const auto& results) { return results.empty(); }, std::chrono::seconds(10)));
    browser->stop();
    queue->sync([] {});
}

TEST(AvahiStackRunByE2eAvahiDiscovery, AdvertiserSeenByAvahiBrowse) {
    if (!inPrivateStack()) GTEST_SKIP() << "needs the private Avahi stack of tests/e2e/avahi_discovery.sh";
    auto queue = SerialQueue::make("lumitravex.test.advertise");
    auto advertiser = makeAvahiServiceAdvertiser(queue);
    Inbox<std::string> established;
    advertiser->onEstablished = [&](const std::string& name) { established.push(name); };
    advertiser->start({"Bureau", "_lumitravex._tcp", 47010,
                       TxtRecord{{"id", "EF012345"}, {"model", "Linux"}, {"v", "1"}, {"px", "1920x1080"}}});
    // A timeout yields no name, which does not equal "Bureau" and ends the test here.
    ASSERT_EQ(established.pop(std::chrono::seconds(10)), "Bureau");
    EXPECT_EQ(advertiser->state(), ServiceAdvertiser::State::established);
    // -r resolves each service, -t exits once the known ones are listed, and -p prints lines that
    // are easy to search. Without -t the command would keep running and run would not return.
    auto out = run("avahi-browse -r -t -p _lumitravex._tcp 2>/dev/null");
    EXPECT_NE(out.find("Bureau"), std::string::npos) << out;
    EXPECT_NE(out.find("\"id=EF012345\""), std::string::npos) << out;
    EXPECT_NE(out.find("47010"), std::string::npos) << out;

    advertiser->updateTxt(TxtRecord{{"id", "EF012345"}, {"model", "Linux"}, {"v", "1"}, {"px", "2560x1440"}});
    bool updated = false;
    // The new TXT record takes time to show up, so the lookup is repeated up to 20 times with a
    // 0.1 s pause after each miss: about 2 s of waiting, plus the time the commands take.
    for (int i = 0; i < 20 && !updated; ++i) {
        updated = run("avahi-browse -r -t -p _lumitravex._tcp 2>/dev/null").find("px=2560x1440") !=
                  std::string::npos;
        if (!updated) usleep(100'000);
    }
    EXPECT_TRUE(updated);

    // A second advertiser with the same name is renamed, and says so.
    auto rival = makeAvahiServiceAdvertiser(queue);
    Inbox<std::string> renamed;
    rival->onRenamed = [&](const std::string& name) { renamed.push(name); };
    // The port and id differ from the first advertiser's, so only the name and type collide.
    rival->start({"Bureau", "_lumitravex._tcp", 47011, TxtRecord{{"id", "OTHER"}}});
    auto newName = renamed.pop(std::chrono::seconds(10));
    ASSERT_TRUE(newName);
    // The exact new name is left open; it only has to differ from the one already taken.
    EXPECT_NE(*newName, "Bureau");
    rival->stop();
    advertiser->stop();
    // Waits behind work already queued, so that no callback touches the inboxes after they are
    // destroyed.
    queue->sync([] {});
}

}  // namespace
