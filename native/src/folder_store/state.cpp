// The folder store handle: profile.db behind one mutex, the structured-root set behind its own
// read-write lock, and the two slots filled once when the application is ready.
#include "folder_store/state.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <fstream>
#include <limits>
#include <shared_mutex>
#include <sstream>

#include <SQLiteCpp/Statement.h>

#include "folder_store/paths.hpp"
#include "utils/decode.hpp"

namespace korvel::folder_store {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct FolderStoreState::Impl {
    std::mutex mutex;
    bool poisoned = false;
    std::shared_ptr<FolderStore> store;

    mutable std::mutex slot_mutex;
    std::shared_ptr<workspace_access::WorkspaceAccess> access;
    std::shared_ptr<workspace_access::MemberCatalogReconciler> reconciler;

    mutable std::shared_mutex roots_lock;
    bool roots_poisoned = false;
    std::set<std::string> roots;
};

namespace {

constexpr uint64_t kMaxSqliteTime = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

uint64_t clamp_time(std::int64_t ms) { return ms < 0 ? 0 : static_cast<uint64_t>(ms); }

void check_time(uint64_t now, std::string_view message) {
    if (now > kMaxSqliteTime) throw ProfileStoreError::invalid(message);
}

void exec(SQLite::Database& db, const char* sql, std::string_view context) {
    if (sqlite3_exec(db.getHandle(), sql, nullptr, nullptr, nullptr) != SQLITE_OK)
        throw ProfileStoreError::sqlite(context, sqlite3_errmsg(db.getHandle()));
}

void rollback_if_open(SQLite::Database& db) {
    if (sqlite3_get_autocommit(db.getHandle()) == 0) sqlite3_exec(db.getHandle(), "ROLLBACK", nullptr, nullptr, nullptr);
}

// Runs body inside "BEGIN IMMEDIATE" … "COMMIT"; any failure rolls back and is rethrown. The write
// lock is taken at the start: a deferred transaction that reads first cannot wait for another
// process's write (SQLite answers "database is locked" at once instead of using the busy timeout),
// and what it read could be stale by the time it writes.
template <typename F>
auto in_transaction(SQLite::Database& db, std::string_view begin_context, std::string_view commit_context, F&& body) {
    exec(db, "BEGIN IMMEDIATE", begin_context);
    try {
        if constexpr (std::is_void_v<decltype(body())>) {
            body();
            exec(db, "COMMIT", commit_context);
        } else {
            auto r = body();
            exec(db, "COMMIT", commit_context);
            return r;
        }
    } catch (...) {
        rollback_if_open(db);
        throw;
    }
}

// Wraps SQLite failures of one step into "{context}: {cause}".
template <typename F>
auto sql_step(std::string_view context, F&& f) {
    try {
        return f();
    } catch (const ProfileStoreError&) {
        throw;
    } catch (const std::exception& e) {
        throw ProfileStoreError::sqlite(context, e.what());
    }
}

std::optional<std::string> opt_text(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    if (c.getType() != SQLITE_TEXT) throw std::runtime_error("expected text");
    return c.getString();
}

std::optional<uint64_t> opt_count(const SQLite::Column& c) {
    if (c.isNull()) return std::nullopt;
    if (c.getType() != SQLITE_INTEGER || c.getInt64() < 0) throw std::runtime_error("expected a non-negative integer");
    return static_cast<uint64_t>(c.getInt64());
}

enum class Authority { ProfileConfigured, StructuredLocal, StructuredPortable };

struct Binding {
    std::string folder_id;
    uint64_t entity_revision = 0;
    Authority authority = Authority::ProfileConfigured;
    std::string display_path;
    std::string bundle_locator;
    std::string bundle_generation;
    uint64_t presentation_revision = 0;  // profile-configured
    FolderPresentationDocument document;  // profile-configured
};

std::optional<Binding> read_folder_binding(SQLite::Database& db, const std::string& normalized_path) {
    struct Row {
        std::string folder_id, kind, display_path;
        std::optional<std::string> locator, generation, pres_json;
        uint64_t entity_revision = 0;
        std::optional<uint64_t> pres_rev;
    };
    auto row = sql_step("failed to inspect Folder binding", [&]() -> std::optional<Row> {
        SQLite::Statement q(db,
                            "SELECT f.folder_id, f.entity_revision, b.authority_kind, b.bundle_locator, "
                            "b.bundle_generation, l.display_path, p.presentation_revision, p.presentation_json "
                            "FROM folder_locations l JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                            "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                            "LEFT JOIN folder_presentations p ON p.folder_id = f.folder_id "
                            "WHERE l.normalized_path = ?1 AND l.location_state = 'current'");
        q.bind(1, normalized_path);
        if (!q.executeStep()) return std::nullopt;
        Row r;
        r.folder_id = opt_text(q.getColumn(0)).value();
        r.entity_revision = opt_count(q.getColumn(1)).value();
        r.kind = opt_text(q.getColumn(2)).value();
        r.locator = opt_text(q.getColumn(3));
        r.generation = opt_text(q.getColumn(4));
        r.display_path = opt_text(q.getColumn(5)).value();
        r.pres_rev = opt_count(q.getColumn(6));
        r.pres_json = opt_text(q.getColumn(7));
        return r;
    });
    if (!row) return std::nullopt;
    Binding b;
    b.folder_id = parse_uuid("Folder ID", row->folder_id);
    b.entity_revision = row->entity_revision;
    b.display_path = row->display_path;
    if (row->kind == "structured-local" || row->kind == "structured-portable") {
        if (!row->locator) throw ProfileStoreError::invalid("Structured Folder binding is missing its locator");
        if (!row->generation) throw ProfileStoreError::invalid("Structured Folder binding is missing its generation");
        b.bundle_generation = parse_uuid("bundle generation", *row->generation);
        b.bundle_locator = *row->locator;
        b.authority = row->kind == "structured-local" ? Authority::StructuredLocal : Authority::StructuredPortable;
        return b;
    }
    if (row->kind != "profile-configured")
        throw ProfileStoreError::invalid(fmt::format("unsupported Folder authority kind: {}", row->kind));
    b.document = read_presentation_row(row->pres_rev, row->pres_json);
    b.presentation_revision = row->pres_rev.value_or(0);
    return b;
}

fs::path bundle_root(const FolderStore& store, const std::string& normalized_path, const Binding& b) {
    if (b.authority == Authority::StructuredPortable) return fs::path(normalized_path) / ".korvel";
    fs::path locator(b.bundle_locator);
    return locator.is_absolute() ? locator : store.home / locator;
}

// The header flags and revision of a bundle's presentation.json, read without its database; a file
// that is missing or cannot be read gives the empty default.
FolderSnapshot bundle_snapshot(const fs::path& root) {
    FolderSnapshot s;
    std::ifstream in(root / "presentation.json", std::ios::binary);
    if (!in) return s;
    std::stringstream buf;
    buf << in.rdbuf();
    try {
        const json doc = decode::parse(buf.str());
        if (!doc.is_object()) return s;
        if (auto it = doc.find("presentationRevision"); it != doc.end() && it->is_number_unsigned())
            s.presentation_revision = it->get<uint64_t>();
        if (auto h = doc.find("folderHeader"); h != doc.end() && h->is_object()) {
            if (auto f = h->find("fileHidden"); f != h->end() && f->is_boolean()) s.file_header_hidden = f->get<bool>();
            if (auto p = h->find("pageHidden"); p != h->end() && p->is_boolean()) s.page_header_hidden = p->get<bool>();
        }
    } catch (const std::exception&) {
    }
    return s;
}

// Unicode white space trimmed from both ends.
std::string_view trim_unicode(std::string_view s) {
    auto is_space_at = [&](size_t i, size_t* len) {
        int32_t off = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
        *len = static_cast<size_t>(off) - i;
        return c >= 0 && u_isUWhiteSpace(c);
    };
    size_t start = 0, len = 0;
    while (start < s.size() && is_space_at(start, &len)) start += len;
    size_t end = s.size();
    while (end > start) {
        size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
        if (!is_space_at(back, &len) || back + len != end) break;
        end = back;
    }
    return s.substr(start, end - start);
}

struct Intent {
    enum class Kind { SetSavedViews, SetColumnLayout, SetHeaderHidden } kind;
    json views = json::array();
    std::string layout_text;
    FolderHeaderMode mode = FolderHeaderMode::File;
    bool hidden = false;
    // For saved views: computes the new list from the stored one (and whether one was stored) inside
    // the write transaction, so the read and the write are one step.
    std::function<json(json, bool)> change;
};

std::optional<json> stored_column_config(const FolderPresentationDocument& doc) {
    auto d = doc.extra.find("folderDefaults");
    if (d == doc.extra.end() || !d->is_object()) return std::nullopt;
    auto c = d->find("columnConfig");
    if (c == d->end()) return std::nullopt;
    return *c;
}

json stored_views(const FolderPresentationDocument& doc) {
    auto v = doc.extra.find("savedViews");
    if (v == doc.extra.end() || !v->is_array()) return json::array();
    return *v;
}

// Commits one ordinary-folder intent with an optimistic revision check. Returns whether anything was
// written. RevisionConflict when the expected revision is not the current one.
std::optional<FolderCommit> commit_folder(FolderStore& store, const std::string& path,
                                         std::optional<uint64_t> expected_revision, Intent intent, uint64_t now) {
    SQLite::Database& db = store.profile.connection();
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    // The binding is read inside the write transaction, so that the revision check and the write are
    // one step also against another process (the capture host) writing the same store.
    return in_transaction(db, "failed to begin Folder commit", "failed to commit Folder presentation", [&]() -> std::optional<FolderCommit> {
    const std::optional<Binding> binding = read_folder_binding(db, resolved.normalized_path);
    if (binding && binding->authority != Authority::ProfileConfigured) {
        if (intent.kind != Intent::Kind::SetHeaderHidden)
            throw ProfileStoreError::invalid("ordinary-directory presentation intents do not apply to Structured Folders");
        // The header flags of a Workspace Folder live in its bundle's presentation.json, which the
        // bundle store writes; until that store exists they cannot be committed here.
        throw ProfileStoreError::invalid("Structured Folder presentation writes are not available");
    }
    auto flag_of = [&](const FolderPresentationDocument& d) {
        return intent.mode == FolderHeaderMode::File ? d.folder_header.file_hidden : d.folder_header.page_hidden;
    };
    if (intent.change) {
        json stored = binding ? stored_views(binding->document) : json::array();
        const bool has = !stored.empty();
        intent.views = intent.change(std::move(stored), has);
    }

    std::optional<json> new_layout;
    std::optional<ProfileStoreError> layout_error;
    if (intent.kind == Intent::Kind::SetColumnLayout) {
        try {
            new_layout = parse_column_config_json(intent.layout_text);
        } catch (const ProfileStoreError& e) {
            layout_error = e;
        }
    }
    const uint64_t current = binding ? binding->presentation_revision : 0;
    const uint64_t expected = expected_revision.value_or(current);
    if (binding) {
        bool unchanged = false;
        if (intent.kind == Intent::Kind::SetSavedViews) unchanged = stored_views(binding->document) == intent.views;
        else if (intent.kind == Intent::Kind::SetHeaderHidden) unchanged = flag_of(binding->document) == intent.hidden;
        else if (!layout_error) unchanged = stored_column_config(binding->document) == new_layout;
        if (unchanged) return std::nullopt;
    } else {
        // A folder without a Folder has the defaults: asking for them changes nothing, whatever the
        // expected revision says.
        const bool sets_nothing = intent.kind == Intent::Kind::SetSavedViews     ? intent.views.empty()
                                  : intent.kind == Intent::Kind::SetHeaderHidden ? !intent.hidden
                                                                                 : (!layout_error && !new_layout);
        if (sets_nothing) return std::nullopt;
    }
    if (expected != current) throw ProfileStoreError::revision_conflict(expected, current);

    {
        check_time(now, "Folder commit timestamp exceeds SQLite range");
        FolderPresentationDocument doc = binding ? binding->document : FolderPresentationDocument{};
        const std::string folder_id = binding ? binding->folder_id : new_uuid_v4();
        const uint64_t entity_revision = binding ? binding->entity_revision : 0;

        if (intent.kind == Intent::Kind::SetHeaderHidden) {
            (intent.mode == FolderHeaderMode::File ? doc.folder_header.file_hidden : doc.folder_header.page_hidden) =
                intent.hidden;
        } else if (intent.kind == Intent::Kind::SetSavedViews) {
            if (intent.views.empty()) doc.extra.erase("savedViews");
            else doc.extra["savedViews"] = intent.views;
        } else {
            if (layout_error) throw *layout_error;
            auto d = doc.extra.find("folderDefaults");
            if (!new_layout) {
                if (d != doc.extra.end() && d->is_object()) {
                    d->erase("columnConfig");
                    if (d->empty()) doc.extra.erase("folderDefaults");
                }
            } else {
                if (d == doc.extra.end()) doc.extra["folderDefaults"] = json::object();
                else if (!d->is_object()) throw ProfileStoreError::invalid("folderDefaults must be an object");
                doc.extra["folderDefaults"]["columnConfig"] = *new_layout;
            }
        }

        if (current == std::numeric_limits<uint64_t>::max()) throw ProfileStoreError::invalid("presentation revision overflow");
        if (entity_revision == std::numeric_limits<uint64_t>::max()) throw ProfileStoreError::invalid("Folder revision overflow");
        const uint64_t revision = current + 1;
        doc.presentation_revision = revision;
        const uint64_t commit_revision = sql_step("failed to read profile commit revision", [&] {
            SQLite::Statement q(db, "SELECT commit_revision FROM profile_state WHERE singleton = 1");
            if (!q.executeStep()) throw std::runtime_error("Query did not return any rows");
            return opt_count(q.getColumn(0)).value();
        });
        if (commit_revision >= kMaxSqliteTime) throw ProfileStoreError::invalid("profile commit revision overflow");
        const auto now_i = static_cast<int64_t>(now);

        if (binding) {
            sql_step("failed to advance Folder revision", [&] {
                SQLite::Statement q(db,
                                    "UPDATE folders SET entity_revision = ?1, updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
                                    "WHERE folder_id = ?3");
                q.bind(1, static_cast<int64_t>(entity_revision + 1));
                q.bind(2, now_i);
                q.bind(3, folder_id);
                q.exec();
            });
        } else {
            sql_step("failed to materialize Configured Folder", [&] {
                SQLite::Statement f(db,
                                    "INSERT INTO folders (folder_id, lifecycle, entity_revision, created_at_unix_ms, "
                                    "updated_at_unix_ms) VALUES (?1, 'active', 1, ?2, ?2)");
                f.bind(1, folder_id);
                f.bind(2, now_i);
                f.exec();
                SQLite::Statement l(db,
                                    "INSERT INTO folder_locations (location_id, folder_id, normalized_path, display_path, "
                                    "volume_id, platform_file_id, location_state, availability, first_observed_at_unix_ms, "
                                    "last_observed_at_unix_ms) VALUES (?1, ?2, ?3, ?4, NULL, NULL, 'current', 'available', ?5, ?5)");
                l.bind(1, new_uuid_v4());
                l.bind(2, folder_id);
                l.bind(3, resolved.normalized_path);
                l.bind(4, resolved.display_path);
                l.bind(5, now_i);
                l.exec();
                SQLite::Statement b(db,
                                    "INSERT INTO folder_bindings (folder_id, authority_kind) VALUES (?1, 'profile-configured')");
                b.bind(1, folder_id);
                b.exec();
            });
        }
        const std::string text = doc.to_text();
        sql_step("failed to write Folder presentation", [&] {
            SQLite::Statement q(db,
                                "INSERT INTO folder_presentations (folder_id, presentation_revision, format_version, "
                                "presentation_json, updated_at_unix_ms) VALUES (?1, ?2, 1, ?3, ?4) "
                                "ON CONFLICT (folder_id) DO UPDATE SET presentation_revision = excluded.presentation_revision, "
                                "format_version = excluded.format_version, presentation_json = excluded.presentation_json, "
                                "updated_at_unix_ms = max(updated_at_unix_ms, excluded.updated_at_unix_ms)");
            q.bind(1, folder_id);
            q.bind(2, static_cast<int64_t>(revision));
            q.bind(3, text);
            q.bind(4, now_i);
            q.exec();
        });
        sql_step("failed to advance profile revision", [&] {
            SQLite::Statement q(db,
                                "UPDATE profile_state SET commit_revision = ?1, updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
                                "WHERE singleton = 1");
            q.bind(1, static_cast<int64_t>(commit_revision + 1));
            q.bind(2, now_i);
            q.exec();
        });
        FolderChangeSet change;
        sql_step("failed to read profile Change Set identity", [&] {
            SQLite::Statement q(db, "SELECT profile_id, store_generation FROM profile_state WHERE singleton = 1");
            if (!q.executeStep()) throw std::runtime_error("Query did not return any rows");
            change.source_id = opt_text(q.getColumn(0)).value();
            change.source_generation = opt_text(q.getColumn(1)).value();
        });
        change.source_id = parse_uuid("profile ID", change.source_id);
        change.source_generation = parse_uuid("profile store generation", change.source_generation);
        change.source_kind = "profile";
        change.revision = commit_revision + 1;
        change.format_version = 1;
        change.folder_id = folder_id;
        FolderSnapshot snap{folder_id, resolved.normalized_path, binding ? binding->display_path : resolved.display_path,
                            revision, doc.folder_header.file_hidden, doc.folder_header.page_hidden};
        return std::optional<FolderCommit>(FolderCommit{std::move(snap), std::move(change)});
    }
    });
}

// Commits with the current revision as the expected one. The revision is read inside the commit's
// own write transaction, so no other writer can move it in between and no retry is needed.
void commit_ordinary_intent(FolderStore& store, const std::string& path, Intent intent, uint64_t now) {
    commit_folder(store, path, std::nullopt, std::move(intent), now);
}

json parse_saved_views(const std::string& text) {
    if (trim_unicode(text).empty()) return json::array();
    json v;
    try {
        v = decode::parse(text);
    } catch (const decode::DecodeError& e) {
        throw ProfileStoreError::invalid(fmt::format("invalid saved views JSON: {}", e.what()));
    }
    if (!v.is_array())
        throw ProfileStoreError::invalid(
            fmt::format("invalid saved views JSON: invalid type: {}, expected a sequence", decode::describe(v)));
    return v;
}

std::optional<std::string> saved_views_text(FolderStore& store, const std::string& path) {
    auto p = store.profile_configured_presentation(path);
    if (!p) return std::nullopt;
    json views = stored_views(p->second);
    if (views.empty()) return std::nullopt;
    return views.dump();
}

std::set<std::string> root_keys(const std::vector<std::string>& roots) {
    std::set<std::string> out;
    for (const auto& r : roots) out.insert(normalize_root_key(r));
    return out;
}

NetworkBookmarkRecord bookmark_row(SQLite::Statement& q) {
    NetworkBookmarkRecord r;
    r.id = q.getColumn(0).getString();
    r.host = q.getColumn(1).getString();
    r.share = q.getColumn(2).getString();
    if (!q.getColumn(3).isNull()) r.port = static_cast<uint16_t>(q.getColumn(3).getInt64() & 0xFFFF);
    r.label = q.getColumn(4).getString();
    r.canonical_url = q.getColumn(5).getString();
    return r;
}

void bind_port(SQLite::Statement& q, int index, const std::optional<uint16_t>& port) {
    if (port) q.bind(index, static_cast<int64_t>(*port));
    else q.bind(index);
}

}  // namespace

std::optional<json> parse_column_config_json(const std::string& text) {
    const std::string_view t = trim_unicode(text);
    if (t.empty() || t == "null" || t == "[]") return std::nullopt;
    try {
        return decode::parse(t);
    } catch (const decode::DecodeError& e) {
        throw ProfileStoreError::invalid(fmt::format("invalid column layout JSON: {}", e.what()));
    }
}

// ---- FolderStore: the caller holds the mutex ----

std::optional<std::pair<uint64_t, FolderPresentationDocument>> FolderStore::profile_configured_presentation(
    const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    auto b = read_folder_binding(profile.connection(), resolved.normalized_path);
    if (!b || b->authority != Authority::ProfileConfigured) return std::nullopt;
    return std::make_pair(b->presentation_revision, b->document);
}

FolderSnapshot FolderStore::inspect_folder(const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    auto b = read_folder_binding(profile.connection(), resolved.normalized_path);
    FolderSnapshot s;
    s.normalized_path = resolved.normalized_path;
    s.display_path = resolved.display_path;
    if (!b) return s;
    if (b->authority != Authority::ProfileConfigured) {
        FolderSnapshot bs = bundle_snapshot(bundle_root(*this, resolved.normalized_path, *b));
        bs.folder_id = b->folder_id;
        bs.normalized_path = resolved.normalized_path;
        bs.display_path = b->display_path;
        return bs;
    }
    s.folder_id = b->folder_id;
    s.display_path = b->display_path;
    s.presentation_revision = b->presentation_revision;
    s.file_header_hidden = b->document.folder_header.file_hidden;
    s.page_header_hidden = b->document.folder_header.page_hidden;
    return s;
}

std::vector<std::string> FolderStore::list_structured_workspace_root_paths() {
    SQLite::Database& db = profile.connection();
    std::optional<SQLite::Statement> q;
    sql_step("failed to prepare Structured Folder path listing", [&] {
        q.emplace(db,
                  "SELECT l.normalized_path FROM folder_locations l "
                  "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                  "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                  "AND b.authority_kind IN ('structured-local', 'structured-portable') "
                  "WHERE l.location_state = 'current' ORDER BY l.normalized_path");
    });
    std::vector<std::string> out;
    while (sql_step("failed to list Structured Folder paths", [&] { return q->executeStep(); }))
        out.push_back(sql_step("failed to decode Structured Folder paths", [&] { return opt_text(q->getColumn(0)).value(); }));
    return out;
}

void FolderStore::set_root_availability(const std::string& root_path, bool available, uint64_t now) {
    const std::string key = path_key_allow_missing(root_path);
    check_time(now, "Folder availability timestamp exceeds SQLite range");
    SQLite::Database& db = profile.connection();
    in_transaction(db, "failed to begin Folder availability transition", "failed to commit Folder availability transition", [&] {
        const int changed = sql_step("failed to update Folder availability", [&] {
            SQLite::Statement q(db,
                                "UPDATE folder_locations SET availability = ?1, "
                                "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?2) "
                                "WHERE normalized_path = ?3 AND location_state = 'current' AND availability <> ?1");
            q.bind(1, available ? "available" : "unavailable");
            q.bind(2, static_cast<int64_t>(now));
            q.bind(3, key);
            return q.exec();
        });
        if (changed > 0)
            sql_step("failed to advance Folder availability revision", [&] {
                SQLite::Statement q(db,
                                    "UPDATE profile_state SET commit_revision = commit_revision + 1, "
                                    "updated_at_unix_ms = max(updated_at_unix_ms, ?1) WHERE singleton = 1");
                q.bind(1, static_cast<int64_t>(now));
                q.exec();
            });
    });
}

// ---- FolderStoreState ----

FolderStoreState::Guard FolderStoreState::lock_store() {
    std::unique_lock lock(impl_->mutex);
    if (impl_->poisoned) throw ProfileStoreError::invalid("Folder Store lock is poisoned");
    return Guard{std::move(lock), &impl_->poisoned, impl_->store.get()};
}

std::shared_ptr<FolderStoreState> FolderStoreState::open(const fs::path& home, const fs::path& profile_db) {
    auto impl = std::make_shared<Impl>();
    impl->store = std::make_shared<FolderStore>(FolderStore{home, {}, ProfileStore::open(profile_db)});
    impl->roots = root_keys(impl->store->list_structured_workspace_root_paths());
    return std::make_shared<FolderStoreState>(impl);
}

std::shared_ptr<FolderStoreState> FolderStoreState::open_or_create(const fs::path& home) {
    std::error_code ec;
    fs::create_directories(home / "data", ec);
    if (ec) throw ProfileStoreError::io("failed to create Korvel data directory", ec.message());
    fs::create_directories(home / "workspaces", ec);
    if (ec) throw ProfileStoreError::io("failed to create local Structured Folder root", ec.message());
    const fs::path db = home / "data" / "profile.db";
    struct stat st {};
    if (::stat(db.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        try {
            create_profile_store_in_place(db, ProfileSeed::fresh());
        } catch (const ProfileStoreError& e) {
            // Another process (the application or the capture host) made it first: open theirs.
            if (e.kind() != ProfileStoreError::Kind::AlreadyExists) throw;
        }
    }
    return open(home, db);
}

std::set<std::string> FolderStoreState::structured_root_paths_snapshot() const {
    std::shared_lock lock(impl_->roots_lock);
    if (impl_->roots_poisoned) return {};
    return impl_->roots;
}

void FolderStoreState::refresh_structured_roots() {
    auto keys = root_keys(with_store([](FolderStore& s) { return s.list_structured_workspace_root_paths(); }));
    std::unique_lock lock(impl_->roots_lock);
    if (impl_->roots_poisoned) throw ProfileStoreError::invalid("Structured root index is poisoned");
    impl_->roots = std::move(keys);
}

std::vector<std::string> FolderStoreState::list_structured_workspace_root_paths() {
    return with_store([](FolderStore& s) { return s.list_structured_workspace_root_paths(); });
}

ProfileState FolderStoreState::profile_state() {
    return with_store([](FolderStore& s) { return ProfileStore::state(s.profile.connection()); });
}

FolderSnapshot FolderStoreState::inspect_folder(const std::string& path) {
    return with_store([&](FolderStore& s) { return s.inspect_folder(path); });
}

void FolderStoreState::relocate_folder_path(const std::string& old_path, const std::string& new_path, std::int64_t now_ms,
                                            Target target_kind) {
    const uint64_t now = clamp_time(now_ms);
    with_store([&](FolderStore& s) {
        const std::string old_key = path_key_allow_missing(old_path);
        // A plain file that was moved (file operations offer every moved item) cannot have a Folder
        // at or under it: nothing to rewrite, where a directory is required for a real relocation.
        struct stat st {};
        if (::stat(new_path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && new_path.find('\0') == std::string::npos) return;
        struct stat missing {};
        const bool known_by_key = target_kind == Target::MayBeMissing && ::lstat(new_path.c_str(), &missing) != 0 &&
                                  errno == ENOENT && new_path.find('\0') == std::string::npos;
        const ResolvedFolderPath target =
            known_by_key ? ResolvedFolderPath{path_key_allow_missing(new_path), path_key_allow_missing(new_path)}
                         : resolve_folder_path(new_path);
        if (target.normalized_path == old_key) return;
        check_time(now, "Folder relocate timestamp exceeds SQLite range");
        SQLite::Database& db = s.profile.connection();
        in_transaction(db, "failed to begin Folder path relocation", "failed to commit Folder path relocation", [&] {
            struct Row {
                std::string location_id, folder_id, normalized, display;
            };
            std::vector<Row> rows;
            std::optional<SQLite::Statement> q;
            sql_step("failed to prepare Folder path relocation", [&] {
                // Byte comparison: the prefix test is substr(), so no character of the key is a wildcard.
                q.emplace(db,
                          "SELECT location_id, folder_id, normalized_path, display_path FROM folder_locations "
                          "WHERE location_state = 'current' AND (normalized_path = ?1 OR "
                          "substr(normalized_path, 1, length(?2)) = ?2)");
            });
            sql_step("failed to read Folder locations for relocation", [&] {
                q->bind(1, old_key);
                q->bind(2, old_key + "/");
            });
            sql_step("failed to decode Folder locations for relocation", [&] {
                while (q->executeStep())
                    rows.push_back(Row{q->getColumn(0).getString(), q->getColumn(1).getString(),
                                       q->getColumn(2).getString(), q->getColumn(3).getString()});
            });
            for (const Row& r : rows) {
                const std::string normalized = *rewrite_path_prefix(r.normalized, old_key, target.normalized_path);
                const std::string display =
                    rewrite_path_prefix(r.display, old_key, target.display_path).value_or(normalized);
                const PlatformIdentity id = folder_platform_identity(normalized);
                sql_step("failed to rewrite Folder location path", [&] {
                    SQLite::Statement u(db,
                                        "UPDATE folder_locations SET normalized_path = ?1, display_path = ?2, "
                                        "volume_id = coalesce(?3, volume_id), platform_file_id = coalesce(?4, platform_file_id), "
                                        "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?5) "
                                        "WHERE location_id = ?6 AND location_state = 'current' AND folder_id = ?7");
                    u.bind(1, normalized);
                    u.bind(2, display);
                    if (id.volume_id) u.bind(3, *id.volume_id);
                    else u.bind(3);
                    if (id.platform_file_id) u.bind(4, *id.platform_file_id);
                    else u.bind(4);
                    u.bind(5, static_cast<int64_t>(now));
                    u.bind(6, r.location_id);
                    u.bind(7, r.folder_id);
                    u.exec();
                });
            }
        });
    });
    refresh_structured_roots();
}

std::vector<StructuredWorkspace> FolderStoreState::list_structured_workspaces() {
    return with_store([](FolderStore& s) {
        SQLite::Database& db = s.profile.connection();
        std::vector<StructuredWorkspace> out;
        sql_step("failed to list Structured Folder paths", [&] {
            SQLite::Statement q(db,
                                "SELECT f.folder_id, l.normalized_path FROM folder_locations l "
                                "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                                "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                                "AND b.authority_kind IN ('structured-local', 'structured-portable') "
                                "WHERE l.location_state = 'current' ORDER BY l.normalized_path");
            while (q.executeStep()) out.push_back({q.getColumn(0).getString(), q.getColumn(1).getString()});
        });
        for (auto& w : out) w.folder_id = parse_uuid("Folder ID", w.folder_id);
        return out;
    });
}

FolderStoreState::ObservedFolder FolderStoreState::observe(const std::string& folder_id_text) {
    return with_store([&](FolderStore& s) {
        SQLite::Database& db = s.profile.connection();
        const std::string folder_id = parse_uuid("Folder ID", folder_id_text);
        auto path = sql_step("failed to resolve the observed Folder", [&]() -> std::optional<std::string> {
            SQLite::Statement q(db,
                                "SELECT l.normalized_path FROM folder_locations l "
                                "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                                "WHERE l.folder_id = ?1 AND l.location_state = 'current'");
            q.bind(1, folder_id);
            if (!q.executeStep()) return std::nullopt;
            return opt_text(q.getColumn(0));
        });
        if (!path) throw ProfileStoreError::invalid(fmt::format("Folder {} has no current location", folder_id));
        ObservedFolder out;
        out.folder_id = folder_id;
        out.normalized_path = *path;
        out.folder = s.inspect_folder(*path);
        out.display_path = out.folder.display_path;
        out.profile_revision = ProfileStore::state(db).commit_revision;
        if (auto b = read_folder_binding(db, *path); b && b->authority != Authority::ProfileConfigured) {
            const fs::path root = bundle_root(s, *path, *b);
            try {
                structured::StructuredFolderStore bundle = structured::StructuredFolderStore::open(root);
                out.structured_revision = bundle.verify().commit_revision;
                out.members = structured::domain::list_members(bundle.connection());
            } catch (const structured::StructuredFolderStoreError& e) {
                throw map_structured_error(e);
            }
            out.storage_root = root;
        }
        uint64_t& count = s.observe_counts[folder_id];
        if (count < std::numeric_limits<uint64_t>::max()) ++count;
        out.observe_refcount = count;
        return out;
    });
}

void FolderStoreState::release_observe(const std::string& folder_id_text) {
    with_store([&](FolderStore& s) {
        const std::string folder_id = parse_uuid("Folder ID", folder_id_text);
        auto it = s.observe_counts.find(folder_id);
        if (it == s.observe_counts.end()) return;
        if (--it->second == 0) s.observe_counts.erase(it);
    });
}

void FolderStoreState::forget_workspace_by_id(const std::string& folder_id_text, std::int64_t now_ms) {
    const uint64_t now = clamp_time(now_ms);
    with_store([&](FolderStore& s) {
        SQLite::Database& db = s.profile.connection();
        const std::string folder_id = parse_uuid("Folder ID", folder_id_text);
        auto kind = sql_step("failed to resolve Folder ID for Forget Workspace", [&]() -> std::optional<std::string> {
            SQLite::Statement q(db,
                                "SELECT b.authority_kind FROM folder_bindings b "
                                "JOIN folders f ON f.folder_id = b.folder_id AND f.lifecycle = 'active' "
                                "JOIN folder_locations l ON l.folder_id = f.folder_id AND l.location_state = 'current' "
                                "WHERE b.folder_id = ?1");
            q.bind(1, folder_id);
            if (!q.executeStep()) return std::nullopt;
            return q.getColumn(0).getString();
        });
        if (!kind) throw ProfileStoreError::invalid("Folder registration not found");
        if (*kind != "structured-local" && *kind != "structured-portable")
            throw ProfileStoreError::invalid("Forget Workspace requires a Structured Folder binding");
        check_time(now, "Folder transition timestamp exceeds SQLite range");
        const auto now_i = static_cast<int64_t>(now);
        // The journal row is written before the switch and completed after it.
        const std::string operation_id = new_uuid_v4();
        sql_step("failed to begin Folder operation journal", [&] {
            SQLite::Statement q(db,
                                "INSERT INTO folder_operations (operation_id, kind, phase, payload_json, checkpoint_json, "
                                "terminal_state, created_at_unix_ms, updated_at_unix_ms) "
                                "VALUES (?1, 'forget-workspace', 'switching', json_object('folderId', ?2), NULL, NULL, ?3, ?3)");
            q.bind(1, operation_id);
            q.bind(2, folder_id);
            q.bind(3, now_i);
            q.exec();
            SQLite::Statement l(db, "INSERT INTO folder_operation_folders (operation_id, folder_id) VALUES (?1, ?2)");
            l.bind(1, operation_id);
            l.bind(2, folder_id);
            l.exec();
        });
        in_transaction(db, "failed to begin Forget Workspace", "failed to commit Forget Workspace", [&] {
            try {
                SQLite::Statement q(db, "DELETE FROM folder_presentations WHERE folder_id = ?1");
                q.bind(1, folder_id);
                q.exec();
            } catch (const std::exception&) {
            }
            sql_step("failed to drop Folder binding", [&] {
                SQLite::Statement q(db, "DELETE FROM folder_bindings WHERE folder_id = ?1");
                q.bind(1, folder_id);
                q.exec();
            });
            sql_step("failed to archive Folder location", [&] {
                SQLite::Statement q(db,
                                    "UPDATE folder_locations SET location_state = 'history', "
                                    "last_observed_at_unix_ms = max(last_observed_at_unix_ms, ?2) "
                                    "WHERE folder_id = ?1 AND location_state = 'current'");
                q.bind(1, folder_id);
                q.bind(2, now_i);
                q.exec();
            });
            sql_step("failed to retire Folder record", [&] {
                SQLite::Statement q(db,
                                    "UPDATE folders SET lifecycle = 'retired', entity_revision = entity_revision + 1, "
                                    "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE folder_id = ?1");
                q.bind(1, folder_id);
                q.bind(2, now_i);
                q.exec();
            });
            sql_step("failed to advance profile revision", [&] {
                SQLite::Statement q(db,
                                    "UPDATE profile_state SET commit_revision = commit_revision + 1, "
                                    "updated_at_unix_ms = max(updated_at_unix_ms, ?1) WHERE singleton = 1");
                q.bind(1, now_i);
                q.exec();
            });
        });
        sql_step("failed to complete Folder operation journal", [&] {
            SQLite::Statement q(db,
                                "UPDATE folder_operations SET phase = 'completed', terminal_state = 'completed', "
                                "updated_at_unix_ms = max(updated_at_unix_ms, ?2) WHERE operation_id = ?1");
            q.bind(1, operation_id);
            q.bind(2, now_i);
            q.exec();
        });
    });
    refresh_structured_roots();
}

std::shared_ptr<workspace_access::WorkspaceAccess> FolderStoreState::workspace_access() const {
    std::lock_guard lock(impl_->slot_mutex);
    if (!impl_->access) throw Error("Workspace access is unavailable until Ready");
    return impl_->access;
}

std::shared_ptr<workspace_access::MemberCatalogReconciler> FolderStoreState::member_catalog_reconciler() const {
    std::lock_guard lock(impl_->slot_mutex);
    if (!impl_->reconciler) throw Error("Member catalog reconciler is unavailable until Ready");
    return impl_->reconciler;
}

void FolderStoreState::init_workspace_access() {
    std::lock_guard lock(impl_->slot_mutex);
    if (!impl_->access) impl_->access = std::make_shared<workspace_access::WorkspaceAccess>();
}

void FolderStoreState::init_member_catalog_reconciler() {
    std::lock_guard lock(impl_->slot_mutex);
    if (!impl_->access) throw Error("Workspace access is unavailable until Ready");
    if (!impl_->reconciler) impl_->reconciler = std::make_shared<workspace_access::MemberCatalogReconciler>();
}

void FolderStoreState::set_root_availability(const std::string& root_path, bool available, std::int64_t now_ms) {
    with_store([&](FolderStore& s) { s.set_root_availability(root_path, available, clamp_time(now_ms)); });
}

std::optional<FolderCommit> FolderStoreState::commit_folder(const std::string& path, uint64_t expected_revision,
                                                          FolderHeaderMode mode, bool hidden, uint64_t now) {
    return with_store([&](FolderStore& s) {
        Intent intent{Intent::Kind::SetHeaderHidden, json::array(), {}, mode, hidden, {}};
        return folder_store::commit_folder(s, path, expected_revision, std::move(intent), now);
    });
}

std::optional<std::string> FolderStoreState::ordinary_saved_views_json(const std::string& path) {
    return with_store([&](FolderStore& s) { return saved_views_text(s, path); });
}

void FolderStoreState::set_ordinary_saved_views_json(const std::string& path, const std::string& views_json, uint64_t now) {
    with_store([&](FolderStore& s) {
        Intent intent{Intent::Kind::SetSavedViews, parse_saved_views(views_json), {}};
        commit_ordinary_intent(s, path, intent, now);
    });
}

void FolderStoreState::update_ordinary_saved_views(const std::string& path, uint64_t now,
                                                   const std::function<json(json, bool)>& change) {
    with_store([&](FolderStore& s) {
        Intent intent{Intent::Kind::SetSavedViews, json::array(), {}, FolderHeaderMode::File, false, change};
        commit_ordinary_intent(s, path, std::move(intent), now);
    });
}

std::optional<std::string> FolderStoreState::ordinary_column_layout_json(const std::string& path) {
    return with_store([&](FolderStore& s) -> std::optional<std::string> {
        auto p = s.profile_configured_presentation(path);
        if (!p) return std::nullopt;
        auto c = stored_column_config(p->second);
        if (!c) return std::nullopt;
        return c->dump();
    });
}

void FolderStoreState::set_ordinary_column_layout_json(const std::string& path, const std::string& layout_json,
                                                       uint64_t now) {
    (void)parse_column_config_json(layout_json);
    with_store([&](FolderStore& s) {
        Intent intent{Intent::Kind::SetColumnLayout, json::array(), layout_json};
        commit_ordinary_intent(s, path, intent, now);
    });
}

std::vector<NetworkBookmarkRecord> FolderStoreState::list_network_bookmarks() {
    return with_store([](FolderStore& s) {
        SQLite::Database& db = s.profile.connection();
        std::optional<SQLite::Statement> q;
        sql_step("failed to prepare network bookmark list", [&] {
            q.emplace(db,
                      "SELECT id, host, share, port, label, canonical_url FROM network_bookmarks "
                      "ORDER BY label COLLATE NOCASE");
        });
        std::vector<NetworkBookmarkRecord> out;
        while (sql_step("failed to list network bookmarks", [&] { return q->executeStep(); }))
            out.push_back(sql_step("failed to decode network bookmarks", [&] { return bookmark_row(*q); }));
        return out;
    });
}

NetworkBookmarkRecord FolderStoreState::upsert_network_bookmark(const NetworkBookmarkRecord& record, uint64_t now) {
    return with_store([&](FolderStore& s) {
        check_time(now, "bookmark timestamp exceeds SQLite range");
        SQLite::Database& db = s.profile.connection();
        auto existing = sql_step("failed to look up network bookmark", [&]() -> std::optional<std::string> {
            SQLite::Statement q(db, "SELECT id FROM network_bookmarks WHERE canonical_url = ?1");
            q.bind(1, record.canonical_url);
            if (!q.executeStep()) return std::nullopt;
            return q.getColumn(0).getString();
        });
        const auto now_i = static_cast<int64_t>(now);
        if (!existing) {
            sql_step("failed to insert network bookmark", [&] {
                SQLite::Statement q(db,
                                    "INSERT INTO network_bookmarks (id, host, share, port, label, canonical_url, "
                                    "created_at_unix_ms, updated_at_unix_ms) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?7)");
                q.bind(1, record.id);
                q.bind(2, record.host);
                q.bind(3, record.share);
                bind_port(q, 4, record.port);
                q.bind(5, record.label);
                q.bind(6, record.canonical_url);
                q.bind(7, now_i);
                q.exec();
            });
            return record;
        }
        sql_step("failed to update network bookmark", [&] {
            SQLite::Statement q(db,
                                "UPDATE network_bookmarks SET host = ?1, share = ?2, port = ?3, label = ?4, "
                                "updated_at_unix_ms = ?5 WHERE id = ?6");
            q.bind(1, record.host);
            q.bind(2, record.share);
            bind_port(q, 3, record.port);
            q.bind(4, record.label);
            q.bind(5, now_i);
            q.bind(6, *existing);
            q.exec();
        });
        NetworkBookmarkRecord out = record;
        out.id = *existing;
        return out;
    });
}

void FolderStoreState::rename_network_bookmark(const std::string& id, const std::string& label, uint64_t now) {
    with_store([&](FolderStore& s) {
        check_time(now, "bookmark timestamp exceeds SQLite range");
        const int changed = sql_step("failed to rename network bookmark", [&] {
            SQLite::Statement q(s.profile.connection(),
                                "UPDATE network_bookmarks SET label = ?1, updated_at_unix_ms = ?2 WHERE id = ?3");
            q.bind(1, label);
            q.bind(2, static_cast<int64_t>(now));
            q.bind(3, id);
            return q.exec();
        });
        if (changed == 0) throw ProfileStoreError::invalid("Network bookmark not found");
    });
}

void FolderStoreState::delete_network_bookmark(const std::string& id) {
    with_store([&](FolderStore& s) {
        const int changed = sql_step("failed to delete network bookmark", [&] {
            SQLite::Statement q(s.profile.connection(), "DELETE FROM network_bookmarks WHERE id = ?1");
            q.bind(1, id);
            return q.exec();
        });
        if (changed == 0) throw ProfileStoreError::invalid("Network bookmark not found");
    });
}

}  // namespace korvel::folder_store
