#pragma once
// The application database `data/app.db`: saved Layouts, the active Layout and the dock arrangement.
//
// `AppDatabase` owns one connection (WAL, foreign keys on, 5 s busy timeout). `AppDatabaseState` is
// the shared handle registered with the application: one lock around that connection, taken for each
// whole operation. Every failure throws korvel::Error with its contract text.
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "utils/error.hpp"

namespace korvel::app_store {

// "KVAD" as a big-endian 32-bit number.
inline constexpr int32_t kAppDbApplicationId = 0x4B564144;
inline constexpr uint32_t kAppDbSchemaVersion = 1;

// The three STRICT tables of app.db (725 bytes).
std::string_view app_db_schema_script();

// One saved Layout as a whole row. JSON: {"id", "name", "icon"?, "colorJson"?, "createdAtUnixMs",
// "updatedAtUnixMs", "snapshotJson"}, or an array of these seven values in that order.
struct LayoutRecord {
    std::string id;
    std::string name;
    std::optional<std::string> icon;
    std::optional<std::string> color_json;
    int64_t created_at_unix_ms = 0;
    int64_t updated_at_unix_ms = 0;
    std::string snapshot_json;

    static LayoutRecord decode_json(const nlohmann::json& v);
    bool operator==(const LayoutRecord&) const = default;
};
void to_json(nlohmann::json& j, const LayoutRecord& r);

// A "BEGIN DEFERRED" transaction that rolls back unless committed. Begin and commit failures carry
// the caller's context phrase.
class Transaction {
public:
    Transaction(SQLite::Database& db, std::string_view begin_context);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    void commit(std::string_view commit_context);

private:
    SQLite::Database& db_;
    bool done_ = false;
};

class AppDatabase {
public:
    // A new app.db where nothing exists yet ("app.db already exists at {}" otherwise). On a failure
    // after the file was made, the file and its WAL and shared-memory companions are removed.
    static AppDatabase create_fresh(const std::filesystem::path& path);
    // An existing, current app.db; a foreign or stale file is refused and left as it is.
    static AppDatabase open(const std::filesystem::path& path);
    // `open` when a regular file is there, else `create_fresh`.
    static AppDatabase ensure(const std::filesystem::path& path);
    // `open`, except that a file there that is no SQLite database at all (random bytes, an empty
    // file) is moved aside to "app.db.unreadable-<date>-<time>" beside it, with its journal files,
    // and a fresh app.db is created; `kept` then names the moved file. Any other failure of `open`
    // (a foreign or stale database) is thrown as it is and the file stays.
    static AppDatabase open_or_replace_unreadable(const std::filesystem::path& path,
                                                  std::optional<std::filesystem::path>& kept);

    // Identity "KVAD", user_version 1, schema checkpoint 1.
    static void verify_current(SQLite::Database& db);
    // Inserts the row or overwrites every column of an existing id (creation time included).
    static void upsert_layout_row(SQLite::Database& db, const LayoutRecord& record);

    // Replaces the whole catalog and the active Layout in one transaction; the dock row stays.
    void replace_layouts(const std::vector<LayoutRecord>& layouts, const std::optional<std::string>& active_id);
    // Singleton upsert of the dock arrangement text (never parsed).
    void set_dock_arrangement(const std::string& snapshot_json);

    SQLite::Database& connection() { return db_; }
    const std::filesystem::path& path() const { return path_; }

    AppDatabase(AppDatabase&&) = default;

private:
    AppDatabase(std::filesystem::path path, SQLite::Database db) : path_(std::move(path)), db_(std::move(db)) {}

    std::filesystem::path path_;
    SQLite::Database db_;
};

// The registered handle: one lock around the one connection. An operation that fails with a
// korvel::Error is an ordinary failure; any other exception leaving an operation marks the lock
// poisoned, and from then on every call fails with "app.db lock was poisoned".
class AppDatabaseState {
public:
    explicit AppDatabaseState(AppDatabase db) : db_(std::move(db)) {}

    template <typename F>
    auto with(F&& op) -> std::invoke_result_t<F, AppDatabase&> {
        std::lock_guard lock(mutex_);
        if (poisoned_) throw Error("app.db lock was poisoned");
        try {
            return std::forward<F>(op)(db_);
        } catch (const Error&) {
            throw;
        } catch (...) {
            poisoned_ = true;
            throw;
        }
    }

private:
    std::mutex mutex_;
    bool poisoned_ = false;
    AppDatabase db_;
};

}  // namespace korvel::app_store
