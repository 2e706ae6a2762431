// Pairing, trust and probe batches for lumitravex-peer.
//   --dir DIR      the identity ("identity.json", its key in the key store) and the trusted peers persist in
//                  DIR ("host-trusted.json" or "receiver-trusted.json"); without it both live in the run's
//                  temporary folder and the identity is a fresh one
//   --pairing M    receiver: the answer to an untrusted host: accept (pairingRequired with the code, then
//                  pairingResult accepted, and the host is stored), refuse (the code, then pairingResult
//                  refused and the link ends without bye), trusted-only (pairingResult refused at once)
//   --probe        receiver: a probe batch every second once paired; host: waits for two batches
// The host always remembers a receiver that answers pairingResult accepted.
// Lines: "trusted peer=<deviceID>" when the peer's identity key is in the trust store,
//        "pairing required code=<own code>", "pairing result accepted=<true|false>",
//        "probe ingested events=<n> ticks=<n> src=<name>" (host).
#include <map>
#include <memory>

#include <fmt/format.h>

#include "core/identity/device_identity.h"
#include "core/identity/trust_store.h"
#include "core/link/pairing_exchange.h"
#include "core/probe/probe.h"
#include "core/probe/probe_coding.h"
#include "core/wire/message_coding.h"
#include "peer_tool.h"
#include "platform/log/log.h"

namespace lumi::tools {

namespace {

using core::MessageType;
using core::Probe;
using platform::Log;

constexpr auto kProbeInterval = std::chrono::seconds(1);
constexpr int kProbeBatchesToWaitFor = 2;

enum class PairingMode { accept, refuse, trustedOnly };

std::chrono::nanoseconds seconds(double s) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(s));
}

class TrustFlow final : public PeerToolExtension {
  public:
    std::vector<PeerToolFlag> flags() const override {
        return {
            {"--pairing", true, "receiver: answer an untrusted host: accept, refuse or trusted-only", "MODE"},
            {"--probe", false, "receiver: send a probe batch every second; host: wait for two batches"}};
    }

    std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) override {
        if (flag == "--probe") {
            probe_ = true;
            return std::nullopt;
        }
        if (value == "accept") {
            pairing_ = PairingMode::accept;
        } else if (value == "refuse") {
            pairing_ = PairingMode::refuse;
        } else if (value == "trusted-only") {
            pairing_ = PairingMode::trustedOnly;
        } else {
            return "--pairing must be accept, refuse or trusted-only";
        }
        return std::nullopt;
    }

    std::optional<std::string> validate(const PeerToolOptions& options) override {
        if (pairing_ && options.role != core::DeviceRole::receiver)
            return "--pairing is for the receiver role";
        return std::nullopt;
    }

    void prepare(PeerTool& tool) override {
        tool_ = &tool;
        role_ = tool.options().role;
        sendAll_ = tool.options().sendAll;
        if (tool.options().dir)
            tool.identity = core::DeviceIdentity::loadOrCreate(*tool.options().dir, "identity.json");
        trust_ = std::make_unique<core::TrustStore>(
            tool.directory(), role_ == core::DeviceRole::host ? core::TrustStore::hostFileName
                                                              : core::TrustStore::receiverFileName);
    }

    void onAuthenticated(PeerToolLink& link) override {
        Probe::shared().event(
            "session", "auth", std::nullopt,
            Probe::Texts{{"peer", link.peer().name}, {"role", std::string(rawValue(role_))}});
        auto& state = states_[&link];
        const bool trusted = trust_->isTrusted(link.peer().identityKey);
        if (role_ == core::DeviceRole::host) {
            if (trusted) PeerTool::print(fmt::format("trusted peer={}", printable(link.peer().deviceID)));
            // The receiver speaks next: its pairing answer ends this part of the exchange.
            holdUntil(link, state.answer, "no pairing answer");
            if (probe_) holdUntil(link, state.probe, "fewer probe batches than expected");
            return;
        }
        if (!pairing_) {
            // Said once per host: it waits for an answer this receiver will not give.
            Log::net().warn(
                "no --pairing: host {} gets no pairing answer and gives up after its timeout "
                "(answer with --pairing accept, refuse or trusted-only)",
                printable(link.peer().name));
            startProbe(link);
            return;
        }
        link.pairingStep = [this](PeerToolLink& l, std::function<void()> proceed) {
            answer(l, std::move(proceed));
        };
        if (!sendAll_) {
            // Without --send-all nobody else asks for the answer: give it here.
            link.hold();
            answer(link, [&link] { link.release(); });
        }
    }

    bool onMessage(PeerToolLink& link, const core::PeerLink::Message& message) override {
        Probe::shared().count("peer.msg.in");
        if (role_ != core::DeviceRole::host) return false;
        switch (message.type) {
            case MessageType::pairingRequired:
            case MessageType::pairingResult:
                pairingMessage(link, message);
                return false;
            case MessageType::probe:
                ingest(link, message.payload);
                return false;
            default:
                return false;
        }
    }

    void onClosed(PeerToolLink& link, const core::PeerLink::Closed&) override {
        auto it = states_.find(&link);
        if (it == states_.end()) return;
        it->second.answer.timer.cancel();
        it->second.probe.timer.cancel();
        it->second.probeTimer.cancel();
        states_.erase(it);
    }

  private:
    // A part of the exchange that keeps the link open until it is done or its time is up.
    struct Wait {
        bool held = false;
        platform::CancelHandle timer;
    };
    struct LinkState {
        Wait answer;  // host: the receiver's pairing answer
        Wait probe;   // host: the receiver's probe batches
        core::PairingExchange exchange;
        int batches = 0;
        platform::CancelHandle probeTimer;  // receiver: the next batch
    };

    void holdUntil(PeerToolLink& link, Wait& wait, const char* lateText) {
        link.hold();
        wait.held = true;
        PeerToolLink* entry = &link;
        Wait* waiting = &wait;
        wait.timer =
            tool_->queue()->asyncAfter(seconds(tool_->options().timeout), [this, entry, waiting, lateText] {
                if (!states_.count(entry) || !waiting->held) return;
                Log::net().warn("{} within {} s", lateText, tool_->options().timeout);
                entry->markFailed();
                done(*entry, *waiting);
            });
    }

    void done(PeerToolLink& link, Wait& wait) {
        if (!wait.held) return;
        wait.held = false;
        wait.timer.cancel();
        link.release();
    }

    // --- receiver

    void answer(PeerToolLink& link, std::function<void()> proceed) {
        using core::PairingExchange;
        auto& exchange = states_[&link].exchange;
        const auto policy = *pairing_ == PairingMode::trustedOnly ? PairingExchange::Policy::trustedOnly
                                                                  : PairingExchange::Policy::askUser;
        switch (exchange.begin(link.link(), *trust_, policy, link.pairingCode())) {
            case PairingExchange::State::trusted:
                PeerTool::print(fmt::format("trusted peer={}", printable(link.peer().deviceID)));
                accepted(link, std::move(proceed));
                return;
            case PairingExchange::State::refused:
                PeerTool::print("pairing result accepted=false");
                return;
            case PairingExchange::State::codeShown:
                break;
            default:
                return;  // answered already
        }
        PeerTool::print(fmt::format("pairing required code={}", link.pairingCode()));
        // The user's answer, given on the command line.
        if (exchange.decide(link.link(), *trust_, *pairing_ == PairingMode::accept) !=
            PairingExchange::State::accepted) {
            PeerTool::print("pairing result accepted=false");
            return;
        }
        accepted(link, std::move(proceed));
    }

    void accepted(PeerToolLink& link, std::function<void()> proceed) {
        PeerTool::print("pairing result accepted=true");
        startProbe(link);
        proceed();
    }

    void startProbe(PeerToolLink& link) {
        if (!probe_) return;
        auto& state = states_[&link];
        link.hold();  // --bye waits for the first batches
        scheduleBatch(link, state);
    }

    void scheduleBatch(PeerToolLink& link, LinkState& state) {
        PeerToolLink* entry = &link;
        state.probeTimer = tool_->queue()->asyncAfter(kProbeInterval, [this, entry] {
            auto it = states_.find(entry);
            if (it == states_.end()) return;
            sendBatch(*entry, it->second);
            scheduleBatch(*entry, it->second);
        });
    }

    void sendBatch(PeerToolLink& link, LinkState& state) {
        Probe::shared().count("peer.probe.tick");
        auto batch = Probe::shared().exportBatch(Probe::batchLimit);
        if (!batch) return;
        link.link().send(MessageType::probe, core::ProbeCoding::encode(*batch));
        if (++state.batches == kProbeBatchesToWaitFor) link.release();
    }

    // --- host

    void pairingMessage(PeerToolLink& link, const core::PeerLink::Message& message) {
        using State = core::PairingExchange::State;
        auto& state = states_[&link];
        const State before = state.exchange.state();
        const State now =
            state.exchange.hostReads(link.link(), *trust_, message.type, message.payload, link.pairingCode());
        if (now == before) return;  // unreadable or out of turn: the tool logs decoding errors
        switch (now) {
            case State::codeShown:
                // This side shows the code its own handshake derived, never the one the receiver sent.
                PeerTool::print(fmt::format("pairing required code={}", link.pairingCode()));
                return;
            case State::refused:
                PeerTool::print("pairing result accepted=false");
                link.markFailed();
                done(link, state.answer);
                return;
            default:
                PeerTool::print("pairing result accepted=true");
                done(link, state.answer);
                return;
        }
    }

    void ingest(PeerToolLink& link, ByteView payload) {
        auto batch = core::ProbeCoding::decode(payload);
        if (!batch) {
            Log::net().warn("dropping a probe batch that does not decode: {}", batch.error().description());
            return;
        }
        Probe::shared().ingest(*batch, link.peer().name);
        PeerTool::print(fmt::format("probe ingested events={} ticks={} src={}", batch->events.size(),
                                    batch->ticks.size(), printable(link.peer().name)));
        auto& state = states_[&link];
        if (++state.batches == kProbeBatchesToWaitFor) done(link, state.probe);
    }

    PeerTool* tool_ = nullptr;
    core::DeviceRole role_ = core::DeviceRole::host;
    bool sendAll_ = false;
    bool probe_ = false;
    std::optional<PairingMode> pairing_;
    std::unique_ptr<core::TrustStore> trust_;
    std::map<PeerToolLink*, LinkState> states_;
};

// Before --send-all (500), so that the pairing step is in place when that flow answers authentication.
const PeerToolExtensionRegistration trustFlowRegistration{100, [] { return std::make_unique<TrustFlow>(); }};

}  // namespace

}  // namespace lumi::tools
