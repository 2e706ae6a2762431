// --browse: runs the host's receiver browser and the usbmuxd listener, and prints every receiver whose
// line changed: "receiver id=<id> name=<name> model=<model> px=<WxH|-> via=<bonjour|usb> wired=<yes|no>",
// then "browse done" after --seconds.
#include <future>
#include <map>
#include <set>

#include <fmt/format.h>

#include "core/wire/lumitravex_protocol.h"
#include "host/discovery/receiver_browser.h"
#include "host/discovery/usbmux_client.h"
#include "peer_tool.h"
#include "platform/discovery/service_browser.h"
#include "platform/queue/serial_queue.h"

namespace lumi::tools {

namespace {

// Prints receivers found by two sources, DNS-SD browsing and usbmuxd device events, writing a line
// only when its text differs from the last one for the same key. DNS-SD results already carry the
// details; a USB device is first asked for its hello, and asked again after this delay until it
// answers as a receiver or is detached. The bookkeeping has no lock, so the flow is built,
// started, stopped and destroyed on one serial queue.
constexpr auto kHelloRetry = std::chrono::seconds(1);

// Network text is printed as text only: control characters would forge or break lines.
std::string printable(std::string_view text) {
    std::string out;
    // Where char is signed, a UTF-8 byte such as 0xC3 would be negative without the cast, compare
    // below 0x20 and turn into '?'. With it, accented names pass unchanged.
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? '?' : c);
    return out;
}

class BrowseFlow {
  public:
    explicit BrowseFlow(std::shared_ptr<platform::SerialQueue> queue)
        : queue_(std::move(queue)),
          browser_(queue_, [q = queue_] { return platform::makeAvahiServiceBrowser(q); }),
          usbmux_(host::UsbmuxClient::make(host::UsbmuxClient::defaultSocketPath(), queue_)) {}

    // On the queue.
    void start() {
        browser_.onChange = [this](const std::vector<host::DiscoveredReceiver>& list) {
            bonjourChanged(list);
        };
        usbmux_->onChange = [this](const std::vector<host::UsbmuxClient::Device>& devices) {
            usbChanged(devices);
        };
        browser_.start();
        usbmux_->start();
    }
    void stop() {
        stopped_ = true;
        browser_.stop();
        usbmux_->onChange = nullptr;
        usbmux_->stop();
    }

  private:
    void show(const std::string& key, const std::string& line) {
        // A new key starts with an empty string, which no caller's line equals, so its first line
        // prints. Entries are not erased: a receiver that leaves and returns with the same details
        // prints nothing.
        auto& last = printed_[key];
        if (last == line) return;
        last = line;
        PeerTool::print(line);
    }

    void bonjourChanged(const std::vector<host::DiscoveredReceiver>& list) {
        for (const auto& r : list)
            show("bonjour:" + r.id,
                 fmt::format("receiver id={} name={} model={} px={} via=bonjour wired={}", printable(r.id),
                             printable(r.name), printable(r.model), printable(r.pixelSize.value_or("-")),
                             r.isWired() ? "yes" : "no"));
    }

    void usbChanged(const std::vector<host::UsbmuxClient::Device>& devices) {
        // The list is taken as the full set of attached devices. One that is missing from it drops
        // out here, and its pending retry then ends in probe().
        attached_.clear();
        for (const auto& d : devices) {
            attached_.insert(d.id);
            probe(d.id);
        }
    }

    // One probe chain per device: plug events that repeat do not start another.
    void probe(std::int64_t device) {
        // The insert comes last so that a device refused by the earlier tests is not left marked
        // as probing. It fails while a fetch for that device is still out.
        if (stopped_ || !attached_.count(device) || identified_.count(device) ||
            !probing_.insert(device).second)
            return;
        usbmux_->fetchHello(device, core::LumitravexProtocol::defaultPort,
                            [this, device, q = queue_](std::optional<core::HelloMessage> hello) {
                                // The answer is moved to the queue because helloReceived() changes
                                // the sets that probe() reads.
                                q->async([this, device, hello] { helloReceived(device, hello); });
                            });
    }

    void helloReceived(std::int64_t device, const std::optional<core::HelloMessage>& hello) {
        // Cleared first, or the insert in the retry's probe() would fail and the device would not
        // be asked again.
        probing_.erase(device);
        if (stopped_) return;
        if (!hello || hello->role != core::DeviceRole::receiver) {
            queue_->asyncAfter(kHelloRetry, [this, device] { probe(device); });
            return;
        }
        identified_.insert(device);
        // Its own line: an unauthenticated hello never overwrites what DNS-SD said about that id.
        show(fmt::format("usb:{}", device),
             fmt::format("receiver id={} name={} model={} px=- via=usb wired=no", printable(hello->deviceID),
                         printable(hello->name), printable(hello->model)));
    }

    // Declared first because members are initialised in declaration order, and browser_ and
    // usbmux_ are both built from it.
    std::shared_ptr<platform::SerialQueue> queue_;
    host::ReceiverBrowser browser_;
    std::shared_ptr<host::UsbmuxClient> usbmux_;
    std::map<std::string, std::string> printed_;
    std::set<std::int64_t> attached_, probing_, identified_;
    bool stopped_ = false;
};

}  // namespace

int runBrowseFlow(const PeerToolOptions& options) {
    auto queue = platform::SerialQueue::make("lumitravex.peer.browse");
    std::unique_ptr<BrowseFlow> flow;
    queue->sync([&] {
        flow = std::make_unique<BrowseFlow>(queue);
        flow->start();
    });
    std::promise<void> done;
    auto finished = done.get_future();
    // The timer fires on the queue while this thread waits outside it, so discovery keeps running.
    // Fractions count: 2.5 seconds becomes 2,500,000,000 ns.
    queue->asyncAfter(std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::duration<double>(options.browseSeconds)),
                      [&done] { done.set_value(); });
    finished.wait();
    queue->sync([&] {
        flow->stop();
        flow.reset();
    });
    PeerTool::print("browse done");
    return 0;
}

}  // namespace lumi::tools
