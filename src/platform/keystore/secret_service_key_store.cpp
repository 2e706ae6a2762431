/*
 * Stores secrets through libsecret, found again by app folder and entry name. connect is the only
 * way to an object: it looks for a session bus, opens the shared connection, asks the bus whether
 * a keyring is running, and gives null if one of these fails. Reads, writes and removals then
 * block until libsecret answers, and failures come back as text. In a build without libsecret
 * connect gives null and the other calls return an error.
 */
#include "platform/keystore/secret_service_key_store.h"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "platform/log/log.h"

#if LUMI_HAVE_LIBSECRET
#include <libsecret/secret.h>
#endif

namespace lumi::platform {

namespace fs = std::filesystem;

#if LUMI_HAVE_LIBSECRET

namespace {
// Built once at the first call and kept until exit, so the returned pointer stays valid.
const SecretSchema* schema() {
    static const SecretSchema s = [] {
        // Zeroed first, because libsecret takes the first attribute without a name as the end of
        // the list.
        SecretSchema made{};
        // With SECRET_SCHEMA_NONE this name is matched in lookups along with the attributes.
        // Changing it, or an attribute's name, would leave keys that are already stored unfound.
        made.name = "app.lumitravex.DeviceKey";
        made.flags = SECRET_SCHEMA_NONE;
        made.attributes[0] = {"folder", SECRET_SCHEMA_ATTRIBUTE_STRING};
        made.attributes[1] = {"entry", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return made;
    }();
    return &s;
}

// Objects from these C libraries must be released by their own functions. std::unique_ptr does not
// call its deleter for null, so the deleters need no test.
struct GErrorDeleter {
    void operator()(GError* e) const { g_error_free(e); }
};
struct GVariantDeleter {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct SecretValueDeleter {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
using GVariantPtr = std::unique_ptr<GVariant, GVariantDeleter>;
using SecretValuePtr = std::unique_ptr<SecretValue, SecretValueDeleter>;

// Takes over the error and frees it on return, after the message was copied into the result. Null
// is allowed and gives "unknown error".
std::string takeError(GError* raw) {
    std::unique_ptr<GError, GErrorDeleter> error(raw);
    return error && error->message ? error->message : "unknown error";
}

// Only a bus that is already there: without an address GLib would try to autolaunch one.
bool sessionBusConfigured() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) return false;
    struct stat st {};
    // Without an address in the environment, a socket at $XDG_RUNTIME_DIR/bus is enough; a plain
    // file of that name is not.
    return ::stat((fs::path(runtime) / "bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// The shared session connection, held by us so that libsecret reuses this one, whose loss does not end
// the process (GLib's default for bus connections is to exit). A closed one is replaced at the next call.
GDBusConnection* sessionBus() {
    // Guards the pointer below, which is shared by all callers. The connection returned is
    // borrowed: this function keeps the reference, so callers must not release it.
    static std::mutex mutex;
    static GDBusConnection* bus = nullptr;
    std::lock_guard lock(mutex);
    if (bus && g_dbus_connection_is_closed(bus)) {
        // libsecret keeps its service object on the old connection: drop both so the next call connects anew.
        secret_service_disconnect();
        // g_bus_get_sync hands out the same connection while someone still holds it, so the closed
        // one must be let go before a new one is asked for.
        g_object_unref(bus);
        bus = nullptr;
    }
    if (!bus) {
        GError* error = nullptr;
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
        if (!bus) {
            Log::session().info("no session bus for the keyring: {}", takeError(error));
            return nullptr;
        }
        g_dbus_connection_set_exit_on_close(bus, FALSE);
    }
    return bus;
}

bool keyringAnswers() {
    if (!sessionBusConfigured()) return false;
    GDBusConnection* bus = sessionBus();
    if (!bus) return false;
    GError* error = nullptr;
    // NameHasOwner only asks the bus who is there and does not start the service, so a keyring
    // that is installed but not running counts as absent. The call gives up after 2000 ms, which
    // bounds the wait.
    GVariantPtr reply(g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000,
        nullptr, &error));
    if (!reply) {
        Log::session().info("cannot ask the session bus for a keyring: {}", takeError(error));
        return false;
    }
    // g_variant_get writes a gboolean, which is as wide as an int; a C++ bool would be too small
    // for it.
    gboolean owned = FALSE;
    g_variant_get(reply.get(), "(b)", &owned);
    return owned;
}
}  // namespace

std::unique_ptr<SecretServiceKeyStore> SecretServiceKeyStore::connect(const fs::path& appFolder) {
    if (!keyringAnswers()) return nullptr;
    std::error_code ec;
    // The folder is part of each key's identity, so one folder reached through a link or a ".."
    // must give the same text. weakly_canonical also accepts a path whose last parts do not exist
    // yet; if it fails, the absolute path is used.
    fs::path folder = fs::weakly_canonical(appFolder, ec);
    if (ec) folder = fs::absolute(appFolder, ec);
    return std::unique_ptr<SecretServiceKeyStore>(new SecretServiceKeyStore(folder.string()));
}

tl::expected<std::optional<Bytes>, std::string> SecretServiceKeyStore::read(const std::string& entry) {
    GError* error = nullptr;
    // The attributes are passed as name and value pairs in a variable argument list: the names
    // must be those of the schema, and the closing nullptr marks the end.
    SecretValuePtr value(secret_password_lookup_binary_sync(
        schema(), nullptr, &error, "folder", folder_.c_str(), "entry", entry.c_str(), nullptr));
    // The lookup gives null both on failure and when nothing is found; only the error tells them
    // apart, so it is tested first.
    if (error) {
        return tl::unexpected(fmt::format("keyring lookup of {} failed: {}", entry, takeError(error)));
    }
    if (!value) return std::optional<Bytes>();
    gsize length = 0;
    const gchar* data = secret_value_get(value.get(), &length);
    // Copied by length, so zero bytes inside a key survive. The copy is needed because the data
    // belongs to value and goes away with it.
    Bytes out(reinterpret_cast<const std::uint8_t*>(data),
              reinterpret_cast<const std::uint8_t*>(data) + length);
    return std::optional<Bytes>(std::move(out));
}

tl::expected<void, std::string> SecretServiceKeyStore::write(const std::string& entry, ByteView secret) {
    // The length is passed explicitly, as -1 would make libsecret stop at the first zero byte.
    SecretValuePtr value(secret_value_new(reinterpret_cast<const gchar*>(secret.data()),
                                          static_cast<gssize>(secret.size()), "application/octet-stream"));
    // Shown to the user by keyring programs; lookups do not use it, so its wording may change
    // freely.
    const std::string label = fmt::format("Lumitravex device key ({})", entry);
    GError* error = nullptr;
    // An item with the same attributes is replaced, so writing an entry again does not leave two.
    gboolean stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value.get(), nullptr, &error, "folder",
                                                        folder_.c_str(), "entry", entry.c_str(), nullptr);
    if (!stored) return tl::unexpected(fmt::format("keyring refused {}: {}", entry, takeError(error)));
    return {};
}

tl::expected<void, std::string> SecretServiceKeyStore::remove(const std::string& entry) {
    GError* error = nullptr;
    // The return value is not used: it is false both on failure and when there was nothing to
    // remove, and a missing entry is no error here.
    secret_password_clear_sync(schema(), nullptr, &error, "folder", folder_.c_str(), "entry", entry.c_str(),
                               nullptr);
    if (error)
        return tl::unexpected(fmt::format("keyring removal of {} failed: {}", entry, takeError(error)));
    return {};
}

#else  // built without libsecret: key files only

// Null makes the system store fall back to key files.
std::unique_ptr<SecretServiceKeyStore> SecretServiceKeyStore::connect(const fs::path&) {
    return nullptr;
}
// An error and not an empty optional, which would say that the key does not exist.
tl::expected<std::optional<Bytes>, std::string> SecretServiceKeyStore::read(const std::string&) {
    return tl::unexpected(std::string("built without libsecret"));
}
tl::expected<void, std::string> SecretServiceKeyStore::write(const std::string&, ByteView) {
    return tl::unexpected(std::string("built without libsecret"));
}
tl::expected<void, std::string> SecretServiceKeyStore::remove(const std::string&) {
    return tl::unexpected(std::string("built without libsecret"));
}

#endif

}  // namespace lumi::platform
