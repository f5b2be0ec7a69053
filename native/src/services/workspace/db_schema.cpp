/*
 * Translates between a folder's presentation JSON and the WorkspaceSchema value. Both read routes,
 * through the folder store or straight from the descriptor's bundle, obtain a document and a
 * folder id and end in schema_from_presentation_document. Writing loads the document afresh, edits
 * a copy in memory and hands it back with the revision it was loaded at. The schema's parts are
 * encoded before the store is entered for the write, so one that fails to encode leaves the bundle
 * untouched.
 */
#include "services/workspace/db_schema.hpp"

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/presentation_document.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"
#include "folder_store/error.hpp"
#include "folder_store/structured/store.hpp"

namespace korvel::services::workspace::db {

namespace st = folder_store::structured;
using folder_store::ProfileStoreError;
using nlohmann::json;
using types::DefaultViewConfig;
using types::OptionColor;
using types::SavedWorkspaceView;

namespace {

constexpr uint32_t kSchemaVersion = 15;

// The pointer refers into `object`, so it is valid only while that value lives unchanged. Null
// stands for a missing key and also for an `object` that is not a JSON object; a key holding JSON
// null still gives a non-null pointer.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Accepts the result of member() directly, null included. A value of another type counts as
// absent: {"sortBy": 5} gives nothing, not an error.
std::optional<std::string> string_member(const json* object, const char* key) {
    if (!object) return std::nullopt;
    const json* v = member(*object, key);
    if (v && v->is_string()) return v->get<std::string>();
    return std::nullopt;
}

// A value of an ordered writer as a plain JSON value.
template <typename T>
json encoded(const T& v) {
    // Parsing throws on text that is not valid JSON, so each caller wraps the call to name the
    // part that failed.
    return json::parse(types::to_text(v));
}

}  // namespace

WorkspaceSchema schema_from_presentation_document(const st::Uuid& folder_id, const json& document) {
    const json* display = member(document, "folderDisplay");
    const json* page = member(document, "page");

    std::optional<WorkspacePageConfig> page_config;
    // An empty object counts as no page settings, as does a value that is not an object; neither
    // reaches the decoder.
    if (page && page->is_object() && !page->empty()) {
        try {
            page_config = decode::from_json<WorkspacePageConfig>(*page);
        } catch (const std::exception& e) {
            throw Error(fmt::format("Invalid Structured Folder page presentation: {}", e.what()));
        }
    }

    DefaultViewConfig default_view;
    if (const json* defaults = member(document, "folderDefaults")) {
        default_view.sort_by = string_member(defaults, "sortBy");
        default_view.sort_direction = string_member(defaults, "sortDirection");
        default_view.group_by = string_member(defaults, "groupByProperty");
    }

    std::vector<SavedWorkspaceView> saved_views;
    {
        const json* views = member(document, "savedViews");
        try {
            // A missing key decodes as an empty list, while a present value of any type, null
            // included, goes to the decoder as it stands.
            saved_views = decode::from_json<std::vector<SavedWorkspaceView>>(views ? *views : json::array());
        } catch (const std::exception& e) {
            throw Error(fmt::format("Invalid Structured Folder saved views: {}", e.what()));
        }
    }

    WorkspaceSchema s;
    s.version = kSchemaVersion;
    s.workspace_id = folder_id.str();
    if (display) {
        s.name = string_member(display, "name");
        s.icon = string_member(display, "icon");
        if (const json* color = member(*display, "iconColor")) {
            try {
                s.icon_color = decode::from_json<OptionColor>(*color);
            } catch (const std::exception& e) {
                throw Error(fmt::format("Invalid Structured Folder icon color: {}", e.what()));
            }
        }
    }
    s.page = std::move(page_config);
    s.default_view = std::move(default_view);
    s.saved_views = std::move(saved_views);
    return s;
}

WorkspaceSchema get_schema_for_descriptor(const WorkspaceDescriptor& descriptor) {
    st::LoadedStructuredPresentation loaded;
    json document;
    try {
        loaded = st::load_presentation_at(descriptor.storage_root);
        // An isolated presentation becomes an error and not an empty schema, which a caller could
        // not tell from a folder without settings.
        if (loaded.state == st::PresentationLoadState::Isolated)
            throw folder_store::ProfileStoreError::invalid(loaded.isolation_reason
                                                               ? std::string_view(*loaded.isolation_reason)
                                                               : std::string_view("presentation.json is invalid"));
        document = loaded.document.to_json();
    } catch (const st::StructuredFolderStoreError& e) {
        throw folder_store::map_structured_error(e);
    }
    return schema_from_presentation_document(st::Uuid::parse("folder ID", descriptor.workspace_id), document);
}

WorkspaceSchema get_schema_from_folder_store(folder_store::FolderStoreState& store, const std::string& root_path) {
    const auto loaded = store.load_authored_presentation(root_path);
    return schema_from_presentation_document(st::Uuid::parse("folder ID", loaded.folder_id), loaded.document);
}

void save_schema_to_folder_store(folder_store::FolderStoreState& store, const std::string& root_path,
                                 const WorkspaceSchema& schema) {
    const auto loaded = store.load_authored_presentation(root_path);
    json document = loaded.document;
    // The edits below index by key, which the JSON library accepts only on an object or null; the
    // check also stops a null document from silently turning into an object.
    if (!document.is_object()) throw Error("Structured Folder presentation must be an object");

    // Built from empty and not from the loaded value, so a field cleared in the schema leaves the
    // document too.
    json display = json::object();
    if (schema.name) display["name"] = *schema.name;
    if (schema.icon) display["icon"] = *schema.icon;
    if (schema.icon_color) {
        try {
            display["iconColor"] = encoded(*schema.icon_color);
        } catch (const std::exception& e) {
            throw Error(fmt::format("Failed to encode icon color: {}", e.what()));
        }
    }
    if (display.empty())
        document.erase("folderDisplay");
    else
        document["folderDisplay"] = std::move(display);

    if (schema.page) {
        try {
            document["page"] = encoded(*schema.page);
        } catch (const std::exception& e) {
            throw Error(fmt::format("Failed to encode page presentation: {}", e.what()));
        }
    } else {
        document.erase("page");
    }

    // The default view owns only its three members of "folderDefaults"; the rest of the folder's
    // default view state (view mode, columns, …) stays as it is.
    json defaults = json::object();
    if (auto it = document.find("folderDefaults"); it != document.end() && it->is_object()) defaults = *it;
    const DefaultViewConfig view = schema.default_view.value_or(DefaultViewConfig{});
    auto put = [&](const char* key, const std::optional<std::string>& v) {
        if (v)
            defaults[key] = *v;
        else
            defaults.erase(key);
    };
    put("sortBy", view.sort_by);
    put("sortDirection", view.sort_direction);
    put("groupByProperty", view.group_by);
    // With {"sortBy": "name", "columns": []} and no default view, put() erases sortBy and
    // {"columns": []} stays. Had sortBy been the only member, the key itself would go. A default
    // view that is present but has no field set still writes an empty object.
    if (!schema.default_view && defaults.empty())
        document.erase("folderDefaults");
    else
        document["folderDefaults"] = std::move(defaults);

    try {
        json views = json::array();
        for (const auto& v : schema.saved_views) views.push_back(encoded(v));
        document["savedViews"] = std::move(views);
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to encode saved views: {}", e.what()));
    }

    const uint64_t now = st::current_unix_ms();
    store.check_bundles_ahead(std::vector<std::string>{root_path});
    // The load above was a separate store call, so the folder is resolved again here, and its
    // registration is checked in the same call that writes. The revision passed on is the one the
    // edited document came from; a fresher one would defeat the check for changes made in between.
    store.with_store([&](folder_store::FolderStore& s) {
        const auto ws = s.resolve_structured_workspace(root_path);
        if (!ws) throw ProfileStoreError::invalid("Not a Structured Folder");
        // A bundle found inside a folder the profile has not adopted is only ever read.
        if (!ws->registered) throw ProfileStoreError::invalid("Structured Folder is not registered in this profile");
        try {
            auto bundle = st::StructuredFolderStore::open(ws->bundle_root);
            auto decoded = st::StructuredPresentationDocument::from_json(document);
            bundle.replace_authored_presentation(loaded.presentation_revision, std::move(decoded), now);
        } catch (const st::StructuredFolderStoreError& e) {
            throw folder_store::map_structured_error(e);
        }
    });
}

void update_page_config_in_folder_store(folder_store::FolderStoreState& store, const std::string& root_path,
                                        const WorkspacePageConfig& page) {
    // The save clears whatever the schema leaves unset, so the display, default view and saved
    // views are read first and carried along with the new page.
    WorkspaceSchema schema = get_schema_from_folder_store(store, root_path);
    schema.page = page;
    save_schema_to_folder_store(store, root_path, schema);
}

}  // namespace korvel::services::workspace::db
