/*
 * Publishes one service through the Avahi daemon and keeps it published across name collisions,
 * failures and daemon restarts. start() stores the service and publishes at once when a client is
 * running; otherwise the owner's running hook does so later. publish() fills and commits an entry
 * group, and onGroup() receives the outcome: established, a collision that renames and publishes
 * again, or a failure passed to fail(). Avahi objects belong to the owner's thread or lock, while
 * state and name have their own mutex. Callbacks travel through the queue with a generation
 * number, so stale ones are dropped.
 */
#include <atomic>
#include <mutex>

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>

#include "platform/discovery/avahi_client_owner.h"
#include "platform/discovery/service_advertiser.h"
#include "platform/log/log.h"
#include "platform/queue/queue.h"

namespace lumi::platform {

const char* describe(ServiceAdvertiser::Failure failure) {
    switch (failure) {
        case ServiceAdvertiser::Failure::daemonLost:
            return "the mDNS daemon went away";
        case ServiceAdvertiser::Failure::invalidService:
            return "the service record was refused";
        case ServiceAdvertiser::Failure::registration:
            return "registration failed";
    }
    return "unknown";
}

namespace {

constexpr auto kRegistrationRetry = std::chrono::milliseconds(2000);

// These errors lie in the service data itself. fail() schedules no retry for them, since the same
// record would be refused again.
bool isInvalid(int error) {
    return error == AVAHI_ERR_INVALID_SERVICE_NAME || error == AVAHI_ERR_INVALID_SERVICE_TYPE ||
           error == AVAHI_ERR_INVALID_PORT || error == AVAHI_ERR_INVALID_RECORD ||
           error == AVAHI_ERR_INVALID_DOMAIN_NAME || error == AVAHI_ERR_INVALID_HOST_NAME;
}

// Owned list of TXT strings in record order.
struct TxtList {
    AvahiStringList* list = nullptr;
    explicit TxtList(const TxtRecord& txt) {
        // avahi_string_list_add prepends; add in reverse so the record keeps its order.
        const auto& entries = txt.entries();
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            list = avahi_string_list_add_pair(list, it->first.c_str(), it->second.c_str());
    }
    ~TxtList() { avahi_string_list_free(list); }
    // A copy would free the same list twice.
    TxtList(const TxtList&) = delete;
    TxtList& operator=(const TxtList&) = delete;
};

class AvahiAdvertiser final : public ServiceAdvertiser {
  public:
    explicit AvahiAdvertiser(std::shared_ptr<Queue> queue)
        : queue_(std::move(queue)),
          owner_("service advertiser", AvahiClientOwner::Hooks{
                                           .running = [this](AvahiClient* client) { publish(client); },
                                           .lost = [this] { daemonLost(); },
                                       }) {}

    ~AvahiAdvertiser() override {
        // The gate goes up first so that queued callbacks are skipped, then the thread stops so
        // that no Avahi callback runs during teardown. The group is freed while owner_ still has
        // its client, because freeing the client would free the group too.
        gate_->fetch_add(1);
        owner_.stopThread();
        if (group_) avahi_entry_group_free(group_);
    }

    void start(Service service) override {
        // Drops callbacks still queued from an earlier start.
        gate_->fetch_add(1);
        if (!owner_.startThread()) {
            setState(State::failed);
            post([this] {
                if (onFailed) onFailed(Failure::registration);
            });
            return;
        }
        owner_.lock();
        // The old group goes before service_ is replaced. name_ then returns to the requested
        // name, so a rename from an earlier start does not carry over.
        withdraw();
        service_ = std::move(service);
        {
            std::lock_guard lock(mutex_);
            name_ = service_.name;
        }
        wanted_ = true;
        setState(State::waiting);
        // Without a running client the service stays in waiting; wanted_ makes the running hook
        // publish it once the daemon is ready.
        if (auto* client = owner_.runningClient()) publish(client);
        owner_.unlock();
    }

    void updateTxt(TxtRecord txt) override {
        owner_.lock();
        service_.txt = std::move(txt);
        // An established service has its TXT record replaced in place, and one still registering
        // is published again from the beginning. In other states the record is just stored, for
        // the next publish() to read.
        if (group_ && state() == State::established) {
            TxtList list(service_.txt);
            const int error = avahi_entry_group_update_service_txt_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0),
                currentName().c_str(), service_.type.c_str(), nullptr, list.list);
            if (error < 0) {
                Log::net().warn("cannot update the TXT record of {}: {}", currentName(),
                                avahi_strerror(error));
                // Announce it afresh with the new record instead.
                if (auto* client = owner_.runningClient()) publish(client);
            }
        } else if (group_ && state() == State::registering) {
            if (auto* client = owner_.runningClient()) publish(client);
        }
        owner_.unlock();
    }

    void stop() override {
        gate_->fetch_add(1);
        owner_.lock();
        // Later running hooks become no-ops through wanted_, and a pending retry timer does
        // nothing because the state is idle.
        wanted_ = false;
        withdraw();
        {
            std::lock_guard lock(mutex_);
            name_.clear();
        }
        setState(State::idle);
        owner_.unlock();
    }

    State state() const override {
        // Uses mutex_ and not the Avahi lock, so it can be called from Avahi callbacks as well,
        // where taking the loop lock is forbidden.
        std::lock_guard lock(mutex_);
        return state_;
    }
    std::string name() const override { return currentName(); }

  private:
    std::string currentName() const {
        std::lock_guard lock(mutex_);
        return name_;
    }
    void setState(State s) {
        std::lock_guard lock(mutex_);
        state_ = s;
    }
    void post(std::function<void()> task) {
        // The generation is read when the task is queued and compared when it runs. A start(),
        // stop() or destruction in between raises the count and the task is skipped. The task
        // shares ownership of the gate, so the comparison does not touch the advertiser.
        const auto generation = gate_->load();
        queue_->async([gate = gate_, generation, task = std::move(task)] {
            if (gate->load() == generation) task();
        });
    }

    // ---- Avahi thread or lock held
    void withdraw() {
        if (group_) avahi_entry_group_free(group_);
        group_ = nullptr;
    }

    void publish(AvahiClient* client) {
        if (!wanted_) return;
        // The group is reused between attempts; withdraw() and daemonLost() clear it, so a new
        // client gets a new group.
        if (!group_) group_ = avahi_entry_group_new(client, &AvahiAdvertiser::onGroup, this);
        if (!group_) {
            fail(Failure::registration, avahi_client_errno(client));
            return;
        }
        // Empties a reused group, which may still hold the entry from an earlier attempt.
        avahi_entry_group_reset(group_);
        // Repeats until a name is free locally, for example "Desk", then "Desk #2", then "Desk
        // #3".
        for (;;) {
            TxtList list(service_.txt);
            const std::string name = currentName();
            const int error = avahi_entry_group_add_service_strlst(
                group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, static_cast<AvahiPublishFlags>(0), name.c_str(),
                service_.type.c_str(), nullptr, nullptr, service_.port, list.list);
            if (error == AVAHI_ERR_COLLISION) {
                // Our own daemon already holds the name (another local service): take the next one.
                rename();
                continue;
            }
            if (error < 0) {
                fail(isInvalid(error) ? Failure::invalidService : Failure::registration, error);
                return;
            }
            break;
        }
        // Success here just means that registration has begun; the final outcome arrives in
        // onGroup().
        const int error = avahi_entry_group_commit(group_);
        if (error < 0) {
            fail(Failure::registration, error);
            return;
        }
        setState(State::registering);
    }

    void rename() {
        char* next = avahi_alternative_service_name(currentName().c_str());
        std::string newName = next ? next : currentName() + " #2";
        avahi_free(next);
        Log::net().info("service name collision: renamed to {}", newName);
        {
            std::lock_guard lock(mutex_);
            name_ = newName;
        }
        // The task carries its own copy of the name, since name_ may change again before it runs.
        post([this, newName] {
            if (onRenamed) onRenamed(newName);
        });
    }

    void fail(Failure failure, int error) {
        Log::net().error("cannot advertise {}: {}", currentName(), avahi_strerror(error));
        // Invalid data ends in failed, with no timer. A registration failure goes back to waiting,
        // and the state is set before the timer is armed because the timer checks it.
        setState(failure == Failure::invalidService ? State::failed : State::waiting);
        post([this, failure] {
            if (onFailed) onFailed(failure);
        });
        if (failure == Failure::registration) {
            owner_.runAfter(kRegistrationRetry, [this] {
                // Skips the retry if the service was stopped or has been published meanwhile, or
                // if the daemon is gone; in that last case the running hook takes over.
                if (auto* client = owner_.runningClient(); client && state() == State::waiting)
                    publish(client);
            });
        }
    }

    void daemonLost() {
        group_ = nullptr;  // freed with its client
        // wanted_ stays set, so the replacement client's running hook publishes again under the
        // latest name.
        if (!wanted_) return;
        setState(State::waiting);
        post([this] {
            if (onFailed) onFailed(Failure::daemonLost);
        });
    }

    static void onGroup(AvahiEntryGroup* group, AvahiEntryGroupState state, void* raw) {
        auto* self = static_cast<AvahiAdvertiser*>(raw);
        // Ignores reports from a group that has been replaced. group_ is still null while
        // avahi_entry_group_new runs, so a report from inside that call passes.
        if (self->group_ && group != self->group_) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED: {
                self->setState(State::established);
                const std::string name = self->currentName();
                Log::net().info("advertising {} as {}", self->service_.type, name);
                self->post([self, name] {
                    if (self->onEstablished) self->onEstablished(name);
                });
                return;
            }
            case AVAHI_ENTRY_GROUP_COLLISION:
                // Another host holds the name on the network.
                self->rename();
                // publish() resets this same group and adds the service under the new name.
                if (auto* client = avahi_entry_group_get_client(group)) self->publish(client);
                return;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->fail(Failure::registration, avahi_client_errno(avahi_entry_group_get_client(group)));
                return;
            default:
                return;
        }
    }

    std::shared_ptr<Queue> queue_;
    std::shared_ptr<std::atomic<std::uint64_t>> gate_ = std::make_shared<std::atomic<std::uint64_t>>(0);
    mutable std::mutex mutex_;  // state_ and name_, read from any thread
    State state_ = State::idle;
    std::string name_;
    // Avahi thread or lock held.
    Service service_;
    bool wanted_ = false;
    AvahiEntryGroup* group_ = nullptr;
    // Declared last, so it is destroyed first, while the members its hooks use still exist.
    AvahiClientOwner owner_;
};

}  // namespace

std::unique_ptr<ServiceAdvertiser> makeAvahiServiceAdvertiser(std::shared_ptr<Queue> queue) {
    return std::make_unique<AvahiAdvertiser>(std::move(queue));
}

}  // namespace lumi::platform
