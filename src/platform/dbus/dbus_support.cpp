/*
 * Opens private D-Bus connections and makes blocking calls on them, turning libdbus errors into
 * strings. The error holder and the owning pointers release libdbus resources on every return
 * path.
 */
#include "platform/dbus/dbus_support.h"

#include <sys/stat.h>

#include <cstdlib>

namespace lumi::platform {

namespace {

// A non-empty address variable is enough; otherwise a socket must exist at a path such as
// /run/user/1000/bus.
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    return ::stat((std::string(runtime) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

}  // namespace

std::string DBusErrorHolder::text() const {
    return dbus_error_is_set(&error_) ? std::string(error_.name) + ": " + error_.message : "unknown";
}

tl::expected<DBusConnectionPtr, std::string> openPrivateBus(DBusBusType type, const std::string& address) {
    DBusErrorHolder error;
    DBusConnectionPtr connection;
    if (!address.empty()) {
        connection.reset(dbus_connection_open_private(address.c_str(), error.get()));
        // Opening by address does not register with the bus, unlike dbus_bus_get_private, so it is
        // done here. If it fails, reset() closes the connection while `error` keeps the reason.
        if (connection && !dbus_bus_register(connection.get(), error.get())) connection.reset();
    } else if (type == DBUS_BUS_SESSION && !sessionBusConfigured()) {
        return tl::unexpected(std::string("no session bus address"));
    } else {
        connection.reset(dbus_bus_get_private(type, error.get()));
    }
    if (!connection) return tl::unexpected(error.text());
    // libdbus switches exit-on-disconnect on for connections from dbus_bus_get_private.
    dbus_connection_set_exit_on_disconnect(connection.get(), FALSE);
    return connection;
}

tl::expected<DBusMessagePtr, std::string> callAndWait(DBusConnection* connection, DBusMessage* request,
                                                      int timeoutMs) {
    if (!connection || !request) return tl::unexpected(std::string("no connection or no request"));
    DBusErrorHolder error;
    // An error reply or a timeout also comes back as null with `error` set.
    DBusMessagePtr reply(
        dbus_connection_send_with_reply_and_block(connection, request, timeoutMs, error.get()));
    if (!reply) return tl::unexpected(error.text());
    return reply;
}

}  // namespace lumi::platform
