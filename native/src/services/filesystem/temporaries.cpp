#include "services/filesystem/temporaries.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include "services/filesystem/owned_lock.hpp"
#include "platform/posix/posix.hpp"
#include "utils/log.hpp"

namespace korvel::services::filesystem::temporaries {

using platform::posix::file_name_of;
using platform::posix::join_path;
using platform::posix::lstat_path;
using platform::posix::random_uuid;

namespace fs = std::filesystem;

namespace {

struct Ledger {
    std::mutex m;
    std::optional<fs::path> dir;    // where this process keeps its ledger, once activated
    std::optional<OwnedLock> lock;  // the ledger file (made at the first note), locked for the process's life
    bool failed = false;            // the ledger could not be made; copies go on without it
    size_t alive = 0;               // notes not yet ended
};

// The ledger file, made when the first temporary is noted (a process that never copies leaves none).
bool ensure_file(Ledger& l) {
    if (l.lock) return true;
    if (!l.dir || l.failed) return false;
    try {
        std::error_code ec;
        fs::create_directories(*l.dir, ec);
        l.lock.emplace(OwnedLock::create(*l.dir / (random_uuid() + ".list")));
        // Appends only: each note is one write at the end.
        (void)::fcntl(l.lock->fd(), F_SETFL, O_APPEND);
        return true;
    } catch (const std::exception& e) {
        l.failed = true;
        log::warn("Copies cannot note their temporary files in {}: {}", l.dir->string(), e.what());
        return false;
    }
}

Ledger& ledger() {
    static Ledger l;
    return l;
}

// One path a line: "\" and the line end are escaped, so any name fits.
std::string escape(const std::string& path) {
    std::string out;
    out.reserve(path.size() + 1);
    for (char c : path) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    out += '\n';
    return out;
}

std::vector<std::string> unescape_lines(const std::string& text) {
    std::vector<std::string> out;
    std::string cur;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\n') {
            out.push_back(std::move(cur));
            cur.clear();
        } else if (c == '\\' && i + 1 < text.size()) {
            cur += text[++i] == 'n' ? '\n' : text[i];
        } else {
            cur += c;
        }
    }
    // A last line without its end was cut short by the process's end; its temporary (if any) was
    // never created, since a note is written before the file.
    return out;
}

bool hex_uuid(std::string_view s) {
    if (s.size() != 36) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// ".{name}.korvel-copy-{uuid}.tmp"
bool is_copy_temporary(const std::string& name) {
    const std::string tail = std::string(".") + kCopyTag + "-";
    if (name.size() < 1 + tail.size() + 36 + 4 || name.front() != '.') return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    const size_t uuid_at = name.size() - 4 - 36;
    if (!hex_uuid(std::string_view(name).substr(uuid_at, 36))) return false;
    return name.compare(uuid_at - tail.size(), tail.size(), tail) == 0;
}

// The line of a note: a copy temporary's path as it is (paths start with "/"), the other kinds
// behind a letter of their own; "-" before a line takes that note back.
std::string tagged(Kind kind, const std::string& path) {
    switch (kind) {
        case Kind::Staging:
            return "s" + path;
        case Kind::MadeFolder:
            return "m" + path;
        case Kind::File:
            break;
    }
    return path;
}

}  // namespace

bool is_extract_staging(const std::string& name) {
    const std::string head = ".korvel-extract-";
    return name.size() == head.size() + 36 && name.compare(0, head.size(), head) == 0 &&
           hex_uuid(std::string_view(name).substr(head.size()));
}

bool remove_if_only_folders(const fs::path& root) {
    std::vector<fs::path> folders;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (!fs::is_directory(it->symlink_status(ec)) || ec) return false;
        folders.push_back(it->path());
    }
    if (ec) return false;
    for (auto f = folders.rbegin(); f != folders.rend(); ++f) ::rmdir(f->c_str());
    return ::rmdir(root.c_str()) == 0;
}

size_t sweep(const fs::path& dir) {
    size_t removed = 0;
    std::vector<fs::path> ledgers;
    try {
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir, ec))
            if (e.path().extension() == ".list" && e.path().filename().string().front() != '.')
                ledgers.push_back(e.path());
    } catch (const std::exception& e) {
        log::warn("The ledgers of copy temporaries in {} cannot be read: {}", dir.string(), e.what());
    }
    for (const auto& file : ledgers) {
        auto lock = OwnedLock::try_take(file, false);
        if (!lock) continue;  // its process still runs
        std::string text;
        char buf[1 << 16];
        for (;;) {
            const ssize_t n = ::pread(lock->fd(), buf, sizeof buf, static_cast<off_t>(text.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buf, static_cast<size_t>(n));
        }
        const auto lines = unescape_lines(text);
        std::vector<std::string> made;
        for (const auto& line : lines) {
            if (line.empty() || line.front() == '-') continue;
            if (std::find(lines.begin(), lines.end(), "-" + line) != lines.end()) continue;  // taken back
            const char tag = line.front() == '/' ? 'f' : line.front();
            const std::string path = tag == 'f' ? line : line.substr(1);
            auto st = lstat_path(path);
            if (!st) continue;
            if (tag == 'f' && is_copy_temporary(file_name_of(path)) && S_ISREG(st->st_mode)) {
                if (::unlink(path.c_str()) == 0) ++removed;
            } else if (tag == 's' && is_extract_staging(file_name_of(path)) && S_ISDIR(st->st_mode)) {
                std::error_code ec;
                if (fs::remove_all(path, ec) > 0 && !ec) ++removed;
            } else if (tag == 'm' && S_ISDIR(st->st_mode)) {
                made.push_back(path);
            }
        }
        // Made folders last: the private folders inside them are gone by now.
        for (auto m = made.rbegin(); m != made.rend(); ++m)
            if (remove_if_only_folders(*m)) ++removed;
        lock->remove();
    }
    if (removed) log::info("Removed {} temporary file(s) of copies that did not finish", removed);
    return removed;
}

void open_ledger(const fs::path& dir) {
    (void)sweep(dir);
    auto& l = ledger();
    std::lock_guard guard(l.m);
    if (l.dir == dir) return;
    // Another home (tests start several in one process): an idle ledger moves there.
    if (l.alive > 0) return;
    if (l.lock) l.lock->remove();
    l.lock.reset();
    l.failed = false;
    l.dir = dir;
}

Pending::Pending(int dir_fd, const std::string& name, Kind kind) {
    auto& l = ledger();
    int fd = -1;
    {
        std::lock_guard guard(l.m);
        if (!ensure_file(l)) return;
        // Counted before the note is written: the ledger is not emptied while a note is on its way,
        // and it stays open (it moves only when no note is alive).
        ++l.alive;
        fd = l.lock->fd();
    }
    // Outside the lock, so that copies running side by side do not wait for each other's notes: the
    // ledger is opened for appending, and each note is one write at its end.
    // The folder as the kernel knows it (the descriptor may have been reached through links).
    std::string dir(PATH_MAX, '\0');
    const std::string self = "/proc/self/fd/" + std::to_string(dir_fd);
    const ssize_t n = ::readlink(self.c_str(), dir.data(), dir.size());
    bool written = false;
    if (n > 0) {
        dir.resize(static_cast<size_t>(n));
        const std::string line = escape(tagged(kind, join_path(dir, name)));
        written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        if (written && kind == Kind::MadeFolder) line_ = line;
    }
    if (written) {
        noted_ = true;
        return;
    }
    std::lock_guard guard(l.m);
    if (l.alive > 0 && --l.alive == 0 && l.lock) (void)::ftruncate(l.lock->fd(), 0);
}

Pending::~Pending() {
    if (!noted_) return;
    auto& l = ledger();
    std::lock_guard guard(l.m);
    if (l.alive > 0 && --l.alive == 0 && l.lock) {
        (void)::ftruncate(l.lock->fd(), 0);
    } else if (!line_.empty() && l.lock) {
        // Other notes stay: this one is taken back, so that its folder outlives a later sweep.
        const std::string back = "-" + line_;
        (void)!::write(l.lock->fd(), back.data(), back.size());
    }
}

}  // namespace korvel::services::filesystem::temporaries
