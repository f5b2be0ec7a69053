/*
 * Gathers a diagnostic report on the running application as JSON: versions and folders, the
 * application databases with row counts, cache sizes and the state of each workspace that
 * resolves. gather_debug_info runs the collectors in turn on a blocking task, and most of them
 * fill plain structs that the to_json overloads then write out. Databases are opened read-only and
 * inspected without adding files beside them. Many failures end up as null or as an error text in
 * the entry concerned, so that one broken part does not cost the rest of the report.
 */
#include "commands/debug.hpp"

#include <sqlite3.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <system_error>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include "artifact_cache/runtime.hpp"
#include "commands/registry.hpp"
#include "utils/text.hpp"
#include "commands/workspace/frame.hpp"
#include "folder_store/state.hpp"
#include "framework/app_handle.hpp"
#include "lib/dispatch/table.hpp"
#include "paths/paths.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/percent.hpp"
#include "utils/runtime.hpp"
#include "utils/safe_file.hpp"
#include "services/workspace_access_ops/cleanup.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::commands {

namespace debug {

namespace {

namespace fs = std::filesystem;

// Follows links, so a link with a missing target counts as absent, as does a path whose status
// cannot be read.
bool metadata_readable(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

std::optional<uint64_t> file_length(const fs::path& p) {
    std::error_code ec;
    auto n = fs::file_size(p, ec);
    if (ec) return std::nullopt;
    return static_cast<uint64_t>(n);
}

// Turns a throwing path lookup into null, so one folder that cannot be determined leaves the other
// fields intact.
template <typename F>
ordered_json path_or_null(F&& f) {
    try {
        return path_to_string(f());
    } catch (...) {
        return nullptr;
    }
}

constexpr const char* kTargetOs = "linux";
#if defined(__x86_64__)
// Chosen when the program is built: it names the architecture of the build, not one detected at
// run time.
constexpr const char* kTargetArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kTargetArch = "aarch64";
#else
constexpr const char* kTargetArch = "unknown";
#endif

// The entry for a database whose path could not even be determined, hence no path, just a name and
// the reason.
DbInfo missing_db(const std::string& name, const std::string& error) {
    DbInfo d;
    d.name = name;
    d.error = error;
    return d;
}

// Compares against max - b because a + b could already have wrapped. With b = 2 and a = max - 1, a
// is greater than max - 2, so the result is max.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

DirStat empty_dir_stat(const std::string& error) {
    DirStat d;
    d.error = error;
    return d;
}

std::string_view mode_text(services::workspace::WorkspaceStorageMode m) {
    return services::workspace::storage_mode_text(m);
}

// The database header says WAL (file format versions 2 at offsets 18 and 19) and no "-shm" is beside it.
bool wal_without_shm(const fs::path& path) {
    std::error_code ec;
    // An error while looking for "-shm" counts as if it were there, which leads to the ordinary
    // open and not the immutable one.
    if (fs::exists(fs::path(path.native() + "-shm"), ec) || ec) return false;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    unsigned char header[20] = {};
    const size_t n = std::fread(header, 1, sizeof header, f);
    std::fclose(f);
    // The array is 16 bytes long: 15 characters and the closing zero, which the file header also
    // contains. A file shorter than 20 bytes, such as an empty one, fails the length test first.
    static const char magic[] = "SQLite format 3";
    return n == sizeof header && std::memcmp(header, magic, sizeof magic) == 0 && header[18] == 2 && header[19] == 2;
}

// "file:" + the path with each component percent-encoded (the separators kept), "?immutable=1".
std::string immutable_uri(const std::string& native) {
    // Encoding keeps a "?", "#" or "%" in a folder name from being read as URI syntax. For
    // "/a?b/c.db" the pieces are an empty one, "a%3Fb" and "c.db", giving
    // "file:/a%3Fb/c.db?immutable=1".
    std::string uri = "file:";
    size_t start = 0;
    for (size_t slash; (slash = native.find('/', start)) != std::string::npos; start = slash + 1)
        uri += utils::percent_encode(std::string_view(native).substr(start, slash - start)) + '/';
    return uri + utils::percent_encode(std::string_view(native).substr(start)) + "?immutable=1";
}

}  // namespace

std::string path_to_string(const fs::path& p) { return utils::text::lossy_path(p); }

// Here and in the overloads below, a missing optional is written as null and not left out, so the
// reader finds the same keys in each object.
ordered_json to_json(const TableStat& t) {
    ordered_json j;
    j["name"] = t.name;
    j["rowCount"] = t.row_count ? ordered_json(*t.row_count) : ordered_json(nullptr);
    j["error"] = t.error ? ordered_json(*t.error) : ordered_json(nullptr);
    return j;
}

ordered_json to_json(const DbInfo& d) {
    ordered_json j;
    j["name"] = d.name;
    j["path"] = d.path;
    j["exists"] = d.exists;
    j["sizeBytes"] = d.size_bytes ? ordered_json(*d.size_bytes) : ordered_json(nullptr);
    ordered_json tables = ordered_json::array();
    for (const auto& t : d.tables) tables.push_back(to_json(t));
    j["tables"] = std::move(tables);
    j["error"] = d.error ? ordered_json(*d.error) : ordered_json(nullptr);
    return j;
}

ordered_json to_json(const DirStat& d) {
    ordered_json j;
    j["path"] = d.path;
    j["exists"] = d.exists;
    j["sizeBytes"] = d.size_bytes;
    j["fileCount"] = d.file_count;
    j["error"] = d.error ? ordered_json(*d.error) : ordered_json(nullptr);
    return j;
}

ordered_json runtime_info(framework::AppHandle& app) {
    ordered_json j;
    // The GTK and WebKitGTK numbers come from functions of the loaded libraries, so they tell what
    // is running, not which headers were used for the build.
    j["appVersion"] = app.version();
    j["frameworkVersion"] = fmt::format("gtk {}.{} webkitgtk {}.{}", gtk_get_major_version(), gtk_get_minor_version(),
                                        webkit_get_major_version(), webkit_get_minor_version());
    j["os"] = kTargetOs;
    j["arch"] = kTargetArch;
    j["family"] = "unix";
    // Each path has its own path_or_null, so a failing lookup nulls its own field.
    j["korvelHome"] = path_or_null([] { return paths::korvel_home(); });
    j["configPath"] = path_or_null([] { return paths::korvel_home() / "config.toml"; });
    j["stateDir"] = path_or_null([] { return paths::korvel_home() / "state"; });
    j["dataDir"] = path_or_null([] { return paths::korvel_home() / "data"; });
    j["pluginsDir"] = path_or_null([] { return paths::korvel_home() / "plugins"; });
    j["appDbPath"] = path_or_null([] { return paths::app_db_path(); });
    j["themesDir"] = path_or_null([] { return paths::korvel_home() / "themes"; });
    j["appCacheDir"] = path_or_null([] { return paths::cache_root(); });
    j["legacyAppDataDir"] = path_or_null([] { return paths::app_data_dir(); });
    return j;
}

// Counts one table's rows and puts a failure into the result, so the caller can go on with the
// next table.
TableStat count_rows(sqlite3* db, const std::string& table) {
    TableStat t;
    t.name = table;
    // A table name cannot be bound as a statement parameter, so it is quoted as an identifier with
    // inner quotes doubled: a"b becomes "a""b".
    std::string quoted = "\"";
    for (char c : table) {
        quoted += c;
        if (c == '"') quoted += '"';
    }
    quoted += '"';
    const std::string sql = "SELECT COUNT(*) FROM " + quoted;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        // The message is taken before the statement is finalized, because later calls on the
        // connection may replace it. Finalizing a null statement does nothing.
        t.error = sqlite3_errmsg(db);
        sqlite3_finalize(stmt);
        return t;
    }
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_INTEGER) {
        t.row_count = sqlite3_column_int64(stmt, 0);
    } else {
        // A row of another type, or no row at all, is not an SQLite error, so errmsg would have
        // nothing fitting to say; a fixed text is used.
        t.error = rc == SQLITE_ROW || rc == SQLITE_DONE ? std::string("no row count") : std::string(sqlite3_errmsg(db));
    }
    sqlite3_finalize(stmt);
    return t;
}

// Lists the tables of one database with their row counts. Every exit after the open closes the
// connection, and every exit after a prepare finalizes its statement first.
DbInfo inspect_db(const std::string& label, const fs::path& path) {
    DbInfo d;
    d.name = label;
    d.path = path_to_string(path);
    // An absent file is a normal finding: the entry keeps its name and path and gets no error.
    if (!metadata_readable(path)) return d;
    d.exists = true;
    d.size_bytes = file_length(path);

    sqlite3* db = nullptr;
    const std::string& native = path.native();
    // Starts as a failure because a path with an embedded zero skips the open: c_str() would cut
    // it there and name a different file. The handle then stays null and the text comes from
    // sqlite3_errstr.
    int rc = SQLITE_CANTOPEN;
    if (native.find('\0') == std::string::npos) {
        // A WAL database that nobody has open has no "-shm" file; SQLite's read-only open would create
        // it and "-wal". Such a file holds all its content in the main file, so it is read as immutable.
        const std::string name = wal_without_shm(path) ? immutable_uri(native) : native;
        // With the URI flag, SQLite treats names that begin with "file:" as URIs, so an absolute
        // plain path still works as a file name. Read-only mode does not create a missing
        // database.
        rc = sqlite3_open_v2(name.c_str(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    }
    if (rc != SQLITE_OK) {
        d.error = fmt::format("open: {}", db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
        // A failed open usually still hands back a handle, which carries the message and has to be
        // closed; closing null does nothing.
        sqlite3_close(db);
        return d;
    }
    // Another connection may hold a lock, so SQLite keeps retrying for up to 5000 ms before it
    // reports the database as busy.
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v2(
            db, "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE 'sqlite_%' ORDER BY name", -1,
            &stmt, nullptr) != SQLITE_OK) {
        d.error = fmt::format("Failed to prepare sqlite_master query: {}", sqlite3_errmsg(db));
        sqlite3_finalize(stmt);
        sqlite3_close(db);
        return d;
    }
    std::vector<std::string> names;
    // `first` separates a query that fails at once, which is reported as an error, from one that
    // fails after some rows, where the names read so far are kept.
    for (bool first = true;; first = false) {
        rc = sqlite3_step(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc != SQLITE_ROW) {
            if (first) {
                d.error = fmt::format("Failed to query sqlite_master: {}", sqlite3_errmsg(db));
                sqlite3_finalize(stmt);
                sqlite3_close(db);
                return d;
            }
            break;  // a failing step later on ends the list
        }
        if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) continue;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
        // The text belongs to the statement and is valid until the next step, so it is copied
        // here, with its length given by SQLite.
        if (text) names.emplace_back(text, static_cast<size_t>(sqlite3_column_bytes(stmt, 0)));
    }
    sqlite3_finalize(stmt);
    // The list statement is finished before counting starts. Each count carries its own error, so
    // one damaged table does not hide the others. COUNT(*) has to walk the table or an index, so
    // large databases take time.
    for (const auto& name : names) d.tables.push_back(count_rows(db, name));
    sqlite3_close(db);
    return d;
}

// The three lookups have separate try blocks, so a failure in one becomes its own entry and the
// others still run.
std::vector<DbInfo> app_dbs(framework::AppHandle&) {
    std::vector<DbInfo> out;
    try {
        out.push_back(inspect_db("app.db (~/.korvel/data/)", paths::app_db_path()));
    } catch (const std::exception& e) {
        out.push_back(missing_db("app.db", e.what()));
    }
    try {
        out.push_back(inspect_db("plugins.db (~/.korvel/data/)", paths::plugins_db_path()));
    } catch (const std::exception& e) {
        out.push_back(missing_db("plugins.db", e.what()));
    }
    try {
        const fs::path legacy = paths::app_config_dir() / "plugins.db";
        // The legacy database is listed just when it exists, while the two above get an entry
        // either way.
        if (metadata_readable(legacy)) out.push_back(inspect_db("plugins.db (legacy, app config dir)", legacy));
    } catch (const std::exception& e) {
        out.push_back(missing_db("plugins.db (legacy)", fmt::format("app_config_dir: {}", e.what())));
    }
    return out;
}

// Adds up the regular files below a path. The path itself may be a link, since status follows it;
// a single file counts as one, and anything that is neither file nor folder reports existence with
// no scan.
DirStat dir_stat(const fs::path& path) {
    DirStat d;
    d.path = path_to_string(path);
    std::error_code ec;
    const auto st = fs::status(path, ec);
    if (ec || !fs::exists(st)) return d;
    d.exists = true;
    if (fs::is_regular_file(st)) {
        d.file_count = 1;
        d.size_bytes = file_length(path).value_or(0);
        return d;
    }
    if (!fs::is_directory(st)) return d;
    fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, ec);
    // A folder that cannot be opened is reported as existing, with nothing counted.
    if (ec) return d;
    for (const fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
        if (ec) {
            ec.clear();
            continue;
        }
        std::error_code e2;
        // Links inside the tree are not followed: a link to a 5 MB file adds neither to the count
        // nor to the size, so linked content outside the tree stays out.
        const auto s = it->symlink_status(e2);
        if (e2 || !fs::is_regular_file(s)) continue;
        const auto n = it->file_size(e2);
        // A file can vanish between the two calls. It is then skipped before either total changes,
        // so count and size cover the same files.
        if (e2) continue;
        d.file_count = saturating_add(d.file_count, 1);
        d.size_bytes = saturating_add(d.size_bytes, static_cast<uint64_t>(n));
    }
    return d;
}

// Takes the artifact cache's own figures when that service is registered, else scans its folder on
// disk, and reports an error when there is no cache root either.
ordered_json cache_info(framework::AppHandle& app) {
    std::optional<fs::path> cache;
    try {
        cache = paths::cache_root();
    } catch (...) {}
    DirStat thumbs;
    if (auto artifacts = app.states().try_get<artifact_cache::ArtifactCacheState>()) {
        try {
            const auto diag = artifacts->diagnostics();
            thumbs.path = diag.root;
            thumbs.exists = true;
            thumbs.size_bytes = diag.total_bytes;
            thumbs.file_count = diag.file_count;
        } catch (const std::exception& e) {
            // A failing diagnostics call is reported as such; it does not fall back to the disk
            // scan.
            thumbs = empty_dir_stat(e.what());
        }
    } else if (cache) {
        thumbs = dir_stat(*cache / "artifact-cache");
    } else {
        thumbs = empty_dir_stat("Artifact Cache is not active");
    }
    ordered_json j;
    j["thumbnailCache"] = to_json(thumbs);
    // Covers the whole cache root, so after the fallback scan above the files of "artifact-cache"
    // are counted in both entries.
    j["appCacheDir"] = to_json(cache ? dir_stat(*cache) : empty_dir_stat("app_cache_dir unavailable"));
    return j;
}

// Accepts whole numbers that fit 32 bits: 3 gives 3, while -1, 1.5, "3" and 4294967296 give no
// version. Text that does not parse gives none as well.
std::optional<uint32_t> schema_version_of(const std::string& text) {
    try {
        const auto doc = decode::parse(text);
        if (!doc.is_object()) return std::nullopt;
        auto it = doc.find("version");
        if (it == doc.end()) return std::nullopt;
        // Signed and unsigned numbers are tested apart so that the range check happens in the
        // number's own type, before the narrowing cast.
        if (it->is_number_unsigned()) {
            const auto v = it->get<uint64_t>();
            if (v <= std::numeric_limits<uint32_t>::max()) return static_cast<uint32_t>(v);
        } else if (it->is_number_integer()) {
            const auto v = it->get<int64_t>();
            if (v >= 0 && v <= static_cast<int64_t>(std::numeric_limits<uint32_t>::max()))
                return static_cast<uint32_t>(v);
        }
    } catch (...) {}
    return std::nullopt;
}

ordered_json inspect_workspace(const WorkspaceView& view) {
    namespace ws = services::workspace;
    const fs::path root(view.root_path);
    const fs::path storage(view.storage_root);
    // The health check works on cleanup's record type, so the view is copied into one.
    services::workspace_access_ops::cleanup::WorkspaceCleanupCandidate record;
    record.workspace_id = view.workspace_id;
    record.root_path = view.root_path;
    record.storage_root = view.storage_root;
    record.storage_mode =
        view.storage_mode == "portable" ? ws::WorkspaceStorageMode::Portable : ws::WorkspaceStorageMode::Local;
    const auto health = services::workspace_access_ops::cleanup::inspect_workspace_bundle_health_from_record(record);

    const fs::path schema = storage / "schema.json";
    const bool schema_exists = metadata_readable(schema);
    std::optional<uint32_t> version;
    if (schema_exists) {
        std::string text;
        // Zero means the read succeeded. A file that exists but cannot be read or parsed shows as
        // existing with a null version.
        if (utils::files::read_whole(schema, text) == 0) version = schema_version_of(text);
    }
    const auto schema_size = schema_exists ? file_length(schema) : std::nullopt;

    ordered_json j;
    j["rootPath"] = view.root_path;
    j["workspaceId"] = view.workspace_id;
    j["storageMode"] = view.storage_mode;
    j["storageRoot"] = view.storage_root;
    j["registryStatus"] = view.registry_status;
    j["developerHidden"] = view.developer_hidden;
    j["bundleHealth"] = std::string(services::workspace_access_ops::cleanup::health_text(health));
    j["exists"] = metadata_readable(root);
    j["bundleExists"] = metadata_readable(storage);
    j["schemaVersion"] = version ? ordered_json(*version) : ordered_json(nullptr);
    ordered_json file;
    file["path"] = path_to_string(schema);
    file["exists"] = schema_exists;
    file["sizeBytes"] = schema_size ? ordered_json(*schema_size) : ordered_json(nullptr);
    j["schemaFile"] = std::move(file);
    // A missing metadata.db needs no check here, because inspect_db reports it as not existing.
    j["metadataDb"] = to_json(inspect_db("metadata.db", storage / "metadata.db"));
    j["error"] = nullptr;
    return j;
}

// Runs the collectors first and assembles the answer afterwards; the order of the assignments to
// `j` is the order of keys in the output.
ordered_json gather_debug_info(framework::AppHandle& app, folder_store::FolderStoreState& store) {
    namespace ws = services::workspace;
    ordered_json runtime = runtime_info(app);
    const auto dbs = app_dbs(app);
    ordered_json caches = cache_info(app);

    ordered_json workspaces = ordered_json::array();
    for (const auto& summary : ws::lifecycle::list_workspace_folder_summaries(store)) {
        std::optional<ws::WorkspaceDescriptor> d;
        try {
            // The summary supplies status and the hidden flag, the descriptor supplies id, folders
            // and storage mode. A workspace without a descriptor is skipped too.
            d = ws::lifecycle::resolve_workspace_descriptor_exact(store, summary.root_path);
        } catch (...) {
            continue;  // a workspace that does not resolve is left out
        }
        if (!d) continue;
        WorkspaceView view;
        view.workspace_id = d->workspace_id;
        view.root_path = d->root_path;
        view.storage_root = d->storage_root;
        view.storage_mode = std::string(mode_text(d->storage_mode));
        view.registry_status = std::string(ws::status_text(summary.status));
        view.developer_hidden = summary.developer_hidden;
        workspaces.push_back(inspect_workspace(view));
    }

    ordered_json j;
    j["runtime"] = std::move(runtime);
    // Fixed values: the startup state and the empty migration list are not measured here.
    j["startup"] = ordered_json{{"state", "ready"}};
    j["migrationDiagnostics"] = ordered_json::array();
    ordered_json db_list = ordered_json::array();
    for (const auto& d : dbs) db_list.push_back(to_json(d));
    j["appDbs"] = std::move(db_list);
    j["caches"] = std::move(caches);
    j["workspaces"] = std::move(workspaces);
    return j;
}

ordered_json get_debug_info_cmd(framework::AppHandle& app, folder_store::FolderStoreState& store) {
    // Opening databases and walking cache folders can take long, so the work goes through
    // run_blocking. The captured references stay valid because its result is returned from this
    // frame.
    return runtime::run_blocking("Debug info task join error: {}", [&] { return gather_debug_info(app, store); });
}

// Refuses whatever the arguments are, which is why they are unnamed.
void debug_emit_drives_changed_cmd(framework::AppHandle&, const std::optional<std::string>&,
                                   const std::optional<std::string>&) {
    throw Error("debug_emit_drives_changed_cmd is only available in debug builds");
}

// Accepts a reply and drops it, so the call succeeds without any effect.
void debug_socket_reply_cmd(const std::string&, const std::string&) {}

}  // namespace debug

void register_debug_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    // The argument descriptors follow the order of the handler's parameters; changing one side
    // means changing the other.
    t.async("get_debug_info_cmd", &debug::get_debug_info_cmd, app(),
            state<folder_store::FolderStoreState>("folderStore"));
    t.sync("debug_emit_drives_changed_cmd", &debug::debug_emit_drives_changed_cmd, app(), opt<std::string>("reason"),
           opt<std::string>("platform"));
    t.sync("debug_socket_reply_cmd", &debug::debug_socket_reply_cmd, arg<std::string>("id"),
           arg<std::string>("payload"));
}

}  // namespace korvel::commands
