#include "startup_updates/jobs/hard_profile_reset.hpp"

#include <dirent.h>
#include <sqlite3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <system_error>

#include "startup_updates/support.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"
#include "startup_updates/notices.hpp"
#include "utils/file_read.hpp"

namespace korvel::startup_updates::jobs::hard_profile_reset {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// "KVAD", "KVLP", "KVPL", "KVWS": app.db, profile.db, plugins.db, a workspace's metadata.db.
constexpr std::array<uint32_t, 4> kKorvelApplicationIds = {0x4B564144, 0x4B564C50, 0x4B56504C, 0x4B565753};

// The stores of a current home tree with the stamps they carry (application id, user_version).
// A tree holding one of them is a current tree, whatever else it lacks; a new store of the home
// tree adds its line here.
struct CurrentStamp {
    const char* path;
    uint32_t application_id;
    std::vector<uint32_t> versions;  // the versions this build opens (older ones it upgrades)
};
const std::vector<CurrentStamp>& current_stamps() {
    static const std::vector<CurrentStamp> stamps = {
        {"data/app.db", 0x4B564144, {1}},         // KVAD
        {"data/profile.db", 0x4B564C50, {2, 3}},  // KVLP; version 2 is upgraded when opened
        {"data/plugins.db", 0x4B56504C, {1}},     // KVPL
    };
    return stamps;
}

// The folder an older tree is moved into while it is set aside; renamed to its dated name once
// every entry is in it, so an interrupted move continues at the next start.
constexpr const char* kPartialBackup = "older-tree-backup.partial";

// The path's components with empty and "." parts dropped ("/a//b/." is "/", "a", "b").
std::vector<std::string> components(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        std::string s = part.string();
        if (s.empty() || s == ".") continue;
        out.push_back(std::move(s));
    }
    return out;
}

bool starts_with(const std::vector<std::string>& whole, const std::vector<std::string>& prefix) {
    return prefix.size() <= whole.size() && std::equal(prefix.begin(), prefix.end(), whole.begin());
}

bool independent_cache_root(const fs::path& root, const fs::path& home) {
    if (!root.is_absolute()) return false;
    auto r = components(root);
    auto h = components(home);
    if (r.size() < 2) return false;
    return !starts_with(r, h) && !starts_with(h, r);
}

struct Stamp {
    uint32_t application_id = 0;
    uint32_t version = 0;
};

uint32_t be32(const unsigned char* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

// The stamps of an SQLite file from its header; none for anything else. When a write-ahead log
// sits beside the file, its newest first page may carry stamps the file itself does not have yet,
// so SQLite reads them then.
std::optional<Stamp> sqlite_stamp(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    unsigned char header[72];
    ssize_t n = utils::file_read::read_exact_at(fd, header, sizeof header, 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3\0", 16) != 0)
        return std::nullopt;
    Stamp stamp{be32(header + 68), be32(header + 60)};
    struct stat st {};
    if (::lstat((p.native() + "-wal").c_str(), &st) != 0) return stamp;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(p.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        auto pragma = [&](const char* sql, uint32_t& out) {
            sqlite3_stmt* q = nullptr;
            if (sqlite3_prepare_v2(db, sql, -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW)
                out = static_cast<uint32_t>(sqlite3_column_int64(q, 0));
            sqlite3_finalize(q);
        };
        pragma("PRAGMA application_id", stamp.application_id);
        pragma("PRAGMA user_version", stamp.version);
    }
    sqlite3_close(db);
    return stamp;
}

std::optional<uint32_t> sqlite_application_id(const fs::path& p) {
    auto stamp = sqlite_stamp(p);
    return stamp ? std::optional<uint32_t>(stamp->application_id) : std::nullopt;
}

bool exists_no_follow(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// "<home>/older-tree-backup-2026-12-19-043854" (local time), with "-2", "-3", … when it is taken.
fs::path dated_backup_name(const fs::path& home) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
    fs::path base = home / fmt::format("older-tree-backup-{}", stamp);
    fs::path name = base;
    for (int i = 2; exists_no_follow(name); ++i) name = fs::path(base.native() + "-" + std::to_string(i));
    return name;
}

// Reads "profileEpoch" of `profile.json`; none when the document is not a valid epoch document.
std::optional<uint32_t> parse_epoch(const std::string& text) {
    try {
        json doc = support::parse_record(text, {"profileEpoch"});
        if (!doc.is_object()) return std::nullopt;
        auto it = doc.find("profileEpoch");
        if (it == doc.end()) return std::nullopt;
        return decode::from_json<uint32_t>(*it);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

const std::vector<std::string>& wiped_home_entries() {
    static const std::vector<std::string> entries = {
        "profile.json", "config.toml", "app.db",   "reset-journal.json", "state",     "data", "zells", "workspaces",
        "plugins",      "themes",      "recovery", "open-with-probes",   "bootstrap",
    };
    return entries;
}

bool has_korvel_database(const fs::path& home) {
    for (const fs::path& dir : {home, home / "data"}) {
        std::error_code ec;
        fs::directory_iterator it(dir, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const fs::path& p = it->path();
            if (p.extension() != ".db" || !it->is_regular_file(ec)) continue;
            auto id = sqlite_application_id(p);
            if (id && std::find(kKorvelApplicationIds.begin(), kKorvelApplicationIds.end(), *id) !=
                          kKorvelApplicationIds.end())
                return true;
        }
    }
    return false;
}

void HardProfileReset::run(const StartupUpdateContext& context) const {
    const fs::path& home = context.home;
    struct stat st {};
    if (::stat(home.c_str(), &st) != 0) return;  // no home folder (or not reachable): nothing to wipe
    if (::lstat(home.c_str(), &st) != 0)
        throw Error::format("Failed to inspect Korvel Home: {}", support::os_error(errno));
    if (!S_ISDIR(st.st_mode)) throw Error("Korvel Home is not a real directory");

    DIR* dir = ::opendir(home.c_str());
    if (!dir) throw Error::format("Failed to read Korvel Home: {}", support::os_error(errno));
    bool empty = true;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno != 0) empty = false;  // an unreadable first item still counts
            break;
        }
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        empty = false;
        break;
    }
    ::closedir(dir);
    if (empty) return;

    // A tree whose stores carry the current stamps is current (or newer), never an older one: its
    // profile.json may simply be missing (a first start killed before it was written).
    if (has_current_store(home)) return;
    // A set-aside that was interrupted goes on.
    if (exists_no_follow(home / kPartialBackup)) {
        set_aside(home, context.cache_roots);
        return;
    }

    const fs::path marker = home / "profile.json";
    if (support::is_regular_file(marker)) {
        auto read = support::read_file(marker);
        if (!read.bytes) throw Error::format("Failed to read profile epoch: {}", read.error);
        auto epoch = parse_epoch(*read.bytes);
        if (!epoch) throw Error("profile.json is not the current epoch document");
        if (*epoch == kCurrentProfileEpoch) return;
        if (*epoch > kCurrentProfileEpoch)
            throw Error::format(
                "Korvel Home {} holds profile epoch {}, newer than this version supports ({}); nothing was deleted",
                home.string(), *epoch, kCurrentProfileEpoch);
    } else if (!has_korvel_database(home) && !has_older_tree_entry(home)) {
        // Nothing shows an older Korvel tree (a config.toml written by hand before the first start,
        // or a folder of the user's own): nothing is touched, and the current tree is made beside it.
        return;
    }
    set_aside(home, context.cache_roots);
}

bool has_current_store(const fs::path& home) {
    for (const auto& s : current_stamps()) {
        const fs::path p = home / s.path;
        if (!support::is_regular_file(p)) continue;
        auto stamp = sqlite_stamp(p);
        if (!stamp || stamp->application_id != s.application_id) continue;
        // A version above the ones this build knows belongs to a newer build: not ours to reset either.
        if (std::find(s.versions.begin(), s.versions.end(), stamp->version) != s.versions.end() ||
            stamp->version > *std::max_element(s.versions.begin(), s.versions.end()))
            return true;
    }
    return false;
}

fs::path set_aside(const fs::path& home, const std::vector<fs::path>& cache_roots) {
    check_wipe_targets(home, cache_roots);
    const fs::path partial = home / kPartialBackup;
    if (::mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST)
        throw Error::format("Failed to set aside the older home tree: {}", support::os_error(errno));
    for (const auto& entry : wiped_home_entries()) {
        const fs::path from = home / entry;
        if (!exists_no_follow(from)) continue;
        fs::path to = partial / entry;
        for (int i = 2; exists_no_follow(to); ++i) to = partial / fmt::format("{}.{}", entry, i);
        if (::rename(from.c_str(), to.c_str()) != 0)
            throw Error::format("Failed to set aside {}: {}", from.string(), support::os_error(errno));
        utils::files::crash_point("hard-reset:set-aside-entry");
    }
    const fs::path dated = dated_backup_name(home);
    if (::rename(partial.c_str(), dated.c_str()) != 0)
        throw Error::format("Failed to set aside the older home tree: {}", support::os_error(errno));
    for (const auto& root : cache_roots) remove_path(root);  // a cache: it is made again
    add_startup_notice(
        fmt::format("Korvel found the data of an older, incompatible version in {} and moved it, unchanged, to {}. "
                    "Korvel now starts with new settings.",
                    home.string(), dated.string()));
    return dated;
}

bool has_older_tree_entry(const fs::path& home) {
    // Names no other program leaves in a folder: older Korvel trees had them at their top.
    for (const char* name : {"zells", "reset-journal.json"}) {
        struct stat st;
        if (::lstat((home / name).c_str(), &st) == 0) return true;
    }
    return false;
}

void wipe(const fs::path& home, const std::vector<fs::path>& cache_roots) {
    if (!home.is_absolute()) throw Error("Korvel Home must be absolute for hard profile reset");
    for (const auto& entry : wiped_home_entries()) remove_path(home / entry);
    for (const auto& root : cache_roots) {
        if (!independent_cache_root(root, home))
            throw Error("Hard-reset cache root is not an independent absolute path");
        remove_path(root);
    }
}

void check_wipe_targets(const fs::path& home, const std::vector<fs::path>& cache_roots) {
    if (!home.is_absolute()) throw Error("Korvel Home must be absolute for hard profile reset");
    for (const auto& root : cache_roots)
        if (!independent_cache_root(root, home))
            throw Error("Hard-reset cache root is not an independent absolute path");
}

void remove_path(const fs::path& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return;
        throw Error::format("Failed to inspect {}: {}", path.string(), support::os_error(errno));
    }
    std::error_code ec;
    if (S_ISDIR(st.st_mode)) {
        fs::remove_all(path, ec);
    } else if (::unlink(path.c_str()) != 0) {
        ec = std::error_code(errno, std::system_category());
    }
    if (ec) throw Error::format("Failed to remove {}: {}", path.string(), ec.message());
}

}  // namespace korvel::startup_updates::jobs::hard_profile_reset
