#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "platform/discovery/txt_record.h"
#include "platform/net/path_facts.h"

namespace lumi::platform {

class Queue;

// Where a browsed service lives, by name: the address is looked up only when someone connects
// (ServiceBrowser::resolve), so a receiver that moved to another address is still reached.
struct ServiceEndpoint {
    std::string name;
    std::string type;
    std::string domain;
    bool operator==(const ServiceEndpoint&) const = default;
};

// One service seen on the network: all its instances (per interface and IP family) folded together.
struct ServiceResult {
    ServiceEndpoint endpoint;
    std::optional<TxtRecord> txt;               // none when the service's TXT record could not be read
    std::vector<InterfaceType> interfaceTypes;  // in the order the instances appeared, no repeats
    bool operator==(const ServiceResult&) const = default;
};

struct ServiceChange {
    enum class Kind : std::uint8_t { added, removed, changed, identical };
    Kind kind = Kind::identical;
    std::optional<ServiceResult> oldResult;  // removed, changed, identical
    std::optional<ServiceResult> newResult;  // added, changed, identical
    bool operator==(const ServiceChange&) const = default;
};

// A numeric address and port to connect to.
struct ResolvedAddress {
    std::string host;
    std::uint16_t port = 0;
    bool operator==(const ResolvedAddress&) const = default;
};

// Browses for one DNS-SD service type in the default domain and reports the whole current set of
// services together with what changed since the previous report.
//
// A service is reported once its TXT record was read (or reading it failed), so a result never
// flickers from "no TXT" to "TXT". Without an mDNS daemon the browser waits (logged once as "waiting")
// and starts browsing when one appears; a daemon that goes away is a failure: the results vanish (one
// last report with the removals) and onFailed follows. Browsing resumes when the daemon is back, or at
// once when the owner calls start() again.
//
// Threads: methods may be called from any thread; callbacks run on the queue given to the factory,
// never inline. stop() silences every callback, including ones already queued.
class ServiceBrowser {
  public:
    enum class Failure : std::uint8_t { daemonLost, browseFailed };
    enum class ResolveError : std::uint8_t { notFound, daemonUnavailable };

    std::function<void(const std::vector<ServiceResult>& results, const std::vector<ServiceChange>& changes)>
        onResults;
    std::function<void(Failure failure)> onFailed;

    virtual ~ServiceBrowser() = default;
    // (Re)starts browsing for `type` ("_lumitravex._tcp"): earlier results are forgotten silently.
    virtual void start(std::string type) = 0;
    virtual void stop() = 0;
    // Looks the endpoint's address up now; the completion runs once on the browser's queue.
    virtual void resolve(const ServiceEndpoint& endpoint,
                         std::function<void(tl::expected<ResolvedAddress, ResolveError>)> completion) = 0;
};

const char* describe(ServiceBrowser::Failure failure);

// The real browser, over the Avahi client library. Callbacks are delivered on `queue`.
std::unique_ptr<ServiceBrowser> makeAvahiServiceBrowser(std::shared_ptr<Queue> queue);

}  // namespace lumi::platform
