#pragma once
// `PluginStoreRuntime`: the open plugin database of the process. One connection on plugins.db
// behind one lock, the owner token of the one transaction that may be open, and a poisoned mark
// (set when a ROLLBACK failed; every call fails from then on until the process restarts).
//
// Callers without the owner's token are refused, not queued, while a transaction is open. A
// transaction whose owner sends nothing for the idle limit is rolled back by the runtime, so a
// caller that never finishes cannot lock every plugin's database for the rest of the process.
//
// Each call may name the calling plugin (`pluginId`); a transaction takes the plugin named at its
// begin. Schema changes are allowed only inside that plugin's table prefix (see authorizer.hpp).
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <string_view>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "plugin_store/authorizer.hpp"
#include "utils/decode.hpp"

namespace korvel::plugin_store {

// How long an open transaction may stay without a call from its owner.
inline constexpr std::chrono::milliseconds kTransactionIdleLimit{30'000};

// Bounds of one plugin statement: anyone can write one, and one that never ends (a recursive query
// without a stop) or returns without end would otherwise hold the plugin database, and the memory
// of the process, for ever. A statement past its time is interrupted (inside a transaction SQLite
// may then roll the transaction back; its owner's later calls are refused as for any such end).
struct StatementLimits {
    std::chrono::milliseconds time{10'000};
    size_t rows = 100'000;            // rows of one query's answer
    size_t bytes = size_t{64} << 20;  // text and blob bytes of one query's answer (numbers count 8)
};

struct PluginStoreExecuteResult {
    int64_t rows_affected = 0;
    int64_t last_insert_id = 0;
};
void to_json(nlohmann::json& j, const PluginStoreExecuteResult& r);

// A bound parameter.
struct SqlValue {
    enum class Kind { Null, Integer, Real, Text, Blob } kind = Kind::Null;
    int64_t integer = 0;
    double real = 0;
    std::string bytes;  // Text or Blob
};
// "plugin database parameters must be scalar or binary values" (an object),
// "plugin database binary parameter contains a non-byte value" (an array element not 0..255).
SqlValue json_to_sql_value(const nlohmann::json& v);

class PluginStoreRuntime {
public:
    // The verified file (open_verified), hardened, with no owner and not poisoned.
    static std::shared_ptr<PluginStoreRuntime> open(const std::filesystem::path& path,
                                                    std::chrono::milliseconds idle_limit = kTransactionIdleLimit);
    ~PluginStoreRuntime();
    PluginStoreRuntime(const PluginStoreRuntime&) = delete;
    PluginStoreRuntime& operator=(const PluginStoreRuntime&) = delete;

    std::string begin_transaction(const std::optional<std::string>& plugin_id = std::nullopt);
    void finish_transaction(const std::string& owner, bool commit);
    std::vector<nlohmann::json> select(const std::string& sql, const std::vector<nlohmann::json>& params,
                                       const std::optional<std::string>& owner,
                                       const std::optional<std::string>& plugin_id = std::nullopt);
    PluginStoreExecuteResult execute(const std::string& sql, const std::vector<nlohmann::json>& params,
                                     const std::optional<std::string>& owner,
                                     const std::optional<std::string>& plugin_id = std::nullopt);

    // For tests: whether a transaction is open; make the runtime's own statements (BEGIN
    // IMMEDIATE, COMMIT, ROLLBACK) fail when `fail` answers true for their text.
    bool in_transaction();
    void fail_own_statements_for_tests(std::function<bool(std::string_view)> fail);
    void set_statement_limits_for_tests(StatementLimits limits);

private:
    PluginStoreRuntime(SQLite::Database db, std::chrono::milliseconds idle_limit);

    class Admission;
    template <typename F>
    auto guarded(const std::optional<std::string>& owner, F&& op, bool finishing = false);
    // Runs the runtime's own transaction statement; false with the error text on failure.
    bool run_internal(const char* sql, std::string* error);
    void watch_idle();
    // The progress handler: true (stop) once the running plugin statement is past its deadline.
    static int past_deadline(void* self);

    // Set while a plugin statement runs (never for the runtime's own statements).
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    StatementLimits limits_;

    std::mutex mutex_;
    std::condition_variable wake_;
    bool broken_ = false;  // an internal fault left an operation while it held the lock
    bool stopping_ = false;

    SQLite::Database db_;
    AuthorizerScope scope_;
    std::optional<std::string> transaction_owner_;
    std::optional<std::string> transaction_plugin_;
    bool poisoned_ = false;
    std::chrono::steady_clock::time_point last_activity_{};
    std::chrono::milliseconds idle_limit_;
    std::thread watchdog_;
    std::function<bool(std::string_view)> fail_own_;
};

// The decoded report of one migration phase; the runtime keeps nothing of it.
struct PluginMigrationReport {
    std::string plugin_id;
    std::string phase;  // "pending", "migrating", "ready", "failed"
    std::optional<uint32_t> found_version;
    uint32_t current_version = 0;
    std::optional<uint32_t> migration_from;
    std::optional<uint32_t> migration_to;
    std::optional<std::string> message;
    static PluginMigrationReport decode_node(const decode::Node& v);
};

}  // namespace korvel::plugin_store

namespace korvel::plugin_store {

// Registered in place of the runtime when activation could not open plugins.db: the plugin
// databases answer with this reason while every other service runs.
struct PluginStoreUnavailable {
    std::string reason;
};

}  // namespace korvel::plugin_store
