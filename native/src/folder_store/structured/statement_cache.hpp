#pragma once
// Prepared statements of fixed SQL text kept for one connection. Preparing a statement of the bundle
// (its CHECK constraints, partial indexes and foreign keys) costs several times what running it does,
// so the commit path asks for its statements here: a cache made current on this thread for the
// connection hands out a statement it prepared before (reset, bindings cleared); without one, or when
// the same text is already in use further up the stack, the statement is prepared for this use alone.
//
// A cache finalizes its statements when it is destroyed, so it must go before its connection closes
// (declare it after the connection it belongs to). Statements are only ever handed out reset: a
// cached statement never holds a read transaction open between uses.
#include <sqlite3.h>

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

namespace korvel::folder_store::structured {

class StatementCache {
public:
    // More distinct texts than this are prepared per use (the commit path has a few dozen).
    static constexpr size_t kMaxStatements = 128;

    explicit StatementCache(SQLite::Database& db) : db_(db) {}
    StatementCache(const StatementCache&) = delete;
    StatementCache& operator=(const StatementCache&) = delete;

    sqlite3* handle() const { return db_.getHandle(); }
    size_t size() const { return entries_.size(); }

    // Makes the cache current on this thread while it lives (the previous one comes back after).
    class Scope {
    public:
        explicit Scope(StatementCache& cache) : previous_(current_) { current_ = &cache; }
        ~Scope() { current_ = previous_; }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        StatementCache* previous_;
    };

    // The cache current on this thread for this connection, if any.
    static StatementCache* current_for(SQLite::Database& db) {
        return current_ && current_->handle() == db.getHandle() ? current_ : nullptr;
    }

private:
    friend class CachedStatement;
    struct Entry {
        Entry(SQLite::Database& db, const std::string& text) : statement(db, text) {}
        SQLite::Statement statement;
        bool in_use = false;
    };

    Entry* acquire(const char* sql) {
        auto it = entries_.find(sql);
        if (it == entries_.end()) {
            if (entries_.size() >= kMaxStatements) return nullptr;
            std::string text(sql);
            auto entry = std::make_unique<Entry>(db_, text);  // a failed prepare throws, caches nothing
            it = entries_.emplace(std::move(text), std::move(entry)).first;
        }
        Entry* e = it->second.get();
        if (e->in_use) return nullptr;
        e->in_use = true;
        return e;
    }

    SQLite::Database& db_;
    std::unordered_map<std::string, std::unique_ptr<Entry>> entries_;
    static inline thread_local StatementCache* current_ = nullptr;
};

// Makes a cache current for the connection for its lifetime unless one already is; a cache made here
// lives (and its statements with it) only as long as the scope.
class StatementCacheScope {
public:
    explicit StatementCacheScope(SQLite::Database& db) {
        if (StatementCache::current_for(db)) return;
        own_.emplace(db);
        scope_.emplace(*own_);
    }

private:
    std::optional<StatementCache> own_;
    std::optional<StatementCache::Scope> scope_;  // destroyed before own_
};

// A statement of fixed SQL text (never text made from input), from the connection's current cache when
// there is one. Use it as a SQLite::Statement; it is reset and its bindings cleared when it goes.
class CachedStatement {
public:
    CachedStatement(SQLite::Database& db, const char* sql) {
        if (StatementCache* cache = StatementCache::current_for(db)) entry_ = cache->acquire(sql);
        if (!entry_) own_.emplace(db, sql);
    }
    ~CachedStatement() {
        if (!entry_) return;
        entry_->statement.tryReset();
        try {
            entry_->statement.clearBindings();
        } catch (...) {}
        entry_->in_use = false;
    }
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;

    SQLite::Statement& operator*() { return entry_ ? entry_->statement : *own_; }
    SQLite::Statement* operator->() { return &**this; }

private:
    StatementCache::Entry* entry_ = nullptr;
    std::optional<SQLite::Statement> own_;
};

}  // namespace korvel::folder_store::structured
