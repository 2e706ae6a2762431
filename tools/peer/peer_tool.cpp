#include "peer_tool.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/link/handshake_limit.h"
#include "core/link/link_type.h"
#include "core/link/network_parameters.h"
#include "core/wire/message_coding.h"
#include "platform/fs/atomic_file.h"
#include "platform/log/log.h"

namespace lumi::tools {

using core::MessageType;
using core::PeerLink;
using platform::Log;

namespace {

struct Registered {
    int order;
    PeerToolExtensionRegistration::Factory factory;
};
std::vector<Registered>& registry() {
    static std::vector<Registered> entries;
    return entries;
}

// Checks a JSON body against its record, for a warning on standard error; probe batches have no record here.
std::optional<core::WireError> decodeError(MessageType type, ByteView payload) {
    using core::MessageCoding;
    auto check = [&](auto result) -> std::optional<core::WireError> {
        if (result) return std::nullopt;
        return result.error();
    };
    switch (type) {
        case MessageType::pairingRequired:
            return check(MessageCoding::decode<core::PairingRequiredMessage>(payload));
        case MessageType::pairingResult:
            return check(MessageCoding::decode<core::PairingResultMessage>(payload));
        case MessageType::receiverInfo:
            return check(MessageCoding::decode<core::ReceiverInfo>(payload));
        case MessageType::streamStart:
            return check(MessageCoding::decode<core::StreamStartMessage>(payload));
        case MessageType::ping:
        case MessageType::pong:
            return check(MessageCoding::decode<core::PingMessage>(payload));
        case MessageType::receiverStats:
            return check(MessageCoding::decode<core::ReceiverStatsMessage>(payload));
        case MessageType::bye:
            return check(MessageCoding::decode<core::ByeMessage>(payload));
        case MessageType::input:
            return check(MessageCoding::decode<core::InputEvent>(payload));
        case MessageType::cursor:
            return check(MessageCoding::decode<core::CursorMessage>(payload));
        default:
            return std::nullopt;
    }
}

bool hasJsonBody(MessageType type) {
    switch (type) {
        case MessageType::hello:
        case MessageType::auth:
        case MessageType::streamStop:
        case MessageType::videoFrame:
        case MessageType::requestKeyframe:
            return false;
        default:
            return true;
    }
}

// Deeper bodies are printed by size only: the printer recurses once per level.
constexpr int kMaxPrintedDepth = 64;

// The deepest nesting of brackets and braces outside strings, counted from the bytes without parsing.
int nestingDepth(ByteView bytes) {
    int depth = 0, deepest = 0;
    bool inString = false, escaped = false;
    for (std::uint8_t c : bytes) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// "message <type> <compact JSON>" for control messages, "message <type> bytes=<n>" for the others (and
// for a body that is not JSON at all, or nested too deep to print).
std::string messageLine(const PeerLink::Message& m) {
    const auto name = core::name(m.type);
    if (hasJsonBody(m.type) && nestingDepth(m.payload) > kMaxPrintedDepth) {
        Log::net().warn("{} message nested deeper than {} levels; not printed", name, kMaxPrintedDepth);
    } else if (hasJsonBody(m.type)) {
        if (auto error = decodeError(m.type, m.payload))
            Log::net().warn("{} message does not decode: {}", name, error->description());
        auto json = nlohmann::json::parse(m.payload.begin(), m.payload.end(), nullptr, false);
        if (!json.is_discarded())
            return fmt::format("message {} {}", name,
                               json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    }
    return fmt::format("message {} bytes={}", name, m.payload.size());
}

// The closed line: "closed error=<channel error or none>", then the cause when the end was not an orderly
// one, so that a refused or failed link says why without the log.
std::string closedLine(const PeerLink::Closed& c) {
    std::string line = fmt::format("closed error={}", c.error ? core::describe(*c.error) : "none");
    if (c.cause != core::CloseCause::localClose && c.cause != core::CloseCause::peerEnded) {
        line += fmt::format(" cause={}", core::rawValue(c.cause));
        if (!c.detail.empty() && !c.error) line += fmt::format(" detail={}", printable(c.detail));
    }
    return line;
}

// --dir must be a folder this user can write before any identity is made in it.
std::optional<std::string> unusableFolder(const std::filesystem::path& dir) {
    if (auto made = platform::ensurePrivateDirectory(dir); !made) return made.error();
    if (::access(dir.c_str(), W_OK | X_OK) != 0)
        return fmt::format("cannot write in {}: {}", dir.string(), std::strerror(errno));
    return std::nullopt;
}

}  // namespace

std::filesystem::path makeTemporaryFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lumitravex-peer-XXXXXX";
    if (!mkdtemp(pattern.data())) return {};  // mode 0700
    return pattern;
}

std::optional<FlowFolder> flowFolder(const std::optional<std::filesystem::path>& dir) {
    FlowFolder folder{dir ? *dir : makeTemporaryFolder(), !dir};
    if (folder.path.empty()) {
        Log::net().error("cannot create a temporary folder");
        return std::nullopt;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder.path, ignored);
    return folder;
}

void FlowFolder::forget() const {
    std::error_code ignored;
    if (temporary) std::filesystem::remove_all(path, ignored);
}

sigset_t blockStopSignals() {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);
    return stopSignals;
}

std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7f) {
            out += fmt::format("\\x{:02x}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

PeerToolExtensionRegistration::PeerToolExtensionRegistration(int order, Factory factory) {
    registry().push_back({order, std::move(factory)});
}

std::vector<std::unique_ptr<PeerToolExtension>> makeRegisteredExtensions() {
    auto entries = registry();
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.order < b.order; });
    std::vector<std::unique_ptr<PeerToolExtension>> out;
    for (auto& e : entries) out.push_back(e.factory());
    return out;
}

void PeerToolLink::release() {
    if (holds_ > 0 && --holds_ == 0 && authenticated_) tool_.exchangeOver(*this);
}

PeerTool::PeerTool(PeerToolOptions options, std::vector<std::unique_ptr<PeerToolExtension>> extensions)
    : options_(std::move(options)), extensions_(std::move(extensions)) {}

PeerTool::~PeerTool() = default;

void PeerTool::print(std::string_view line) {
    // Lines come from several threads (the link's queue, the injector's): one write per line, newline
    // included, so that two lines never tear into each other and scripts always read whole lines.
    std::string whole;
    whole.reserve(line.size() + 1);
    whole.append(line);
    whole.push_back('\n');
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

int PeerTool::run() {
    // Signals are taken by this thread only (sigtimedwait below), never by the queue's thread.
    const sigset_t stopSignals = blockStopSignals();

    if (options_.dir) {
        if (auto problem = unusableFolder(*options_.dir)) {
            Log::net().error("--dir: {}", *problem);
            std::fprintf(stderr, "lumitravex-peer: --dir: %s\n", problem->c_str());
            return 1;
        }
        directory_ = *options_.dir;
    } else {
        directory_ = makeTemporaryFolder();
        if (directory_.empty()) {
            Log::net().error("cannot create a temporary folder");
            return 1;
        }
        ownsDirectory_ = true;
    }
    queue_ = platform::SerialQueue::make("lumitravex.peer");
    auto finished = done_.get_future();
    queue_->sync([this] {
        for (auto& e : extensions_) e->prepare(*this);
        if (!identity) identity = core::DeviceIdentity::makeEphemeral();
        Log::net().info("this peer is {} ({}, \"{}\")", identity->deviceID(), core::rawValue(options_.role),
                        options_.name);
        if (options_.session) {
            // The receiver session flow listens through the receiver service (receiver_session_flow.cpp).
        } else if (options_.listenPort) {
            listener_ = platform::Listener::make(options_.bindAddress, *options_.listenPort,
                                                 core::NetworkParameters::make());
            listener_->setStateHandler([this](const platform::Listener::State& s) {
                if (auto* ready = std::get_if<platform::Listener::Ready>(&s)) {
                    print(fmt::format("listening port={}", ready->port));
                } else if (auto* failed = std::get_if<platform::Listener::Failed>(&s)) {
                    Log::net().error("cannot listen on {}:{}: {}", options_.bindAddress, *options_.listenPort,
                                     failed->error.description());
                    anyFailure_ = true;
                    finish();
                }
            });
            listener_->setNewConnectionHandler([this](std::shared_ptr<platform::Connection> connection) {
                if (stopping_ || (options_.once && served_ > 0)) {
                    connection->cancel();
                    return;
                }
                serve(std::move(connection));
                if (options_.once) listener_->cancel();  // later connections are refused
            });
            listener_->start(queue_);
        } else {
            serve(platform::Connection::make(*options_.connectHost, options_.connectPort,
                                             core::NetworkParameters::make()));
        }
    });

    while (finished.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
        timespec tick{0, 100'000'000};
        if (sigtimedwait(&stopSignals, nullptr, &tick) > 0) queue_->async([this] { stop(); });
    }

    queue_->sync([this] {
        for (auto& e : extensions_) e->atEnd(*this);
        if (listener_) {
            listener_->setStateHandler(nullptr);
            listener_->setNewConnectionHandler(nullptr);
            listener_->cancel();
        }
        for (auto& l : links_) l->link().setOnEvent(nullptr);
    });
    queue_->sync([] {});
    links_.clear();
    listener_.reset();
    queue_.reset();
    if (ownsDirectory_) {
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    return anyFailure_ ? 1 : 0;
}

void PeerTool::serve(std::shared_ptr<platform::Connection> connection) {
    ++served_;
    ++open_;
    auto link = PeerLink::make(std::move(connection), options_.role, identity, options_.name, queue_);
    if (options_.listenPort) {
        if (auto oldest = handshakes_.admit(link)) {
            Log::net().warn("more than {} connections in their handshake; dropping the oldest",
                            core::HandshakeLimit::defaultLimit);
            oldest->close();
        }
    }
    auto& served = *links_.emplace_back(std::make_unique<PeerToolLink>(*this, link));
    PeerToolLink* entry = &served;
    // The tool outlives its queue's work (run() drains the queue before returning), so a plain pointer holds.
    link->setOnEvent([this, entry](const PeerLink::Event& event) { handleEvent(*entry, event); });
    link->start(options_.timeout);
    if (options_.idleTimeout) link->setIdleTimeout(*options_.idleTimeout);
}

void PeerTool::handleEvent(PeerToolLink& entry, const PeerLink::Event& event) {
    if (auto* a = std::get_if<PeerLink::Authenticated>(&event)) {
        entry.authenticated_ = true;
        entry.pairingCode_ = a->pairingCode;
        handshakes_.leave(&entry.link());
        print(fmt::format("authenticated peer={} name={} role={} code={} link={}",
                          printable(a->peer.deviceID), printable(a->peer.name), core::rawValue(a->peer.role),
                          a->pairingCode, core::rawValue(entry.link().link())));
        entry.hold();  // the extensions' own holds come on top; the exchange cannot end inside this loop
        for (auto& e : extensions_) e->onAuthenticated(entry);
        entry.release();
    } else if (auto* m = std::get_if<PeerLink::Message>(&event)) {
        bool printed = false;
        for (auto& e : extensions_) printed = e->onMessage(entry, *m) || printed;
        if (!printed) print(messageLine(*m));
    } else if (auto* c = std::get_if<PeerLink::Closed>(&event)) {
        entry.closed_ = true;
        print(closedLine(*c));
        for (auto& e : extensions_) e->onClosed(entry, *c);
        // A link that never authenticated did not do its job, even when it ended without an error.
        if (c->error || !entry.authenticated_ || entry.failed_) anyFailure_ = true;
        --open_;
        handshakes_.leave(&entry.link());
        // A link is forgotten once its close has run: a long-running listener keeps only open links. Later,
        // from the queue, so that nothing of this call stack still uses it.
        PeerToolLink* closed = &entry;
        queue_->async(
            [this, closed] { std::erase_if(links_, [closed](const auto& l) { return l.get() == closed; }); });
        if ((!options_.listenPort || options_.once || stopping_) && open_ == 0) finish();
    }
}

void PeerTool::exchangeOver(PeerToolLink& entry) {
    if (entry.exchangeOver_ || entry.closed_) return;
    entry.exchangeOver_ = true;
    // A failed exchange (an answer that never came) ends the link: nothing else would, and both ends
    // would wait for each other.
    if (options_.bye)
        entry.link().close(*options_.bye);
    else if (entry.failed_)
        entry.link().close();
}

void PeerTool::stop() {
    if (stopping_) return;
    stopping_ = true;
    if (listener_) listener_->cancel();
    for (auto& l : links_)
        if (!l->closed_) l->link().close(options_.bye);
    if (open_ == 0) finish();
}

void PeerTool::finish() {
    if (doneSet_) return;
    doneSet_ = true;
    done_.set_value();
}

}  // namespace lumi::tools
