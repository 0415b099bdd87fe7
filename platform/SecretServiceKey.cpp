// libsecret (GLib) comes first: its headers use names that Qt's keyword
// macros would replace. This file includes nothing of Qt.
#include <libsecret/secret.h>

#include "platform/SecretServiceKey.h"

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>

namespace {

constexpr const char* kServiceName = "org.freedesktop.secrets";
// What keyring managers show for the item; the product name, like the
// window title, in every language.
constexpr const char* kItemLabel = "Brivantel";

const SecretSchema* keySchema()
{
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = "org.brivantel.DataProtection";
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0].name = "purpose";
        s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
        return s;
    }();
    return &schema;
}

GHashTable* keyAttributes()
{
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    g_hash_table_insert(attributes, const_cast<char*>("purpose"), const_cast<char*>("sealing key"));
    return attributes;
}

// Whether there is a session bus to connect to: an address the session
// exported, or the socket of the user's runtime folder (where GLib looks
// too). Without either, GLib would launch a bus of its own (dbus-launch).
bool hasSessionBus()
{
    const char* exported = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (exported && *exported)
        return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime)
        return false;
    const std::string path = std::string(runtime) + "/bus";
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string errorText(const GError* error)
{
    return error && error->message ? std::string(error->message) : std::string("no reason given");
}

bool isNoService(const GError* error)
{
    return error
           && (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN)
               || g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER));
}

// One exchange with the Secret Service, run step by step on a main context
// of its own (so that nothing else of the program runs meanwhile), with one
// deadline for all of its steps. When the deadline passes, the step under
// way is cancelled: a call the service does not answer ends at once, an
// unlock prompt is dismissed (libsecret asks the service to take it down).
class Exchange
{
public:
    explicit Exchange(std::chrono::milliseconds timeout)
        : m_context(g_main_context_new()), m_cancellable(g_cancellable_new())
    {
        g_main_context_push_thread_default(m_context);
        m_timer = g_timeout_source_new(guint(timeout.count()));
        g_source_set_callback(m_timer, &Exchange::onTimeout, this, nullptr);
        g_source_attach(m_timer, m_context);
        m_timeoutText = "no answer from the desktop keyring within " + std::to_string(timeout.count()) + " ms";
    }

    ~Exchange()
    {
        if (m_service)
            g_object_unref(m_service);
        if (m_connection)
            g_object_unref(m_connection);
        clearStep();
        g_source_destroy(m_timer);
        g_source_unref(m_timer);
        // What the connection still dispatches to this context.
        while (g_main_context_iteration(m_context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_context);
        g_main_context_unref(m_context);
        g_object_unref(m_cancellable);
    }

    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;

    bool timedOut() const { return m_timedOut; }
    const std::string& timeoutText() const { return m_timeoutText; }

    // Connects to the session bus. False: no bus (or the deadline passed).
    bool connect(GError** error)
    {
        g_bus_get(G_BUS_TYPE_SESSION, m_cancellable, &Exchange::onStepDone, this);
        waitForStep();
        m_connection = g_bus_get_finish(m_result, error);
        clearStep();
        if (!m_connection)
            return false;
        // The process's shared session connection (libsecret opens the
        // service on it): a session bus that goes away must not end the
        // program, the calls just fail.
        g_dbus_connection_set_exit_on_close(m_connection, FALSE);
        return true;
    }

    // Whether the Secret Service's name has an owner on the bus right now.
    bool serviceRuns(GError** error)
    {
        g_dbus_connection_call(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", kServiceName),
                               G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, -1, m_cancellable,
                               &Exchange::onStepDone, this);
        waitForStep();
        GVariant* reply = g_dbus_connection_call_finish(m_connection, m_result, error);
        clearStep();
        if (!reply)
            return false;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned;
    }

    // Opens the service with a session for its secrets (the bus may start
    // one that is installed but not running).
    bool open(GError** error)
    {
        secret_service_open(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, m_cancellable,
                            &Exchange::onStepDone, this);
        waitForStep();
        m_service = secret_service_open_finish(m_result, error);
        clearStep();
        return m_service != nullptr;
    }

    // The items that hold our key (one at most is asked for), unlocked
    // first when they are locked (which may prompt) and with their secrets.
    GList* search(GError** error)
    {
        GHashTable* attributes = keyAttributes();
        secret_service_search(m_service, keySchema(), attributes,
                              SecretSearchFlags(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), m_cancellable,
                              &Exchange::onStepDone, this);
        g_hash_table_unref(attributes);
        waitForStep();
        GList* items = secret_service_search_finish(m_service, m_result, error);
        clearStep();
        return items;
    }

    // Stores the key in the default collection (the login keyring).
    bool store(const unsigned char* key, std::size_t size, GError** error)
    {
        SecretValue* value = secret_value_new(reinterpret_cast<const gchar*>(key), gssize(size),
                                              "application/octet-stream");
        GHashTable* attributes = keyAttributes();
        secret_service_store(m_service, keySchema(), attributes, SECRET_COLLECTION_DEFAULT, kItemLabel, value,
                             m_cancellable, &Exchange::onStepDone, this);
        g_hash_table_unref(attributes);
        secret_value_unref(value);
        waitForStep();
        const bool stored = secret_service_store_finish(m_service, m_result, error);
        clearStep();
        return stored;
    }

private:
    static void onStepDone(GObject* source, GAsyncResult* result, gpointer self)
    {
        auto* exchange = static_cast<Exchange*>(self);
        exchange->m_source = source ? G_OBJECT(g_object_ref(source)) : nullptr;
        exchange->m_result = G_ASYNC_RESULT(g_object_ref(result));
    }

    static gboolean onTimeout(gpointer self)
    {
        auto* exchange = static_cast<Exchange*>(self);
        exchange->m_timedOut = true;
        g_cancellable_cancel(exchange->m_cancellable);
        return G_SOURCE_REMOVE;
    }

    void waitForStep()
    {
        while (!m_result)
            g_main_context_iteration(m_context, TRUE);
    }

    void clearStep()
    {
        if (m_result)
            g_object_unref(m_result);
        if (m_source)
            g_object_unref(m_source);
        m_result = nullptr;
        m_source = nullptr;
    }

    GMainContext* m_context;
    GCancellable* m_cancellable;
    GSource* m_timer = nullptr;
    GDBusConnection* m_connection = nullptr;
    SecretService* m_service = nullptr;
    GAsyncResult* m_result = nullptr;
    GObject* m_source = nullptr;
    bool m_timedOut = false;
    std::string m_timeoutText;
};

// Frees a GError however the function that holds it ends.
struct ErrorHolder
{
    GError* error = nullptr;
    ~ErrorHolder() { g_clear_error(&error); }
    GError** out()
    {
        g_clear_error(&error);
        return &error;
    }
};

SecretServiceKey::Result failure(const Exchange& exchange, SecretServiceKey::Outcome outcome, const std::string& what,
                                 const GError* error)
{
    if (exchange.timedOut())
        return {SecretServiceKey::Outcome::Failed, exchange.timeoutText()};
    return {outcome, what + ": " + errorText(error)};
}

// Connects and opens the service; Found means that it is open.
SecretServiceKey::Result openService(Exchange& exchange, bool onlyWhenRunning)
{
    using SecretServiceKey::Outcome;
    if (!hasSessionBus())
        return {Outcome::NoService, "no session bus"};

    ErrorHolder e;
    if (!exchange.connect(e.out()))
        return failure(exchange, Outcome::NoService, "no session bus", e.error);
    if (onlyWhenRunning) {
        const bool runs = exchange.serviceRuns(e.out());
        if (e.error)
            return failure(exchange, Outcome::Failed, "the session bus did not answer", e.error);
        if (!runs)
            return {Outcome::NoService, "no Secret Service runs on the session bus"};
    }
    if (!exchange.open(e.out()))
        return failure(exchange, isNoService(e.error) ? Outcome::NoService : Outcome::Failed,
                       "the desktop keyring could not be opened", e.error);
    return {Outcome::Found, {}};
}

// Looks the key up; Found copies it into `key`. An item that stays locked
// (its unlock prompt dismissed or unanswered) is a failure, not a missing
// key: storing a new one then would replace the key of every value sealed
// under it.
SecretServiceKey::Result lookupKey(Exchange& exchange, unsigned char* key, std::size_t size)
{
    using SecretServiceKey::Outcome;
    ErrorHolder e;
    GList* items = exchange.search(e.out());
    if (e.error || exchange.timedOut()) {
        g_list_free_full(items, g_object_unref);
        return failure(exchange, Outcome::Failed, "the desktop keyring gave no key", e.error);
    }
    if (!items)
        return {Outcome::Missing, "the desktop keyring holds no key"};

    auto* item = static_cast<SecretItem*>(items->data);
    SecretServiceKey::Result result{Outcome::Failed, "the desktop keyring is locked"};
    if (!secret_item_get_locked(item)) {
        SecretValue* value = secret_item_get_secret(item);
        gsize length = 0;
        const gchar* bytes = value ? secret_value_get(value, &length) : nullptr;
        if (bytes && length == size) {
            std::memcpy(key, bytes, size);
            result = {Outcome::Found, {}};
        } else {
            result.detail = "the desktop keyring holds a key of " + std::to_string(length) + " bytes";
        }
        if (value)
            secret_value_unref(value); // libsecret wipes its copy
    }
    g_list_free_full(items, g_object_unref);
    return result;
}

} // namespace

namespace SecretServiceKey {

Result read(unsigned char* key, std::size_t size, bool onlyWhenRunning, std::chrono::milliseconds timeout)
{
    Exchange exchange(timeout);
    const Result opened = openService(exchange, onlyWhenRunning);
    if (opened.outcome != Outcome::Found)
        return opened;
    return lookupKey(exchange, key, size);
}

Result readOrStore(unsigned char* key, const unsigned char* fresh, std::size_t size, std::chrono::milliseconds timeout)
{
    Exchange exchange(timeout);
    const Result opened = openService(exchange, true);
    if (opened.outcome != Outcome::Found)
        return opened;
    const Result found = lookupKey(exchange, key, size);
    if (found.outcome != Outcome::Missing)
        return found;

    ErrorHolder e;
    if (!exchange.store(fresh, size, e.out()))
        return failure(exchange, Outcome::Failed, "the key could not be stored in the desktop keyring", e.error);
    std::memcpy(key, fresh, size);
    return {Outcome::Found, {}};
}

} // namespace SecretServiceKey
