// The journal of authority transitions, the transition lock, the bundle copy and identity fork, and the
// recovery of operations whose writer is gone.
#include "folder_store/transitions.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <thread>

#include <SQLiteCpp/Statement.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/store_sql.hpp"
#include "folder_store/structured/bundle_schema.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/store.hpp"
#include "utils/decode.hpp"
#include "utils/utf8.hpp"

namespace korvel::folder_store::transitions {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace store_sql;

// Drives each change of folder ownership through a row in folder_operations and settles rows left
// behind without a terminal state. A caller takes the TransitionLock, begins a row whose
// checkpoint lists the paths it may leave on disk, does the disk work with the copy and fork
// helpers, then advances and finally marks the row. Recovery reads rows with no terminal state and
// lets settle finish or undo them. The deciding fact is mostly whether a folder binding carries
// the operation's id, so payload keys, checkpoint keys and sibling names must stay in step with
// what settle looks up.
int64_t checked_i64(uint64_t now) {
    check_time(now, "Folder transition timestamp exceeds SQLite range");
    return static_cast<int64_t>(now);
}

void begin_folder_operation(SQLite::Database& db, const std::string& operation_id, std::string_view kind,
                            std::string_view phase, const json& payload, const std::string& folder_id, uint64_t now,
                            const json& checkpoint) {
    const int64_t t = checked_i64(now);
    // The insert, the folder lookup and the link are separate statements. Without a surrounding
    // transaction the journal row is committed before the link is tried, so the operation is on
    // record even if linking fails.
    sql_step("failed to begin Folder transition operation", [&] {
        SQLite::Statement q(
            db,
            "INSERT INTO folder_operations (operation_id, kind, phase, payload_json, checkpoint_json, "
            "terminal_state, created_at_unix_ms, updated_at_unix_ms) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?6)");
        q.bind(1, operation_id);
        q.bind(2, std::string(kind));
        q.bind(3, std::string(phase));
        q.bind(4, payload.dump());  // nlohmann::json keeps object members in key order
        // A bare bind stores SQL NULL, which recover_folder_operations later reads as an empty
        // object rather than as JSON text.
        if (checkpoint.is_null())
            q.bind(5);
        else
            q.bind(5, checkpoint.dump());
        q.bind(6, t);
        q.exec();
    });
    const bool exists = sql_step("failed to check Folder before linking transition", [&] {
        SQLite::Statement q(db, "SELECT 1 FROM folders WHERE folder_id = ?1");
        q.bind(1, folder_id);
        return q.executeStep();
    });
    // A folder with no row yet cannot be linked here. The promotion arm of settle makes the link
    // itself once the switch has committed, which covers a folder created by the operation.
    if (exists) link_folder_operation(db, operation_id, folder_id);
}

void advance_folder_operation(SQLite::Database& db, const std::string& operation_id, std::string_view phase,
                              uint64_t now) {
    const int64_t t = checked_i64(now);
    // max() keeps the timestamp from moving backwards when the clock does: with 2000 stored and
    // now at 1500, the row stays at 2000. Recovery orders rows by this column. terminal_state is
    // left alone, so the row still counts as unfinished.
    sql_step("failed to advance Folder transition operation", [&] {
        SQLite::Statement q(db,
                            "UPDATE folder_operations SET phase = ?2, updated_at_unix_ms = max(updated_at_unix_ms, ?3) "
                            "WHERE operation_id = ?1");
        q.bind(1, operation_id);
        q.bind(2, std::string(phase));
        q.bind(3, t);
        q.exec();
    });
}

void mark_folder_operation(SQLite::Database& db, const std::string& operation_id, std::string_view phase,
                           std::string_view terminal_state, uint64_t now) {
    const int64_t t = checked_i64(now);
    // Setting terminal_state is what takes the row out of recovery, which selects only rows where
    // it is NULL. Call this after the operation's last change, because a marked row is not looked
    // at again.
    sql_step("failed to finalize Folder transition operation", [&] {
        SQLite::Statement q(db,
                            "UPDATE folder_operations SET phase = ?2, terminal_state = ?3, "
                            "updated_at_unix_ms = max(updated_at_unix_ms, ?4) WHERE operation_id = ?1");
        q.bind(1, operation_id);
        q.bind(2, std::string(phase));
        q.bind(3, std::string(terminal_state));
        q.bind(4, t);
        q.exec();
    });
}

void link_folder_operation(SQLite::Database& db, const std::string& operation_id, const std::string& folder_id) {
    // OR IGNORE skips a row that would break a uniqueness rule instead of raising an error, so
    // begin_folder_operation and settle can both link the same pair.
    sql_step("failed to link Folder transition operation", [&] {
        SQLite::Statement q(db,
                            "INSERT OR IGNORE INTO folder_operation_folders (operation_id, folder_id) VALUES (?1, ?2)");
        q.bind(1, operation_id);
        q.bind(2, folder_id);
        q.exec();
    });
}

void bump_profile_change_set(SQLite::Database& db, const std::string&, const std::string&, uint64_t now) {
    const uint64_t current = sql_step("failed to read profile revision", [&] {
        SQLite::Statement q(db, "SELECT commit_revision FROM profile_state WHERE singleton = 1");
        if (!q.executeStep()) throw std::runtime_error("Query did not return any rows");
        return opt_count(q.getColumn(0)).value();
    });
    // Checked before the addition, so the value written is at most kMaxSqliteTime and the cast to
    // a signed integer cannot wrap.
    if (current >= kMaxSqliteTime) throw ProfileStoreError::invalid("profile commit revision overflow");
    sql_step("failed to advance profile commit revision", [&] {
        SQLite::Statement q(
            db,
            "UPDATE profile_state SET commit_revision = ?1, updated_at_unix_ms = max(updated_at_unix_ms, ?2) "
            "WHERE singleton = 1");
        q.bind(1, static_cast<int64_t>(current + 1));
        // An out-of-range time is clamped here, whereas checked_i64 throws for the journal
        // functions.
        q.bind(2, static_cast<int64_t>(std::min<uint64_t>(now, kMaxSqliteTime)));
        q.exec();
    });
}

// ---- the lock ----

namespace {

// Locks the directory itself, so no lock file has to be created or cleaned up. A bare file name
// such as "profile.db" has no parent path and falls back to the current directory. O_CLOEXEC stops
// a program started through exec from inheriting the descriptor and with it the lock. The caller
// owns the returned descriptor.
int open_lock_dir(const fs::path& profile_db) {
    const fs::path dir = profile_db.has_parent_path() ? profile_db.parent_path() : fs::path(".");
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) throw ProfileStoreError::io("failed to lock Folder transitions", std::strerror(errno));
    return fd;
}

}  // namespace

TransitionLock::TransitionLock(const fs::path& profile_db) {
    fd_ = open_lock_dir(profile_db);
    // The steady clock keeps the wait at about 15 seconds even if the system time is changed
    // meanwhile.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    // A blocking flock could not honour the deadline, so the lock is polled without blocking, with
    // a 5 ms pause between tries. The deadline is tested only after a failed try, so a free lock
    // is taken at the first attempt.
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        // Copied at once, because close and other later calls may overwrite errno before the
        // message is built.
        const int err = errno;
        if (err == EINTR) continue;
        // Only EWOULDBLOCK means that another holder has the lock and waiting may help; other
        // errors end the wait immediately. The descriptor is closed by hand because a destructor
        // does not run for an object whose constructor throws.
        if (err != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) {
            ::close(fd_);
            fd_ = -1;
            throw ProfileStoreError::io(
                "failed to lock Folder transitions",
                err == EWOULDBLOCK ? "another folder transition is running" : std::strerror(err));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// Makes a single attempt, repeated only when a signal interrupts it. Any other flock error also
// gives nullopt, while a directory that cannot be opened still throws.
std::optional<TransitionLock> TransitionLock::try_acquire(const fs::path& profile_db) {
    TransitionLock lock;
    lock.fd_ = open_lock_dir(profile_db);
    while (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        return std::nullopt;  // the destructor closes the descriptor
    }
    // The move constructor sets the source's fd_ to -1, so destroying the local object does not
    // close the descriptor now held by the result.
    return lock;
}

TransitionLock::~TransitionLock() {
    // Closing the descriptor gives up the flock. A moved-from object holds -1 and has nothing to
    // release.
    if (fd_ >= 0) ::close(fd_);
}

void transition_step(std::string_view name) {
    structured::write_step(name);
#ifdef KORVEL_DEBUG_BUILD
    // The variable is read at every call, so a test can pick another step between calls. The whole
    // step name must match.
    const char* at = std::getenv("KORVEL_TEST_FAIL_AT");
    if (at && name == at) throw ProfileStoreError::io(name, "injected failure");
#endif
}

// ---- copy and fork ----

namespace {

void copy_tree(const fs::path& source, const fs::path& dest, structured::BundleCopyHold* hold) {
    // mkdir fails if dest already exists, so a copy is never merged into an older tree, and dest's
    // parent must exist beforehand. An error further on leaves the partial tree in place; removing
    // it is up to the caller or to recovery through the checkpoint.
    if (::mkdir(dest.c_str(), 0777) != 0)
        throw ProfileStoreError::io("failed to create staged Structured Folder bundle", std::strerror(errno));
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec) throw ProfileStoreError::io("failed to read Structured Folder bundle", ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw ProfileStoreError::io("failed to read Structured Folder bundle entry", ec.message());
        const fs::path from = it->path();
        const fs::path to = dest / from.filename();
        const std::string name = from.filename().string();
        // Applies at the top level only, since the recursive call passes no hold. A file with a
        // database name inside a subdirectory is copied like any other.
        if (hold && (name == structured::kBundleDatabaseName || structured::is_database_side_file(name))) continue;
        struct stat st {};
        // lstat does not follow links, so a symbolic link reaches the refusal below instead of
        // being copied as its target.
        if (::lstat(from.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;  // gone since the listing: it is not part of what is copied
            throw ProfileStoreError::io("failed to inspect Structured Folder bundle entry", std::strerror(errno));
        }
        if (S_ISREG(st.st_mode)) {
            fs::copy_file(from, to, fs::copy_options::none, ec);
            if (ec) throw ProfileStoreError::io("failed to copy Structured Folder bundle file", ec.message());
        } else if (S_ISDIR(st.st_mode)) {
            copy_tree(from, to, nullptr);
        } else {
            throw ProfileStoreError::invalid(
                fmt::format("Unsupported entry in Structured Folder bundle: {}", from.string()));
        }
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops without
    // reaching its own check. Without this test a half-read directory would pass for a complete
    // copy.
    if (ec) throw ProfileStoreError::io("failed to read Structured Folder bundle entry", ec.message());
}

}  // namespace

void copy_dir_recursive(const fs::path& source, const fs::path& dest) { copy_tree(source, dest, nullptr); }

void copy_bundle_tree(const fs::path& source, const fs::path& dest, structured::BundleCopyHold& hold) {
    // The plain files go first because this call creates dest, which must exist before the
    // database can be written into it.
    copy_tree(source, dest, &hold);
    transition_step("convert:copying");
    structured_mapped([&] { hold.copy_database_to(dest / structured::kBundleDatabaseName); });
}

void fork_workspace_identity(SQLite::Database& db, const fs::path& bundle_root, const std::string& new_folder_id,
                             const std::string& new_generation) {
    // The optional lets the try block cover only the taking of the lock while the lock itself
    // lives to the end of the function. It is therefore released after the commit or rollback.
    std::optional<structured::BundleWriteLock> lock;
    try {
        lock.emplace(bundle_root);
    } catch (const structured::StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
    // Read before the update overwrites it; the relations step below needs the old id to find the
    // rows that point at this folder.
    const std::string old_folder_id = sql_step("failed to fork Structured Folder identity", [&] {
        SQLite::Statement q(db, "SELECT folder_id FROM workspace_state WHERE singleton = 1");
        if (!q.executeStep()) throw std::runtime_error("missing workspace_state singleton");
        return q.getColumn(0).getString();
    });
    // IMMEDIATE takes SQLite's write lock at the start, so contention shows up here and not
    // halfway through the rewrite.
    exec(db, "BEGIN IMMEDIATE", "failed to lift workspace identity immutability for Open as Copy");
    try {
        // The triggers guard the two columns about to change. Dropping them is part of the
        // transaction, because SQLite rolls back schema changes too, so a failure brings them
        // back.
        exec(db,
             "DROP TRIGGER IF EXISTS workspace_folder_id_is_immutable;"
             "DROP TRIGGER IF EXISTS workspace_generation_is_immutable;",
             "failed to lift workspace identity immutability for Open as Copy");
        sql_step("failed to fork Structured Folder identity", [&] {
            SQLite::Statement q(db,
                                "UPDATE workspace_state SET folder_id = ?1, store_generation = ?2 WHERE singleton = 1");
            q.bind(1, new_folder_id);
            q.bind(2, new_generation);
            // The update must hit exactly the singleton row; any other count throws and rolls
            // everything back.
            if (q.exec() != 1) throw std::runtime_error("missing workspace_state singleton");
        });
        // Placed inside the transaction, so an injected failure here exercises the rollback with
        // the identity rewritten and the triggers missing.
        transition_step("open-as-copy:identity-rewritten");
        const std::string triggers = std::string(structured::kFolderIdImmutableTrigger) + ";\n" +
                                     std::string(structured::kGenerationImmutableTrigger) + ";";
        exec(db, triggers.c_str(), "failed to restore workspace identity immutability after Open as Copy");
        // When folder A is forked to B, a relation targeting A now targets B, and one targeting C
        // keeps its target.
        sql_step("failed to rewrite self-targeting Relations after fork", [&] {
            SQLite::Statement q(db, "UPDATE relations SET target_folder_id = ?1 WHERE target_folder_id = ?2");
            q.bind(1, new_folder_id);
            q.bind(2, old_folder_id);
            q.exec();
        });
        exec(db, "COMMIT", "failed to fork Structured Folder identity");
    } catch (...) {
        // Also reached when COMMIT itself fails, which can leave the transaction open.
        rollback_if_open(db);
        throw;
    }
}

// ---- presentations ----

FolderPresentationDocument profile_presentation_from_structured(const json& s) {
    FolderPresentationDocument doc;
    // The starting value and the fallback: a missing, zero, negative or fractional revision leaves
    // it at 1, while 7 is taken as 7.
    doc.presentation_revision = 1;
    if (s.is_object()) {
        auto r = s.find("presentationRevision");
        if (r != s.end() && r->is_number_unsigned() && r->get<uint64_t>() > 0)
            doc.presentation_revision = r->get<uint64_t>();
        else if (r != s.end() && r->is_number_integer() && r->get<int64_t>() > 0)
            doc.presentation_revision = static_cast<uint64_t>(r->get<int64_t>());
        // Only a boolean true sets the flag. A missing parent object, a missing key or another
        // type counts as false, so incomplete input does not throw.
        auto flag = [&](const char* pointer) {
            const json::json_pointer p(pointer);
            return s.contains(p) && s.at(p).is_boolean() && s.at(p).get<bool>();
        };
        doc.folder_header.file_hidden = flag("/folderHeader/fileHidden");
        doc.folder_header.page_hidden = flag("/folderHeader/pageHidden");
    }
    return doc;
}

json seed_structured_presentation(const std::optional<FolderPresentationDocument>& profile,
                                  const std::optional<std::string>& display_name,
                                  const std::vector<json>& saved_views) {
    json out = json::object();
    out["documentVersion"] = 1;
    // A new bundle starts at 0, whereas profile_presentation_from_structured never returns less
    // than 1, so a round trip with no edits turns 0 into 1.
    out["presentationRevision"] = 0;
    out["folderHeader"] = {{"fileHidden", profile ? profile->folder_header.file_hidden : false},
                           {"pageHidden", profile ? profile->folder_header.page_hidden : false}};
    out["savedViews"] = json::array();
    for (const auto& v : saved_views) out["savedViews"].push_back(v);
    // A name made only of whitespace is treated as absent and folderDisplay is omitted. Any other
    // name is stored untrimmed.
    if (display_name && display_name->find_first_not_of(" \t\n\r\f\v") != std::string::npos)
        out["folderDisplay"] = {{"name", *display_name}};
    return out;
}

fs::path sibling_name(const fs::path& path, std::string_view tag, const std::string& uuid) {
    // For "/a/notes" with tag "stage" and uuid U the result is "/a/.notes.stage-U". The leading
    // dot and the ".stage-" part are what is_transition_sibling checks before recovery deletes
    // anything, so a new tag must be added there as well.
    std::string name = path.filename().string();
    if (name.empty() || !utils::is_valid_utf8(name)) name = "korvel";
    const fs::path parent = path.has_parent_path() ? path.parent_path() : fs::path(".");
    return parent / fmt::format(".{}.{}-{}", name, tag, uuid);
}

// ---- recovery ----

namespace {

void remove_tree(const fs::path& p) {
    // Removal is best effort: a missing path is no error and other errors are dropped, so settle
    // goes on to mark the row.
    std::error_code ec;
    fs::remove_all(p, ec);
}

bool exists_entry(const fs::path& p) {
    struct stat st {};
    // With lstat a dangling symbolic link counts as present. Any failure, not just a missing
    // entry, counts as absent.
    return ::lstat(p.c_str(), &st) == 0;
}

// A path recorded by an operation: only the sibling names the arms make and the bundle directories they
// name are ever removed, and never through a symbolic link.
bool is_transition_sibling(const fs::path& p) {
    const std::string n = p.filename().string();
    return n.size() > 1 && n[0] == '.' &&
           (n.find(".stage-") != std::string::npos || n.find(".retired-") != std::string::npos ||
            n.find(".tmp-") != std::string::npos);
}

// A bundle directory an arm names: a folder's ".korvel" or a directory of the home tree's workspaces.
bool is_bundle_location(const fs::path& p, const fs::path& home) {
    return !p.empty() && (p.filename() == ".korvel" || p.parent_path() == home / "workspaces");
}

std::string text_at(const json& j, const char* key) {
    // A missing key or a value of another type becomes an empty string. As a path, that fails
    // is_transition_sibling and is_bundle_location, so an incomplete record leads to no deletion
    // through them.
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool binding_names_operation(SQLite::Database& db, const std::string& operation_id) {
    // The profile switch stores the operation id in the binding, so finding it there proves that
    // the switch committed, whatever phase the journal shows.
    SQLite::Statement q(db, "SELECT 1 FROM folder_bindings WHERE transition_operation_id = ?1");
    q.bind(1, operation_id);
    return q.executeStep();
}

// Returns true once the row is marked, whether completed or failed, and false when it has to stay
// unfinished, as for a kind not handled here. Each arm does its disk work before marking, so an
// interruption in between lets the next recovery repeat it.
bool settle(SQLite::Database& db, const fs::path& home, const std::string& op, const std::string& kind,
            const std::string& phase, const json& payload, const json& cp, uint64_t now) {
    const std::string folder_id = text_at(payload, "folderId");
    auto mark = [&](bool completed) {
        mark_folder_operation(db, op, completed ? "completed" : "failed", completed ? "completed" : "failed", now);
    };
    if (kind == "promote-structured-local") {
        const fs::path staging = text_at(cp, "staging");
        const fs::path expected_bundle = home / "workspaces" / folder_id;
        // The switch is the last step before the link: a binding naming the operation means it committed.
        if (phase == "switching" && binding_names_operation(db, op)) {
            link_folder_operation(db, op, folder_id);
            mark(true);
            return true;
        }
        // Besides the name pattern, the staging directory must sit directly under the home tree's
        // workspaces.
        if (!staging.empty() && is_transition_sibling(staging) && staging.parent_path() == home / "workspaces")
            remove_tree(staging);
        // An empty id would make expected_bundle the workspaces directory itself, hence the first
        // test. The second requires the checkpoint to have recorded exactly this bundle.
        if (!folder_id.empty() && text_at(cp, "bundle") == expected_bundle.string()) remove_tree(expected_bundle);
        mark(false);
        return true;
    }
    if (kind == "convert-storage") {
        const fs::path from = text_at(payload, "from"), to = text_at(payload, "to");
        const fs::path staging = text_at(cp, "staging"), retired = text_at(cp, "retired");
        const bool copies = cp.value("copies", false);
        // Without both ends the state on disk cannot be judged, so the row stays unfinished.
        if (from.empty() || to.empty()) return false;
        if (binding_names_operation(db, op)) {
            // The binding already points at the new place, so only the retired source is left to
            // drop.
            if (is_transition_sibling(retired)) remove_tree(retired);
            mark(true);
            return true;
        }
        // The binding still names the source: put it back and drop what this operation made.
        if (!exists_entry(from) && is_transition_sibling(retired) && exists_entry(retired) &&
            ::rename(retired.c_str(), from.c_str()) != 0)
            return false;
        // Reached only after the source was put back, if that was needed. A failed rename returns
        // earlier, leaving the staging tree and the destination untouched for another try.
        if (is_transition_sibling(staging)) remove_tree(staging);
        // The destination goes only if the source exists at this point. Otherwise it might be the
        // last copy of the data.
        if (copies && exists_entry(from) && exists_entry(to) && is_bundle_location(to, home)) remove_tree(to);
        mark(false);
        return true;
    }
    if (kind == "remove-workspace-data") {
        const fs::path bundle = text_at(payload, "bundle"), retired = text_at(cp, "retired");
        // Once the demotion has committed, the bundle may still be at its own path or under its
        // retired name, so both are tried.
        if (binding_names_operation(db, op)) {
            if (is_transition_sibling(retired)) remove_tree(retired);
            if (is_bundle_location(bundle, home)) remove_tree(bundle);
            mark(true);
        } else {
            mark(false);  // the bundle is deleted only after the demotion committed
        }
        return true;
    }
    if (kind == "open-as-copy") {
        const std::string new_id = text_at(payload, "newFolderId"), old_id = text_at(payload, "oldFolderId");
        const fs::path bundle = text_at(cp, "bundle");
        const std::string old_generation = text_at(cp, "oldGeneration");
        if (binding_names_operation(db, op)) {
            mark(true);
            return true;
        }
        // All three values are needed to reverse the fork; if one is missing the operation is just
        // marked failed.
        if (!bundle.empty() && !old_generation.empty() && !old_id.empty()) {
            try {
                auto store = structured::StructuredFolderStore::open(bundle);
                // A bundle still carrying the old id was never forked, or its fork rolled back,
                // and needs nothing. Otherwise the fork runs again with the old identity, which
                // also points the self-relations back.
                if (store.verified_at_open().folder_id.str() == new_id)
                    fork_workspace_identity(store.connection(), bundle, old_id, old_generation);
            } catch (const std::exception&) {
                // A bundle that is gone or cannot be opened keeps whatever identity it has.
            }
        }
        mark(false);
        return true;
    }
    if (kind == "forget-workspace") {
        SQLite::Statement q(db, "SELECT 1 FROM folders WHERE folder_id = ?1 AND lifecycle = 'retired'");
        q.bind(1, folder_id);
        // The retired folder row is the only evidence consulted: found means completed, absent
        // means failed.
        mark(q.executeStep());
        return true;
    }
    if (kind == "bind-portable") {
        mark(binding_names_operation(db, op));
        return true;
    }
    return false;
}

}  // namespace

size_t recover_folder_operations(SQLite::Database& db, const fs::path& home, uint64_t now) {
    struct Row {
        std::string id, kind, phase, payload;
        std::optional<std::string> checkpoint;
    };
    std::vector<Row> rows;
    try {
        SQLite::Statement q(db,
                            "SELECT operation_id, kind, phase, payload_json, checkpoint_json FROM folder_operations "
                            "WHERE terminal_state IS NULL ORDER BY updated_at_unix_ms, operation_id");
        // The rows are read into memory first, so the statement is finished before settle updates
        // the table it reads from.
        while (q.executeStep())
            rows.push_back({q.getColumn(0).getString(), q.getColumn(1).getString(), q.getColumn(2).getString(),
                            q.getColumn(3).getString(), opt_text(q.getColumn(4))});
    } catch (const std::exception&) {
        // A journal that cannot be read counts as nothing to settle, so the error does not reach
        // the caller.
        return 0;
    }
    size_t settled = 0;
    for (const auto& r : rows) {
        // The try block is per row, so one operation that throws does not keep later ones from
        // being settled.
        try {
            const json payload = decode::parse(r.payload);
            const json cp = r.checkpoint ? decode::parse(*r.checkpoint) : json::object();
            // settle calls cp.value(), which throws on anything but an object, so another JSON
            // type is replaced by an empty object. The count includes operations settled as
            // failed.
            if (settle(db, home, r.id, r.kind, r.phase, payload, cp.is_object() ? cp : json::object(), now)) ++settled;
        } catch (const std::exception&) {
            // Left for the next opening.
        }
    }
    return settled;
}

}  // namespace korvel::folder_store::transitions
