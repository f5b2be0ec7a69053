/*
 * Reads, extends and rewrites the JSON record of finished start-up jobs. Text passes through
 * parse_record and then decode_log; a file that fails either step, or whose format is not 1,
 * raises an Error instead of counting as empty. record_completed begins with load, so such a file
 * is not overwritten. No lock is taken here: startup.cpp holds its start-up lock around these
 * calls, without which two writers could lose each other's ids.
 */
#include "startup_updates/log.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <system_error>
#include <unordered_set>

#include <nlohmann/json.hpp>

#include "paths/paths.hpp"
#include "startup_updates/support.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"

namespace korvel::startup_updates {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// formatVersion and completedJobIds must be present, while lastAppVersion may be missing and then
// stays unset. Members with other names are ignored, so they do not survive the next rewrite.
StartupLog decode_log(const json& v) {
    if (!v.is_object()) decode::invalid_type(v, "struct StartupLog");
    StartupLog log;
    auto fv = v.find("formatVersion");
    if (fv == v.end()) throw decode::DecodeError("missing field `formatVersion`");
    log.format_version = decode::from_json<uint32_t>(*fv);
    if (auto it = v.find("lastAppVersion"); it != v.end())
        log.last_app_version = decode::from_json<std::optional<std::string>>(*it);
    auto ids = v.find("completedJobIds");
    if (ids == v.end()) throw decode::DecodeError("missing field `completedJobIds`");
    log.completed_job_ids = decode::from_json<std::vector<std::string>>(*ids);
    return log;
}

}  // namespace

std::string encode(const StartupLog& log) {
    nlohmann::ordered_json j;
    j["formatVersion"] = log.format_version;
    // An unset version is written as null, so the key is present in every encoded log.
    j["lastAppVersion"] = log.last_app_version ? nlohmann::ordered_json(*log.last_app_version) : nullptr;
    j["completedJobIds"] = log.completed_job_ids;
    return j.dump(2) + "\n";
}

fs::path log_file(framework::AppHandle&) {
    try {
        return paths::app_data_dir() / "startup-log.json";
    } catch (const std::exception& e) {
        throw Error::format("Failed to resolve application data directory: {}", e.what());
    }
}

StartupLog load(const fs::path& path) {
    if (!support::is_regular_file(path)) return StartupLog{};
    auto read = support::read_file(path);
    if (!read.bytes) throw Error::format("Failed to read startup log {}: {}", path.string(), read.error);
    StartupLog log;
    try {
        log = decode_log(support::parse_record(*read.bytes, {"formatVersion", "lastAppVersion", "completedJobIds"}));
    } catch (const std::exception& e) {
        throw Error::format("Failed to parse startup log: {}", e.what());
    }
    if (log.format_version != 1) throw Error::format("Startup log format {} is not supported", log.format_version);
    return log;
}

StartupLog record_completed(const fs::path& path, const std::vector<std::string>& job_ids,
                            const std::optional<std::string>& app_version) {
    StartupLog log = load(path);
    // The set only answers whether an id is known; the vector keeps the order. With "a" recorded,
    // the ids "b", "a", "b" leave "a", "b".
    std::unordered_set<std::string> recorded(log.completed_job_ids.begin(), log.completed_job_ids.end());
    for (const auto& id : job_ids)
        if (recorded.insert(id).second) log.completed_job_ids.push_back(id);
    if (app_version) log.last_app_version = *app_version;

    const fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw Error::format("Failed to create startup log directory: {}", ec.message());
    }
    // Encoding comes before the temporary file is opened: dump throws on text that is not valid
    // UTF-8, and then there is no half-made file to remove.
    std::string bytes;
    try {
        bytes = encode(log);
    } catch (const std::exception& e) {
        throw Error::format("Failed to encode startup log: {}", e.what());
    }
    if (parent.empty()) throw Error::format("Startup log has no parent: {}", path.string());

    // The temporary file shares the log's folder so that rename can replace the log in one step;
    // O_EXCL refuses a name already in use.
    const fs::path tmp = parent / fmt::format(".startup-log-{}.tmp", support::new_uuid_v4());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw Error::format("Failed to create startup log temp: {}", support::os_error(errno));
    std::optional<Error> failure;
    // fsync comes before the rename, so the log's name is not given to contents that may still be
    // lost in a power cut. The failure text is built at once because close and unlink may change
    // errno.
    if (!support::write_all(fd, bytes) || ::fsync(fd) != 0) {
        failure = Error::format("Failed to write startup log: {}", support::os_error(errno));
    } else {
        utils::files::crash_point("before-rename:startup-log.json");
        if (std::rename(tmp.c_str(), path.c_str()) != 0)
            failure = Error::format("Failed to publish startup log: {}", support::os_error(errno));
    }
    ::close(fd);
    if (failure) {
        ::unlink(tmp.c_str());
        throw *failure;
    }
    return log;
}

}  // namespace korvel::startup_updates
