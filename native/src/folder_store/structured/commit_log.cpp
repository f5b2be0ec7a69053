/*
 * Keeps a thread-local pair of connection handle and log, which a Scope sets and its destructor
 * restores, so scopes must end in reverse order. note_commit appends to that log when the handle
 * matches.
 */
#include "folder_store/structured/commit_log.hpp"

namespace korvel::folder_store::structured {

namespace {
thread_local sqlite3* current_handle = nullptr;
thread_local CommitLog* current_log = nullptr;
}  // namespace

CommitLog::Scope::Scope(SQLite::Database& db, CommitLog& log)
    : previous_handle_(current_handle), previous_log_(current_log) {
    current_handle = db.getHandle();
    current_log = &log;
}

CommitLog::Scope::~Scope() {
    current_handle = previous_handle_;
    current_log = previous_log_;
}

void note_commit(SQLite::Database& db, std::string_view affected) {
    CommitLog* log = current_log;
    if (!log || current_handle != db.getHandle()) return;
    ++log->commits;
    if (log->overflow) return;
    // The 513th commit drops the 512 kept entries; from then on just the count grows.
    if (log->affected.size() >= CommitLog::kMaxEntries) {
        log->overflow = true;
        log->affected.clear();
        return;
    }
    log->affected.emplace_back(affected);
}

}  // namespace korvel::folder_store::structured
