/*
 * Browses for one service type through Avahi and reports merged results, and separately resolves
 * single endpoints to an address. onBrowse() records an instance per interface and protocol and
 * starts a resolver for its TXT record; onResolve() marks it resolved, and publish() folds the
 * instances into one result per service and compares them with the last published list. Lookups
 * from resolve() keep their own list and outlive a stop() or a new start(). Avahi objects and the
 * maps are touched on the Avahi thread or under the owner's lock, and callbacks are handed to the
 * queue.
 */
#include <net/if.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/address.h>
#include <avahi-common/error.h>
#include <avahi-common/strlst.h>

#include "platform/discovery/avahi_client_owner.h"
#include "platform/discovery/service_browser.h"
#include "platform/log/log.h"
#include "platform/queue/queue.h"

namespace lumi::platform {

const char* describe(ServiceBrowser::Failure failure) {
    switch (failure) {
        case ServiceBrowser::Failure::daemonLost:
            return "the mDNS daemon went away";
        case ServiceBrowser::Failure::browseFailed:
            return "browsing failed";
    }
    return "unknown";
}

namespace {

InterfaceType interfaceTypeOf(AvahiIfIndex index) {
    char name[IF_NAMESIZE] = {};
    // A negative index means that Avahi named no interface, and the name lookup fails once an
    // interface has disappeared; both count as other.
    if (index < 0 || !if_indextoname(static_cast<unsigned>(index), name)) return InterfaceType::other;
    return classifyInterface(name);
}

TxtRecord txtFrom(AvahiStringList* list) {
    // A null list gives an empty record. Text and size are passed together because a TXT string
    // may contain zero bytes.
    TxtRecord txt;
    // Avahi keeps the list newest first; walk it in record order.
    std::vector<AvahiStringList*> nodes;
    for (auto* l = list; l; l = avahi_string_list_get_next(l)) nodes.push_back(l);
    for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
        auto* node = *it;
        txt.addReceived(std::string_view(reinterpret_cast<const char*>(avahi_string_list_get_text(node)),
                                         avahi_string_list_get_size(node)));
    }
    return txt;
}

class AvahiBrowser final : public ServiceBrowser {
  public:
    explicit AvahiBrowser(std::shared_ptr<Queue> queue)
        : queue_(std::move(queue)),
          owner_("service browser", AvahiClientOwner::Hooks{
                                        .running = [this](AvahiClient* client) { browse(client); },
                                        .lost = [this] { daemonLost(); },
                                    }) {}

    ~AvahiBrowser() override {
        // Queued reports are cut off first, then the thread is stopped, so the maps can be changed
        // without the lock. Resolvers and browser must be freed here, before owner_ frees the
        // client they belong to.
        gate_->fetch_add(1);
        owner_.stopThread();
        dropBrowsing();
        for (auto& [resolver, lookup] : lookups_) {
            avahi_service_resolver_free(resolver);
            delete lookup;
        }
    }

    void start(std::string type) override {
        // Drops reports still queued for the previous type.
        gate_->fetch_add(1);
        if (!owner_.startThread()) {
            post([this] {
                if (onFailed) onFailed(Failure::browseFailed);
            });
            return;
        }
        owner_.lock();
        // Also forgets the published list, so services found from here on are reported as added,
        // even when the type is the same as before.
        dropBrowsing();
        type_ = std::move(type);
        wanted_ = true;
        // With no running client yet, the running hook begins browsing later, using type_ and
        // wanted_.
        if (auto* client = owner_.runningClient()) browse(client);
        owner_.unlock();
    }

    void stop() override {
        gate_->fetch_add(1);
        owner_.lock();
        // Keeps the running hook from browsing again after a daemon restart. Lookups are left
        // alone.
        wanted_ = false;
        dropBrowsing();
        owner_.unlock();
    }

    void resolve(const ServiceEndpoint& endpoint,
                 std::function<void(tl::expected<ResolvedAddress, ResolveError>)> completion) override {
        // Works without a prior start(), so it brings the thread up itself. If the daemon is not
        // running at this moment, the request is answered with daemonUnavailable and does not wait
        // for it.
        owner_.startThread();
        owner_.lock();
        auto* client = owner_.runningClient();
        if (!client) {
            owner_.unlock();
            // Completions go straight to the queue and not through post(), so a start() or stop()
            // does not cancel them.
            queue_->async([completion = std::move(completion)] {
                completion(tl::unexpected(ResolveError::daemonUnavailable));
            });
            return;
        }
        // Avahi carries this raw pointer to onLookup(). It is deleted there, in daemonLost() or in
        // the destructor, whichever comes first; the entry in lookups_ shows that it is still
        // open.
        auto* lookup = new Lookup{this, std::move(completion)};
        auto* resolver = avahi_service_resolver_new(
            client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, endpoint.name.c_str(), endpoint.type.c_str(),
            endpoint.domain.empty() ? nullptr : endpoint.domain.c_str(), AVAHI_PROTO_UNSPEC,
            static_cast<AvahiLookupFlags>(0), &AvahiBrowser::onLookup, lookup);
        if (!resolver) {
            // No resolver exists, so onLookup() will not run for this lookup. The completion is
            // moved out before the delete.
            queue_->async([completion = std::move(lookup->completion)] {
                completion(tl::unexpected(ResolveError::notFound));
            });
            delete lookup;
        } else {
            // The held lock keeps onLookup() from running on the Avahi thread before this pair is
            // stored.
            lookups_.emplace_back(resolver, lookup);
        }
        owner_.unlock();
    }

  private:
    using Key = std::tuple<AvahiIfIndex, AvahiProtocol, std::string, std::string, std::string>;
    // One sighting of a service on one interface and protocol. A service seen over IPv4 and IPv6
    // on the same interface has two of these, which publish() merges.
    struct Instance {
        // Arrival number from order_; it fixes the sequence of results and whose TXT record wins.
        std::uint64_t order = 0;
        // Set while the TXT query is open; null once answered, so that it is not freed twice.
        AvahiServiceResolver* resolver = nullptr;
        // True once the query has ended, even in failure; publish() skips the instance until then.
        bool resolved = false;
        std::optional<TxtRecord> txt;
        InterfaceType interfaceType = InterfaceType::other;
    };
    struct Lookup {
        AvahiBrowser* self;
        std::function<void(tl::expected<ResolvedAddress, ResolveError>)> completion;
    };

    void post(std::function<void()> task) {
        // Ties the task to the current start: if the gate has moved on by the time it runs, it is
        // dropped. The gate is shared with the task, so checking it does not need the browser
        // object.
        const auto generation = gate_->load();
        queue_->async([gate = gate_, generation, task = std::move(task)] {
            if (gate->load() == generation) task();
        });
    }

    // ---- on the Avahi thread, lock held
    void browse(AvahiClient* client) {
        // Both start() and the running hook can get here; the browser_ check prevents a second
        // browser for the same type.
        if (!wanted_ || browser_) return;
        browser_ =
            avahi_service_browser_new(client, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                      static_cast<AvahiLookupFlags>(0), &AvahiBrowser::onBrowse, this);
        if (!browser_) {
            Log::net().error("cannot browse for {}: {}", type_, avahi_strerror(avahi_client_errno(client)));
            post([this] {
                if (onFailed) onFailed(Failure::browseFailed);
            });
        }
    }

    void dropBrowsing() {
        // Open resolvers are freed before the map is cleared, otherwise onResolve() could still be
        // called for them. No removals are reported for the forgotten results.
        for (auto& [key, instance] : instances_)
            if (instance.resolver) avahi_service_resolver_free(instance.resolver);
        instances_.clear();
        published_.clear();
        if (browser_) avahi_service_browser_free(browser_);
        browser_ = nullptr;
    }

    void daemonLost() {
        // Read before browser_ is cleared. The failure is reported just when browsing was in
        // progress; a browser used for lookups alone gets its completions and no onFailed.
        const bool hadBrowser = browser_ != nullptr;
        // Objects of a dead client are only freed; their results vanish with one last report.
        for (auto& [key, instance] : instances_) instance.resolver = nullptr;
        instances_.clear();
        browser_ = nullptr;
        for (auto& [resolver, lookup] : lookups_) {
            // Open lookups are answered here because their callbacks will not be; the resolvers
            // themselves are freed with the client.
            queue_->async([completion = std::move(lookup->completion)] {
                completion(tl::unexpected(ResolveError::daemonUnavailable));
            });
            delete lookup;
        }
        lookups_.clear();
        // instances_ is empty by now, so each service still in published_ becomes a removed
        // change. wanted_ is untouched, and the next running hook browses again.
        publish({});
        published_.clear();
        if (hadBrowser)
            post([this] {
                if (onFailed) onFailed(Failure::daemonLost);
            });
    }

    static void onBrowse(AvahiServiceBrowser*, AvahiIfIndex iface, AvahiProtocol proto,
                         AvahiBrowserEvent event, const char* name, const char* type, const char* domain,
                         AvahiLookupResultFlags, void* raw) {
        auto* self = static_cast<AvahiBrowser*>(raw);
        switch (event) {
            case AVAHI_BROWSER_NEW: {
                Key key{iface, proto, name, type, domain};
                // A repeated announcement must not start a second resolver for the same instance.
                if (self->instances_.count(key)) return;
                Instance instance;
                // Numbers keep rising across starts, so two instances do not share one.
                instance.order = ++self->order_;
                instance.interfaceType = interfaceTypeOf(iface);
                instance.resolver = avahi_service_resolver_new(
                    avahi_service_browser_get_client(self->browser_), iface, proto, name, type, domain,
                    AVAHI_PROTO_UNSPEC, static_cast<AvahiLookupFlags>(0), &AvahiBrowser::onResolve, self);
                if (!instance.resolver) instance.resolved = true;  // listed without its TXT record
                self->instances_.emplace(key, std::move(instance));
                // Normally nothing is published yet: the service appears when onResolve() has its
                // answer. Without a resolver no answer will come, so it is published right away.
                if (self->instances_.at(key).resolved) self->publish(ServiceEndpoint{name, type, domain});
                return;
            }
            case AVAHI_BROWSER_REMOVE: {
                auto it = self->instances_.find(Key{iface, proto, name, type, domain});
                if (it == self->instances_.end()) return;
                // The query may still be open, and its callback must not arrive for an erased
                // instance.
                if (it->second.resolver) avahi_service_resolver_free(it->second.resolver);
                self->instances_.erase(it);
                // The service may live on through another instance. If IPv4 and IPv6 on one
                // interface carried the same TXT record, losing IPv6 gives an identical change,
                // not a removed one.
                self->publish(ServiceEndpoint{name, type, domain});
                return;
            }
            case AVAHI_BROWSER_FAILURE: {
                Log::net().error(
                    "browsing failed: {}",
                    avahi_strerror(avahi_client_errno(avahi_service_browser_get_client(self->browser_))));
                self->post([self] {
                    if (self->onFailed) self->onFailed(Failure::browseFailed);
                });
                return;
            }
            default:
                return;  // all for now, cache exhausted
        }
    }

    static void onResolve(AvahiServiceResolver* resolver, AvahiIfIndex iface, AvahiProtocol proto,
                          AvahiResolverEvent event, const char* name, const char* type, const char* domain,
                          const char*, const AvahiAddress*, uint16_t, AvahiStringList* txt,
                          AvahiLookupResultFlags, void* raw) {
        auto* self = static_cast<AvahiBrowser*>(raw);
        auto it = self->instances_.find(Key{iface, proto, name, type, domain});
        // The pointer comparison rejects an answer from a resolver that the instance no longer
        // holds.
        if (it == self->instances_.end() || it->second.resolver != resolver) {
            avahi_service_resolver_free(resolver);
            return;
        }
        // Each resolver is used for one answer. The pointer is cleared before the free below, so
        // that dropBrowsing() does not free it again.
        it->second.resolver = nullptr;
        it->second.resolved = true;
        // On failure txt stays empty, but the instance still counts as resolved and is listed.
        if (event == AVAHI_RESOLVER_FOUND) it->second.txt = txtFrom(txt);
        avahi_service_resolver_free(resolver);
        self->publish(ServiceEndpoint{name, type, domain});
    }

    static void onLookup(AvahiServiceResolver* resolver, AvahiIfIndex iface, AvahiProtocol,
                         AvahiResolverEvent event, const char*, const char*, const char*, const char*,
                         const AvahiAddress* address, uint16_t port, AvahiStringList*, AvahiLookupResultFlags,
                         void* raw) {
        auto* lookup = static_cast<Lookup*>(raw);
        auto* self = lookup->self;
        // Taken off the list first, so that neither daemonLost() nor the destructor handles this
        // lookup again.
        std::erase_if(self->lookups_, [resolver](const auto& l) { return l.first == resolver; });
        tl::expected<ResolvedAddress, ResolveError> result = tl::unexpected(ResolveError::notFound);
        if (event == AVAHI_RESOLVER_FOUND && address) {
            char text[AVAHI_ADDRESS_STR_MAX] = {};
            avahi_address_snprint(text, sizeof text, address);
            std::string host = text;
            char ifname[IF_NAMESIZE] = {};
            // A link-local IPv6 address needs its interface to be reachable.
            if (address->proto == AVAHI_PROTO_INET6 && host.rfind("fe80", 0) == 0 && iface >= 0 &&
                if_indextoname(static_cast<unsigned>(iface), ifname))
                host += std::string("%") + ifname;
            result = ResolvedAddress{host, port};
        }
        // The first answer ends the lookup: the completion is moved to the queue, then the lookup
        // and its resolver are freed.
        self->queue_->async([completion = std::move(lookup->completion), result] { completion(result); });
        delete lookup;
        avahi_service_resolver_free(resolver);
    }

    // Folds the resolved instances into one result per service and reports what changed.
    void publish(std::optional<ServiceEndpoint> touched) {
        // `touched` names the service that was just heard about. If its merged result is unchanged
        // it is reported as identical, while other unchanged services are left out.
        std::map<std::tuple<std::string, std::string, std::string>, std::pair<std::uint64_t, ServiceResult>>
            grouped;
        std::map<std::tuple<std::string, std::string, std::string>, std::uint64_t> txtOrder;
        std::vector<std::pair<std::uint64_t, const Instance*>> ordered;
        std::vector<std::pair<std::uint64_t, Key>> keys;
        for (const auto& [key, instance] : instances_) keys.emplace_back(instance.order, key);
        // Oldest first, as order numbers are unique. The loop below relies on this for its
        // first-wins choices.
        std::sort(keys.begin(), keys.end());
        for (const auto& [order, key] : keys) {
            const auto& instance = instances_.at(key);
            if (!instance.resolved) continue;
            const auto& [iface, proto, name, type, domain] = key;
            auto group = std::make_tuple(name, type, domain);
            // The first resolved instance creates the group and gives it its order. If number 1 on
            // Ethernet has no TXT record and number 2 on Wi-Fi has one, the result keeps order 1,
            // takes the record from number 2 and lists both interface types.
            auto [it, fresh] = grouped.try_emplace(group, order, ServiceResult{});
            auto& result = it->second.second;
            if (fresh) result.endpoint = ServiceEndpoint{name, type, domain};
            if (!result.txt && instance.txt) result.txt = instance.txt;
            if (std::find(result.interfaceTypes.begin(), result.interfaceTypes.end(),
                          instance.interfaceType) == result.interfaceTypes.end())
                result.interfaceTypes.push_back(instance.interfaceType);
        }
        std::vector<std::pair<std::uint64_t, ServiceResult>> sorted;
        for (auto& [group, entry] : grouped) sorted.push_back(std::move(entry));
        // The map iterated by name; this puts the services back in order of arrival.
        std::sort(sorted.begin(), sorted.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        std::vector<ServiceResult> results;
        for (auto& entry : sorted) results.push_back(std::move(entry.second));

        std::vector<ServiceChange> changes;
        auto find = [](const std::vector<ServiceResult>& list,
                       const ServiceEndpoint& e) -> const ServiceResult* {
            for (const auto& r : list)
                if (r.endpoint == e) return &r;
            return nullptr;
        };
        // Changes for known services come first, in their published sequence, followed by the
        // added ones.
        for (const auto& old : published_) {
            const auto* now = find(results, old.endpoint);
            if (!now)
                changes.push_back({ServiceChange::Kind::removed, old, std::nullopt});
            else if (!(*now == old))
                changes.push_back({ServiceChange::Kind::changed, old, *now});
            else if (touched && old.endpoint == *touched)
                changes.push_back({ServiceChange::Kind::identical, old, *now});
        }
        for (const auto& now : results)
            if (!find(published_, now.endpoint))
                changes.push_back({ServiceChange::Kind::added, std::nullopt, now});
        if (changes.empty()) return;
        // Copied before results is moved into the task below. The next call compares with this
        // list, whether or not the task has run by then.
        published_ = results;
        post([this, results = std::move(results), changes = std::move(changes)] {
            if (onResults) onResults(results, changes);
        });
    }

    std::shared_ptr<Queue> queue_;
    std::shared_ptr<std::atomic<std::uint64_t>> gate_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    // Everything below is touched on the Avahi thread or under its lock.
    std::string type_;
    bool wanted_ = false;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, Instance> instances_;
    std::vector<std::pair<AvahiServiceResolver*, Lookup*>> lookups_;
    std::vector<ServiceResult> published_;
    std::uint64_t order_ = 0;
    // Declared last, so it is built after the members its hooks use and destroyed before them.
    AvahiClientOwner owner_;
};

}  // namespace

std::unique_ptr<ServiceBrowser> makeAvahiServiceBrowser(std::shared_ptr<Queue> queue) {
    return std::make_unique<AvahiBrowser>(std::move(queue));
}

}  // namespace lumi::platform
