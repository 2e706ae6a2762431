// Pairing over a real pair of links, host and receiver each driving its own exchange, as the sessions do.
#include "core/link/pairing_exchange.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/link/network_parameters.h"
#include "fakes/fake_app_folder.h"
#include "platform/net/listener.h"
#include "platform/queue/serial_queue.h"
#include "support/inbox.h"

using namespace lumi;
using namespace lumi::core;
using State = PairingExchange::State;

namespace {

// Copies the raw key into an owned Bytes, the form in which the trust stores record a peer and
// look it up.
Bytes keyOf(const DeviceIdentity& identity) {
    const auto raw = identity.identityKey();
    return Bytes(raw.begin(), raw.end());
}

// One scenario: what the receiver knows and decides, then what both sides must end with. The
// policy and the store pick the path; the remaining fields are compared after the run.
struct Row {
    const char* name;
    bool receiverKnowsHost;
    PairingExchange::Policy policy;
    bool userAccepts;  // only asked when the code is shown
    // Compared in exact order. Showing a code puts pairingRequired ahead of the result; a decision
    // made without the user sends the result alone.
    std::vector<MessageType> hostReads;
    State receiverEnds;
    State hostEnds;
    bool hostStoresReceiver;
    bool receiverStoresHost;
    bool linkEnds;  // the receiver ends the link after its refusal
};

// Runs each row over a new listener, new links and new stores: connect, authenticate, let the
// receiver decide, compare both sides, then repeat calls out of turn and take everything down on
// the queues that used it.
TEST(PairingExchange, BothRolesOverOneLink) {
    const Row rows[] = {
        {"trusted host",
         true,
         PairingExchange::Policy::askUser,
         false,
         {MessageType::pairingResult},
         State::trusted,
         State::trusted,
         true,
         true,
         false},
        {"unknown host, accepted",
         false,
         PairingExchange::Policy::askUser,
         true,
         {MessageType::pairingRequired, MessageType::pairingResult},
         State::accepted,
         State::accepted,
         true,
         true,
         false},
        {"unknown host, refused",
         false,
         PairingExchange::Policy::askUser,
         false,
         {MessageType::pairingRequired, MessageType::pairingResult},
         State::refused,
         State::refused,
         false,
         false,
         true},
        {"unknown host, trusted hosts only",
         false,
         PairingExchange::Policy::trustedOnly,
         true,
         {MessageType::pairingResult},
         State::refused,
         State::refused,
         false,
         false,
         true},
        {"trusted host, trusted hosts only",
         true,
         PairingExchange::Policy::trustedOnly,
         false,
         {MessageType::pairingResult},
         State::trusted,
         State::trusted,
         true,
         true,
         false},
    };
    // Both identities and the queues serve all rows, so whether the host is known depends on the
    // row's own store and not on a new key.
    auto hostIdentity = DeviceIdentity::makeEphemeral();
    auto receiverIdentity = DeviceIdentity::makeEphemeral();
    auto listenerQueue = platform::SerialQueue::make("test.listener");
    auto hostQueue = platform::SerialQueue::make("test.host");
    auto receiverQueue = platform::SerialQueue::make("test.receiver");

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::FakeAppFolder folder;
        TrustStore hostTrust(folder.path(), TrustStore::hostFileName);
        TrustStore receiverTrust(folder.path(), TrustStore::receiverFileName);
        // Only the receiver's store is seeded. The host's store starts without the receiver even
        // in the trusted rows, so hostStoresReceiver shows what the exchange itself wrote.
        if (row.receiverKnowsHost) receiverTrust.trust({"HOST", "Hôte", keyOf(*hostIdentity), 0});

        // Port 0 lets the system choose a free port; the Ready state reports the real number,
        // which the host needs before it can connect.
        auto listener = platform::Listener::make("127.0.0.1", 0, NetworkParameters::make());
        test::Inbox<std::uint16_t> port;
        test::Inbox<std::shared_ptr<platform::Connection>> accepted;
        listener->setStateHandler([&](const platform::Listener::State& s) {
            if (auto* r = std::get_if<platform::Listener::Ready>(&s)) port.push(r->port);
        });
        listener->setNewConnectionHandler([&](std::shared_ptr<platform::Connection> c) { accepted.push(c); });
        listener->start(listenerQueue);
        auto p = port.pop();
        ASSERT_TRUE(p);

        PairingExchange hostExchange;
        PairingExchange receiverExchange;
        // Filled by the host's event handler on its queue, so the comparison further down also
        // goes through that queue.
        std::vector<MessageType> hostRead;  // host queue
        test::Inbox<State> hostOutcome;
        test::Inbox<State> receiverOutcome;
        test::Inbox<PeerLink::Closed> hostClosed;
        test::Inbox<std::pair<std::string, std::string>> codes;  // host's own, receiver's shown

        std::shared_ptr<PeerLink> host;
        std::string hostCode;
        // The handler is installed before start, in one block on the link's own queue, so no event
        // can come before there is something to hear it.
        hostQueue->sync([&] {
            host = PeerLink::make(platform::Connection::make("127.0.0.1", *p, NetworkParameters::make()),
                                  DeviceRole::host, hostIdentity, "Hôte", hostQueue);
            host->setOnEvent([&](const PeerLink::Event& e) {
                // The code comes with Authenticated, ahead of the pairing messages, so it is
                // already set when hostReads needs it.
                if (auto* a = std::get_if<PeerLink::Authenticated>(&e)) hostCode = a->pairingCode;
                if (auto* m = std::get_if<PeerLink::Message>(&e)) {
                    hostRead.push_back(m->type);
                    const State s = hostExchange.hostReads(*host, hostTrust, m->type, m->payload, hostCode);
                    // These two states are only steps on the way. In the accepted row
                    // pairingRequired must not push an outcome, or the single pop below would take
                    // it in place of accepted.
                    if (s != State::authenticated && s != State::codeShown) hostOutcome.push(s);
                }
                if (auto* c = std::get_if<PeerLink::Closed>(&e)) hostClosed.push(*c);
            });
            host->start(10);
        });
        auto connection = accepted.pop();
        ASSERT_TRUE(connection);
        std::shared_ptr<PeerLink> receiver;
        receiverQueue->sync([&] {
            receiver = PeerLink::make(*connection, DeviceRole::receiver, receiverIdentity, "Récepteur",
                                      receiverQueue);
            receiver->setOnEvent([&](const PeerLink::Event& e) {
                auto* a = std::get_if<PeerLink::Authenticated>(&e);
                if (!a) return;
                // The receiver settles a known host, or an unknown one under trustedOnly, within
                // this call. Only codeShown leaves a question open.
                State s = receiverExchange.begin(*receiver, receiverTrust, row.policy, a->pairingCode);
                // Plays the user's answer at once. In the trustedOnly row userAccepts is true, yet
                // the state is refused before this point, so the answer is not used.
                if (s == State::codeShown)
                    s = receiverExchange.decide(*receiver, receiverTrust, row.userAccepts);
                receiverOutcome.push(s);
            });
            receiver->start(10);
        });

        // Each side pushes its state after its exchange call has returned, so once both are here
        // the stores hold their final content and can be read.
        auto receiverEnd = receiverOutcome.pop();
        auto hostEnd = hostOutcome.pop();
        ASSERT_TRUE(receiverEnd && hostEnd);
        EXPECT_EQ(*receiverEnd, row.receiverEnds);
        EXPECT_EQ(*hostEnd, row.hostEnds);
        // Being paired covers both trusted and accepted; the host does not need to know which of
        // the two the receiver went through.
        EXPECT_EQ(hostExchange.isPaired(), row.hostEnds != State::refused);
        hostQueue->sync([&] { EXPECT_EQ(hostRead, row.hostReads); });
        EXPECT_EQ(hostTrust.isTrusted(keyOf(*receiverIdentity)), row.hostStoresReceiver);
        EXPECT_EQ(receiverTrust.isTrusted(keyOf(*hostIdentity)), row.receiverStoresHost);
        // After a refusal (read above) the receiver's side goes on its own, without a bye.
        if (row.linkEnds) {
            EXPECT_TRUE(hostClosed.pop());
        }
        // Answers out of turn change nothing and send nothing.
        receiverQueue->sync([&] {
            // A late yes must not turn refused into accepted, nor trusted into accepted: the state
            // already reached is returned unchanged.
            EXPECT_EQ(receiverExchange.decide(*receiver, receiverTrust, true), row.receiverEnds);
            EXPECT_EQ(receiverExchange.begin(*receiver, receiverTrust, row.policy, "000000"),
                      row.receiverEnds);
        });
        hostQueue->sync([&] {
            // The same rule on the host: after a refusal, a further result carrying true still
            // leaves it refused and unpaired.
            EXPECT_EQ(hostExchange.hostReads(*host, hostTrust, MessageType::pairingResult,
                                             MessageCoding::encode(PairingResultMessage{true}), hostCode),
                      row.hostEnds);
        });
        // The links may still report while they go: nothing of this row hears them.
        hostQueue->sync([&] {
            // The handlers hold references to this row's exchanges, stores and inboxes, which end
            // with the loop body, so they are removed before closing.
            host->setOnEvent({});
            host->close();
        });
        receiverQueue->sync([&] {
            receiver->setOnEvent({});
            receiver->close();
        });
        listener->cancel();
        // The last references held here are dropped on each link's own queue, behind the close
        // that was run there.
        hostQueue->sync([&] { host.reset(); });
        receiverQueue->sync([&] { receiver.reset(); });
    }
}

}  // namespace
