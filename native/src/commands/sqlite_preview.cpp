// Read-only previews of SQLite files: the user tables, and pages of one table's rows.
#include <future>
#include <memory>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "containers/sqlite/preview.hpp"
#include "lib/command_table.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace sqlite_preview {

namespace {

// Runs `work` on the blocking pool and waits for it; a refusal keeps its text, a broken task is
// reported as the task's join error.
template <typename F>
ipc::Bytes on_pool(const char* join_error, F work) {
    using Result = nlohmann::ordered_json;
    auto promise = std::make_shared<std::promise<Result>>();
    auto fut = promise->get_future();
    runtime::spawn_blocking([promise, work = std::move(work)] {
        try {
            promise->set_value(work());
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return ipc::Bytes{fut.get().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "application/json"};
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error(fmt::format("{}: {}", join_error, e.what()));
    }
}

}  // namespace

ipc::Bytes sqlite_preview_list_tables_cmd(const std::string& path) {
    return on_pool("SQLite preview list tables task join error",
                   [path] { return containers::sqlite::to_json(containers::sqlite::sqlite_preview_list_tables_sync(path)); });
}

ipc::Bytes sqlite_preview_query_table_cmd(const std::string& path, const std::string& table, int64_t limit, int64_t offset) {
    return on_pool("SQLite preview query table task join error", [path, table, limit, offset] {
        return containers::sqlite::to_json(containers::sqlite::sqlite_preview_query_table_sync(path, table, limit, offset));
    });
}

}  // namespace sqlite_preview

void register_sqlite_preview_commands(lib::CommandTable& t) {
    using namespace lib;
    t.async("sqlite_preview_list_tables_cmd", &sqlite_preview::sqlite_preview_list_tables_cmd, path("path"));
    t.async("sqlite_preview_query_table_cmd", &sqlite_preview::sqlite_preview_query_table_cmd, path("path"), arg<std::string>("table"),
            arg<int64_t>("limit"), arg<int64_t>("offset"));
}

}  // namespace korvel::commands
