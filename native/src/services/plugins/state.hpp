#pragma once
// The two plugin state documents in the home tree's `state` folder: `plugins.json` (the enabled
// community plugins, in the order they were enabled) and `plugin_trust_state.json` (the approved
// permissions and the install record of each plugin). The native side validates nothing in them
// but the id given to `set_plugin_enabled`; the interface decides what they mean.
//
// Both files are replaced whole through a temporary sibling and one rename, so a crash during a
// write leaves the previous document or the new one, never a mix. A file that does not parse is
// kept beside it as `{name}.unreadable-{unix ms}` before anything replaces it. Writers of the same
// home tree take an exclusive lock on the state folder for their whole read-modify-write.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/decode.hpp"

namespace korvel::services::plugins {

inline constexpr std::string_view kSupportedPluginApiVersion = "1.0.0";

struct PluginsState {
    std::vector<std::string> enabled;
    static PluginsState decode_node(const decode::Node& v);
};
void to_json(nlohmann::json& j, const PluginsState& s);

struct PluginInstallMeta {
    std::optional<std::string> installed_at;
    std::optional<std::string> updated_at;
    std::optional<std::string> source_repo;
    std::optional<std::string> last_release_url;
    std::optional<std::string> candidate_checksum;
    std::optional<std::vector<std::string>> candidate_inventory;
    static PluginInstallMeta decode_node(const decode::Node& v);
    bool operator==(const PluginInstallMeta&) const = default;
};

struct PluginTrustState {
    std::map<std::string, std::vector<std::string>> approved_permissions;
    std::map<std::string, PluginInstallMeta> install_meta;
    // The candidate checksum each approval was given for (written only by trust.hpp's functions).
    std::map<std::string, std::string> approval_checksums;
    static PluginTrustState decode_node(const decode::Node& v);
    bool operator==(const PluginTrustState&) const = default;
};
void to_json(nlohmann::json& j, const PluginTrustState& s);

// home/state/plugins.json and home/state/plugin_trust_state.json, after creating the home tree.
std::filesystem::path get_plugins_state_path();
std::filesystem::path plugin_trust_state_path();

// The write form: two-blank indent, one member or element per line, no final line break.
std::string plugins_state_text(const PluginsState& s);
std::string trust_state_text(const PluginTrustState& s);

PluginsState get_plugins_state();
void set_plugin_enabled(const std::string& id, bool enabled);
PluginTrustState get_plugin_trust_state();
void set_plugin_trust_state(const PluginTrustState& state);
// Read-modify-write of the trust state under the state lock; a document that does not parse fails
// ("Failed to parse plugin trust state: …") and is left as it is.
void update_plugin_trust_state(const std::function<void(PluginTrustState&)>& change);

}  // namespace korvel::services::plugins
