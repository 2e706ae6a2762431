#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/discovery/txt_record.h"

namespace lumi::platform {

class Queue;

// Announces one DNS-SD service (name, type, port, TXT record) on the local network.
//
// What to announce:
//   - name: the instance name users see, e.g. the computer's name ("Salon"). UTF-8, at most 63 bytes.
//   - type: "_lumitravex._tcp"; the domain is always the default one (".local").
//   - port: the TCP port the service actually listens on (the bound port, never 0).
//   - txt: the record's key=value pairs, written in the given order.
//
// Lifecycle: start() asks for the announcement and keeps asking until stop(). When no mDNS daemon runs
// yet, the advertiser waits (state `waiting`, logged once) and announces as soon as one appears. When the
// daemon goes away, onFailed(daemonLost) is reported and the advertiser waits again; it announces
// again by itself when the daemon is back (onEstablished follows). start() while started replaces
// the whole announcement (a new port, say); stop() withdraws it and silences every callback.
//
// Name collisions: when another host on the network already uses the name, the advertiser picks the
// next free alternative ("Salon" → "Salon #2" → …), reports it through onRenamed(newName), and goes on
// announcing under that name; onEstablished follows with the same name once the network accepted it.
// The owner does not need to do anything; the new name stays until stop()/start().
//
// updateTxt() swaps the TXT record of the running announcement in place (no withdrawal, same name);
// before start() or while waiting it only replaces what will be announced.
//
// Threads: every method may be called from any thread; the callbacks run on the queue given to the
// factory, never inline from a method call. Callbacks set before start() are the ones used.
class ServiceAdvertiser {
  public:
    enum class State : std::uint8_t {
        idle,         // not started, or stopped
        waiting,      // started, no mDNS daemon reachable yet
        registering,  // handed to the daemon, probing the name on the network
        established,  // announced under name()
        failed,       // the daemon rejected the record (bad name, TXT…): not retried until start()
    };
    enum class Failure : std::uint8_t {
        daemonLost,      // the daemon went away; waits for it and announces again
        invalidService,  // name, type or TXT refused by the daemon; stays failed until start()
        registration,    // any other error from the daemon; retried after a short delay
    };

    struct Service {
        std::string name;
        std::string type;
        std::uint16_t port = 0;
        TxtRecord txt;
        bool operator==(const Service&) const = default;
    };

    // The announcement is live under this name (the original or a renamed one).
    std::function<void(const std::string& name)> onEstablished;
    // A collision: the announcement continues under `newName`.
    std::function<void(const std::string& newName)> onRenamed;
    std::function<void(Failure failure)> onFailed;

    virtual ~ServiceAdvertiser() = default;

    virtual void start(Service service) = 0;
    virtual void updateTxt(TxtRecord txt) = 0;
    virtual void stop() = 0;

    virtual State state() const = 0;
    // The name currently announced or asked for (after a rename, the new one); empty when idle.
    virtual std::string name() const = 0;
};

// English name of a failure, for log lines.
const char* describe(ServiceAdvertiser::Failure failure);

// The real advertiser, over the Avahi client library. Callbacks are delivered on `queue`.
std::unique_ptr<ServiceAdvertiser> makeAvahiServiceAdvertiser(std::shared_ptr<Queue> queue);

}  // namespace lumi::platform
