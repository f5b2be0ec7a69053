#include "startup_updates/jobs/hard_profile_reset.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "startup_updates/support.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"

namespace korvel::startup_updates::jobs::hard_profile_reset {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// "KVAD", "KVLP", "KVPL", "KVWS": app.db, profile.db, plugins.db, a workspace's metadata.db.
constexpr std::array<uint32_t, 4> kKorvelApplicationIds = {0x4B564144, 0x4B564C50, 0x4B56504C, 0x4B565753};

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

// The application id of an SQLite file, read from its header; none for anything else.
std::optional<uint32_t> sqlite_application_id(const fs::path& p) {
    int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return std::nullopt;
    unsigned char header[72];
    ssize_t n = ::pread(fd, header, sizeof header, 0);
    ::close(fd);
    if (n != static_cast<ssize_t>(sizeof header) || std::memcmp(header, "SQLite format 3\0", 16) != 0)
        return std::nullopt;
    return (uint32_t(header[68]) << 24) | (uint32_t(header[69]) << 16) | (uint32_t(header[70]) << 8) | header[71];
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
        "profile.json", "config.toml", "app.db",  "reset-journal.json", "state",            "data",      "zells",
        "workspaces",   "plugins",     "themes",  "recovery",           "open-with-probes", "bootstrap",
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
    struct stat st{};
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
        // Without a marker, only a database stamped by this program, or an entry that only older
        // Korvel trees have, shows that the folder is ours.
        throw Error::format(
            "Korvel Home {} does not look like a Korvel home tree (no profile.json and no Korvel database), so "
            "nothing in it was deleted; empty it or point KORVEL_HOME at another folder",
            home.string());
    }
    wipe(home, context.cache_roots);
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
        if (!independent_cache_root(root, home)) throw Error("Hard-reset cache root is not an independent absolute path");
        remove_path(root);
    }
}

void check_wipe_targets(const fs::path& home, const std::vector<fs::path>& cache_roots) {
    if (!home.is_absolute()) throw Error("Korvel Home must be absolute for hard profile reset");
    for (const auto& root : cache_roots)
        if (!independent_cache_root(root, home)) throw Error("Hard-reset cache root is not an independent absolute path");
}

void remove_path(const fs::path& path) {
    struct stat st{};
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
