// Directory sessions and watch leases.
#include <future>

#include "commands/registry.hpp"
#include "directory_runtime/state.hpp"
#include "lib/dispatch/table.hpp"
#include "services/filesystem/entry.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace directory_runtime_cmds {

using directory_runtime::DirectoryRuntimeState;

// How long the open command waits for its task before it answers an empty, unavailable listing.
constexpr std::chrono::seconds kOpenCommandLimit{10};

// The answer's text: the entries packed (services/filesystem/entry.hpp) for a page that reads them (a
// listing without a packed form goes as objects), else as objects.
ipc::Bytes open_answer(const directory_runtime::SharedOpenResult& r, bool packed_please) {
    if (packed_please) {
        bool packed = false;
        std::string text = directory_runtime::open_result_packed(r, packed);
        if (packed)
            return ipc::Bytes{std::move(text),
                              std::string(services::filesystem::kEntryPackedContentType) + "; at=entries"};
        return ipc::Bytes{std::move(text), "application/json"};
    }
    return ipc::Bytes{directory_runtime::open_result_json(r), "application/json"};
}

ipc::Bytes open_directory_cmd(DirectoryRuntimeState& state, framework::AppHandle& app, const ipc::Request& request,
                              const std::string& path, const std::optional<std::string>& active_workspace_root,
                              const std::optional<bool>& force, const std::optional<std::string>& demand) {
    const bool packed = request.header(services::filesystem::kEntryPackedHeader) == "1";
    auto self = state.shared_from_this();
    try {
        return open_answer(runtime::run_blocking(
                               "Directory open task join error: {}",
                               [self, &app, path, active_workspace_root, force, demand = demand.value_or("")] {
                                   return self->open_directory_shared(path, active_workspace_root,
                                                                      force.value_or(false), app, demand);
                               },
                               runtime::WaitLimit{kOpenCommandLimit, "the folder is still being read"}),
                           packed);
    } catch (const runtime::WaitLimitReached&) {
        // The task goes on and records its outcome in the session; this answer does not wait for it.
        directory_runtime::SharedOpenResult r{directory_runtime::normalize_session_path(path),
                                              directory_runtime::make_listing(), 0, true};
        return open_answer(r, packed);
    }
}

// `demand` names the open demand that ends (the one the opens named); without it, the one held now.
void release_directory_cmd(DirectoryRuntimeState& state, const std::string& path,
                           const std::optional<std::string>& demand) {
    try {
        runtime::run_blocking([&] { state.release_directory(path, demand.value_or("")); });
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error::format("Directory release task join error: {}", e.what());
    }
}

void watch_directory_cmd(DirectoryRuntimeState& state, framework::AppHandle& app, const std::string& path) {
    state.retain_watch(path, app);
}

void unwatch_directory_cmd(DirectoryRuntimeState& state, const std::string& path) { state.release_watch(path); }

}  // namespace directory_runtime_cmds

void register_directory_runtime_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using namespace directory_runtime_cmds;
    t.async("open_directory_cmd", &open_directory_cmd, state<DirectoryRuntimeState>("directoryRuntime"), app(), raw(),
            path("path"), opt_path("activeWorkspaceRoot"), opt<bool>("force"), opt<std::string>("demand"));
    t.async("release_directory_cmd", &release_directory_cmd, state<DirectoryRuntimeState>("directoryRuntime"),
            path("path"), opt<std::string>("demand"));
    t.sync("watch_directory_cmd", &watch_directory_cmd, state<DirectoryRuntimeState>("directoryRuntime"), app(),
           path("path"));
    t.sync("unwatch_directory_cmd", &unwatch_directory_cmd, state<DirectoryRuntimeState>("directoryRuntime"),
           path("path"));
}

}  // namespace korvel::commands
