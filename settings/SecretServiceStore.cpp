// The desktop keyring through the Secret Service (libsecret). Every call runs on a worker thread
// with a cancellable, so a keyring that is absent, locked or silent costs at most its limit.
#include "settings/PasswordStore.h"

#include <libsecret/secret.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace {
constexpr const char* kSchemaName = "org.orlin.Pendrel";
constexpr const char* kApplicationAttribute = "application";
constexpr const char* kSettingAttribute = "setting";
constexpr const char* kHostAttribute = "host";
constexpr const char* kApplicationValue = "Pendrel";
constexpr const char* kConsoleSetting = "ConsolePassword";

// Which password an item is: the online service's, or a console's (one per host).
struct Item {
    std::string setting = SettingsKey::Password;
    std::string host;
    // What the user sees in the keyring manager.
    std::string label = "Pendrel for Xbox: online service password";
};

const SecretSchema* Schema() {
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = kSchemaName;
        s.flags = SECRET_SCHEMA_NONE;
        s.attributes[0] = {kApplicationAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {kSettingAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {kHostAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

// GLib's own texts are for developers ("Failed to execute child process ..."): the user is told
// what failed in a sentence of ours.
std::string TakeError(GError*& error, const char* reason) {
    g_clear_error(&error);
    return reason;
}

// The session bus as libsecret will use it. GLib ends the process when that connection closes;
// a keyring going away must not end Pendrel, so that is switched off first.
bool OpenSessionBus(GCancellable* cancel, std::string& reason) {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, cancel, &error);
    if (!bus) {
        reason = TakeError(error, "this session has no message bus to reach a keyring through");
        return false;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    g_object_unref(bus);
    return true;
}

// A service object of our own for each call: libsecret's shared one stays bound to the daemon
// that answered first and fails once that daemon has been restarted.
SecretService* OpenService(GCancellable* cancel, std::string& reason) {
    if (!OpenSessionBus(cancel, reason))
        return nullptr;
    GError* error = nullptr;
    SecretService* service =
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_NONE, cancel, &error);
    if (!service)
        reason = TakeError(error, "no keyring program answers in this session");
    return service;
}

GHashTable* PasswordAttributes(const Item& item) {
    if (item.host.empty())
        return secret_attributes_build(Schema(), kApplicationAttribute, kApplicationValue, kSettingAttribute,
                                       item.setting.c_str(), nullptr);
    return secret_attributes_build(Schema(), kApplicationAttribute, kApplicationValue, kSettingAttribute,
                                   item.setting.c_str(), kHostAttribute, item.host.c_str(), nullptr);
}

bool Succeeded(const PasswordStore::Lookup& lookup) {
    return lookup.status != PasswordStore::Status::Failed;
}

bool Succeeded(const PasswordStore::Change& change) {
    return change.ok;
}

// Runs `work` on its own thread and waits at most `limit`; then the work is cancelled and, if it
// still does not return, left behind (it owns its state) so that the caller goes on.
template <class Result>
Result TimeBoxed(std::chrono::milliseconds limit, std::function<Result(GCancellable*)> work, Result late) {
    struct State {
        std::mutex lock;
        std::condition_variable finished;
        bool done = false;
        Result result;
        GCancellable* cancel = g_cancellable_new();
        ~State() { g_object_unref(cancel); }
    };
    auto state = std::make_shared<State>();
    std::thread worker([state, work = std::move(work)] {
        Result result = work(state->cancel);
        std::lock_guard<std::mutex> hold(state->lock);
        state->result = std::move(result);
        state->done = true;
        state->finished.notify_all();
    });
    std::unique_lock<std::mutex> hold(state->lock);
    if (!state->finished.wait_for(hold, limit, [&] { return state->done; })) {
        g_cancellable_cancel(state->cancel);
        if (!state->finished.wait_for(hold, std::chrono::milliseconds(500), [&] { return state->done; })) {
            hold.unlock();
            worker.detach();
            return late;
        }
    }
    Result result = std::move(state->result);
    hold.unlock();
    worker.join();
    // A call that failed because it was cancelled says "Operation was cancelled"; the caller is
    // told why it was. One that got through just in time keeps its result.
    return g_cancellable_is_cancelled(state->cancel) && !Succeeded(result) ? late : result;
}

std::string NoAnswer(std::chrono::milliseconds limit) {
    if (limit.count() % 1000 == 0)
        return "no answer within " + std::to_string(limit.count() / 1000) + " s";
    return "no answer within " + std::to_string(limit.count()) + " ms";
}

PasswordStore::Lookup LookUp(const Item& item, GCancellable* cancel) {
    PasswordStore::Lookup lookup;
    lookup.status = PasswordStore::Status::Failed;
    SecretService* service = OpenService(cancel, lookup.reason);
    if (!service)
        return lookup;
    GError* error = nullptr;
    GHashTable* attributes = PasswordAttributes(item);
    // No SECRET_SEARCH_UNLOCK: start-up never raises an unlock prompt.
    GList* items = secret_service_search_sync(service, Schema(), attributes, SECRET_SEARCH_LOAD_SECRETS, cancel, &error);
    g_hash_table_unref(attributes);
    if (error) {
        lookup.reason = TakeError(error, "it could not be searched");
    } else if (!items) {
        lookup.status = PasswordStore::Status::Absent;
    } else {
        lookup.reason = "it is locked";
        for (GList* at = items; at; at = at->next) {
            SecretValue* value = secret_item_get_secret(SECRET_ITEM(at->data));
            if (!value)
                continue;
            const gchar* text = secret_value_get_text(value);
            if (text) {
                lookup.password = text;
                lookup.status = PasswordStore::Status::Found;
            } else {
                lookup.reason = "its password is not text";
            }
            secret_value_unref(value);
            if (lookup.status == PasswordStore::Status::Found)
                break;
        }
    }
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return lookup;
}

class SecretServiceStore : public PasswordStore {
public:
    explicit SecretServiceStore(Item item = {}) : item_(std::move(item)) {}

    std::string Name() const override { return "desktop keyring"; }

    Lookup Read(std::chrono::milliseconds limit) const override {
        Lookup late;
        late.status = Status::Failed;
        late.reason = NoAnswer(limit);
        return TimeBoxed<Lookup>(limit, [item = item_](GCancellable* cancel) { return LookUp(item, cancel); }, late);
    }

    Change Store(const std::string& password, std::chrono::milliseconds limit) override {
        return TimeBoxed<Change>(
            limit,
            [password, item = item_](GCancellable* cancel) {
                Change change;
                SecretService* service = OpenService(cancel, change.reason);
                if (!service)
                    return change;
                GError* error = nullptr;
                SecretValue* value = secret_value_new(password.c_str(), -1, "text/plain");
                GHashTable* attributes = PasswordAttributes(item);
                change.ok = secret_service_store_sync(service, Schema(), attributes, SECRET_COLLECTION_DEFAULT,
                                                      item.label.c_str(), value, cancel, &error);
                g_hash_table_unref(attributes);
                secret_value_unref(value);
                g_object_unref(service);
                change.changed = change.ok;
                if (!change.ok)
                    change.reason = TakeError(error, "it refused to keep the password");
                return change;
            },
            Change{false, false, NoAnswer(limit)});
    }

    Change Clear(std::chrono::milliseconds limit) override {
        return TimeBoxed<Change>(
            limit,
            [item = item_](GCancellable* cancel) {
                Change change;
                SecretService* service = OpenService(cancel, change.reason);
                if (!service)
                    return change;
                GError* error = nullptr;
                GHashTable* attributes = PasswordAttributes(item);
                change.changed = secret_service_clear_sync(service, Schema(), attributes, cancel, &error);
                g_hash_table_unref(attributes);
                g_object_unref(service);
                change.ok = !error;
                if (error)
                    change.reason = TakeError(error, "it refused to remove the password");
                return change;
            },
            Change{false, false, NoAnswer(limit)});
    }

private:
    Item item_;
};
} // namespace

std::unique_ptr<PasswordStore> CreateUserPasswordStore() {
    return std::make_unique<SecretServiceStore>();
}

std::unique_ptr<PasswordStore> CreateConsolePasswordStore(const std::string& host) {
    const std::string kept = ConsolePasswordHost(host);
    if (kept.empty())
        return nullptr;
    return std::make_unique<SecretServiceStore>(
        Item{kConsoleSetting, kept, "Pendrel for Xbox: FTP password of the console at " + kept});
}
