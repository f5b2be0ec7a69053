/*
 * Serves metadata and embedded-cover requests for one path so that concurrent requests for the
 * same content share one extraction. A metadata request first runs the preflight on the calling
 * thread; a miss joins an in-flight map keyed by path, size and modified time. A follower waits
 * for the leader's outcome, while the leader re-checks the disk cache, takes a lane permit,
 * extracts on the blocking pool between two identity checks, writes the cache and only then
 * publishes. Covers follow the same path without the disk cache. Errors travel as text inside jobs
 * and outcomes until the request rethrows them, and the counters in the shared state are updated
 * along the way.
 */
#include "services/metadata/pipeline.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "services/metadata/audio.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::services::metadata::pipeline {

namespace {

using Clock = std::chrono::steady_clock;
using admission::MetadataOutcome;

// Both helpers keep fractions of a millisecond: 1500 microseconds gives 1.5.
double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }
double ms_of(std::chrono::nanoseconds d) { return std::chrono::duration<double, std::milli>(d).count(); }

// What a blocking job gave: its value, its own error text, or a failure of the job itself.
template <typename T>
struct Job {
    // When T is itself an optional, as in the cache re-check, a set `value` may hold an empty
    // inner optional: the job succeeded but found nothing.
    std::optional<T> value;
    // Callers rethrow or publish this text unchanged, which matters because kIdentityChanged is
    // recognised by comparing the text.
    std::optional<std::string> error;
    // Callers wrap this text in a "join error" message, so it can never equal kIdentityChanged and
    // is not treated as stale.
    std::optional<std::string> join_error;
};

// The same job run on the calling thread: an error text of its own, or any other failure as the
// job's failure (what a pool task that ended abnormally reports).
template <typename F>
auto on_this_thread(F&& f) -> Job<decltype(f())> {
    Job<decltype(f())> j;
    try {
        // If f throws, `value` stays unset and one of the handlers fills the matching field, so
        // exactly one of the three fields is set on return.
        j.value.emplace(f());
    } catch (const Error& e) {
        j.error = e.what();
    } catch (const std::exception& e) {
        j.join_error = e.what();
    } catch (...) {
        j.join_error = "the task ended abnormally";
    }
    return j;
}

template <typename F>
auto on_blocking_pool(F&& f) -> Job<decltype(f())> {
    using T = decltype(f());
    Job<T> out;
    try {
        // An Error is caught inside the task and comes back as a value in the Job. Anything else
        // that leaves the task, or a failure of run_blocking itself, reaches the outer handlers
        // and becomes join_error.
        out = runtime::run_blocking([&]() -> Job<T> {
            Job<T> j;
            try {
                j.value.emplace(f());
            } catch (const Error& e) {
                j.error = e.what();
            }
            return j;
        });
    } catch (const std::exception& e) {
        out.join_error = e.what();
    } catch (...) {
        out.join_error = "the task ended abnormally";
    }
    return out;
}

// The entries are lower case and have no dot because they are compared with the result of
// lowered_extension.
const std::vector<std::string>& bundle_extensions() {
    static const std::vector<std::string> list = {"app", "kext", "bundle", "plugin", "prefpane", "framework"};
    return list;
}

// Sorts a failure by its exact text. Adding a prefix to kIdentityChanged on the way here would
// move the failure from stale_rejections to errors.
void count_error(admission::MetadataCounters& c, const std::string& e) {
    if (e == kIdentityChanged)
        c.stale_rejections.fetch_add(1);
    else
        c.errors.fetch_add(1);
}

}  // namespace

MetadataPreflight preflight_metadata(const MetadataService& service, const artifact_cache::ArtifactCacheState& cache,
                                     const std::string& path, std::optional<uint64_t> expected_size,
                                     std::optional<int64_t> expected_modified) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file passes the checks below as the file
    // it points to.
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    // Only a regular file goes straight on to the identity check. A folder such as "Foo.app" gets
    // a fixed one-entry map before the expected size and time are looked at, with size 0 and
    // cache_hit false; a plain folder is refused.
    if (!S_ISREG(st.st_mode)) {
        const std::string ext = lowered_extension(path);
        const auto& b = bundle_extensions();
        if (std::find(b.begin(), b.end(), ext) == b.end()) throw Error("Path is not a file");
        if (S_ISDIR(st.st_mode))
            return PreflightReady{
                {{"File Type", "macOS Application Bundle"}}, 0, 0, false, MetadataExtractorKind::None};
    }
    // The stat above is the identity reading: one stat per request on this path.
    const auto id = disk_cache::identity_of(st);
    // Each expectation is compared only when the caller gave one. The check stands before the
    // cache read, so a caller with an outdated size or time gets the stale error and not a cached
    // map.
    if ((expected_size && *expected_size != id.size) || (expected_modified && *expected_modified != id.modified))
        throw Error(kIdentityChanged);
    // The kind is settled for hits as well as misses: a hit needs it for the metric, a miss also
    // for choosing the lane.
    const auto kind = service.extractor_kind(path);
    const auto t = Clock::now();
    auto hit = disk_cache::read_metadata_disk_cache(cache, path, id.size, id.modified);
    const double read_ms = ms_since(t);
    if (hit) return PreflightReady{std::move(*hit), read_ms, id.size, true, kind};
    return PreflightMiss{read_ms, id.size, id.modified, kind};
}

// Reports failures through out.error instead of throwing, as far as they are korvel Errors; other
// exceptions pass through and become the pool job's join_error. When no extractor applies, both
// map and error stay unset, which outcome_label calls "empty".
disk_cache::ExtractedRawMetadata extract_metadata_validated(const MetadataService& service, const std::string& path,
                                                            uint64_t size, int64_t modified) {
    disk_cache::ExtractedRawMetadata out;
    auto same = [&]() -> bool {
        const auto id = disk_cache::current_identity(path);
        return id.size == size && id.modified == modified;
    };
    try {
        // The file may have changed while the request waited for its permit; this check spares an
        // extraction whose result could not be used.
        if (!same()) {
            out.error = kIdentityChanged;
            return out;
        }
        auto r = service.extract_with_status(path);
        if (auto* e = std::get_if<ExtractionError>(&r)) {
            out.error = e->message;
            return out;
        }
        // Catches a change during the extraction. Without it, a map read from the new content
        // would be stored under the old size and modified time.
        if (!same()) {
            out.error = kIdentityChanged;
            return out;
        }
        if (auto* m = std::get_if<ExtractedWithStatus>(&r)) {
            out.map = std::move(m->map);
            // A timed-out extraction keeps its map, so the caller can still get the fields
            // gathered, and only the flag tells it from a complete one.
            out.timed_out = m->status == MetadataExtractionStatus::TimedOut;
        }
    } catch (const Error& e) {
        out.error = e.what();
    }
    return out;
}

nlohmann::ordered_json metric_json(const MetadataLaneMetricPayload& p) {
    return nlohmann::ordered_json{
        {"path", p.path},
        {"lane", p.lane},
        {"extractor", p.extractor},
        {"queueWaitMs", p.queue_wait_ms},
        {"blockingWaitMs", p.blocking_wait_ms},
        {"cacheReadMs", p.cache_read_ms},
        {"extractionMs", p.extraction_ms},
        {"cacheWriteMs", p.cache_write_ms},
        {"queued", p.queued},
        {"active", p.active},
        {"cacheHit", p.cache_hit},
        {"inFlightReuse", p.in_flight_reuse},
        {"timedOut", p.timed_out},
        {"fileSize", p.file_size},
        {"outcome", p.outcome},
    };
}

// The order of the tests sets the priority: a timed-out extraction with a map is "timeout", not
// "success", and the timeout also hides an error.
const char* outcome_label(const MetadataOutcome& result, bool timed_out) {
    if (timed_out) return "timeout";
    if (result.error) return *result.error == kIdentityChanged ? "stale" : "error";
    return result.map ? "success" : "empty";
}

std::optional<MetadataMap> get_file_metadata(admission::MetadataServiceState& state,
                                             const std::shared_ptr<artifact_cache::ArtifactCacheState>& cache,
                                             const std::string& path, std::optional<uint64_t> expected_size,
                                             std::optional<int64_t> expected_modified, bool trace,
                                             const MetricSink& sink) {
    auto& counters = *state.counters;
    const auto start = Clock::now();
    // Fills in what all events share. A kind of None is reported on the native lane, because
    // lane_of sends only Video and CameraRaw to the external one.
    auto emit = [&](MetadataExtractorKind kind, MetadataLaneMetricPayload p) {
        if (!trace || !sink) return;
        const auto lane = lane_of(kind);
        const auto& lc = lane == MetadataExtractionLane::External ? counters.external : counters.native;
        p.path = path;
        p.lane = lane_label(lane);
        p.extractor = extractor_label(kind);
        // The lane counts are read when the event is sent, not when the request was queued, so
        // they show the load at the end of the request.
        p.queued = lc.queued.load();
        p.active = lc.active.load();
        // A throwing sink must not change the outcome: several callers emit just before they
        // return the map or throw the request's own error.
        try {
            sink(p);
        } catch (...) {}
    };

    // The preflight (one stat and, on a hit, one small file read) runs on the command's own task:
    // a hand-off to the blocking pool and back cost more than the work itself, and the task waits
    // either way. A miss goes on to the re-check and the extraction on the pool.
    auto pre = on_this_thread(
        [&] { return preflight_metadata(*state.service, *cache, path, expected_size, expected_modified); });
    // This failure leaves without a counter or an event, unlike the error texts handled next.
    if (pre.join_error) throw Error::format("Metadata preflight task join error: {}", *pre.join_error);
    if (pre.error) {
        count_error(counters, *pre.error);
        MetadataLaneMetricPayload p;
        p.blocking_wait_ms = ms_since(start);
        p.file_size = expected_size.value_or(0);
        p.outcome = *pre.error == kIdentityChanged ? "stale" : "error";
        // A failed preflight carries no kind, so it is worked out again from the path.
        emit(state.service->extractor_kind(path), p);
        throw Error(*pre.error);
    }
    if (auto* ready = std::get_if<PreflightReady>(&*pre.value)) {
        // Ready does not always mean cached: a bundle folder also arrives here, with cache_hit
        // false, and is not counted as a hit.
        if (ready->cache_hit) counters.cache_hits.fetch_add(1);
        MetadataLaneMetricPayload p;
        p.cache_hit = ready->cache_hit;
        p.cache_read_ms = ready->cache_read_ms;
        // The preflight's time apart from the cache read: 5 ms in total with 3 ms of reading gives
        // 2 ms. The lower bound keeps the figure from going negative.
        p.blocking_wait_ms = std::max(0.0, ms_since(start) - ready->cache_read_ms);
        p.file_size = ready->size;
        p.outcome = "success";
        emit(ready->kind, p);
        return std::move(ready->map);
    }
    const auto miss = std::get<PreflightMiss>(*pre.value);
    // Size and modified time are part of the key, so a request that sees an edited file does not
    // join the extraction of its earlier content.
    const std::string key = disk_cache::metadata_cache_key(path, miss.size, miss.modified);
    const auto lane = lane_of(miss.kind);
    // The second argument is the outcome followers receive if the leader goes away without calling
    // finish, for example when an exception leaves this function. It keeps them from waiting for a
    // result that will not come.
    auto role = state.metadata_in_flight->join(key, MetadataOutcome{std::nullopt, std::string(kLeaderCancelled)});

    // Leader and followers both answer through this, so an outcome gives the same map or the same
    // error text to each of them.
    auto finish_with = [&](const MetadataOutcome& r) -> std::optional<MetadataMap> {
        if (r.error) throw Error(*r.error);
        return r.map;
    };

    if (auto* follower = std::get_if<admission::InFlightFollower<MetadataOutcome>>(&role)) {
        counters.in_flight_reuses.fetch_add(1);
        // A follower waits without taking a lane permit. It does not count an error either,
        // because the leader has already counted the shared failure.
        MetadataOutcome r = (*follower)->wait();
        MetadataLaneMetricPayload p;
        p.in_flight_reuse = true;
        p.cache_read_ms = miss.cache_read_ms;
        p.file_size = miss.size;
        // The outcome has no timeout flag, so a follower of a timed-out leader reports by map and
        // error alone, for instance "success" when a map came back.
        p.outcome = outcome_label(r, false);
        emit(miss.kind, p);
        return finish_with(r);
    }
    auto& leader = std::get<admission::InFlightLeader<MetadataOutcome>>(role);

    // The leader looks at the cache once more: a request that finished since the preflight wrote it.
    const auto recheck_start = Clock::now();
    // The identity is read again because the file may have changed since the preflight; the cached
    // entry is accepted only for the size and time that formed the key.
    auto recheck = on_blocking_pool([&]() -> std::optional<MetadataMap> {
        const auto id = disk_cache::current_identity(path);
        if (id.size != miss.size || id.modified != miss.modified) throw Error(kIdentityChanged);
        return disk_cache::read_metadata_disk_cache(*cache, path, miss.size, miss.modified);
    });
    const double recheck_ms = ms_since(recheck_start);
    // Thrown without finish, so followers get the kLeaderCancelled text.
    if (recheck.join_error) throw Error::format("Metadata cache recheck task join error: {}", *recheck.join_error);
    if (recheck.error) {
        count_error(counters, *recheck.error);
        // Finishing before the throw hands followers the real error text in place of the
        // cancellation text.
        leader.finish(MetadataOutcome{std::nullopt, *recheck.error});
        MetadataLaneMetricPayload p;
        p.blocking_wait_ms = recheck_ms;
        p.cache_read_ms = miss.cache_read_ms;
        p.file_size = miss.size;
        p.outcome = *recheck.error == kIdentityChanged ? "stale" : "error";
        emit(miss.kind, p);
        throw Error(*recheck.error);
    }
    // The outer optional is known to be set here; this tests the inner one, which is empty on a
    // cache miss.
    if (*recheck.value) {
        counters.cache_hits.fetch_add(1);
        // Publishes a copy. The map itself is moved out in the return below, so the two steps
        // cannot change places.
        leader.finish(MetadataOutcome{**recheck.value, std::nullopt});
        MetadataLaneMetricPayload p;
        p.cache_hit = true;
        p.blocking_wait_ms = recheck_ms;
        p.cache_read_ms = miss.cache_read_ms;
        p.file_size = miss.size;
        p.outcome = "success";
        emit(miss.kind, p);
        return std::move(**recheck.value);
    }

    // The permit is taken only after the re-check, so a request answered from the cache uses no
    // lane capacity.
    auto permit = state.admission.acquire(lane);  // a closed lane throws; the leader's release cancels
    const auto submitted = Clock::now();
    double blocking_wait_ms = 0, extraction_ms = 0;
    auto job = on_blocking_pool([&] {
        // The time between handing over the job and its start on a pool thread, separate from the
        // wait for the lane permit.
        blocking_wait_ms = ms_since(submitted);
        const auto t = Clock::now();
        auto r = extract_metadata_validated(*state.service, path, miss.size, miss.modified);
        extraction_ms = ms_since(t);
        return r;
    });
    disk_cache::ExtractedRawMetadata extracted;
    if (job.join_error) {
        extracted.error = fmt::format("Metadata extraction task join error: {}", *job.join_error);
        // A job that ended abnormally may have set one of the timings before it failed, so both go
        // back to zero.
        blocking_wait_ms = extraction_ms = 0;
    } else if (job.error) {
        extracted.error = *job.error;
    } else {
        extracted = std::move(*job.value);
    }
    const auto queue_wait = permit.wait();
    // Released before the cache write, so the lane is free for the next extraction while this
    // request is still writing. The wait time is read from the permit first.
    permit.release();

    const auto write_start = Clock::now();
    // The write has to come before leader.finish. A request that missed in its preflight but joins
    // after this leader has finished becomes a leader itself, and its re-check can then find the
    // entry instead of extracting again.
    auto write = on_blocking_pool([&] {
        disk_cache::write_extracted_metadata_cache(*cache, path, miss.size, miss.modified, extracted);
        return true;
    });
    const double write_ms = ms_since(write_start);
    // A changed identity means the map describes content that is gone, so it is dropped and the
    // request fails as stale. Any other write failure is ignored and the extracted map is still
    // returned.
    if (write.error && *write.error == kIdentityChanged) {
        extracted.map.reset();
        extracted.error = kIdentityChanged;
    }
    // The two counters are independent: a timed-out extraction whose write then finds a changed
    // file adds one to timeouts and one to stale_rejections, and its event says "timeout".
    if (extracted.timed_out) counters.timeouts.fetch_add(1);
    if (extracted.error) count_error(counters, *extracted.error);
    MetadataOutcome result{extracted.map, extracted.error};
    // Followers are released before the event goes out, so a slow sink does not hold them up.
    leader.finish(result);

    MetadataLaneMetricPayload p;
    p.queue_wait_ms = ms_of(queue_wait);
    p.blocking_wait_ms = blocking_wait_ms;
    p.extraction_ms = extraction_ms;
    p.cache_read_ms = miss.cache_read_ms;
    p.cache_write_ms = write_ms;
    p.timed_out = extracted.timed_out;
    p.file_size = miss.size;
    p.outcome = outcome_label(result, extracted.timed_out);
    emit(miss.kind, p);
    return finish_with(result);
}

disk_cache::ContentIdentity cover_identity(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    // No exception is made for bundle folders, in contrast to preflight_metadata, as they have no
    // audio stream to read.
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    return disk_cache::current_identity(path);
}

// Throws where extract_metadata_validated returns an error field; on_blocking_pool turns the text
// into Job::error. A file without a picture gives null, and that answer too must pass the second
// check.
nlohmann::ordered_json extract_cover_validated(const std::string& path, uint64_t size, int64_t modified) {
    auto same = [&] {
        const auto id = disk_cache::current_identity(path);
        return id.size == size && id.modified == modified;
    };
    if (!same()) throw Error(kIdentityChanged);
    auto cover = audio::extract_embedded_audio_cover(path);
    if (!same()) throw Error(kIdentityChanged);
    return cover;
}

nlohmann::ordered_json get_embedded_audio_cover(admission::MetadataServiceState& state, const std::string& path,
                                                bool trace, const MetricSink& sink) {
    using admission::CoverOutcome;
    auto& counters = *state.counters;
    // The caller passes no expected size or time, so the identity read here is the reference for
    // the later checks. A failure at this stage ends the request before any counter or event.
    auto id = on_blocking_pool([&] { return cover_identity(path); });
    if (id.join_error) throw Error::format("Embedded cover identity task join error: {}", *id.join_error);
    if (id.error) throw Error(*id.error);
    const auto identity = *id.value;

    auto emit = [&](MetadataLaneMetricPayload p, const CoverOutcome& r) {
        if (!trace || !sink) return;
        p.path = path;
        p.lane = "native";
        p.extractor = "audio-cover";
        p.queued = counters.native.queued.load();
        p.active = counters.native.active.load();
        p.file_size = identity.size;
        if (r.error)
            p.outcome = *r.error == kIdentityChanged ? "stale" : "error";
        else
            p.outcome = r.cover && !r.cover->is_null() ? "success" : "empty";
        try {
            sink(p);
        } catch (...) {}
    };
    // An outcome without a picture, whether unset or null, becomes a null answer and not an error.
    auto answer = [](const CoverOutcome& r) -> nlohmann::ordered_json {
        if (r.error) throw Error(*r.error);
        if (!r.cover || r.cover->is_null()) return nullptr;
        // The outcome holds a plain nlohmann::json, which sorts its keys; building an ordered_json
        // anew puts mime_type ahead of data_base64.
        return nlohmann::ordered_json{{"mime_type", r.cover->at("mime_type").get<std::string>()},
                                      {"data_base64", r.cover->at("data_base64").get<std::string>()}};
    };

    const std::string key = "cover:" + disk_cache::metadata_cache_key(path, identity.size, identity.modified);
    // Sharing lasts only while a leader is in flight. Once it has finished, the next request for
    // the same file extracts the cover again.
    auto role = state.cover_in_flight->join(key, CoverOutcome{std::nullopt, std::string(kCoverLeaderCancelled)});
    if (auto* follower = std::get_if<admission::InFlightFollower<CoverOutcome>>(&role)) {
        counters.in_flight_reuses.fetch_add(1);
        CoverOutcome r = (*follower)->wait();
        MetadataLaneMetricPayload p;
        p.in_flight_reuse = true;
        emit(p, r);
        return answer(r);
    }
    auto& leader = std::get<admission::InFlightLeader<CoverOutcome>>(role);
    // If this throws, the leader is released unfinished and its followers receive
    // kCoverLeaderCancelled.
    auto permit = state.admission.acquire(MetadataExtractionLane::Native);
    const auto submitted = Clock::now();
    double blocking_wait_ms = 0, extraction_ms = 0;
    auto job = on_blocking_pool([&] {
        blocking_wait_ms = ms_since(submitted);
        const auto t = Clock::now();
        auto c = extract_cover_validated(path, identity.size, identity.modified);
        extraction_ms = ms_since(t);
        // Both returns must have the same type, since the lambda's return type is deduced; hence
        // an empty json value here and not nullptr.
        if (c.is_null()) return nlohmann::json();
        // Taking references to the strings lets them be moved, which avoids copying the base64
        // text of a large picture.
        return nlohmann::json{{"mime_type", std::move(c["mime_type"].get_ref<std::string&>())},
                              {"data_base64", std::move(c["data_base64"].get_ref<std::string&>())}};
    });
    CoverOutcome result;
    if (job.join_error) {
        result.error = fmt::format("Embedded cover task join error: {}", *job.join_error);
        blocking_wait_ms = extraction_ms = 0;
    } else if (job.error) {
        result.error = *job.error;
    } else {
        result.cover = std::move(*job.value);
    }
    // As for metadata, the wait is read before the release, and the outcome is published before
    // the event is sent.
    const auto queue_wait = permit.wait();
    permit.release();
    if (result.error) count_error(counters, *result.error);
    leader.finish(result);
    MetadataLaneMetricPayload p;
    p.queue_wait_ms = ms_of(queue_wait);
    p.blocking_wait_ms = blocking_wait_ms;
    p.extraction_ms = extraction_ms;
    emit(p, result);
    return answer(result);
}

// Bundle folders are refused here too. The first stat supplies the two fixed error texts, and
// current_identity then makes its own reading for the answer.
disk_cache::ContentIdentity stat_file(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) throw Error("File does not exist");
    if (!S_ISREG(st.st_mode)) throw Error("Path is not a file");
    return disk_cache::current_identity(path);
}

// Each counter is loaded on its own, so figures taken while requests are running need not add up
// with one another.
nlohmann::ordered_json lane_metrics(const admission::MetadataCounters& c) {
    return nlohmann::ordered_json{
        {"native", admission::lane_json(admission::snapshot(c.native))},
        {"external", admission::lane_json(admission::snapshot(c.external))},
        {"cacheHits", c.cache_hits.load()},
        {"inFlightReuses", c.in_flight_reuses.load()},
        {"timeouts", c.timeouts.load()},
        {"staleRejections", c.stale_rejections.load()},
        {"errors", c.errors.load()},
    };
}

namespace {
std::shared_ptr<admission::MetadataServiceState> state_for(std::shared_ptr<const MetadataService> service) {
    // One counters object goes to both the admission and the state. With two, the lane counts kept
    // by the admission would not show up in the events or in lane_metrics.
    auto counters = std::make_shared<admission::MetadataCounters>();
    auto state = std::make_shared<admission::MetadataServiceState>(
        admission::MetadataServiceState{service, admission::MetadataAdmission::with_limits(4, 1, counters), counters,
                                        std::make_shared<admission::InFlightMap<admission::MetadataOutcome>>(),
                                        std::make_shared<admission::InFlightMap<admission::CoverOutcome>>()});
    return state;
}
}  // namespace

std::shared_ptr<admission::MetadataServiceState> make_service_state(std::optional<std::string> ffprobe,
                                                                    std::optional<std::string> exiftool) {
    // A path that was not given stays unset through the conversion and reaches the extractor as
    // nullopt, not as an empty path.
    return state_for(std::make_shared<const MetadataService>(
        MetadataService::with_media_paths(ffprobe ? std::optional<std::filesystem::path>(*ffprobe) : std::nullopt,
                                          exiftool ? std::optional<std::filesystem::path>(*exiftool) : std::nullopt)));
}

std::shared_ptr<admission::MetadataServiceState> make_service_state_with_lookup() {
    return state_for(std::make_shared<const MetadataService>(MetadataService::with_media_lookup()));
}

}  // namespace korvel::services::metadata::pipeline
