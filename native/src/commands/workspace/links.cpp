// File notes, the profile's global tags, wiki-link and relation-target search, and the property
// browser's projection.
#include <chrono>

#include "commands/workspace/families.hpp"
#include "commands/workspace/frame.hpp"
#include "folder_store/bindings.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/profile_globals.hpp"
#include "lib/dispatch/table.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/notes.hpp"
#include "services/workspace_access_ops/notes.hpp"
#include "services/property_browser_derived.hpp"
#include "services/wiki_links/wiki_links.hpp"
#include "utils/uuid.hpp"

namespace korvel::commands::workspace {

// Declared in a first, separate block of the command namespace because the decoder specialization
// below needs the complete type, and that specialization must in turn stand before
// register_link_commands uses the type as an argument. The two optional members are handed to the
// store as decoded, so an empty one stays empty and is not turned into an empty string.
struct GlobalTagUpsertRequest {
    std::string tag_id;
    std::string label;
    std::optional<std::string> icon;
    std::optional<std::string> color_json;
};

}  // namespace korvel::commands::workspace

namespace korvel::decode {

namespace wl = services::wiki_links;

// The decoder specializations in this block must be visible before the registrations at the end
// name these request types; a specialization placed after its first use is ill-formed.
template <>
struct Decoder<wl::WikiLinkSearchRequest> {
    static wl::WikiLinkSearchRequest decode(const Node& v) {
        wl::WikiLinkSearchRequest r;
        // Only the query is required. The limit goes into the request as it was read, with no
        // range applied here, so any bound on it belongs to the search itself.
        RecordReader(v, "struct WikiLinkSearchRequest")
            .required("query", r.query)
            .field("currentFilePath", r.current_file_path)
            .field("limit", r.limit)
            .read();
        return r;
    }
};

template <>
struct Decoder<wl::WikiLinkResolveRequest> {
    static wl::WikiLinkResolveRequest decode(const Node& v) {
        wl::WikiLinkResolveRequest r;
        RecordReader(v, "struct WikiLinkResolveRequest")
            .required("target", r.target)
            .field("currentFilePath", r.current_file_path)
            .read();
        return r;
    }
};

template <>
struct Decoder<wl::RelationTargetSearchRequest> {
    static wl::RelationTargetSearchRequest decode(const Node& v) {
        wl::RelationTargetSearchRequest r;
        // The target workspace is required along with the query, and it is named by id, not by
        // path like the workspace in the note commands.
        RecordReader(v, "struct RelationTargetSearchRequest")
            .required("query", r.query)
            .required("targetWorkspaceId", r.target_workspace_id)
            .field("limit", r.limit)
            .read();
        return r;
    }
};

// An object, or the four fields in order as an array.
template <>
struct Decoder<commands::workspace::GlobalTagUpsertRequest> {
    static commands::workspace::GlobalTagUpsertRequest decode(const Node& v) {
        commands::workspace::GlobalTagUpsertRequest r;
        // The order of this list is part of the call format, since the array form is matched by
        // position: in ["x", "Work", "star"] the third item is the icon. Inserting or moving an
        // entry would silently give existing array calls another meaning. Each entry writes
        // straight into a member of r, so r has to be declared first and outlive the list.
        std::vector<Field> fields{{"tagId", true, false, into(r.tag_id)},
                                  {"label", true, false, into(r.label)},
                                  {"icon", false, false, into(r.icon)},
                                  {"colorJson", false, false, into(r.color_json)}};
        read_fields(v, "struct GlobalTagUpsertRequest", fields);
        return r;
    }
};

}  // namespace korvel::decode

namespace korvel::commands::workspace {

namespace {

using folder_store::FolderStoreState;
namespace notes = services::workspace::notes;
namespace wiki = services::wiki_links;
namespace browser = services::property_browser_derived;
namespace globals = folder_store::profile_globals;

// --- file notes ---------------------------------------------------------------------------------

// The note's text, or null when there is none or it holds only white space.
nlohmann::json get_file_note_cmd(FolderStoreState& store, const std::string& workspace_path,
                                 const std::string& file_path) {
    // The handle is a temporary shared pointer that lives until the end of this full expression,
    // which covers the whole call. Keeping only a reference to what it points at would lose that
    // hold.
    const auto note = services::workspace_access_ops::notes::get_file_note_in_workspace(*clone_workspace_access(store),
                                                                                        workspace_path, file_path);
    // The trim only decides between null and text; what is returned is the untrimmed note. A note
    // of two spaces gives null, while " a " comes back with both its spaces.
    if (!note || folder_store::trim_unicode_space(*note).empty()) return nullptr;
    return *note;
}

// No expected revision is passed here, unlike in autosave_file_note_cmd, so the caller cannot tie
// this write to the version it last read.
void set_file_note_cmd(FolderStoreState& store, const std::string& workspace_path, const std::string& file_path,
                       const std::string& content) {
    services::workspace_access_ops::notes::set_file_note_in_workspace(*clone_workspace_access(store), workspace_path,
                                                                      file_path, content);
}

std::vector<std::string> get_noted_file_ids_cmd(FolderStoreState& store, const std::string& workspace_path) {
    return clone_workspace_access(store)->noted_file_ids_for_path(workspace_path);
}

// The result is converted as it stands: the rule of get_file_note_cmd that turns a blank note into
// null is not applied here.
ordered_json get_file_note_autosave_cmd(FolderStoreState& store, const std::string& workspace_path,
                                        const std::string& file_path) {
    // Taken before the blocking work starts, so a store that is not Ready fails here at once. The
    // lambda captures by reference, which holds because run_blocking hands back the result before
    // this function's locals go away.
    auto access = clone_workspace_access(store);
    return notes::to_json(runtime::run_blocking("Read file note task join error: {}", [&] {
        return services::workspace_access_ops::notes::get_file_note_with_revision_in_workspace(*access, workspace_path,
                                                                                               file_path);
    }));
}

ordered_json autosave_file_note_cmd(FolderStoreState& store, const std::string& workspace_path,
                                    const std::string& file_path, const std::string& content,
                                    const std::string& expected_revision, const std::optional<bool>& force) {
    auto access = clone_workspace_access(store);
    return notes::to_json(runtime::run_blocking("Autosave file note task join error: {}", [&] {
        // A missing force counts as false, so the expected revision is overridden only on an
        // explicit request.
        return services::workspace_access_ops::notes::autosave_file_note_in_workspace(
            *access, workspace_path, file_path, content, expected_revision, force.value_or(false));
    }));
}

// --- global tags --------------------------------------------------------------------------------

// Whole milliseconds since the Unix epoch (a 64-bit count always fits).
uint64_t now_unix_ms() {
    // The cast truncates toward zero, so a clock 0.4 ms before the epoch gives 0 and passes, while
    // 1.5 ms before gives -1 and is refused below. That check must come before the unsigned cast,
    // which would turn -1 into 18446744073709551615.
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    if (ms < 0) throw Error::format("system clock is before the Unix epoch: {}", fmt::format("{} ms before it", -ms));
    return static_cast<uint64_t>(ms);
}

// Callers pass on the returned id, not the text they were given, so the store sees the parser's
// form of it. On failure the parser's own message becomes part of the error.
std::string tag_uuid(const std::string& text) {
    std::string message;
    auto id = utils::try_parse_uuid(text, message);
    if (!id) throw Error::format("Invalid tag ID: {}", message);
    return *id;
}

ordered_json list_global_tags_cmd(FolderStoreState& store, const std::optional<bool>& include_retired) {
    const auto tags = runtime::run_blocking("List global tags task join error: {}",
                                            [&] { return store.list_global_tags(include_retired.value_or(false)); });
    // Starts as an explicit array because a default-constructed value is null: with no tags the
    // answer is [] and not null.
    ordered_json out = ordered_json::array();
    for (const auto& t : tags) {
        ordered_json j;
        globals::to_json(j, t);
        out.push_back(std::move(j));
    }
    return out;
}

ordered_json upsert_global_tag_cmd(FolderStoreState& store, const GlobalTagUpsertRequest& request) {
    const auto tag = runtime::run_blocking("Upsert global tag task join error: {}", [&] {
        globals::GlobalTagWrite write;
        // Parsed first, so a malformed id throws before the profile, the clock or the store is
        // touched.
        write.tag_id = tag_uuid(request.tag_id);
        // The origin is taken from the store's own profile; the request has no field for it, so a
        // caller cannot name another.
        write.origin_profile_id = store.profile_state().profile_id;
        const uint64_t now = now_unix_ms();
        write.label = request.label;
        write.icon = request.icon;
        write.color_json = request.color_json;
        write.definition_revision = 1;  // a new tag's; the store counts changes of an existing one
        return store.upsert_global_tag(write, now);
    });
    // Built from the tag the store returned, not from the request, so the caller sees the stored
    // result.
    ordered_json j;
    globals::to_json(j, tag);
    return j;
}

void retire_global_tag_cmd(FolderStoreState& store, const std::string& tag_id) {
    runtime::run_blocking("Retire global tag task join error: {}", [&] {
        const std::string id = tag_uuid(tag_id);
        store.retire_global_tag(id, now_unix_ms());
    });
}

// --- wiki links and relation targets ------------------------------------------------------------

ordered_json search_wiki_links_cmd(FolderStoreState& store, const wiki::WikiLinkSearchRequest& request) {
    return wiki::to_json(runtime::run_blocking("Wiki-link search task join error: {}",
                                               [&] { return wiki::search_wiki_links(store, request); }));
}

ordered_json resolve_wiki_link_cmd(FolderStoreState& store, const wiki::WikiLinkResolveRequest& request) {
    return wiki::to_json(runtime::run_blocking("Wiki-link resolution task join error: {}",
                                               [&] { return wiki::resolve_wiki_link(store, request); }));
}

ordered_json search_relation_targets_cmd(FolderStoreState& store, const wiki::RelationTargetSearchRequest& request) {
    return wiki::to_json(runtime::run_blocking("Relation target search task join error: {}",
                                               [&] { return wiki::search_relation_targets(store, request); }));
}

// --- property browser ---------------------------------------------------------------------------

ordered_json get_property_browser_projection_cmd(FolderStoreState& store) {
    return browser::to_json(runtime::run_blocking("Property Browser snapshot task join error: {}", [&] {
        return browser::property_browser_snapshot_from_folder_globals(store);
    }));
}

}  // namespace

void register_link_commands(lib::dispatch::CommandTable& t) {
    using lib::dispatch::arg;
    using lib::dispatch::opt;
    using lib::dispatch::path;
    using lib::dispatch::state;
    // One descriptor shared by the registrations below. In each, the descriptors after the
    // function pointer follow the order of its parameters. The compiler cannot catch a swap of
    // equal types: exchanging content and expectedRevision, both strings, would still build and
    // would save the revision as the note.
    const auto store = state<FolderStoreState>("folderStore");

    // The leading key repeats the name of the workspace's path argument, not that of the file;
    // rename both together.
    t.sync_on_workspace_lane("workspacePath", "get_file_note_cmd", &get_file_note_cmd, store, path("workspacePath"),
                             path("filePath"));
    t.sync_on_workspace_lane("workspacePath", "set_file_note_cmd", &set_file_note_cmd, store, path("workspacePath"),
                             path("filePath"), arg<std::string>("content"));
    t.sync_on_workspace_lane("workspacePath", "get_noted_file_ids_cmd", &get_noted_file_ids_cmd, store,
                             path("workspacePath"));
    t.async("get_file_note_autosave_cmd", &get_file_note_autosave_cmd, store, path("workspacePath"), path("filePath"));
    t.async("autosave_file_note_cmd", &autosave_file_note_cmd, store, path("workspacePath"), path("filePath"),
            arg<std::string>("content"), arg<std::string>("expectedRevision"), opt<bool>("force"));

    t.async("list_global_tags_cmd", &list_global_tags_cmd, store, opt<bool>("includeRetired"));
    // The whole record sits under the single key "request" and is read by the decoder above, so
    // tagId and label are not top-level arguments, whereas retire_global_tag_cmd takes tagId
    // directly.
    t.async("upsert_global_tag_cmd", &upsert_global_tag_cmd, store, arg<GlobalTagUpsertRequest>("request"));
    t.async("retire_global_tag_cmd", &retire_global_tag_cmd, store, arg<std::string>("tagId"));

    t.async("search_wiki_links_cmd", &search_wiki_links_cmd, store, arg<wiki::WikiLinkSearchRequest>("request"));
    t.async("resolve_wiki_link_cmd", &resolve_wiki_link_cmd, store, arg<wiki::WikiLinkResolveRequest>("request"));
    t.async("search_relation_targets_cmd", &search_relation_targets_cmd, store,
            arg<wiki::RelationTargetSearchRequest>("request"));

    t.async("get_property_browser_projection_cmd", &get_property_browser_projection_cmd, store);
}

}  // namespace korvel::commands::workspace
