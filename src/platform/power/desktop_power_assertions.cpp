/*
 * Holds off idle system sleep and screen blanking through D-Bus services and the X server.
 * create() stores what it obtained in a Held record: a logind lock descriptor for system sleep, or
 * a screen saver cookie, an X suspension or both for the display. release() and the destructor
 * give it back through drop(). One mutex is held for the whole of each public call, including
 * waits on the bus, so the private helpers and both Bus objects rely on it and do no locking
 * themselves. Connections are opened on first use, not in the constructor.
 */
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <dbus/dbus.h>

#include "platform/dbus/dbus_support.h"
#include "platform/log/log.h"
#include "platform/power/power_assertions.h"
#include "platform/system/unique_fd.h"
#include "platform/x11/x_connection.h"

// Xlib after everything else: its macros break other headers.
#include <X11/Xlib.h>
#include <X11/extensions/scrnsaver.h>

namespace lumi::platform {

namespace {

// The mutex stays locked during a call, so a slow service can delay other threads by up to this
// long per call.
constexpr int kCallTimeoutMillis = 2000;
constexpr const char* kApplication = "Lumitravex";

using BusPtr = DBusConnectionPtr;
using MessagePtr = DBusMessagePtr;

// One private connection to a bus, opened on first use and again after the bus went away.
class Bus {
  public:
    Bus(const char* what, DBusBusType type, std::optional<std::string> address)
        : what_(what), type_(type), address_(std::move(address)) {}

    // Returns a borrowed pointer that a later get() may invalidate by replacing a lost connection.
    // A failed open is not remembered: the next call tries again, but only the first failure is
    // logged.
    DBusConnection* get() {
        if (connection_ && !dbus_connection_get_is_connected(connection_.get())) connection_.reset();
        if (connection_) return connection_.get();
        auto opened = openPrivateBus(type_, address_.value_or(""));
        if (!opened) {
            if (!missingLogged_)
                Log::display().info("no {} bus ({}): {}", what_, opened.error(), consequence());
            missingLogged_ = true;
            return nullptr;
        }
        connection_ = std::move(*opened);
        return connection_.get();
    }

    // Sends a method call and waits for its answer; none (logged once per method) when it fails.
    MessagePtr call(DBusMessage* request, const char* method) {
        // Takes ownership at once, so the request is released on each return path, including when
        // there is no bus.
        MessagePtr owned(request);
        auto* connection = get();
        if (!connection || !request) return nullptr;
        auto reply = callAndWait(connection, request, kCallTimeoutMillis);
        if (!reply) {
            // insert reports true only for a method not yet in the map, which limits the log to
            // one line per method and bus.
            if (failedMethods_.insert({method, true}).second)
                Log::display().info("{} refused on the {} bus ({}): {}", method, what_, reply.error(),
                                    consequence());
            return nullptr;
        }
        return std::move(*reply);
    }

    // Sends without waiting for an answer.
    void send(DBusMessage* request) {
        MessagePtr owned(request);
        auto* connection = get();
        if (!connection || !request) return;
        dbus_message_set_no_reply(request, TRUE);
        dbus_connection_send(connection, request, nullptr);
        // dbus_connection_send only queues the message; the flush writes it out.
        dbus_connection_flush(connection);
    }

  private:
    std::string consequence() const {
        return type_ == DBUS_BUS_SYSTEM ? "idle system sleep is not inhibited"
                                        : "the screen saver is only held off through X";
    }

    const char* what_;
    DBusBusType type_;
    std::optional<std::string> address_;
    BusPtr connection_;
    bool missingLogged_ = false;
    std::map<std::string, bool> failedMethods_;
};

// Returns null when libdbus is out of memory. The result belongs to the caller until it is passed
// to Bus::call or Bus::send, which both accept null.
DBusMessage* methodCall(const char* destination, const char* path, const char* interface,
                        const char* method) {
    return dbus_message_new_method_call(destination, path, interface, method);
}

class DesktopPowerAssertions final : public PowerAssertions {
  public:
    explicit DesktopPowerAssertions(PowerServices services)
        : system_("system", DBUS_BUS_SYSTEM, services.systemBusAddress),
          session_("session", DBUS_BUS_SESSION, services.sessionBusAddress),
          xDisplay_(services.xDisplay.value_or("")),
          useX_(services.useX) {}

    ~DesktopPowerAssertions() override {
        std::lock_guard lock(mutex_);
        // The buses and the X connection are members, so they still exist while the assertions are
        // given back here.
        for (auto& [id, held] : held_) drop(held);
        held_.clear();
    }

    PowerAssertionId create(PowerAssertionKind kind, const std::string& name) override {
        std::lock_guard lock(mutex_);
        Held held;
        held.kind = kind;
        if (kind == PowerAssertionKind::preventUserIdleSystemSleep) {
            held.fd = inhibitIdle(name);
            if (!held.fd) return 0;
        } else {
            // Both ways are tried, and one is enough: the assertion fails only when neither the
            // service nor the X server accepted it.
            held.cookie = inhibitScreenSaver(name);
            held.xSuspended = suspendX(true);
            if (!held.cookie && !held.xSuspended) return 0;
        }
        // 0 means failure to callers, so the counter skips it: the first id is 1, and 4294967295
        // is followed by 1.
        if (++nextID_ == 0) ++nextID_;
        held_[nextID_] = std::move(held);
        return nextID_;
    }

    void release(PowerAssertionId id) override {
        std::lock_guard lock(mutex_);
        auto it = held_.find(id);
        if (it == held_.end()) return;
        drop(it->second);
        held_.erase(it);
    }

    void declareUserActivity(const std::string& name) override {
        std::lock_guard lock(mutex_);
        (void)name;  // the desktop's call carries no reason
        // Sent without waiting, so a missing service costs no delay; the X timer is reset
        // separately below.
        session_.send(methodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                 "org.freedesktop.ScreenSaver", "SimulateUserActivity"));
        if (auto* x = xConnection()) (void)x->trap([&] { XResetScreenSaver(x->get()); });
    }

    int heldCount() const override {
        std::lock_guard lock(mutex_);
        return static_cast<int>(held_.size());
    }

  private:
    // What one assertion took. An empty member means that part was not obtained, so drop() undoes
    // just the members that are set. The record is moved into the map because the descriptor has a
    // single owner.
    struct Held {
        PowerAssertionKind kind{};
        UniqueFd fd;
        std::optional<std::uint32_t> cookie;
        bool xSuspended = false;
    };

    // logind hands back a lock file descriptor; the lock lasts until every copy of it is closed.
    UniqueFd inhibitIdle(const std::string& name) {
        auto* request = methodCall("org.freedesktop.login1", "/org/freedesktop/login1",
                                   "org.freedesktop.login1.Manager", "Inhibit");
        if (!request) return {};
        const char* what = "idle";
        const char* who = kApplication;
        const char* why = name.c_str();
        const char* mode = "block";
        // libdbus reads each argument through a pointer to it, hence the local variables. The
        // order is fixed by logind: what, who, why, mode. "idle" covers only automatic sleep, and
        // "block" holds it off for as long as the lock exists.
        dbus_message_append_args(request, DBUS_TYPE_STRING, &what, DBUS_TYPE_STRING, &who, DBUS_TYPE_STRING,
                                 &why, DBUS_TYPE_STRING, &mode, DBUS_TYPE_INVALID);
        auto reply = system_.call(request, "logind Inhibit");
        if (!reply) return {};
        DBusErrorHolder error;
        int fd = -1;
        if (!dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_UNIX_FD, &fd, DBUS_TYPE_INVALID)) {
            Log::display().warn("logind Inhibit answered without a lock: {}", error.text());
            return {};
        }
        // libdbus gives out a duplicate of the descriptor in the message, so ours stays open when
        // the reply is freed and has to be closed by us.
        return UniqueFd(fd);
    }

    std::optional<std::uint32_t> inhibitScreenSaver(const std::string& name) {
        auto* request = methodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver", "Inhibit");
        if (!request) return std::nullopt;
        const char* application = kApplication;
        const char* reason = name.c_str();
        dbus_message_append_args(request, DBUS_TYPE_STRING, &application, DBUS_TYPE_STRING, &reason,
                                 DBUS_TYPE_INVALID);
        auto reply = session_.call(request, "ScreenSaver Inhibit");
        if (!reply) return std::nullopt;
        DBusErrorHolder error;
        dbus_uint32_t cookie = 0;
        if (!dbus_message_get_args(reply.get(), error.get(), DBUS_TYPE_UINT32, &cookie, DBUS_TYPE_INVALID)) {
            Log::display().warn("ScreenSaver Inhibit answered without a cookie: {}", error.text());
            return std::nullopt;
        }
        // A cookie of 0 counts as success; failure is the empty optional.
        return cookie;
    }

    void uninhibitScreenSaver(std::uint32_t cookie) {
        auto* request = methodCall("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver",
                                   "org.freedesktop.ScreenSaver", "UnInhibit");
        if (!request) return;
        dbus_uint32_t value = cookie;
        dbus_message_append_args(request, DBUS_TYPE_UINT32, &value, DBUS_TYPE_INVALID);
        (void)session_.call(request, "ScreenSaver UnInhibit");
    }

    // Gives null when X is switched off, could not be opened, lacks the extension or has died. A
    // connection that dies is not reopened, because xTried_ stays set.
    XConnection* xConnection() {
        if (!useX_) return nullptr;
        if (x_ && x_->dead()) x_.reset();
        if (!x_ && !xTried_) {
            xTried_ = true;  // one attempt: a missing server stays missing for this process
            x_ = XConnection::open(xDisplay_);
            int event = 0, error = 0;
            if (x_ && !XScreenSaverQueryExtension(x_->get(), &event, &error)) {
                Log::display().info("the X server has no screen saver extension");
                x_.reset();
            }
        }
        return x_.get();
    }

    // The server counts suspensions per client; each one taken is given back on release.
    bool suspendX(bool suspend) {
        auto* x = xConnection();
        if (!x) return false;
        // trap() returning 0 is taken as acceptance by the server. With two display assertions,
        // True is sent twice, and the screen saver stays suspended until the second False.
        return x->trap([&] { XScreenSaverSuspend(x->get(), suspend ? True : False); }) == 0;
    }

    // Closing the descriptor is what releases the logind lock. If the X connection has died,
    // suspendX(false) does nothing, as the server ended the suspensions with it.
    void drop(Held& held) {
        held.fd.reset();
        if (held.cookie) uninhibitScreenSaver(*held.cookie);
        if (held.xSuspended) suspendX(false);
    }

    // Mutable so that the const heldCount() can lock it.
    mutable std::mutex mutex_;
    Bus system_;
    Bus session_;
    std::string xDisplay_;
    bool useX_;
    std::unique_ptr<XConnection> x_;
    bool xTried_ = false;
    std::map<PowerAssertionId, Held> held_;
    PowerAssertionId nextID_ = 0;
};

}  // namespace

std::shared_ptr<PowerAssertions> makeDesktopPowerAssertions(PowerServices services) {
    // Must come before libdbus is used from several threads, which callers of the assertions may
    // do.
    dbus_threads_init_default();
    return std::make_shared<DesktopPowerAssertions>(std::move(services));
}

}  // namespace lumi::platform
