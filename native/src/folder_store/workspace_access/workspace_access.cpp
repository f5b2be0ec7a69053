/*
 * Keeps one slot per open workspace, holding its descriptor, revision counters, cached snapshot
 * and single database connection. A lookup by path or id finds the slot, checks it against the
 * registry's revision and reopens it when the descriptor has changed. Reads go through the slot's
 * snapshot, built under the writer lock and kept only when nothing moved meanwhile; a write leases
 * that snapshot, updates it from its commit log and hands it back. Transition operations take the
 * descriptor transition lock before the writer lock, and the registry lock is held just for work
 * on the two maps. Idle connections are closed by a background thread, idle slots when a workspace
 * is opened.
 */
#include "folder_store/workspace_access/workspace_access.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <set>

#include <SQLiteCpp/Statement.h>
#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/statement_cache.hpp"
#include "utils/decode.hpp"
#include "utils/log.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/db_schema.hpp"
#include "services/workspace/global_slots.hpp"
#include "folder_store/workspace_access/transitions.hpp"
#include "services/workspace/catalog.hpp"

namespace korvel::folder_store::workspace_access {

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace {

// Saturates at the top value instead of wrapping to 0, so a counter never goes backwards.
uint64_t raised(uint64_t v) { return v == UINT64_MAX ? v : v + 1; }

// stat follows symbolic links, so a link to a directory counts as one; a path that cannot be read
// answers false like a missing one.
bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

Error root_unavailable(const std::string& root) {
    return Error(fmt::format("Workspace root is unavailable: {}", root));
}

}  // namespace

// ---- records ----

void WorkspaceRevisions::raise(WorkspaceChangeKind kind) {
    // The snapshot counter moves for every kind, so it alone tells that something changed. From
    // snapshot 5 and properties 2, a Properties change gives 6 and 3 and leaves the other three as
    // they were.
    snapshot = raised(snapshot);
    switch (kind) {
        case WorkspaceChangeKind::Snapshot:
            break;
        case WorkspaceChangeKind::Schema:
            schema = raised(schema);
            break;
        case WorkspaceChangeKind::Properties:
            properties = raised(properties);
            break;
        case WorkspaceChangeKind::Catalog:
            catalog = raised(catalog);
            break;
        case WorkspaceChangeKind::Notes:
            notes = raised(notes);
            break;
        case WorkspaceChangeKind::All:
            schema = raised(schema);
            properties = raised(properties);
            catalog = raised(catalog);
            notes = raised(notes);
            break;
    }
}

ordered_json to_json(const WorkspaceRevisions& r) {
    ordered_json j = ordered_json::object();
    j["snapshot"] = r.snapshot;
    j["schema"] = r.schema;
    j["properties"] = r.properties;
    j["catalog"] = r.catalog;
    j["notes"] = r.notes;
    return j;
}

// Filled by position: the order here has to follow the order of the fields in
// WorkspaceFileIdentity.
WorkspaceFileIdentity identity_of(const types::WorkspaceFile& f) {
    return {f.id, f.path, f.filename, f.status, f.is_dir, f.is_child_workspace};
}

ordered_json to_json(const WorkspaceFileIdentity& f) {
    ordered_json j = ordered_json::object();
    j["id"] = f.id;
    j["path"] = f.path;
    j["filename"] = f.filename;
    j["status"] = f.status;
    j["isDir"] = f.is_dir;
    j["isChildWorkspace"] = f.is_child_workspace;
    return j;
}

// Writes the snapshot alone; the full file rows and relative paths cached beside it stay in the
// process. The storage mode is given at the top level as well as through the descriptor.
ordered_json to_json(const WorkspaceOpenSnapshot& s) {
    ordered_json j = ordered_json::object();
    j["version"] = s.version;
    j["descriptor"] = services::workspace::to_json(s.descriptor);
    j["storageMode"] = std::string(services::workspace::storage_mode_text(s.descriptor.storage_mode));
    j["schema"] = types::to_ordered(s.schema);
    ordered_json props = ordered_json::array();
    for (const auto& p : s.properties) props.push_back(types::to_ordered(p));
    j["properties"] = std::move(props);
    ordered_json files = ordered_json::array();
    for (const auto& f : s.files) files.push_back(to_json(f));
    j["files"] = std::move(files);
    j["notedFileIds"] = s.noted_file_ids;
    j["revisions"] = to_json(s.revisions);
    return j;
}

// ---- the production loader ----

ProductionRuntimeLoader::ProductionRuntimeLoader(const folder_store::FolderStoreState& store) {
    // A weak pointer, because the access object that owns this loader is itself handed to the
    // store in init_workspace_access; a strong one could keep the two alive through each other.
    // Each call locks it anew and fails with a plain error once the store is gone.
    std::weak_ptr<folder_store::FolderStoreState::Impl> weak = store.downgrade();
    store_ = [weak]() {
        auto impl = weak.lock();
        if (!impl) throw Error("Folder Store is closed");
        return folder_store::FolderStoreState(std::move(impl));
    };
}

// Turns away only what exists and is no directory. A path that stat cannot reach still goes to the
// registry, which decides.
std::optional<WorkspaceDescriptor> ProductionRuntimeLoader::resolve_path(const std::string& path) {
    // A file is never a workspace root (the registry would answer with its "not a directory" text).
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return std::nullopt;
    folder_store::FolderStoreState store = store_();
    return services::workspace::lifecycle::resolve_workspace_descriptor_exact(store, path);
}

std::optional<WorkspaceDescriptor> ProductionRuntimeLoader::resolve_id(const std::string& workspace_id) {
    folder_store::FolderStoreState store = store_();
    return services::workspace::lifecycle::resolve_workspace_descriptor_by_id(store, workspace_id);
}

std::optional<uint64_t> ProductionRuntimeLoader::registry_revision() {
    folder_store::FolderStoreState store = store_();
    return store.registry_revision();
}

void ProductionRuntimeLoader::await_folder_transitions() {
    folder_store::FolderStoreState store = store_();
    store.await_folder_transitions();
}

CachedWorkspaceOpenSnapshot ProductionRuntimeLoader::build_snapshot(const WorkspaceDescriptor& descriptor,
                                                                    const WorkspaceRevisions& revisions,
                                                                    SQLite::Database& db) {
    namespace ws = services::workspace;
    // Checked before any query, so an unreachable root is reported as such and not as a failure of
    // one of the reads below.
    if (!is_directory(descriptor.root_path)) throw root_unavailable(descriptor.root_path);
    folder_store::FolderStoreState store = store_();
    CachedWorkspaceOpenSnapshot out;
    out.snapshot.schema = ws::db::get_schema_for_descriptor(descriptor);
    // The global properties come from the store, not from the bundle, and are merged into the list
    // read from the bundle.
    const std::vector<types::PropertyDef> globals = ws::global_slots::synthetic_global_properties(store);
    out.snapshot.properties = ws::properties::get_properties_with_globals(db, globals);
    auto rows = ws::catalog::get_ordered_workspace_files_with_conn(db, descriptor);
    out.snapshot.noted_file_ids = ws::catalog::get_noted_file_ids_descriptor(descriptor);
    out.snapshot.version = 1;
    out.snapshot.descriptor = descriptor;
    out.file_rows.reserve(rows.size());
    out.relative_paths.reserve(rows.size());
    out.snapshot.files.reserve(rows.size());
    // Fills three lists in step: index i means the same member in files, file_rows and
    // relative_paths. The identity is taken before the row is moved away, as it copies from it.
    for (auto& r : rows) {
        out.snapshot.files.push_back(identity_of(r.file));
        out.file_rows.push_back(std::move(r.file));
        out.relative_paths.push_back(std::move(r.relative_path));
    }
    // These are the revisions the caller read before the build started, not the current ones; the
    // slot compares them afterwards to see whether the result is still valid.
    out.snapshot.revisions = revisions;
    return out;
}

namespace {

// The file row of `id` leaves the three parallel lists, if it is there.
void remove_member(CachedWorkspaceOpenSnapshot& s, const std::string& id) {
    // The same index is erased from each list; leaving one out would shift every later member
    // against its path or identity. An unknown id changes nothing.
    for (size_t i = 0; i < s.file_rows.size(); ++i) {
        if (s.file_rows[i].id != id) continue;
        s.file_rows.erase(s.file_rows.begin() + static_cast<std::ptrdiff_t>(i));
        s.snapshot.files.erase(s.snapshot.files.begin() + static_cast<std::ptrdiff_t>(i));
        s.relative_paths.erase(s.relative_paths.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
}

// The listing position `row` takes: the first row not listed before it.
size_t listing_position(const CachedWorkspaceOpenSnapshot& s,
                        const services::workspace::catalog::OrderedWorkspaceFile& row) {
    // Binary search, so the rows must already be in listed_before order. With four rows of which
    // three come before the new one: mid 2 is listed before it, lo becomes 3; mid 3 is not, hi
    // becomes 3; the answer is 3. A row after all others gets the size of the list.
    size_t lo = 0, hi = s.file_rows.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        if (services::workspace::catalog::listed_before(s.file_rows[mid], s.relative_paths[mid], row.file,
                                                        row.relative_path))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// A member that keeps its place in the listing (a cell write refreshes its facts): its row is changed
// where it lies, without moving the rows after it. False when the row lies elsewhere or would move.
bool replace_member_in_place(CachedWorkspaceOpenSnapshot& s, services::workspace::catalog::OrderedWorkspaceFile& row) {
    // When the member's facts changed but its order did not, the search lands on its own old row.
    // Any other id there, or the end of the list, means it has to move.
    const size_t at = listing_position(s, row);
    if (at >= s.file_rows.size() || s.file_rows[at].id != row.file.id) return false;
    // The new row must also come before its next neighbour, or the list would no longer be sorted
    // for later searches. Nothing has been moved out of the row up to here, so the caller can
    // still use it after a false.
    if (at + 1 < s.file_rows.size() && !services::workspace::catalog::listed_before(
                                           row.file, row.relative_path, s.file_rows[at + 1], s.relative_paths[at + 1]))
        return false;
    s.snapshot.files[at] = identity_of(row.file);
    s.file_rows[at] = std::move(row.file);
    s.relative_paths[at] = std::move(row.relative_path);
    return true;
}

// A row put where the listing has it.
void place_member(CachedWorkspaceOpenSnapshot& s, services::workspace::catalog::OrderedWorkspaceFile row) {
    // The position is worked out once, before any list grows, and used for all three. An older row
    // of the same id has to be gone by now, or the member would be listed twice.
    const auto pos = static_cast<std::ptrdiff_t>(listing_position(s, row));
    s.snapshot.files.insert(s.snapshot.files.begin() + pos, identity_of(row.file));
    s.file_rows.insert(s.file_rows.begin() + pos, std::move(row.file));
    s.relative_paths.insert(s.relative_paths.begin() + pos, std::move(row.relative_path));
}

}  // namespace

// Brings a cached snapshot up to date with one write instead of building it again. False means the
// changes cannot be applied and the snapshot must be dropped; those checks come before the first
// change. An exception can come later and leave it half updated, so the caller has to drop it then
// too.
bool ProductionRuntimeLoader::update_snapshot(CachedWorkspaceOpenSnapshot& s, const SnapshotChanges& changes,
                                              SQLite::Database* db) {
    namespace ws = services::workspace;
    const WorkspaceDescriptor& d = s.snapshot.descriptor;
    if (changes.rebuild || !is_directory(d.root_path)) return false;
    // Properties and member rows are read through the open connection; schema and notes need just
    // the descriptor, so those updates work without one.
    if ((changes.properties || !changes.members.empty()) && !db) return false;
    // Members are changed by shared index, which needs the two lists to be of equal length.
    if (!changes.members.empty() && s.relative_paths.size() != s.file_rows.size()) return false;
    folder_store::FolderStoreState store = store_();
    if (changes.schema) s.snapshot.schema = ws::db::get_schema_for_descriptor(d);
    // Read for every update, even one that only touches notes: the global definitions live in the
    // store, so this bundle's log does not speak for them.
    const std::vector<types::PropertyDef> globals = ws::global_slots::synthetic_global_properties(store);
    if (changes.properties) {
        s.snapshot.properties = ws::properties::get_properties_with_globals(*db, globals);
    } else {
        // The enabled global slots come first, and only a property write enables one.
        for (auto& p : s.snapshot.properties)
            for (const auto& g : globals)
                if (p.id == g.id) p = g;
    }
    // Three outcomes per member: the row is rewritten where it lies; it is taken out and put at
    // its new place; or, when the catalog no longer has the id, it is just taken out.
    for (const auto& id : changes.members) {
        auto row = ws::catalog::get_ordered_workspace_file_with_conn(*db, d, id);
        if (row && replace_member_in_place(s, *row)) continue;
        remove_member(s, id);
        if (row) place_member(s, std::move(*row));
    }
    // The list must be sorted ascending, as lower_bound finds both the entry and the place for a
    // missing one. With [a, c] and b newly noted, the search stops at c and the insert gives [a,
    // b, c]. An id whose state already matches the list is left alone, so repeated ids do no harm.
    auto& noted = s.snapshot.noted_file_ids;
    for (const auto& id : changes.notes) {
        const bool has = ws::catalog::member_has_note(d, id);
        const auto at = std::lower_bound(noted.begin(), noted.end(), id);
        const bool listed = at != noted.end() && *at == id;
        if (has && !listed)
            noted.insert(at, id);
        else if (!has && listed)
            noted.erase(at);
    }
    return true;
}

// Turns a write's kind and commit log into the parts of a snapshot to read again. The kind sets a
// minimum and log entries add to it. Whatever is not understood here asks for a rebuild, which
// costs time but cannot leave an outdated part behind.
SnapshotChanges snapshot_changes(WorkspaceChangeKind kind, const folder_store::structured::CommitLog* log) {
    SnapshotChanges c;
    switch (kind) {
        case WorkspaceChangeKind::Snapshot:
        case WorkspaceChangeKind::All:
            c.rebuild = true;
            return c;
        case WorkspaceChangeKind::Schema:
            c.schema = true;
            break;
        case WorkspaceChangeKind::Properties:
            c.schema = true;
            c.properties = true;
            break;
        case WorkspaceChangeKind::Catalog:
        // These two kinds set nothing by themselves; the ids of the changed members come from the
        // log.
        case WorkspaceChangeKind::Notes:
            break;
    }
    if (!log) return c;
    // An overflowed log cannot be taken as a full list of changes, so its entries are not looked
    // at.
    if (log->overflow) {
        c.rebuild = true;
        return c;
    }
    // Sets, because several commits of one write can name the same member, and each should be read
    // once.
    std::set<std::string> members, notes;
    // On a false answer some ids may already be in the set; that does not matter, since the caller
    // then asks for a rebuild and returns.
    const auto ids_of = [](const nlohmann::json& e, std::set<std::string>& into) {
        const auto it = e.find("memberIds");
        if (it == e.end() || !it->is_array()) return false;
        for (const auto& id : *it) {
            if (!id.is_string()) return false;
            into.insert(id.get<std::string>());
        }
        return true;
    };
    for (const std::string& text : log->affected) {
        const std::optional<nlohmann::json> entries = decode::try_parse(text);
        if (!entries || !entries->is_array()) {
            c.rebuild = true;
            return c;
        }
        for (const auto& e : *entries) {
            // A value that is no object gets its own end iterator, so the next check covers it
            // together with a missing kind.
            const auto k = e.is_object() ? e.find("kind") : e.end();
            if (k == e.end() || !k->is_string()) {
                c.rebuild = true;
                return c;
            }
            const std::string& name = k->get_ref<const std::string&>();
            // These entries ask for nothing here: a file row is read again only when a member
            // entry names it.
            if (name == "cell" || name == "relation") continue;
            if (name == "global-slot" || name == "property") {
                c.properties = true;
                continue;
            }
            // A new kind of log entry that gets no branch here leads to a rebuild each time, not
            // to a snapshot that misses it.
            if (name != "member") {
                c.rebuild = true;
                return c;
            }
            const auto slices = e.find("slices");
            if (slices == e.end() || !slices->is_array()) {
                c.rebuild = true;
                return c;
            }
            for (const auto& slice : *slices) {
                // Each slice sends the entry's ids to its own set: slices catalog and note with
                // member m1 put m1 in both. Another slice name, a slice that is no string, or a
                // bad id list asks for a rebuild.
                const bool known = slice == "catalog" ? ids_of(e, members) : slice == "note" ? ids_of(e, notes) : false;
                if (!known) {
                    c.rebuild = true;
                    return c;
                }
            }
        }
    }
    // The cap counts catalog members alone, not notes. Exactly kMaxMembers is still updated row by
    // row; one more is a rebuild.
    if (members.size() > SnapshotChanges::kMaxMembers) {
        c.rebuild = true;
        return c;
    }
    c.members.assign(members.begin(), members.end());
    c.notes.assign(notes.begin(), notes.end());
    return c;
}

// ---- the cached connection ----

WorkspaceDatabase::WorkspaceDatabase(std::string workspace_id)
    : WorkspaceDatabase(std::move(workspace_id), &services::workspace::db::open_workspace_connection,
                        &services::workspace::db::migrate_database) {}

// Opening and preparing are passed in, so the caching rules below hold for whatever functions are
// given; the shorter constructor passes those of the workspace database service.
WorkspaceDatabase::WorkspaceDatabase(std::string workspace_id, Opener opener, Preparation preparation)
    : workspace_id_(std::move(workspace_id)), opener_(std::move(opener)), preparation_(std::move(preparation)) {}

// The caller holds mutex_. A failure while closing is swallowed, because the callers that are
// noexcept would otherwise end the process.
void WorkspaceDatabase::drop_locked() noexcept {
    try {
        connection_.reset();
    } catch (...) {}
}

// Runs work on the workspace's one connection, opening it first when there is none, when it
// belongs to an older descriptor, or when an earlier callback left it in doubt. The mutex stays
// held until work returns, so callers from several threads take turns.
void WorkspaceDatabase::with_connection_mut(const DatabaseContext& context,
                                            const std::function<void(SQLite::Database&)>& work) {
    std::unique_lock lk(mutex_);
    record_lock_event("connection", true);
    struct Unrecord {
        // Declared after the lock, so it is destroyed before it: the event is recorded on each way
        // out, a throw included, while the mutex is still held.
        ~Unrecord() { record_lock_event("connection", false); }
    } unrecord;
    // An earlier callback ended in an unexpected exception, and the connection may still be inside
    // whatever it was doing. It is replaced before anyone uses it again.
    if (poisoned_) {
        poisoned_ = false;
        drop_locked();
    }
    // The generation rises with each new descriptor. A connection of generation 3 met by a context
    // of generation 4 may point at the old bundle directory, so it is closed and opened again from
    // the context's descriptor.
    if (!connection_ || connection_->generation != context.generation) {
        drop_locked();
        SQLite::Database opened = opener_(context.descriptor);
        auto db = std::make_unique<SQLite::Database>(std::move(opened));
        opened_.fetch_add(1);
        // Runs before connection_ is set: when preparation throws, the local pointer closes the
        // database and the next call starts again from the opening.
        preparation_(context.descriptor, *db);
        auto statements = std::make_shared<folder_store::structured::StatementCache>(*db);
        connection_.emplace(Owned{context.generation, std::move(db), false, std::move(statements)});
    }
    if (!connection_ || !connection_->db) throw std::logic_error("Workspace connection initialized before callback");
    // Stamps the end of the callback, also when it throws, so that idle time counts from when a
    // long operation finished and not from when it began.
    struct Stamp {
        std::chrono::steady_clock::time_point& at;
        ~Stamp() { at = std::chrono::steady_clock::now(); }
    } stamp{last_used_};
    try {
        folder_store::structured::StatementCache::Scope statements(*connection_->statements);
        // An Error is an ordinary refusal and the connection stays in use. Anything else, an
        // SQLite exception among them, marks it for replacement by the next call; the exception
        // itself is passed on in both cases.
        work(*connection_->db);
    } catch (const Error&) {
        throw;
    } catch (...) {
        poisoned_ = true;
        throw;
    }
}

// Answers true only when it closed a connection. It takes the mutex just when that is free: a
// connection in use is not idle, and the closer thread should not wait behind a long write.
bool WorkspaceDatabase::close_if_idle(std::chrono::steady_clock::duration idle) noexcept {
    std::unique_lock lk(mutex_, std::try_to_lock);
    if (!lk.owns_lock() || !connection_) return false;
    if (std::chrono::steady_clock::now() - last_used_ < idle) return false;
    record_lock_event("connection", true);
    drop_locked();
    record_lock_event("connection", false);
    return true;
}

// Waits for a running callback to end. With the connection gone there is nothing left to distrust,
// so the poisoned mark is cleared too.
void WorkspaceDatabase::close() noexcept {
    std::lock_guard lk(mutex_);
    record_lock_event("connection", true);
    poisoned_ = false;
    drop_locked();
    record_lock_event("connection", false);
}

WorkspaceDatabase::ClosedHold::~ClosedHold() { release(); }

void WorkspaceDatabase::ClosedHold::release() noexcept {
    // Does nothing for a hold that was never filled, was moved from or has been released, so an
    // early release and the destructor can both run.
    if (!lock_.owns_lock()) return;
    lock_.unlock();
    record_lock_event("connection", false);
}

// Closes the connection but keeps the mutex in the returned hold, so with_connection_mut on this
// workspace waits and cannot reopen the bundle until the hold is released.
WorkspaceDatabase::ClosedHold WorkspaceDatabase::close_and_hold() noexcept {
    ClosedHold hold;
    hold.lock_ = std::unique_lock(mutex_);
    record_lock_event("connection", true);
    poisoned_ = false;
    drop_locked();
    return hold;
}

bool WorkspaceDatabase::has_connection() {
    std::lock_guard lk(mutex_);
    return connection_.has_value();
}

// ---- the slot ----

WorkspaceAccessSlot::WorkspaceAccessSlot(WorkspaceDescriptor descriptor, std::unique_ptr<WorkspaceDatabase> database,
                                         ClockFn clock)
    : database_(std::move(database)), clock_(std::move(clock)) {
    // The clock is called right here, so it must not be empty; WorkspaceAccess puts Clock::now in
    // place of an empty one before it creates slots.
    state_.descriptor = std::move(descriptor);
    state_.last_use = clock_();
}

// The methods below reach state_ through this call, under the state lock. Results come back by
// value, so what an accessor returns is a copy that later changes do not touch.
template <typename F>
auto WorkspaceAccessSlot::with_state(F&& f) {
    HeldLock held = lock(state_lock);
    return run_guarded([&] { return f(state_); }, held);
}

WorkspaceDescriptor WorkspaceAccessSlot::descriptor() {
    return with_state([](State& s) { return s.descriptor; });
}

WorkspaceRevisions WorkspaceAccessSlot::revisions() {
    return with_state([](State& s) { return s.revisions; });
}

uint64_t WorkspaceAccessSlot::descriptor_generation() {
    return with_state([](State& s) { return s.descriptor_generation; });
}

// Reading the time does not renew it, so the check for idle slots does not keep them alive.
Clock::time_point WorkspaceAccessSlot::last_use() {
    return with_state([](State& s) { return s.last_use; });
}

// Descriptor and generation are read under one lock, so they belong together; read apart, a new
// descriptor could be paired with an old generation. It also counts as a use of the slot, which
// puts off its eviction.
DatabaseContext WorkspaceAccessSlot::database_context() {
    return with_state([&](State& s) {
        s.last_use = clock_();
        return DatabaseContext{s.descriptor, s.descriptor_generation};
    });
}

// Raising the revisions matters as much as dropping the snapshot: a build already running sees
// that they moved and does not store its outdated result.
void WorkspaceAccessSlot::invalidate(WorkspaceChangeKind kind) {
    with_state([&](State& s) {
        s.revisions.raise(kind);
        s.snapshot.reset();
        s.last_use = clock_();
    });
}

void WorkspaceAccessSlot::replace_descriptor(WorkspaceDescriptor next) {
    const bool changed = with_state([&](State& s) {
        s.last_use = clock_();
        // An equal descriptor renews the time of use and nothing else; the generation, the
        // snapshot and the open connection all survive.
        if (s.descriptor == next) return false;
        s.descriptor = std::move(next);
        s.descriptor_generation = raised(s.descriptor_generation);
        s.revisions.raise(WorkspaceChangeKind::All);
        s.snapshot.reset();
        return true;
    });
    // Closed after the state lock is let go, since close waits for a running callback and readers
    // of the state should not wait with it. The generation is already raised, so a caller that
    // gets in before the close reopens by itself.
    if (changed) database_->close();
}

// Moves the snapshot out of the slot, which has none while the write runs. The revisions and
// generation go along, so that the return can tell whether anything else changed in the meantime.
WorkspaceAccessSlot::SnapshotLease WorkspaceAccessSlot::lease_snapshot() {
    return with_state([&](State& s) {
        return SnapshotLease{std::move(s.snapshot), s.revisions, s.descriptor_generation};
    });
}

void WorkspaceAccessSlot::finish_write(WorkspaceChangeKind kind, SnapshotLease lease) {
    with_state([&](State& s) {
        // Decided before the raise below, which would make the revisions differ in any case.
        const bool unmoved =
            s.revisions == lease.revisions && s.descriptor_generation == lease.generation && !s.snapshot;
        s.revisions.raise(kind);
        s.snapshot.reset();
        if (unmoved && lease.snapshot) {
            // The updated snapshot takes the raised revisions. Leased at snapshot revision 7 and
            // still 7 now, it goes back as 8. If an invalidation had made it 8 meanwhile, the
            // counter goes to 9, the lease is dropped and the next reader builds anew.
            lease.snapshot->snapshot.revisions = s.revisions;
            s.snapshot = std::move(lease.snapshot);
        }
        s.last_use = clock_();
    });
}

// The way back for a lease without a raise: the revisions stay as they are. A snapshot that no
// longer fits the slot, or finds another in its place, is let go.
void WorkspaceAccessSlot::return_snapshot(SnapshotLease lease) noexcept {
    if (!lease.snapshot) return;
    try {
        with_state([&](State& s) {
            if (s.revisions == lease.revisions && s.descriptor_generation == lease.generation && !s.snapshot)
                s.snapshot = std::move(lease.snapshot);
        });
    } catch (...) {
        // A poisoned state lock: the snapshot is dropped with the lease.
    }
}

namespace detail {
// Applies a write to the leased snapshot before finish_write hands it back. It never fails the
// write: when the update is not possible the lease ends up empty, and the next reader builds the
// snapshot.
void update_leased_snapshot(WorkspaceAccessSlot::SnapshotLease& lease, RuntimeLoader& loader, WorkspaceChangeKind kind,
                            const folder_store::structured::CommitLog* log, SQLite::Database* db) noexcept {
    if (!lease.snapshot) return;
    try {
        const SnapshotChanges changes = snapshot_changes(kind, log);
        if (changes.rebuild) {
            lease.snapshot.reset();
            return;
        }
        // A reader still holding the snapshot keeps it as it was.
        if (lease.snapshot.use_count() > 1)
            lease.snapshot = std::make_shared<CachedWorkspaceOpenSnapshot>(*lease.snapshot);
        if (!loader.update_snapshot(*lease.snapshot, changes, db)) lease.snapshot.reset();
    } catch (...) {
        // The update may have stopped halfway, with some lists changed and others not, so the
        // snapshot is dropped.
        lease.snapshot.reset();
    }
}
}  // namespace detail

// Answers the cached snapshot or builds one. The writer lock keeps out writes that take it, but an
// invalidation or a new descriptor can still arrive during the build, which is why the result is
// checked and the build repeated.
std::shared_ptr<const CachedWorkspaceOpenSnapshot> WorkspaceAccessSlot::snapshot(RuntimeLoader& loader) {
    HeldLock writer = lock(writer_lock);
    return run_guarded(
        [&]() -> std::shared_ptr<const CachedWorkspaceOpenSnapshot> {
            for (int build = 0;; ++build) {
                struct Start {
                    std::shared_ptr<const CachedWorkspaceOpenSnapshot> cached;
                    DatabaseContext context;
                    WorkspaceRevisions revisions;
                };
                // One look under the state lock gives the cached snapshot, the descriptor and the
                // revisions of the same moment; the check after the build compares with these.
                Start start = with_state([&](State& s) {
                    s.last_use = clock_();
                    return Start{s.snapshot, {s.descriptor, s.descriptor_generation}, s.revisions};
                });
                if (start.cached) return start.cached;
                // Comes after the check for a cached snapshot, so one stored by then is still
                // answered. If the limit were 3, builds 0, 1 and 2 would run and the fourth pass
                // would throw.
                if (build >= kMaxSnapshotBuilds)
                    throw Error("Workspace open snapshot kept changing while it was built; try again");
                std::shared_ptr<CachedWorkspaceOpenSnapshot> built;
                database_->with_connection_mut(start.context, [&](SQLite::Database& db) {
                    built = std::make_shared<CachedWorkspaceOpenSnapshot>(
                        loader.build_snapshot(start.context.descriptor, start.revisions, db));
                });
                const bool kept = with_state([&](State& s) {
                    // Both must match: the generation shows a replaced descriptor, the revisions
                    // also a change of content under the same one. The state lock is not held
                    // during the build, so either can have moved.
                    if (s.descriptor_generation != start.context.generation || s.revisions != start.revisions)
                        return false;
                    s.snapshot = built;
                    return true;
                });
                if (kept) return built;
            }
        },
        writer);
}

// ---- the registry ----

std::shared_ptr<WorkspaceAccess> WorkspaceAccess::new_with_folder_store(const folder_store::FolderStoreState& store) {
    // Has to be owned by a shared_ptr, because hold_for_storage_transition calls shared_from_this.
    auto access = std::make_shared<WorkspaceAccess>(
        std::make_shared<ProductionRuntimeLoader>(store),
        [](const std::string& id) { return std::make_unique<WorkspaceDatabase>(id); });
    access->close_idle_connections_every(std::chrono::milliseconds(1000));
    return access;
}

WorkspaceAccess::WorkspaceAccess(std::shared_ptr<RuntimeLoader> loader, DatabaseFactory factory, ClockFn clock)
    : loader_(std::move(loader)),
      factory_(std::move(factory)),
      clock_(clock ? std::move(clock) : ClockFn(&Clock::now)) {}

WorkspaceAccess::~WorkspaceAccess() {
    {
        // The flag is set under the closer's mutex, so the thread cannot check it, miss the change
        // and then sleep through the wake-up.
        std::lock_guard lk(closer_mutex_);
        closer_stop_ = true;
    }
    closer_wake_.notify_all();
    if (closer_.joinable()) {
        if (closer_.get_id() == std::this_thread::get_id())
            closer_.detach();
        else
            closer_.join();
    }
}

void WorkspaceAccess::close_idle_connections_every(std::chrono::milliseconds tick,
                                                   std::chrono::steady_clock::duration idle) {
    std::lock_guard lk(closer_mutex_);
    // One closer per object: a second call changes nothing, not even the tick or idle time, and
    // none starts once the destructor has set the flag.
    if (closer_.joinable() || closer_stop_) return;
    closer_ = std::thread([this, tick, idle] {
        std::unique_lock lk(closer_mutex_);
        // wait_for answers the predicate: false after a tick without a stop, which runs the body,
        // true as soon as the stop flag is set, which ends the thread.
        while (!closer_wake_.wait_for(lk, tick, [this] { return closer_stop_; })) {
            // Released during the work of a tick, so setting the stop flag does not have to wait
            // for connections to close.
            lk.unlock();
            std::vector<SlotHandle> slots;
            try {
                // Just copies the handles; the connections are closed after the registry lock is
                // gone, so lookups are not held up. When the lock cannot be had, this tick closes
                // nothing.
                HeldLock reg = lock(registry_lock);
                for (const auto& [id, slot] : slots_by_id_) slots.push_back(slot);
            } catch (const Error&) {}
            for (const auto& slot : slots) (void)slot->database().close_if_idle(idle);
            // The handles must go before the next wait: evict_idle keeps a slot that has another
            // owner, and these copies would count as one.
            slots.clear();
            lk.lock();
        }
    });
}

namespace {

// A failed read is answered like an unknown revision; callers then keep the slot they have and do
// not stamp it.
std::optional<uint64_t> revision_of(RuntimeLoader& loader) noexcept {
    try {
        return loader.registry_revision();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

// Compares one number on the usual path; only when the registry's revision differs from the slot's
// is the descriptor looked up again and, if changed, installed.
SlotHandle WorkspaceAccess::checked_against_registry(SlotHandle slot) {
    // Read before the descriptor is looked up. A change that lands in between leaves the older
    // number on the slot, so the next lookup checks again; read afterwards, that change could be
    // passed over.
    const std::optional<uint64_t> now = revision_of(*loader_);
    if (!now || slot->registry_revision.load() == *now) return slot;
    // A transition of this process on the slot installs its own outcome: it is not overtaken here.
    std::unique_lock transition(slot->descriptor_transition_lock.raw(), std::try_to_lock);
    if (!transition.owns_lock() || slot->descriptor_transition_lock.poisoned()) return slot;
    const WorkspaceDescriptor previous = slot->descriptor();
    std::optional<WorkspaceDescriptor> current;
    try {
        // By its root first (the binding alone, no bundle opened); by id when the root no longer names it.
        current = loader_->resolve_path(previous.root_path);
        if (!current || current->workspace_id != previous.workspace_id)
            current = loader_->resolve_id(previous.workspace_id);
    } catch (const std::exception&) {
        current.reset();  // out of reach now: the slot stays as it is until the registry answers
    }
    // An answer for another id is not installed: the root may belong to a different workspace by
    // now, and this slot serves just its own.
    if (current && current->workspace_id == previous.workspace_id && !(*current == previous)) {
        log::info("Workspace {} changed in the registry since it was opened; reopening at {}", previous.workspace_id,
                  current->storage_root);
        install_transition_replacement(slot, std::move(*current));
    }
    slot->registry_revision.store(*now);
    return slot;
}

namespace {

// The texts of a bundle that is no longer where the slot opened it: SQLite's refusal to write a file
// that moved or was deleted (SQLITE_READONLY_DBMOVED), a bundle directory or file gone (also as the
// bundle check at a connection's open words it, "… does not exist"), and an I/O failure on a journal
// whose directory went away.
bool names_moved_bundle(std::string_view why) {
    for (std::string_view text : {"attempt to write a readonly database", "No such file or directory", "not found",
                                  "does not exist", "disk I/O error"})
        if (why.find(text) != std::string_view::npos) return true;
    return false;
}

}  // namespace

// Tells whether a failed operation ran on a descriptor that has since been replaced. The error
// text alone is not enough: true needs a slot whose descriptor now differs from the one that was
// used.
bool WorkspaceAccess::moved_under(const SlotHandle& slot, const WorkspaceDescriptor& used, std::string_view why) {
    if (!names_moved_bundle(why)) return false;
    // A conversion moves its source aside shortly before it records the new binding: a failure in
    // between waits for it to finish.
    try {
        loader_->await_folder_transitions();
    } catch (const std::exception&) {}
    // Called for its effect on the slot; the returned handle is the same one.
    checked_against_registry(slot);
    return !(slot->descriptor() == used);
}

// To be called from inside a catch handler, because the bare throw passes on the exception being
// handled; with none active it would end the process.
void WorkspaceAccess::rethrow_in_words(const Error& e) {
    if (folder_store::structured::names_held_bundle(e.what()))
        throw Error(std::string(folder_store::structured::kBundleInUseText));
    throw;
}

SlotHandle WorkspaceAccess::slot_for_path(const std::string& path) {
    // The map is keyed by normalized roots, and install_transition_replacement files them through
    // the same function, so both sides have to keep using it.
    const std::string root = normalized_root(path);
    SlotHandle found;
    {
        HeldLock reg = lock(registry_lock);
        if (auto r = ids_by_root_.find(root); r != ids_by_root_.end())
            if (auto s = slots_by_id_.find(r->second); s != slots_by_id_.end()) found = s->second;
    }
    // Done after the registry lock is released: the check asks the loader and may install a
    // descriptor, which takes that lock itself.
    if (found) return checked_against_registry(std::move(found));
    // Taken before the lookup, as in checked_against_registry: a stamp that is too old costs one
    // more check, one that is too new would hide a change.
    const std::optional<uint64_t> revision = revision_of(*loader_);
    std::optional<WorkspaceDescriptor> d = loader_->resolve_path(path);
    if (!d) throw Error("Not a Korvel Workspace Folder (descriptor not found)");
    SlotHandle slot = install_descriptor(std::move(*d));
    if (revision) slot->registry_revision.store(*revision);
    return slot;
}

SlotHandle WorkspaceAccess::slot_for_id(const std::string& workspace_id) {
    SlotHandle found;
    {
        HeldLock reg = lock(registry_lock);
        if (auto s = slots_by_id_.find(workspace_id); s != slots_by_id_.end()) found = s->second;
    }
    // A filed slot is still compared with the registry, so a workspace moved by another process is
    // reopened at its new place also when asked for by id.
    if (found) return checked_against_registry(std::move(found));
    const std::optional<uint64_t> revision = revision_of(*loader_);
    std::optional<WorkspaceDescriptor> d = loader_->resolve_id(workspace_id);
    if (!d) throw Error(fmt::format("Workspace '{}' is not registered", workspace_id));
    SlotHandle slot = install_descriptor(std::move(*d));
    if (revision) slot->registry_revision.store(*revision);
    return slot;
}

SlotHandle WorkspaceAccess::install_descriptor(WorkspaceDescriptor descriptor) {
    SlotHandle slot;
    {
        HeldLock reg = lock(registry_lock);
        run_guarded(
            [&] {
                // Search and creation happen under one hold of the registry lock, so two first
                // lookups of a workspace get the same slot and not a connection each.
                auto it = slots_by_id_.find(descriptor.workspace_id);
                if (it == slots_by_id_.end())
                    it = slots_by_id_
                             .emplace(descriptor.workspace_id,
                                      std::make_shared<WorkspaceAccessSlot>(descriptor,
                                                                            factory_(descriptor.workspace_id), clock_))
                             .first;
                slot = it->second;
            },
            reg);
    }
    // Taken after the registry lock is released. The installation below holds this lock while it
    // takes the registry lock; holding them the other way round here could make two threads wait
    // for each other.
    HeldLock transition = lock(slot->descriptor_transition_lock);
    run_guarded([&] { install_transition_replacement(slot, std::move(descriptor)); }, transition);
    return slot;
}

void WorkspaceAccess::install_transition_replacement(const SlotHandle& slot, WorkspaceDescriptor descriptor) {
    // Id and root are copied first, since the descriptor is moved into the slot before the maps
    // are updated.
    const std::string id = descriptor.workspace_id;
    const std::string root = normalized_root(descriptor.root_path);
    // Runs before the registry lock is taken, because it may close the connection and wait for a
    // running callback; lookups of other workspaces go on meanwhile.
    slot->replace_descriptor(std::move(descriptor));
    HeldLock reg = lock(registry_lock);
    run_guarded(
        [&] {
            // Leaves one root per workspace. When W moves from /a to /b, the entry for /a is
            // erased and /b is set, so a lookup by the old root asks the registry again and does
            // not get this slot.
            for (auto it = ids_by_root_.begin(); it != ids_by_root_.end();) {
                if (it->second == id)
                    it = ids_by_root_.erase(it);
                else
                    ++it;
            }
            ids_by_root_[root] = id;
            // A slot of this id that is no longer filed (evicted meanwhile) is filed again only when
            // no other slot took its place: one workspace is never served by two slots at once.
            slots_by_id_.try_emplace(id, slot);
        },
        reg);
}

void WorkspaceAccess::require_root_for_write(const WorkspaceDescriptor& descriptor) {
    if (!is_directory(descriptor.root_path)) throw root_unavailable(descriptor.root_path);
}

// A registered workspace whose folder is gone fails here, although its slot and descriptor exist.
WorkspaceDescriptor WorkspaceAccess::descriptor_for_path(const std::string& path) {
    SlotHandle slot = slot_for_path(path);
    WorkspaceDescriptor d = slot->database_context().descriptor;
    if (!is_directory(d.root_path)) throw root_unavailable(d.root_path);
    return d;
}

// Looks at the open slots alone and does not ask the registry: null means not open in this
// process, not unregistered.
SlotHandle WorkspaceAccess::registered_slot(const std::string& workspace_id) {
    HeldLock reg = lock(registry_lock);
    auto it = slots_by_id_.find(workspace_id);
    return it == slots_by_id_.end() ? nullptr : it->second;
}

size_t WorkspaceAccess::registered_count() {
    HeldLock reg = lock(registry_lock);
    return slots_by_id_.size();
}

void WorkspaceAccess::connection_step(WorkspaceAccessSlot& slot,
                                      const std::function<void(SQLite::Database&, const WorkspaceDescriptor&)>& work) {
    // Connection and callback get the same copy of the descriptor, so work sees the one the
    // connection was opened for even if the slot's is replaced while it runs.
    const DatabaseContext context = slot.database_context();
    slot.database().with_connection_mut(context, [&](SQLite::Database& db) { work(db, context.descriptor); });
}

std::vector<SlotHandle> WorkspaceAccess::evict_idle() {
    std::vector<SlotHandle> removed;
    {
        HeldLock reg = lock(registry_lock);
        run_guarded(
            [&] {
                const Clock::time_point now = clock_();
                for (auto it = slots_by_id_.begin(); it != slots_by_id_.end();) {
                    // A slot that an operation still holds stays: evicting it would let the next lookup
                    // open a second slot, and a second connection, beside it.
                    if (it->second.use_count() > 1) {
                        ++it;
                        continue;
                    }
                    Clock::time_point last;
                    try {
                        last = it->second->last_use();
                    } catch (const Error&) {
                        ++it;  // a poisoned state lock: the slot stays
                        continue;
                    }
                    // A slot idle for exactly kIdleTimeout is already evicted; just less than that
                    // keeps it.
                    if (now - last < kIdleTimeout) {
                        ++it;
                        continue;
                    }
                    // Copied, because the key is destroyed with the entry and is still needed to
                    // clear the roots.
                    const std::string id = it->first;
                    removed.push_back(std::move(it->second));
                    it = slots_by_id_.erase(it);
                    for (auto r = ids_by_root_.begin(); r != ids_by_root_.end();) {
                        if (r->second == id)
                            r = ids_by_root_.erase(r);
                        else
                            ++r;
                    }
                }
            },
            reg);
    }
    // Closing can take a while, so it waits until the registry lock is released. The slots had no
    // other owner when they were taken out, so no operation is using them.
    for (const auto& s : removed) s->database().close();
    return removed;
}

WorkspaceOpenSnapshot WorkspaceAccess::open_snapshot(const WorkspaceOpenSelector& selector) {
    (void)evict_idle();
    // A value of nothing but white space counts as not given.
    auto usable = [](const std::optional<std::string>& v) {
        return v && v->find_first_not_of(" \t\n\r\f\v") != std::string::npos;
    };
    const bool by_path = selector.path.has_value();
    const bool by_id = selector.workspace_id.has_value();
    // The first test refuses both and neither, the second a blank one. A path together with an
    // empty id is refused too: the id is present, even if blank.
    if (by_path == by_id || !(by_path ? usable(selector.path) : usable(selector.workspace_id)))
        throw Error("Open Workspace runtime requires exactly one path or workspaceId");
    SlotHandle slot = by_path ? slot_for_path(*selector.path) : slot_for_id(*selector.workspace_id);
    return slot->snapshot(*loader_)->snapshot;
}

// Answers the full rows kept beside the snapshot, where open_snapshot gives the short identities.
std::vector<types::WorkspaceFile> WorkspaceAccess::files_for_path(const std::string& path) {
    return slot_for_path(path)->snapshot(*loader_)->file_rows;
}

std::vector<types::PropertyDef> WorkspaceAccess::properties_for_path(const std::string& path) {
    return slot_for_path(path)->snapshot(*loader_)->snapshot.properties;
}

std::pair<std::vector<types::PropertyDef>, WorkspaceDescriptor> WorkspaceAccess::properties_and_descriptor_for_path(
    const std::string& path) {
    SlotHandle slot = slot_for_path(path);
    std::vector<types::PropertyDef> properties = slot->snapshot(*loader_)->snapshot.properties;
    return {std::move(properties), slot->database_context().descriptor};
}

std::vector<std::string> WorkspaceAccess::noted_file_ids_for_path(const std::string& path) {
    return slot_for_path(path)->snapshot(*loader_)->snapshot.noted_file_ids;
}

void WorkspaceAccess::invalidate_id(const std::string& workspace_id, WorkspaceChangeKind kind) {
    // A workspace without a slot has nothing cached, so there is nothing to drop.
    if (SlotHandle slot = registered_slot(workspace_id)) slot->invalidate(kind);
}

// ---- writer locks held across a file operation ----

HeldLock* WorkspaceAccess::WriterHold::lock_for(const std::string& root) {
    // Compares with the text the caller gave to hold_writers_for_roots, without normalizing it.
    // The pointer is good for as long as this hold lives.
    for (auto& h : held_)
        if (h.root == root) return &h.writer;
    return nullptr;
}

SlotHandle WorkspaceAccess::WriterHold::slot_for(const std::string& root) const {
    for (const auto& h : held_)
        if (h.root == root) return h.slot;
    return nullptr;
}

WorkspaceAccess::WriterHold WorkspaceAccess::hold_writers_for_roots(const std::vector<std::string>& roots) {
    // Workspace id order, so that two holds over the same workspaces never wait on each other.
    std::map<std::string, std::pair<std::string, SlotHandle>> by_id;
    for (const auto& root : roots) {
        SlotHandle slot;
        try {
            slot = slot_for_path(root);
        } catch (const Error&) {
            continue;  // not a workspace (any more): nothing to hold
        }
        // Read before the slot is moved into the map.
        std::string id = slot->descriptor().workspace_id;
        // Two paths of the same workspace meet under one id and the first is kept, so its writer
        // lock is taken once.
        by_id.emplace(std::move(id), std::pair{root, std::move(slot)});
    }
    WriterHold hold;
    // All slots are looked up before the first lock is taken, and the map hands them out in
    // ascending id order. Holds over A and B therefore both start with A, whatever order the roots
    // came in.
    for (auto& [id, entry] : by_id) {
        HeldLock writer = lock(entry.second->writer_lock);
        // The slot handle is stored next to its lock, since the lock lives inside the slot and has
        // to be outlived by it.
        hold.held_.push_back({std::move(entry.first), std::move(entry.second), std::move(writer)});
    }
    return hold;
}

// ---- storage transitions ----

WorkspaceAccess::StorageTransitionHold& WorkspaceAccess::StorageTransitionHold::operator=(
    StorageTransitionHold&& other) noexcept {
    // An earlier hold in this object is finished first, so its slot is reconciled and not just
    // overwritten. Without the self check, assigning a hold to itself would end it.
    if (this != &other) {
        finish();
        access_ = std::move(other.access_);
        slot_ = std::move(other.slot_);
        hold_ = std::move(other.hold_);
    }
    return *this;
}

WorkspaceAccess::StorageTransitionHold::~StorageTransitionHold() { finish(); }

// Ends the hold once: slot_ is emptied first, so a second call or the destructor after it finds
// nothing to do. Each hold filled for a workspace thereby picks up the registry's descriptor,
// whether the conversion succeeded or not.
void WorkspaceAccess::StorageTransitionHold::finish() noexcept {
    if (!slot_) return;
    SlotHandle slot = std::move(slot_);
    std::shared_ptr<WorkspaceAccess> access = std::move(access_);
    // Must come before the reconciling: a changed descriptor closes the slot's database, which
    // needs the very mutex this hold still owns, and would wait for itself.
    hold_.release();
    try {
        access->reconcile_descriptor(slot, slot->descriptor());
    } catch (...) {}
}

WorkspaceAccess::StorageTransitionHold WorkspaceAccess::hold_for_storage_transition(const std::string& root_path) {
    StorageTransitionHold hold;
    SlotHandle slot;
    try {
        slot = slot_for_path(root_path);
    } catch (const Error&) {
        return hold;  // no workspace there: the conversion answers for itself
    }
    // The hold shares ownership of the access object, since finish calls back into it.
    hold.access_ = shared_from_this();
    // From here on no operation can reopen the bundle, so its directory can be moved without a
    // connection on it.
    hold.hold_ = slot->database().close_and_hold();
    hold.slot_ = std::move(slot);
    return hold;
}

namespace {
// Puts the hold behind the interface of BundleAccess. If finish is not called, the destructor of
// the hold inside does the same work.
class BundleStorageHold final : public BundleAccess::StorageHold {
public:
    explicit BundleStorageHold(WorkspaceAccess::StorageTransitionHold hold) : hold_(std::move(hold)) {}
    void finish() noexcept override { hold_.finish(); }

private:
    WorkspaceAccess::StorageTransitionHold hold_;
};
}  // namespace

// Never answers null: for a path without a workspace the object wraps an empty hold, whose finish
// does nothing.
std::unique_ptr<BundleAccess::StorageHold> WorkspaceAccess::hold_bundle_for_storage_move(const std::string& root_path) {
    return std::make_unique<BundleStorageHold>(hold_for_storage_transition(root_path));
}

void WorkspaceAccess::read_bundle(const std::string& folder_id, const std::function<void(SQLite::Database&)>& read) {
    with_workspace_read(folder_id, [&](SQLite::Database& db, const WorkspaceDescriptor&) { read(db); });
}

void init_workspace_access(folder_store::FolderStoreState& store) {
    store.init_workspace_access([&] {
        auto access = WorkspaceAccess::new_with_folder_store(store);
        return folder_store::FolderStoreState::AccessSlot{access, access};
    });
}

void init_member_catalog_reconciler(folder_store::FolderStoreState& store) {
    store.init_member_catalog_reconciler([] { return std::make_shared<MemberCatalogReconciler>(); });
}

// ---- descriptor transitions and removals by id ----

std::vector<std::string> WorkspaceAccess::registered_ids() {
    // A copy of the ids, so refresh_descriptors can go through them without the registry lock,
    // which its steps take themselves.
    HeldLock reg = lock(registry_lock);
    std::vector<std::string> ids;
    ids.reserve(slots_by_id_.size());
    for (const auto& [id, slot] : slots_by_id_) ids.push_back(id);
    return ids;
}

bool WorkspaceAccess::drop_slot(const std::string& workspace_id, const SlotHandle& slot) {
    HeldLock reg = lock(registry_lock);
    return run_guarded(
        [&] {
            auto it = slots_by_id_.find(workspace_id);
            // The handle is compared as well as the id: a newer slot may be filed under the id by
            // now, and it must stay. The connection is left open here; closing it is up to the
            // caller.
            if (it == slots_by_id_.end() || it->second != slot) return false;
            slots_by_id_.erase(it);
            for (auto r = ids_by_root_.begin(); r != ids_by_root_.end();) {
                if (r->second == workspace_id)
                    r = ids_by_root_.erase(r);
                else
                    ++r;
            }
            return true;
        },
        reg);
}

// Asks the registry about each open slot. A descriptor is installed, a workspace that is no longer
// registered loses its slot, and an error keeps the slot, as an unreachable root is not a removal.
void WorkspaceAccess::refresh_descriptors() {
    for (const std::string& id : registered_ids()) {
        std::optional<WorkspaceDescriptor> now;
        try {
            now = loader_->resolve_id(id);
        } catch (const Error& e) {
            // Still registered, only out of reach: the slot stays as it is until its root returns.
            log::warn("Workspace {} keeps its descriptor: {}", id, e.what());
            continue;
        }
        if (now) {
            (void)install_descriptor(std::move(*now));
            continue;
        }
        SlotHandle slot = registered_slot(id);
        // The slot may have been evicted or dropped since the ids were copied.
        if (!slot) continue;
        // Waits for a transition running on the slot, so the slot is not dropped in the middle of
        // one.
        HeldLock transition = lock(slot->descriptor_transition_lock);
        const bool dropped = run_guarded(
            [&] {
                (void)slot->descriptor();
                return drop_slot(id, slot);
            },
            transition);
        // Just for the slot this call took out of the map, so the connection of a newer slot is
        // not touched.
        if (dropped) slot->database().close();
        transition.release();
    }
}

// Binds the steps in transitions.cpp to one slot. The functions share ownership of the slot but
// keep a plain pointer to this object, so they must not outlive it; here they are used within a
// single call.
workspace_access::transitions::SlotOps WorkspaceAccess::slot_ops(const SlotHandle& slot) {
    workspace_access::transitions::SlotOps ops;
    ops.descriptor = [slot] { return slot->descriptor(); };
    ops.close_connection = [slot] { slot->database().close(); };
    ops.install = [this, slot](const WorkspaceDescriptor& d) { install_transition_replacement(slot, d); };
    ops.resolve_id = [this](const std::string& id) { return loader_->resolve_id(id); };
    return ops;
}

// Finds the slot for a lifecycle operation. Null means the workspace cannot be reached and the
// operation has to run without a slot; an id the registry does not know is an error.
SlotHandle WorkspaceAccess::transition_slot(const std::string& workspace_id) {
    if (SlotHandle slot = registered_slot(workspace_id)) return slot;
    std::optional<WorkspaceDescriptor> d;
    try {
        d = loader_->resolve_id(workspace_id);
    } catch (const Error&) {
        return nullptr;  // registered, but its root or bundle is out of reach
    }
    if (!d) throw Error(fmt::format("Workspace '{}' is not registered", workspace_id));
    return install_descriptor(std::move(*d));
}

WorkspaceDescriptor WorkspaceAccess::transition_descriptor_for_id(const std::string& workspace_id,
                                                                  const DescriptorOperation& operation) {
    SlotHandle slot = transition_slot(workspace_id);
    // Nothing is open, so there is no connection to close and no descriptor to install. The id is
    // still checked, as with a slot.
    if (!slot) {
        WorkspaceDescriptor next = operation();
        if (next.workspace_id != workspace_id) throw Error(workspace_access::transitions::kStableIdChanged);
        return next;
    }
    // Transition lock first, then writer lock, the same order as in remove_with_transition; two
    // operations taking them in opposite order could block each other. The writer lock waits for a
    // running write before the connection is closed.
    HeldLock transition = lock(slot->descriptor_transition_lock);
    HeldLock writer = lock(slot->writer_lock);
    WorkspaceDescriptor next = run_guarded(
        [&] {
            return workspace_access::transitions::run_descriptor_transition(
                slot_ops(slot), [&](const WorkspaceDescriptor&) { return operation(); });
        },
        writer, transition);
    writer.release();
    transition.release();
    return next;
}

// The slot leaves the maps only after the operation has succeeded. When it throws, the slot stays
// filed with its connection closed, and the next use opens it again.
void WorkspaceAccess::remove_with_transition(const std::string& workspace_id, const RemovalOperation& operation) {
    SlotHandle slot = transition_slot(workspace_id);
    if (!slot) {
        operation();
        return;
    }
    HeldLock transition = lock(slot->descriptor_transition_lock);
    HeldLock writer = lock(slot->writer_lock);
    run_guarded(
        [&] {
            workspace_access::transitions::run_removal(slot_ops(slot),
                                                       [&](const WorkspaceDescriptor&) { operation(); });
            (void)drop_slot(workspace_id, slot);
        },
        writer, transition);
    writer.release();
    transition.release();
}

void WorkspaceAccess::reconcile_descriptor(const SlotHandle& slot, const WorkspaceDescriptor& previous) noexcept {
    try {
        // Asked by id, because the root may have changed. Any failure leaves the slot with the
        // descriptor it has.
        std::optional<WorkspaceDescriptor> now = loader_->resolve_id(previous.workspace_id);
        // The write permission counts too: a bundle adopted meanwhile is reopened read-write.
        if (!now || now->workspace_id != previous.workspace_id || *now == previous) return;
        install_transition_replacement(slot, std::move(*now));
    } catch (...) {}
}

namespace detail {
// Nothing is answered both for an empty table and for a failed read, so a caller cannot tell them
// apart and must treat the revision as unknown.
std::optional<uint64_t> bundle_commit_revision(SQLite::Database& db) noexcept {
    try {
        // Read before every write: from the connection's statement cache, not prepared each time.
        folder_store::structured::CachedStatement q(db, "SELECT commit_revision FROM workspace_state");
        if (!q->executeStep()) return std::nullopt;
        return static_cast<uint64_t>(q->getColumn(0).getInt64());
    } catch (...) {
        return std::nullopt;
    }
}
}  // namespace detail

}  // namespace korvel::folder_store::workspace_access
