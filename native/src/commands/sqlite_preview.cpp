// Read-only previews of SQLite files: the user tables, and pages of one table's rows.
#include <future>
#include <memory>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "services/sqlite_preview/preview.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace sqlite_preview {

namespace {

// The preview read on the blocking pool, as the answer's bytes; a refusal keeps its text, a broken
// task is reported as the task's join error.
template <typename F>
ipc::Bytes preview_answer(const char* join_error, F work) {
    auto answer =
        runtime::run_blocking(join_error, [work = std::move(work)]() -> nlohmann::ordered_json { return work(); });
    return ipc::lossy_json_bytes(answer);
}

}  // namespace

ipc::Bytes sqlite_preview_list_tables_cmd(const std::string& path) {
    return preview_answer("SQLite preview list tables task join error", [path] {
        return services::sqlite_preview::to_json(services::sqlite_preview::sqlite_preview_list_tables_sync(path));
    });
}

ipc::Bytes sqlite_preview_query_table_cmd(const std::string& path, const std::string& table, int64_t limit,
                                          int64_t offset) {
    return preview_answer("SQLite preview query table task join error", [path, table, limit, offset] {
        return services::sqlite_preview::to_json(
            services::sqlite_preview::sqlite_preview_query_table_sync(path, table, limit, offset));
    });
}

}  // namespace sqlite_preview

void register_sqlite_preview_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("sqlite_preview_list_tables_cmd", &sqlite_preview::sqlite_preview_list_tables_cmd, path("path"));
    t.async("sqlite_preview_query_table_cmd", &sqlite_preview::sqlite_preview_query_table_cmd, path("path"),
            arg<std::string>("table"), arg<int64_t>("limit"), arg<int64_t>("offset"));
}

}  // namespace korvel::commands
