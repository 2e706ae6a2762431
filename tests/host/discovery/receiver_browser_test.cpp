// The receiver list built from DNS-SD results, driven through a fake browser on a manual loop.
#include <gtest/gtest.h>

#include "fakes/fake_service_browser.h"
#include "host/discovery/receiver_browser.h"
#include "platform/queue/test_loop.h"

using namespace lumi;
using namespace lumi::host;
using platform::InterfaceType;
using platform::ServiceChange;
using platform::ServiceResult;
using platform::TxtRecord;

namespace {

// Builds a result with a fixed type and domain. Passing no TXT record at all differs from passing
// one that lacks a key, and the tests use both.
ServiceResult result(std::string name, std::optional<TxtRecord> txt, std::vector<InterfaceType> types) {
    return ServiceResult{{std::move(name), "_lumitravex._tcp", "local"}, std::move(txt), std::move(types)};
}

TEST(ReceiverBrowserList, GroupsDefaultsAndSorting) {
    // Four results go in and three receivers come out, because the two that carry id B1 are
    // merged.
    const auto list = ReceiverBrowser::receiversFrom({
        result("beta", TxtRecord{{"id", "B1"}, {"model", "iPad13,4"}, {"px", "2732x2048"}},
               {InterfaceType::wifi}),
        // Same receiver id seen as another service on wired Ethernet: one entry, both interfaces.
        result("beta (2)", TxtRecord{{"id", "B1"}, {"model", "Other"}},
               {InterfaceType::wiredEthernet, InterfaceType::wifi}),
        result("Alpha", std::nullopt, {InterfaceType::loopback}),
        result("gamma", TxtRecord{{"v", "1"}}, {}),
    });
    ASSERT_EQ(list.size(), 3u);
    // Case is ignored when sorting: Alpha before beta.
    EXPECT_EQ(list[0].name, "Alpha");
    // Without a TXT record the service name serves as the identifier, the model becomes "Mac" and
    // the pixel size stays empty.
    EXPECT_EQ(list[0].id, "Alpha");
    EXPECT_EQ(list[0].model, "Mac");
    EXPECT_FALSE(list[0].pixelSize);

    EXPECT_EQ(list[1].id, "B1");
    EXPECT_EQ(list[1].name, "beta");
    EXPECT_EQ(list[1].model, "iPad13,4");  // the first entry's fields stay
    EXPECT_EQ(list[1].pixelSize, "2732x2048");
    // The merge keeps the first result's order and appends what is new: wifi, then wiredEthernet.
    // The second wifi is a duplicate and is not added again.
    EXPECT_EQ(list[1].interfaceTypes,
              (std::vector<InterfaceType>{InterfaceType::wifi, InterfaceType::wiredEthernet}));
    // One wired interface among several is enough.
    EXPECT_TRUE(list[1].isWired());
    EXPECT_FALSE(list[1].usbDeviceID);

    EXPECT_EQ(list[2].id, "gamma");  // a TXT record without "id" falls back to the name
    EXPECT_EQ(list[2].model, "Mac");
}

TEST(ReceiverBrowserList, AnnouncedIds) {
    // `a` and `a2` share a service name but carry different ids, as when a receiver changes its
    // identifier under the same name.
    const auto a = result("A", TxtRecord{{"id", "ID-A"}}, {InterfaceType::wifi});
    const auto a2 = result("A", TxtRecord{{"id", "ID-A2"}}, {InterfaceType::wifi});
    const auto b = result("B", std::nullopt, {});
    // Each change holds its kind, then the old result, then the new one. An addition has no old
    // result and a removal has no new one, so the id of a removed service must come from the old
    // side.
    struct Case {
        const char* what;
        std::vector<ServiceChange> changes;
        std::set<std::string> ids;
    } cases[] = {
        {"added", {{ServiceChange::Kind::added, std::nullopt, a}}, {"ID-A"}},
        {"removed counts", {{ServiceChange::Kind::removed, b, std::nullopt}}, {"B"}},
        {"changed gives both ids", {{ServiceChange::Kind::changed, a, a2}}, {"ID-A", "ID-A2"}},
        {"identical gives none", {{ServiceChange::Kind::identical, a, a}}, {}},
    };
    // `b` has no TXT record, so its announced id is its name, by the same fallback as in the list.
    for (const auto& c : cases) EXPECT_EQ(ReceiverBrowser::announcedIds(c.changes), c.ids) << c.what;
}

class ReceiverBrowserTest : public ::testing::Test {
  protected:
    std::shared_ptr<platform::TestLoop> loop_ = std::make_shared<platform::TestLoop>();
    // Non-owning: the fakes belong to the browser under test, which may replace them after a
    // failure. Use the newest entry, as an older one may already be destroyed.
    std::vector<test::FakeServiceBrowser*> made_;
    // The factory runs once for each browser opened, so the size of `made_` counts the starts and
    // restarts.
    std::unique_ptr<ReceiverBrowser> make() {
        return std::make_unique<ReceiverBrowser>(loop_, [this] {
            auto fake = std::make_unique<test::FakeServiceBrowser>(loop_);
            made_.push_back(fake.get());
            return fake;
        });
    }
};

TEST_F(ReceiverBrowserTest, AnnouncesBeforeTheListAndRemovalEmptiesIt) {
    auto browser = make();
    std::vector<std::string> calls;
    // Taking the first id relies on an empty set not being announced. The third report below
    // checks that: it adds a list call and no announcement.
    browser->onAnnounced = [&](const std::set<std::string>& ids) {
        calls.push_back("announced " + *ids.begin());
    };
    browser->onChange = [&](const std::vector<DiscoveredReceiver>& list) {
        calls.push_back("list " + std::to_string(list.size()));
    };
    browser->start();
    ASSERT_EQ(made_.size(), 1u);
    EXPECT_EQ(made_[0]->starts, std::vector<std::string>{"_lumitravex._tcp"});
    const auto salon = result("Salon", TxtRecord{{"id", "ABCD1234"}}, {InterfaceType::wifi});
    // All three reports are made before the loop runs, so the expected sequence also shows that
    // they are neither merged nor reordered.
    made_[0]->report({salon}, {{ServiceChange::Kind::added, std::nullopt, salon}});
    made_[0]->report({}, {{ServiceChange::Kind::removed, salon, std::nullopt}});
    made_[0]->report({}, {});  // nothing announced, but the list is still reported
    loop_->runUntilIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"announced ABCD1234", "list 1", "announced ABCD1234", "list 0",
                                               "list 0"}));
}

TEST_F(ReceiverBrowserTest, FailureRestartsAfterTwoSecondsUnlessStoppedOrReleased) {
    auto browser = make();
    browser->start();
    made_[0]->fail(platform::ServiceBrowser::Failure::daemonLost);
    // Delivers the failure before time moves, so the two seconds are counted from here: nothing at
    // 1999 ms, a new browser at 2000 ms.
    loop_->runUntilIdle();
    loop_->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(made_.size(), 1u);
    loop_->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(made_.size(), 2u);  // a fresh browser

    made_[1]->fail(platform::ServiceBrowser::Failure::browseFailed);
    loop_->runUntilIdle();
    // Stops while a restart is pending. Three seconds pass the two-second delay, so an uncancelled
    // restart would have made a third browser.
    browser->stop();
    loop_->advance(std::chrono::seconds(3));
    EXPECT_EQ(made_.size(), 2u);

    // Starting again opens a browser at once, without waiting for a delay: `made_[2]` is used on
    // the next line.
    browser->start();
    made_[2]->fail(platform::ServiceBrowser::Failure::browseFailed);
    loop_->runUntilIdle();
    // Destroys the browser with a restart pending. The delayed work must neither touch the
    // released object nor call the factory, so the count stays at 3.
    browser.reset();
    loop_->advance(std::chrono::seconds(3));
    EXPECT_EQ(made_.size(), 3u);
}

}  // namespace
