#include "keyring/secret_service_keyring.h"

#include <libsecret/secret.h>

#include <memory>

namespace varnock {

namespace {

constexpr const char* kNoBus = "no D-Bus session bus";
constexpr const char* kNoService = "no Secret Service is running";
constexpr const char* kLocked = "the keyring is locked";
constexpr const char* kSecretsName = "org.freedesktop.secrets";
constexpr const char* kSecretsPath = "/org/freedesktop/secrets";
// The bus daemon answers its own questions at once, and a running keyring those asked of it
// before any Store; this only bounds one that hangs.
constexpr int kBusTimeoutMs = 5000;

struct GFree {
    void operator()(void* p) const { g_free(p); }
};
struct GObjectUnref {
    void operator()(void* p) const { g_object_unref(p); }
};
struct GVariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct SecretValueUnref {
    void operator()(SecretValue* v) const { secret_value_unref(v); }
};
struct ItemListFree {
    void operator()(GList* l) const { g_list_free_full(l, g_object_unref); }
};

using VariantPtr = std::unique_ptr<GVariant, GVariantUnref>;
using ValuePtr = std::unique_ptr<SecretValue, SecretValueUnref>;

// Receives a GError through its address and frees it.
class ErrorSlot {
  public:
    GError** out() { return &raw_; }
    GError* get() const { return raw_; }
    ~ErrorSlot() {
        if (raw_ != nullptr) g_error_free(raw_);
    }

  private:
    GError* raw_ = nullptr;
};

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.varnock.Varnock.FtpProfile";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {"store", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"profile", SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// The two attributes of an entry, as libsecret takes them; the texts live with the table.
class Attributes {
  public:
    explicit Attributes(const KeyringEntry& entry)
        : store_(KeyringAttributeText(entry.store)),
          profile_(KeyringAttributeText(entry.profile)),
          table_(g_hash_table_new(g_str_hash, g_str_equal)) {
        g_hash_table_insert(table_, const_cast<char*>("store"), store_.data());
        g_hash_table_insert(table_, const_cast<char*>("profile"), profile_.data());
    }
    ~Attributes() { g_hash_table_unref(table_); }
    Attributes(const Attributes&) = delete;
    Attributes& operator=(const Attributes&) = delete;

    GHashTable* get() const { return table_; }

  private:
    std::string store_;
    std::string profile_;
    GHashTable* table_;
};

std::string ReasonOf(GError* error) {
    if (error == nullptr) return "no reason given";
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)) return kLocked;
    // A prompt to unlock it that nobody could answer, or that was turned down.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return kLocked;
    if (g_dbus_error_is_remote_error(error)) g_dbus_error_strip_remote_error(error);
    return error->message != nullptr && error->message[0] != '\0' ? error->message
                                                                  : "no reason given";
}

struct CloseConnection {
    void operator()(GDBusConnection* c) const {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};
using ConnectionPtr = std::unique_ptr<GDBusConnection, CloseConnection>;

// A connection of its own to the session bus, null when there is none: the shared one
// libsecret uses would be made by the first try and kept.
ConnectionPtr OwnSessionConnection() {
    ErrorSlot error;
    const std::unique_ptr<gchar, GFree> address(
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
    if (!address) return nullptr;
    const auto flags =
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return ConnectionPtr(g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr,
                                                                nullptr, error.out()));
}

// Calls a method without letting the bus start the service that should answer it; null when
// no answer came.
VariantPtr Call(GDBusConnection* connection, const char* name, const char* path,
                const char* interface, const char* method, GVariant* parameters,
                const char* reply) {
    return VariantPtr(g_dbus_connection_call_sync(
        connection, name, path, interface, method, parameters, G_VARIANT_TYPE(reply),
        G_DBUS_CALL_FLAGS_NO_AUTO_START, kBusTimeoutMs, nullptr, nullptr));
}

// Asks the bus daemon, which always answers.
std::string WhyNoSecretService() {
    const ConnectionPtr connection = OwnSessionConnection();
    if (!connection) return kNoBus;
    auto ask = [&connection](const char* method, GVariant* parameters, const char* reply) {
        return Call(connection.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                    "org.freedesktop.DBus", method, parameters, reply);
    };
    std::string why = kNoService;
    if (const VariantPtr owned_name =
            ask("NameHasOwner", g_variant_new("(s)", kSecretsName), "(b)")) {
        gboolean has_owner = FALSE;
        g_variant_get(owned_name.get(), "(b)", &has_owner);
        if (has_owner) why.clear();
    } else {
        why = kNoBus;
    }
    if (!why.empty() && why != kNoBus) {
        // Not running, but the bus starts it when asked: that is a keyring too.
        if (const VariantPtr names = ask("ListActivatableNames", nullptr, "(as)")) {
            GVariantIter* iter = nullptr;
            g_variant_get(names.get(), "(as)", &iter);
            const gchar* name = nullptr;
            while (g_variant_iter_loop(iter, "&s", &name)) {
                if (g_strcmp0(name, kSecretsName) == 0) why.clear();
            }
            g_variant_iter_free(iter);
        }
    }
    return why;
}

void RequireSecretService() {
    const std::string why = WhyNoSecretService();
    if (!why.empty()) throw KeyringError(why);
}

}  // namespace

std::string KeyringAttributeText(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string text;
    std::size_t i = 0;
    while (i < bytes.size()) {
        const gchar* at = bytes.data() + i;
        const gunichar c = g_utf8_get_char_validated(at, static_cast<gssize>(bytes.size() - i));
        if (c != 0 && c != '%' && c < 0x110000) {
            const auto length = static_cast<std::size_t>(g_utf8_next_char(at) - at);
            text.append(at, length);
            i += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(bytes[i]);
        text += '%';
        text += kHex[byte >> 4];
        text += kHex[byte & 0x0F];
        ++i;
    }
    return text;
}

std::string SecretServiceKeyring::WhyUnavailable() {
    return WhyNoSecretService();
}

bool SecretServiceKeyring::HasDefaultCollection() {
    const ConnectionPtr connection = OwnSessionConnection();
    if (!connection) return false;
    // A service the bus would start is not started only to be asked: it gives no answer, so
    // false. One that runs may have no default collection: GNOME Keyring never given a login
    // password has none, and a Store then fails.
    const VariantPtr alias =
        Call(connection.get(), kSecretsName, kSecretsPath, "org.freedesktop.Secret.Service",
             "ReadAlias", g_variant_new("(s)", SECRET_COLLECTION_DEFAULT), "(o)");
    if (!alias) return false;
    const gchar* path = nullptr;
    g_variant_get(alias.get(), "(&o)", &path);
    if (g_strcmp0(path, "/") == 0) return false;
    // The alias may name a collection that is gone.
    return Call(connection.get(), kSecretsName, path, "org.freedesktop.DBus.Properties", "Get",
                g_variant_new("(ss)", "org.freedesktop.Secret.Collection", "Label"),
                "(v)") != nullptr;
}

void SecretServiceKeyring::Store(const KeyringEntry& entry, const std::string& label,
                                 std::string_view password) {
    RequireSecretService();
    const Attributes attributes(entry);
    // libsecret copies the bytes into memory of its own, which it wipes when freed.
    const ValuePtr value(secret_value_new(password.empty() ? "" : password.data(),
                                          static_cast<gssize>(password.size()), "text/plain"));
    const std::unique_ptr<gchar, GFree> shown(
        g_utf8_make_valid(label.c_str(), static_cast<gssize>(label.size())));
    ErrorSlot error;
    if (!secret_password_storev_binary_sync(Schema(), attributes.get(), SECRET_COLLECTION_DEFAULT,
                                            shown.get(), value.get(), nullptr, error.out())) {
        throw KeyringError(ReasonOf(error.get()));
    }
}

bool SecretServiceKeyring::Lookup(const KeyringEntry& entry, std::string& password) {
    RequireSecretService();
    ErrorSlot error;
    SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, error.out());
    if (service == nullptr) throw KeyringError(ReasonOf(error.get()));
    const std::unique_ptr<SecretService, GObjectUnref> owned(service);
    const Attributes attributes(entry);
    // A search rather than a plain look-up, so that a locked keyring is told from a missing
    // entry: both give a plain look-up nothing.
    const auto flags =
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS);
    GList* found = secret_service_search_sync(service, Schema(), attributes.get(), flags, nullptr,
                                              error.out());
    const std::unique_ptr<GList, ItemListFree> items(found);
    if (error.get() != nullptr) throw KeyringError(ReasonOf(error.get()));
    if (found == nullptr) return false;
    SecretItem* item = SECRET_ITEM(found->data);
    if (secret_item_get_locked(item)) throw KeyringError(kLocked);
    const ValuePtr value(secret_item_get_secret(item));
    if (!value) throw KeyringError(kLocked);
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    password.assign(bytes, length);
    return true;
}

void SecretServiceKeyring::Clear(const KeyringEntry& entry) {
    RequireSecretService();
    const Attributes attributes(entry);
    ErrorSlot error;
    secret_password_clearv_sync(Schema(), attributes.get(), nullptr, error.out());
    if (error.get() != nullptr) throw KeyringError(ReasonOf(error.get()));
}

}  // namespace varnock

varnock::Keyring* varnock_new_keyring() {
    return new varnock::SecretServiceKeyring();
}
