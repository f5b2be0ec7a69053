// The metadata commands: a file's metadata, its size and modification time, the lane counters and
// the clearing of the metadata disk cache.
#include <fmt/format.h>

#include "commands/registry.hpp"
#include "commands/thumbnails.hpp"
#include "lib/dispatch/table.hpp"
#include "services/metadata/audio.hpp"
#include "services/metadata/pipeline.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::metadata {

namespace mp = services::metadata::pipeline;
using services::metadata::admission::MetadataServiceState;

namespace {

// Returns a shared pointer, so the caller keeps the state alive for as long as it works with it.
// Throws when no such state is registered, which spares callers a null check.
std::shared_ptr<MetadataServiceState> require_service(framework::AppHandle& app) {
    auto s = app.states().try_get<MetadataServiceState>();
    if (!s) throw Error("Metadata service is not active");
    return s;
}

nlohmann::json get_file_metadata_cmd(framework::AppHandle& app, const std::string& path,
                                     std::optional<uint64_t> expected_size, std::optional<int64_t> expected_modified,
                                     std::optional<bool> trace_metrics) {
    const bool trace = trace_metrics.value_or(false);
    // Both lookups throw if their part is unavailable, so they come before any metadata is read.
    auto cache = thumbnails::require_artifacts(app);
    auto state = require_service(app);
    framework::AppHandle* handle = &app;
    auto map = mp::get_file_metadata(*state, cache, path, expected_size, expected_modified, trace,
                                     [handle](const mp::MetadataLaneMetricPayload& p) {
                                         // Lane metrics are a side report: a failure to build or
                                         // send one is swallowed here, so that it cannot make the
                                         // metadata request fail.
                                         try {
                                             handle->emit_all(mp::kMetricEvent, nlohmann::json(mp::metric_json(p)));
                                         } catch (...) {}
                                     });
    // No metadata is answered as JSON null, which differs from an empty object, the answer for a
    // map without entries.
    if (!map) return nullptr;
    // Both maps keep their keys in the same order: each entry moves over to the end.
    nlohmann::json out = nlohmann::json::object();
    auto& object = out.get_ref<nlohmann::json::object_t&>();
    while (!map->empty()) {
        // extract takes the smallest entry out as a node whose key can be moved, unlike the const
        // key of an entry still in the map. Since entries leave in ascending order, the end is the
        // right hint each time: a, b, c are appended as a, b, c without a search or a copy of the
        // strings.
        auto node = map->extract(map->begin());
        object.emplace_hint(object.end(), std::move(node.key()), std::move(node.mapped()));
    }
    return out;
}

ipc::Bytes get_embedded_audio_cover_cmd(framework::AppHandle& app, const std::string& path,
                                        std::optional<bool> trace_metrics) {
    // This command needs the metadata service but not the artifact cache that
    // get_file_metadata_cmd asks for.
    auto state = require_service(app);
    framework::AppHandle* handle = &app;
    auto cover = mp::get_embedded_audio_cover(
        *state, path, trace_metrics.value_or(false), [handle](const mp::MetadataLaneMetricPayload& p) {
            try {
                handle->emit_all(mp::kMetricEvent, nlohmann::json(mp::metric_json(p)));
            } catch (...) {}
        });
    // {"mime_type", "data_base64"} in this order, or null.
    return ipc::json_bytes(cover);
}

// The "input" record, checked the way the router checks its own arguments.
services::metadata::audio::WriteAudioTagsInput decode_write_input(const nlohmann::json& input) {
    // Builds the error and returns it; the throw stays at each call site, where the compiler can
    // see that control ends.
    auto bad = [](const std::string& why) {
        return Error::format("invalid args `input` for command `write_audio_tags_cmd`: {}", why);
    };
    if (!input.is_object()) throw bad("expected an object");
    services::metadata::audio::WriteAudioTagsInput out;
    auto path = input.find("path");
    // A null path counts as missing, while a path of another type gets the invalid-argument
    // message.
    if (path == input.end() || path->is_null()) throw Error("command write_audio_tags_cmd missing required key path");
    if (!path->is_string()) throw bad("path: expected a string");
    out.path = path->get<std::string>();
    // A std::string can hold a NUL, but system calls stop at it, so "/a", NUL, "b" would end up
    // naming "/a".
    if (out.path.find('\0') != std::string::npos) throw bad("path: the path holds a NUL character");
    // The empty test comes first; an empty path is reported as not absolute.
    if (out.path.empty() || out.path[0] != '/') throw bad("path: the path is not absolute");
    auto fields = input.find("fields");
    if (fields == input.end() || fields->is_null())
        throw Error("command write_audio_tags_cmd missing required key fields");
    if (!fields->is_object()) throw bad("fields: expected an object");
    // One value that is not a string rejects the whole request, and no tag has been written by
    // then. An empty object passes and leaves fields empty.
    for (const auto& [k, v] : fields->items()) {
        if (!v.is_string()) throw bad(fmt::format("fields.{}: expected a string", k));
        out.fields[k] = v.get<std::string>();
    }
    // Three cases are kept apart. Without the key, cover_present is not set; with null, it is set
    // but cover stays empty; with an object, both are filled. Merging the first two would lose the
    // difference between a cover not mentioned and one given as null.
    if (auto cover = input.find("coverArt"); cover != input.end()) {
        out.cover_present = true;
        if (!cover->is_null()) {
            if (!cover->is_object()) throw bad("coverArt: expected an object or null");
            auto m = cover->find("mimeType");
            auto d = cover->find("dataBase64");
            // Unlike path, a missing mimeType and one of the wrong type share a single message.
            if (m == cover->end() || !m->is_string()) throw bad("coverArt.mimeType: expected a string");
            if (d == cover->end() || !d->is_string()) throw bad("coverArt.dataBase64: expected a string");
            out.cover = services::metadata::audio::WriteAudioCoverInput{m->get<std::string>(), d->get<std::string>()};
        }
    }
    return out;
}

void write_audio_tags_cmd(const nlohmann::json& input) {
    auto decoded = decode_write_input(input);
    std::optional<std::string> error;
    try {
        // An Error from the writer is carried out of the task as text, so the outer handler sees
        // other failures only and its join prefix is not put on a tag error.
        error = runtime::run_blocking([&]() -> std::optional<std::string> {
            try {
                services::metadata::audio::write_audio_tags(decoded);
            } catch (const Error& e) {
                return std::string(e.what());
            }
            return std::nullopt;
        });
    } catch (const std::exception& e) {
        throw Error::format("Write audio tags task join error: {}", e.what());
    }
    // Thrown again here with the same message, after the try block.
    if (error) throw Error(*error);
}

nlohmann::json read_audio_tags_cmd(const std::string& path) {
    std::map<std::string, std::string> fields;
    try {
        fields = runtime::run_blocking([&] { return services::metadata::audio::read_audio_tags(path); });
    } catch (const Error&) {
        // Handlers are tried in order, so this one must stay ahead of std::exception; otherwise
        // the reader's own messages could gain the join prefix.
        throw;
    } catch (const std::exception& e) {
        throw Error::format("Read audio tags task join error: {}", e.what());
    }
    return nlohmann::json{{"fields", fields}};
}

ipc::Bytes stat_file_cmd(const std::string& path) {
    // Declared outside the try block because the reply is built after it.
    services::metadata::disk_cache::ContentIdentity id;
    try {
        id = runtime::run_blocking([&] { return mp::stat_file(path); });
    } catch (const Error&) {
        throw;
    } catch (const std::exception& e) {
        throw Error::format("Stat file task join error: {}", e.what());
    }
    // {"size", "modified"} in this order.
    return ipc::json_bytes(nlohmann::ordered_json{{"size", id.size}, {"modified", id.modified}});
}

ipc::Bytes get_metadata_lane_metrics_cmd(framework::AppHandle& app) {
    // The temporary shared pointer lives until the end of the full expression, so the counters
    // stay valid while the reply is built.
    return ipc::json_bytes(mp::lane_metrics(*require_service(app)->counters));
}

void clear_metadata_disk_cache_cmd(framework::AppHandle& app) { thumbnails::require_artifacts(app)->clear(); }

}  // namespace

}  // namespace korvel::commands::metadata

namespace korvel::commands {

void register_metadata_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace c = metadata;
    t.async("get_file_metadata_cmd", &c::get_file_metadata_cmd, app(), path("path"), opt<uint64_t>("expectedSize"),
            opt<int64_t>("expectedModified"), opt<bool>("traceMetrics"));
    t.async("get_embedded_audio_cover_cmd", &c::get_embedded_audio_cover_cmd, app(), path("path"),
            opt<bool>("traceMetrics"));
    t.async("read_audio_tags_cmd", &c::read_audio_tags_cmd, path("path"));
    // The input arrives as one JSON value, so the path inside it does not pass through a path
    // descriptor as in the other commands; decode_write_input makes those checks instead.
    t.async("write_audio_tags_cmd", &c::write_audio_tags_cmd, arg<nlohmann::json>("input"));
    t.async("stat_file_cmd", &c::stat_file_cmd, path("path"));
    t.sync("get_metadata_lane_metrics_cmd", &c::get_metadata_lane_metrics_cmd, app());
    t.sync("clear_metadata_disk_cache_cmd", &c::clear_metadata_disk_cache_cmd, app());
}

}  // namespace korvel::commands
