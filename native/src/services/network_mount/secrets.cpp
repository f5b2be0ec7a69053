// The share passwords in the Secret Service. One item per share and account, in the network-password
// form every keyring knows (server, user, object, port, protocol, authtype); no other copy exists.
#include <libsecret/secret.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "services/network_mount/mount.hpp"
#include "utils/error.hpp"

namespace korvel::services::network_mount {

namespace {

GHashTable* attributes(const CredentialKey& k) {
    GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(a, const_cast<char*>("server"), g_strdup(k.server.c_str()));
    g_hash_table_insert(a, const_cast<char*>("user"), g_strdup(k.account.c_str()));
    g_hash_table_insert(a, const_cast<char*>("object"), g_strdup(k.path.c_str()));
    g_hash_table_insert(a, const_cast<char*>("protocol"), g_strdup("smb"));
    g_hash_table_insert(a, const_cast<char*>("authtype"), g_strdup("default"));
    if (k.port)
        g_hash_table_insert(a, const_cast<char*>("port"), g_strdup_printf("%u", static_cast<unsigned>(*k.port)));
    return a;
}

std::string take_message(GError* e) {
    std::string text = e && e->message && *e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return text;
}

// Cancels `c` once `limit` has passed, unless the guard ends first.
class Deadline {
public:
    Deadline(GCancellable* c, std::chrono::milliseconds limit)
        : thread_([this, c, limit] {
              std::unique_lock lock(mu_);
              if (!cv_.wait_for(lock, limit, [this] { return done_; })) g_cancellable_cancel(c);
          }) {}
    ~Deadline() {
        {
            std::lock_guard lock(mu_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace

void secret_store(const CredentialKey& key, const std::string& label, const std::string& password,
                  std::chrono::milliseconds limit) {
    GHashTable* a = attributes(key);
    GCancellable* cancel = g_cancellable_new();
    GError* err = nullptr;
    gboolean ok = FALSE;
    {
        // A keyring that is not running is started on demand and may wait for an unlock prompt that
        // can never show: both steps share one time limit.
        Deadline deadline(cancel, limit);
        secret_password_clearv_sync(SECRET_SCHEMA_COMPAT_NETWORK, a, cancel, &err);
        if (err) g_error_free(err);  // nothing to remove, or no service: the store below says which
        err = nullptr;
        if (!g_cancellable_is_cancelled(cancel))
            ok = secret_password_storev_sync(SECRET_SCHEMA_COMPAT_NETWORK, a, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                             password.c_str(), cancel, &err);
    }
    const bool no_keyring =
        g_cancellable_is_cancelled(cancel) || (err && (err->domain == G_DBUS_ERROR || err->domain == G_IO_ERROR));
    g_object_unref(cancel);
    g_hash_table_unref(a);
    if (ok) return;
    if (no_keyring) {
        if (err) g_error_free(err);
        throw Error(kNoKeyring);
    }
    throw Error(take_message(err));
}

std::optional<StoredCredential> secret_lookup(const CredentialKey& key) {
    GHashTable* a = attributes(key);
    // Without an account (a reconnect sends none), the share's item of any account answers, with its account.
    if (key.account.empty()) g_hash_table_remove(a, "user");
    GError* err = nullptr;
    GList* found = secret_password_searchv_sync(
        SECRET_SCHEMA_COMPAT_NETWORK, a,
        static_cast<SecretSearchFlags>(SECRET_SEARCH_UNLOCK | SECRET_SEARCH_LOAD_SECRETS), nullptr, &err);
    g_hash_table_unref(a);
    if (err) g_error_free(err);
    std::optional<StoredCredential> out;
    for (GList* l = found; l && !out; l = l->next) {
        auto* item = SECRET_RETRIEVABLE(l->data);
        GError* e = nullptr;
        SecretValue* value = secret_retrievable_retrieve_secret_sync(item, nullptr, &e);
        if (e) g_error_free(e);
        if (!value) continue;
        gsize len = 0;
        const gchar* text = secret_value_get(value, &len);
        StoredCredential c;
        c.password.assign(text ? text : "", text ? len : 0);
        GHashTable* attrs = secret_retrievable_get_attributes(item);
        if (attrs) {
            if (const char* user = static_cast<const char*>(g_hash_table_lookup(attrs, "user"))) c.account = user;
            g_hash_table_unref(attrs);
        }
        secret_value_unref(value);
        out = std::move(c);
    }
    g_list_free_full(found, g_object_unref);
    return out;
}

}  // namespace korvel::services::network_mount
