#pragma once

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/identity/device_identity.h"
#include "core/link/handshake_limit.h"
#include "core/link/peer_link.h"
#include "core/wire/lumitravex_protocol.h"
#include "platform/net/listener.h"
#include "platform/queue/serial_queue.h"

namespace lumi::tools {

// The command line, parsed once (options.cpp). Extensions keep their own flags' values themselves.
struct PeerToolOptions {
    core::DeviceRole role = core::DeviceRole::host;
    std::optional<std::uint16_t> listenPort;  // --listen PORT
    std::string bindAddress = "127.0.0.1";    // --bind ADDR
    std::optional<std::string> connectHost;   // --connect HOST:PORT (the last one given)
    std::uint16_t connectPort = 0;
    // Every --connect in order; the host controller connects them all.
    std::vector<std::pair<std::string, std::uint16_t>> connectAddresses;
    std::string name;                          // --name NAME (default: the computer's name)
    std::optional<std::filesystem::path> dir;  // --dir DIR (default: a fresh temporary folder)
    double timeout = 10;                       // --timeout S, the handshake timeout
    std::optional<double> idleTimeout;         // --idle-timeout S: end a link silent for that long
    bool sendAll = false;                      // --send-all
    std::optional<std::string> bye;            // --bye TEXT
    bool once = false;                         // --once
    bool session = false;                      // --session: the receiver session flow serves --listen itself
    bool controller = false;                   // --controller: the receiver or host controller runs the role
    bool help = false;                         // --help: print the usage and exit
    bool browse = false;                       // --browse: list receivers instead of running a link
    double browseSeconds = 5;                  // --seconds S, how long --browse runs
};

class PeerTool;

// One link served by the tool, as extensions see it. Everything runs on the tool's queue.
class PeerToolLink {
  public:
    PeerToolLink(PeerTool& tool, std::shared_ptr<core::PeerLink> link)
        : tool_(tool), link_(std::move(link)) {}

    PeerTool& tool() { return tool_; }
    core::PeerLink& link() { return *link_; }
    const std::shared_ptr<core::PeerLink>& linkPointer() const { return link_; }
    // Set once authenticated.
    const core::HelloMessage& peer() const { return *link_->peer(); }
    const std::string& pairingCode() const { return pairingCode_; }
    bool isAuthenticated() const { return authenticated_; }

    // The exchange of a link ends when every hold taken during onAuthenticated (or later) is released;
    // then the tool closes the link with the --bye text, if one was given.
    void hold() { ++holds_; }
    void release();

    // The receiver's answer to authentication before its other messages. Left empty, the receiver answers
    // as for a trusted host (pairingResult accepted). A pairing flow puts its own step here in its
    // onAuthenticated and calls `proceed` once the user accepted.
    std::function<void(PeerToolLink& link, std::function<void()> proceed)> pairingStep;

    // Marks the link as failed for the exit status even if it closes without error (an incomplete flow).
    void markFailed() { failed_ = true; }
    bool failed() const { return failed_; }

  private:
    friend class PeerTool;
    PeerTool& tool_;
    std::shared_ptr<core::PeerLink> link_;
    std::string pairingCode_;
    bool authenticated_ = false;
    int holds_ = 0;
    bool exchangeOver_ = false;
    bool closed_ = false;
    bool failed_ = false;
};

struct PeerToolFlag {
    std::string name;  // with the dashes: "--frames"
    bool takesValue;
    std::string help;                 // one line for the usage text
    std::string valueName = "VALUE";  // how the usage text names the value: N, WxH, FILE
};

// Peer-supplied text made safe for one output line: backslashes and control characters are escaped
// ("\n", "\x1b"), so a name with a newline cannot split an event line.
std::string printable(std::string_view text);

// SIGINT and SIGTERM blocked in the calling thread, and so in every thread it starts afterwards: only the
// run's own wait (sigtimedwait, sigwaitinfo) takes them. SIGPIPE is ignored.
sigset_t blockStopSignals();

// A fresh folder, owner-only (0700), under TMPDIR or /tmp; empty when it cannot be made.
std::filesystem::path makeTemporaryFolder();

// The folder a flow keeps its files in: --dir (made when missing), or a fresh temporary folder that
// `forget` removes at the flow's end. None, logged, when no temporary folder could be made.
struct FlowFolder {
    std::filesystem::path path;
    bool temporary = false;
    void forget() const;
};
std::optional<FlowFolder> flowFolder(const std::optional<std::filesystem::path>& dir);

// A flow that extends the tool: its flags and the moments where it may act. Every call runs on the tool's
// queue except parseFlag/validate (main thread, before anything starts).
class PeerToolExtension {
  public:
    virtual ~PeerToolExtension() = default;
    virtual std::vector<PeerToolFlag> flags() const { return {}; }
    // One of its flags was given (value empty for a flag without value); an error text refuses it.
    virtual std::optional<std::string> parseFlag(std::string_view flag, std::string_view value) {
        (void)flag;
        (void)value;
        return std::nullopt;
    }
    // After the whole command line was read: an error text refuses the combination.
    virtual std::optional<std::string> validate(const PeerToolOptions& options) {
        (void)options;
        return std::nullopt;
    }
    // Once before the first link (an extension may replace the tool's identity here).
    virtual void prepare(PeerTool& tool) { (void)tool; }
    // A link authenticated and its `authenticated` line is printed.
    virtual void onAuthenticated(PeerToolLink& link) { (void)link; }
    // A message arrived; return true when the extension printed it itself (the tool then prints nothing).
    virtual bool onMessage(PeerToolLink& link, const core::PeerLink::Message& message) {
        (void)link;
        (void)message;
        return false;
    }
    // The link closed; its `closed` line is printed.
    virtual void onClosed(PeerToolLink& link, const core::PeerLink::Closed& closed) {
        (void)link;
        (void)closed;
    }
    // Once, before the tool exits.
    virtual void atEnd(PeerTool& tool) { (void)tool; }
    // A flow that drives its own link instead of the tool's (the host session) returns its exit status
    // here; the tool then runs nothing else.
    virtual std::optional<int> runInstead(const PeerToolOptions& options) {
        (void)options;
        return std::nullopt;
    }
};

// Extensions register themselves from their own file with one static object:
//     static lumi::tools::PeerToolExtensionRegistration reg{100, [] { return std::make_unique<MyFlow>(); }};
// Lower `order` runs first at every extension point. The built-in --send-all flow uses 500.
struct PeerToolExtensionRegistration {
    using Factory = std::function<std::unique_ptr<PeerToolExtension>()>;
    PeerToolExtensionRegistration(int order, Factory factory);
};
std::vector<std::unique_ptr<PeerToolExtension>> makeRegisteredExtensions();

// The usage text, the extensions' flags included.
std::string peerToolUsage(const std::vector<std::unique_ptr<PeerToolExtension>>& extensions);
// Parses argv; an error text (with the usage) when the command line is wrong.
// Whether the error of parsePeerToolOptions is an unknown option (status 2, where other mistakes give 1).
bool isUnknownArgument(const std::string& error);
tl::expected<PeerToolOptions, std::string> parsePeerToolOptions(
    int argc, char** argv, const std::vector<std::unique_ptr<PeerToolExtension>>& extensions);

// --browse: prints the receivers found by DNS-SD and over USB for options.browseSeconds (browse_flow.cpp).
int runBrowseFlow(const PeerToolOptions& options);
// --role receiver --controller: runs the receiver controller until SIGINT/SIGTERM
// (receiver_controller_flow.cpp); its own flags are read by its extension among `extensions`.
int runReceiverControllerFlow(const PeerToolOptions& options,
                              const std::vector<std::unique_ptr<PeerToolExtension>>& extensions, int argc,
                              char** argv);

// --role receiver --session: the tool's run, with the video view in a window when --window was given
// (receiver_session_flow.cpp).
int runReceiverSessionWindow(const PeerToolOptions& options,
                             std::vector<std::unique_ptr<PeerToolExtension>> extensions, int argc,
                             char** argv);

// Runs one listener or one outgoing link until it ends; returns the exit status.
class PeerTool {
  public:
    PeerTool(PeerToolOptions options, std::vector<std::unique_ptr<PeerToolExtension>> extensions);
    ~PeerTool();

    // Blocks until the run ends (the link closed, the one connection of --once ended, or SIGINT/SIGTERM).
    int run();

    const PeerToolOptions& options() const { return options_; }
    // The identity presented in every hello; an extension may replace it in prepare().
    std::shared_ptr<const core::DeviceIdentity> identity;
    // --dir, or the temporary folder made for this run.
    const std::filesystem::path& directory() const { return directory_; }
    const std::shared_ptr<platform::SerialQueue>& queue() const { return queue_; }

    // One line on standard output, flushed at once.
    static void print(std::string_view line);
    // On the queue: ends the run (a flow that serves its own connections calls it when done).
    void finish();

  private:
    friend class PeerToolLink;
    void serve(std::shared_ptr<platform::Connection> connection);
    void handleEvent(PeerToolLink& link, const core::PeerLink::Event& event);
    void exchangeOver(PeerToolLink& link);
    void stop();

    PeerToolOptions options_;
    std::vector<std::unique_ptr<PeerToolExtension>> extensions_;
    std::filesystem::path directory_;
    bool ownsDirectory_ = false;
    std::shared_ptr<platform::SerialQueue> queue_;
    std::shared_ptr<platform::Listener> listener_;
    std::vector<std::unique_ptr<PeerToolLink>> links_;  // open links, and closed ones until their close ran
    core::HandshakeLimit handshakes_;
    int served_ = 0;
    int open_ = 0;
    bool stopping_ = false;
    bool anyFailure_ = false;
    // Set on the queue when the run is over; read by run().
    std::promise<void> done_;
    bool doneSet_ = false;
};

}  // namespace lumi::tools
