// The share passwords in the Secret Service. One item per share and account, in the network-password
// form every keyring knows (server, user, object, port, protocol, authtype); no other copy exists.
#include <libsecret/secret.h>

#include "network_shares/mount.hpp"
#include "utils/error.hpp"

namespace korvel::network_shares {

namespace {

GHashTable* attributes(const CredentialKey& k) {
    GHashTable* a = g_hash_table_new_full(g_str_hash, g_str_equal, nullptr, g_free);
    g_hash_table_insert(a, const_cast<char*>("server"), g_strdup(k.server.c_str()));
    g_hash_table_insert(a, const_cast<char*>("user"), g_strdup(k.account.c_str()));
    g_hash_table_insert(a, const_cast<char*>("object"), g_strdup(k.path.c_str()));
    g_hash_table_insert(a, const_cast<char*>("protocol"), g_strdup("smb"));
    g_hash_table_insert(a, const_cast<char*>("authtype"), g_strdup("default"));
    if (k.port) g_hash_table_insert(a, const_cast<char*>("port"), g_strdup_printf("%u", static_cast<unsigned>(*k.port)));
    return a;
}

std::string take_message(GError* e) {
    std::string text = e && e->message && *e->message ? e->message : "unknown error";
    if (e) g_error_free(e);
    return text;
}

}  // namespace

void secret_store(const CredentialKey& key, const std::string& label, const std::string& password) {
    GHashTable* a = attributes(key);
    GError* err = nullptr;
    secret_password_clearv_sync(SECRET_SCHEMA_COMPAT_NETWORK, a, nullptr, &err);
    if (err) g_error_free(err);  // nothing to remove, or no service: the store below says which
    err = nullptr;
    const gboolean ok = secret_password_storev_sync(SECRET_SCHEMA_COMPAT_NETWORK, a, SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                    password.c_str(), nullptr, &err);
    g_hash_table_unref(a);
    if (!ok) throw Error(take_message(err));
}

std::optional<std::string> secret_lookup(const CredentialKey& key) {
    GHashTable* a = attributes(key);
    GError* err = nullptr;
    gchar* pw = secret_password_lookupv_sync(SECRET_SCHEMA_COMPAT_NETWORK, a, nullptr, &err);
    g_hash_table_unref(a);
    if (err) g_error_free(err);
    if (!pw) return std::nullopt;
    std::string out(pw);
    secret_password_free(pw);
    return out;
}

}  // namespace korvel::network_shares
