// Archives: whether one needs a password before it can be extracted, and the preview's summary.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "containers/archive/format.hpp"
#include "containers/archive/preview.hpp"
#include "lib/command_table.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace archive {

// Runs inside the call's own task: a ZIP's check reads one record; a 7z's reads its headers.
bool archive_needs_password_cmd(const std::string& archive_path) { return containers::archive::archive_needs_password(archive_path); }

ipc::Bytes get_archive_preview_cmd(const std::string& archive_path, const std::optional<uint32_t>& max_entries) {
    struct stat st {};
    if (::stat(archive_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error("Not a file or file not found");
    size_t cap = std::clamp<size_t>(max_entries.value_or(500), 1, 10000);
    auto promise = std::make_shared<std::promise<nlohmann::ordered_json>>();
    auto fut = promise->get_future();
    runtime::spawn_blocking([promise, archive_path, cap] {
        try {
            promise->set_value(containers::archive::to_json(containers::archive::read_archive_preview(archive_path, cap)));
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    });
    try {
        return ipc::Bytes{fut.get().dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace), "application/json"};
    } catch (const std::exception& e) {
        throw Error(fmt::format("Archive preview task join error: {}", e.what()));
    }
}

}  // namespace archive

void register_archive_commands(lib::CommandTable& t) {
    using namespace lib;
    t.async("archive_needs_password_cmd", &archive::archive_needs_password_cmd, path("archivePath"));
    t.async("get_archive_preview_cmd", &archive::get_archive_preview_cmd, path("archivePath"), opt<uint32_t>("maxEntries"));
}

}  // namespace korvel::commands
