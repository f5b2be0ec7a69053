/*
 * Connects the interface's plugin calls to the plugin services and the plugin database. File,
 * install and state commands are thin calls into services::plugins, while database commands first
 * check the caller's plugin id and then look up the shared runtime through plugin_store_of. Trust
 * reaches the services by two ways: a strictly decoded state sent by the interface, and an
 * approval the user gives in a native dialog. Registration also adds an asset route that serves a
 * plugin's main.js, so it affects more than the command table. Database commands share one lane
 * and keep no transaction state here; the caller passes the owner with its calls.
 */
#include "commands/plugins.hpp"

#include <cstdlib>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "framework/assets.hpp"
#include "framework/confirm.hpp"
#include "services/plugins/files.hpp"
#include "services/plugins/trust.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace korvel::commands {

namespace plugins {

namespace sp = services::plugins;
namespace ps = plugin_store;
using json = nlohmann::json;

// Looks the runtime up on each call and tries three outcomes in order: the runtime itself, the
// recorded reason why it is unavailable, and last an error naming `command`, which serves only
// that message. The returned shared_ptr keeps the runtime alive while the caller uses it.
std::shared_ptr<ps::PluginStoreRuntime> plugin_store_of(framework::AppHandle& app, const char* command) {
    if (auto rt = app.states().try_get<ps::PluginStoreRuntime>()) return rt;
    if (auto down = app.states().try_get<ps::PluginStoreUnavailable>())
        throw Error::format("plugin databases are unavailable: {}", down->reason);
    throw Error::format(
        "state `store` needed by command `{}` is not registered with the application (the service has not been "
        "started)",
        command);
}

namespace {

// A call without a plugin id passes. The validator's result is not used, so a bad id is stopped
// only by an exception.
void check_caller(const std::optional<std::string>& plugin_id) {
    if (plugin_id) sp::validate_plugin_id(*plugin_id);
}

std::string get_plugins_dir_cmd() {
    auto dir = sp::ensure_plugins_dir();
    // A native path may hold arbitrary bytes, but the answer is sent as text, so a directory name
    // that is not UTF-8 ends in an error rather than a broken string.
    if (!utils::is_valid_utf8(dir.native())) throw Error("Invalid plugins dir path");
    return dir.native();
}

std::string read_plugin_manifest_cmd(const std::string& id) { return sp::read_plugin_manifest(id); }
std::string read_plugin_file_cmd(const std::string& id, const std::string& filename) {
    return sp::read_plugin_file(id, filename);
}
std::vector<std::string> list_installed_plugins_cmd() { return sp::list_installed_plugins(); }

// With the registry's record of the release (`expected`), the files are verified against it before
// anything is written, and their checksum is recorded on this side.
void install_plugin_files_cmd(const std::string& id, const std::vector<sp::PluginFile>& files,
                              const std::optional<sp::ExpectedRelease>& expected) {
    if (expected)
        sp::install_verified_plugin(id, files, *expected);
    else
        sp::install_plugin_files(id, files);
}
void finalize_plugin_install_cmd(const std::string& id) {
    // The order matters: if finalizing throws, the undo data is not forgotten and a rollback can
    // still follow.
    sp::finalize_plugin_install(id);
    sp::forget_install_undo(id);
}
// Used after either kind of install, since the choice made in install_plugin_files_cmd is not
// passed along.
void rollback_plugin_install_cmd(const std::string& id) { sp::rollback_verified_install(id); }
void prepare_plugin_uninstall_cmd(const std::string& id) { sp::prepare_plugin_uninstall(id); }
void finalize_plugin_uninstall_cmd(const std::string& id) { sp::finalize_plugin_uninstall(id); }
void rollback_plugin_uninstall_cmd(const std::string& id) { sp::rollback_plugin_uninstall(id); }
void uninstall_plugin_cmd(const std::string& id) { sp::uninstall_plugin(id); }

sp::PluginsState get_plugins_state_cmd() { return sp::get_plugins_state(); }
void set_plugin_enabled_cmd(const std::string& id, bool enabled) { sp::set_plugin_enabled(id, enabled); }
sp::PluginTrustState get_plugin_trust_state_cmd() { return sp::get_plugin_trust_state(); }
// The trust state as the interface sends it: both maps, nothing beside them but the checksums it may
// echo. Read as the stored document is read, a body of another shape ({a: [1]}) would be an empty
// state and drop every install record.
struct InterfaceTrustState {
    sp::PluginTrustState state;
    // Works in three steps: refuse unknown keys, decode the state, then require both maps. A body
    // that is not an object skips the key checks and is left to PluginTrustState::decode_node to
    // judge.
    static InterfaceTrustState decode_node(const decode::Node& v) {
        if (v.kind() == decode::Node::Kind::Object)
            v.entries([](std::string_view key, const decode::Node& at) {
                // Runs before the state is decoded, so {"approvedPermissions": {}, "installMeta":
                // {}, "extra": 1} fails on `extra` instead of having it ignored.
                if (key != "approvedPermissions" && key != "installMeta" && key != "approvalChecksums")
                    decode::fail(
                        at, fmt::format("unknown field `{}`, expected one of `approvedPermissions`, `installMeta`, "
                                        "`approvalChecksums`",
                                        excerpt(key)));
            });
        InterfaceTrustState out;
        out.state = sp::PluginTrustState::decode_node(v);
        if (v.kind() == decode::Node::Kind::Object) {
            bool permissions = false, meta = false;
            v.entries([&](std::string_view key, const decode::Node&) {
                // `|=` keeps a key once seen; plain assignment would let the next entry reset it.
                // For {"approvedPermissions": {}} the flags end as true and false, and the error
                // names `installMeta`.
                permissions |= key == "approvedPermissions";
                meta |= key == "installMeta";
            });
            // With both maps missing, as in {}, this one is reported. `approvalChecksums` may be
            // left out without an error.
            if (!permissions) throw decode::DecodeError("missing field `approvedPermissions`");
            if (!meta) throw decode::DecodeError("missing field `installMeta`");
        }
        return out;
    }
};

// The parameter type brings in the strict decoding; taking sp::PluginTrustState directly would
// drop the checks for unknown and missing fields.
void set_plugin_trust_state_cmd(const InterfaceTrustState& state) {
    sp::set_plugin_trust_state_from_interface(state.state);
}

// The permission approval: asked for by the page, given by the user in a native dialog, recorded
// here bound to the checksum of the files shown. Answers the approved permissions, or null when the
// user declined.
json approve_plugin_permissions_cmd(framework::AppHandle& app, const std::string& id) {
    // Taken once and used for both the dialog and the record. Fetching it again after the dialog
    // could record something the user was not shown.
    sp::ApprovalRequest request = sp::approval_request(id);
    std::string list;
    // Each entry brings its own line break, so the list can follow "these permissions:" directly.
    // With no permissions it stays empty and the sentence ends at "no permissions."
    for (const auto& p : request.permissions) list += "\n  \u2022 " + p;
    std::string text = fmt::format(
        "{} ({}) asks for {}{}\n\nCommunity plugins run inside Korvel as trusted code. Allow only plugins you trust.",
        request.name, request.plugin_id, request.permissions.empty() ? "no permissions." : "these permissions:", list);
    // Returns before record_approval, so declining records nothing. Approving a plugin that asks
    // for no permissions answers an empty list, which keeps null for a refusal.
    if (!framework::confirm_natively(app, "Allow plugin permissions?", text, "_Allow")) return nullptr;
    sp::record_approval(request);
    return request.permissions;
}
// The hosting service's API base for release records. Only the environment of the process can
// change it (a test runs its own release server on loopback); neither plugins nor the settings reach it.
std::string get_plugin_release_api_base_cmd() {
    // The null test must come first, because a string_view cannot be built from a null pointer.
    // The prefix is matched by case and the value is returned unchanged; an empty value or
    // `localhost:8080`, having no scheme, falls through to the default.
    if (const char* v = std::getenv("KORVEL_PLUGIN_RELEASE_API");
        v && (std::string_view(v).starts_with("http://") || std::string_view(v).starts_with("https://")))
        return v;
    return "https://api.github.com";
}
std::string get_supported_plugin_api_version_cmd() { return std::string(sp::kSupportedPluginApiVersion); }

std::string plugin_database_begin_cmd(framework::AppHandle& app, const std::optional<std::string>& plugin_id) {
    // Checked before the store lookup, so a malformed id is reported as such even when the
    // databases are unavailable.
    check_caller(plugin_id);
    return plugin_store_of(app, "plugin_database_begin_cmd")->begin_transaction(plugin_id);
}

void plugin_database_finish_cmd(framework::AppHandle& app, const std::string& owner, bool commit) {
    plugin_store_of(app, "plugin_database_finish_cmd")->finish_transaction(owner, commit);
}

json plugin_database_select_cmd(framework::AppHandle& app, const std::string& sql, const std::vector<json>& params,
                                const std::optional<std::string>& owner, const std::optional<std::string>& plugin_id) {
    check_caller(plugin_id);
    auto rows = plugin_store_of(app, "plugin_database_select_cmd")->select(sql, params, owner, plugin_id);
    // Parentheses, not braces: nlohmann::json can read a braced value as a one-element list and
    // wrap the rows in a second array.
    return json(std::move(rows));
}

ps::PluginStoreExecuteResult plugin_database_execute_cmd(framework::AppHandle& app, const std::string& sql,
                                                         const std::vector<json>& params,
                                                         const std::optional<std::string>& owner,
                                                         const std::optional<std::string>& plugin_id) {
    check_caller(plugin_id);
    return plugin_store_of(app, "plugin_database_execute_cmd")->execute(sql, params, owner, plugin_id);
}

void report_plugin_database_migration_cmd(const ps::PluginMigrationReport&) {}
json get_migration_diagnostics_cmd() { return json::array(); }

}  // namespace

}  // namespace plugins

// The plugin database commands take turns on a lane of their own: a statement that runs for its whole
// time limit never holds up the file commands on the command thread.
constexpr const char* kPluginDatabaseLane = "plugin-database";

void register_plugin_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace p = plugins;
    namespace sp = services::plugins;
    using json = nlohmann::json;
    t.sync("get_plugins_dir_cmd", &p::get_plugins_dir_cmd);
    t.sync("read_plugin_manifest_cmd", &p::read_plugin_manifest_cmd, arg<std::string>("pluginId"));
    t.sync("read_plugin_file_cmd", &p::read_plugin_file_cmd, arg<std::string>("pluginId"), path_text("filename"));
    t.sync("list_installed_plugins_cmd", &p::list_installed_plugins_cmd);

    t.sync("install_plugin_files_cmd", &p::install_plugin_files_cmd, arg<std::string>("pluginId"),
           arg<std::vector<sp::PluginFile>>("files"), opt<sp::ExpectedRelease>("expected"));
    // Async, unlike the install commands around it, because it waits for the user's answer and
    // would otherwise hold up the command thread.
    t.async("approve_plugin_permissions_cmd", &p::approve_plugin_permissions_cmd, app(), arg<std::string>("pluginId"));
    // korvel://localhost/plugin-code/{id}/main.js: the code of an approved plugin whose files still
    // have their recorded checksum (the page imports it from its own origin; nothing is written).
    framework::add_generated_asset_route(
        "/plugin-code/", [](std::string_view rest) -> std::optional<framework::ServedAsset> {
            auto slash = rest.find('/');
            // For "notes/main.js" the slash is at 5 and the rest is "main.js"; "notes/lib/main.js"
            // leaves "lib/main.js" and is not served. The npos test must come first: npos + 1
            // wraps to 0, so a bare "main.js" would otherwise match and be taken as the id.
            if (slash == std::string_view::npos || rest.substr(slash + 1) != "main.js") return std::nullopt;
            // Asked on each request, so a plugin that may no longer run is refused at its next
            // load.
            auto code = sp::runnable_main_js(rest.substr(0, slash));
            if (!code.code) {
                // The reason goes only to the log; the page just gets no asset.
                log::warn("plugin code refused: {}", code.refusal);
                return std::nullopt;
            }
            // The MIME type matters, as browsers refuse to import a module that is not served as
            // JavaScript.
            return framework::ServedAsset{std::string(rest), std::move(*code.code), "text/javascript"};
        });
    t.sync("finalize_plugin_install_cmd", &p::finalize_plugin_install_cmd, arg<std::string>("pluginId"));
    t.sync("rollback_plugin_install_cmd", &p::rollback_plugin_install_cmd, arg<std::string>("pluginId"));
    t.sync("prepare_plugin_uninstall_cmd", &p::prepare_plugin_uninstall_cmd, arg<std::string>("pluginId"));
    t.sync("finalize_plugin_uninstall_cmd", &p::finalize_plugin_uninstall_cmd, arg<std::string>("pluginId"));
    t.sync("rollback_plugin_uninstall_cmd", &p::rollback_plugin_uninstall_cmd, arg<std::string>("pluginId"));
    t.sync("uninstall_plugin_cmd", &p::uninstall_plugin_cmd, arg<std::string>("pluginId"));

    t.sync("get_plugins_state_cmd", &p::get_plugins_state_cmd);
    t.sync("set_plugin_enabled_cmd", &p::set_plugin_enabled_cmd, arg<std::string>("pluginId"), arg<bool>("enabled"));
    t.sync("get_plugin_trust_state_cmd", &p::get_plugin_trust_state_cmd);
    t.sync("set_plugin_trust_state_cmd", &p::set_plugin_trust_state_cmd, arg<p::InterfaceTrustState>("state"));
    t.sync("get_supported_plugin_api_version_cmd", &p::get_supported_plugin_api_version_cmd);
    t.sync("get_plugin_release_api_base_cmd", &p::get_plugin_release_api_base_cmd);

    t.sync_on_lane(kPluginDatabaseLane, "plugin_database_begin_cmd", &p::plugin_database_begin_cmd, app(),
                   opt<std::string>("pluginId"));
    // The owner is required here, while select and execute also accept a call without one.
    t.sync_on_lane(kPluginDatabaseLane, "plugin_database_finish_cmd", &p::plugin_database_finish_cmd, app(),
                   arg<std::string>("transactionOwner"), arg<bool>("commit"));
    t.sync_on_lane(kPluginDatabaseLane, "plugin_database_select_cmd", &p::plugin_database_select_cmd, app(),
                   arg<std::string>("sql"), arg<std::vector<json>>("params"), opt<std::string>("transactionOwner"),
                   opt<std::string>("pluginId"));
    t.sync_on_lane(kPluginDatabaseLane, "plugin_database_execute_cmd", &p::plugin_database_execute_cmd, app(),
                   arg<std::string>("sql"), arg<std::vector<json>>("params"), opt<std::string>("transactionOwner"),
                   opt<std::string>("pluginId"));
    t.sync("report_plugin_database_migration_cmd", &p::report_plugin_database_migration_cmd,
           arg<plugin_store::PluginMigrationReport>("report"));
    t.sync("get_migration_diagnostics_cmd", &p::get_migration_diagnostics_cmd);
}

}  // namespace korvel::commands
