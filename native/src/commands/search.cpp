// File search: run one search, cancel a running one.
#include <set>

#include "utils/runtime.hpp"
#include "commands/registry.hpp"
#include "folder_store/state.hpp"
#include "framework/ipc.hpp"
#include "lib/dispatch/table.hpp"
#include "services/search/cancel_state.hpp"
#include "services/search_run/run.hpp"
#include "services/search_run/stream.hpp"

namespace korvel::commands {

namespace search {

namespace s = services::search;
namespace sr = services::search_run;

// The event that carries a run's hits to the calling window while it walks:
// {"generation": n, "hits": [SearchHit, ...]}. The answer still holds every hit, sorted.
constexpr const char* kHitsEvent = "search-hits";

// Registers the generation's flag, reads the Workspace Folder roots, runs the search on the blocking
// pool (streaming its hits to the calling window in batches) and always removes its own flag again.
// A cancelled run answers normally (truncated) and streams nothing after the cancel.
ipc::Bytes search_files_cmd(const s::SearchQuery& query, std::uint64_t generation, SearchCancelState& cancels,
                            folder_store::FolderStoreState& store, const framework::CallingWindow& window) {
    SearchCancelFlag flag = cancels.register_run(generation);
    struct Finish {
        SearchCancelState& c;
        std::uint64_t g;
        const SearchCancelFlag& f;
        ~Finish() { c.finish(g, f); }
    } finish{cancels, generation, flag};
    std::set<std::string> roots;
    for (auto& r : store.list_structured_workspace_root_paths()) roots.insert(std::move(r));
    sr::HitBatcher stream(
        [&](const std::vector<s::SearchHit>& hits) {
            window.app.emit_to(window.label, kHitsEvent, nlohmann::json{{"generation", generation}, {"hits", hits}});
        },
        *flag);
    auto result = runtime::run_blocking("Search task join error: {}", [&] {
        auto r = sr::run(query, *flag, &roots, &store, window.label.empty() ? nullptr : &stream);
        stream.finish();
        return r;
    });
    return ipc::json_bytes(s::result_json(result));
}

void search_cancel_cmd(std::uint64_t generation, SearchCancelState& cancels) { cancels.cancel(generation); }

}  // namespace search

void register_search_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    using namespace search;
    t.async("search_files_cmd", &search_files_cmd, arg<s::SearchQuery>("query"), arg<std::uint64_t>("generation"),
            state<SearchCancelState>("searchCancel"), state<folder_store::FolderStoreState>("folderStore"), window());
    t.sync("search_cancel_cmd", &search_cancel_cmd, arg<std::uint64_t>("generation"),
           state<SearchCancelState>("searchCancel"));
}

}  // namespace korvel::commands
