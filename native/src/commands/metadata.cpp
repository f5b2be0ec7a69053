// The metadata commands: a file's metadata, its size and modification time, the lane counters and
// the clearing of the metadata disk cache.
#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "metadata/pipeline.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::metadata {

namespace mp = services::metadata::pipeline;
using services::metadata::admission::MetadataServiceState;

namespace {

std::shared_ptr<MetadataServiceState> require_service(framework::AppHandle& app) {
    auto s = app.states().try_get<MetadataServiceState>();
    if (!s) throw Error("Metadata service is not active");
    return s;
}

nlohmann::json get_file_metadata_cmd(framework::AppHandle& app, const std::string& path,
                                     std::optional<uint64_t> expected_size, std::optional<int64_t> expected_modified,
                                     std::optional<bool> trace_metrics) {
    const bool trace = trace_metrics.value_or(false);
    auto cache = thumbnails::require_artifacts(app);
    auto state = require_service(app);
    framework::AppHandle* handle = &app;
    auto map = mp::get_file_metadata(*state, cache, path, expected_size, expected_modified, trace,
                                     [handle](const mp::MetadataLaneMetricPayload& p) {
                                         try {
                                             handle->emit_all(mp::kMetricEvent, nlohmann::json(mp::metric_json(p)));
                                         } catch (...) {
                                         }
                                     });
    if (!map) return nullptr;
    nlohmann::json out = nlohmann::json::object();
    for (auto& [k, v] : *map) out[k] = std::move(v);
    return out;
}

ipc::Bytes stat_file_cmd(const std::string& path) {
    services::metadata::disk_cache::ContentIdentity id;
    try {
        id = runtime::blocking([&] { return mp::stat_file(path); });
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error::format("Stat file task join error: {}", e.what());
    }
    // {"size", "modified"} in this order.
    return ipc::Bytes{nlohmann::ordered_json{{"size", id.size}, {"modified", id.modified}}.dump(), "application/json"};
}

ipc::Bytes get_metadata_lane_metrics_cmd(framework::AppHandle& app) {
    return ipc::Bytes{mp::lane_metrics(*require_service(app)->counters).dump(), "application/json"};
}

void clear_metadata_disk_cache_cmd(framework::AppHandle& app) { thumbnails::require_artifacts(app)->clear(); }

}  // namespace

}  // namespace korvel::commands::metadata

namespace korvel::commands {

void register_metadata_commands(lib::CommandTable& t) {
    using namespace lib;
    namespace c = metadata;
    t.async("get_file_metadata_cmd", &c::get_file_metadata_cmd, app(), path("path"), opt<uint64_t>("expectedSize"),
            opt<int64_t>("expectedModified"), opt<bool>("traceMetrics"));
    t.async("stat_file_cmd", &c::stat_file_cmd, path("path"));
    t.sync("get_metadata_lane_metrics_cmd", &c::get_metadata_lane_metrics_cmd, app());
    t.sync("clear_metadata_disk_cache_cmd", &c::clear_metadata_disk_cache_cmd, app());
}

}  // namespace korvel::commands
