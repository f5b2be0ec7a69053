#include "services/filesystem/listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "platform/posix/posix.hpp"
#include "utils/text.hpp"
#include "utils/error.hpp"

namespace korvel::services::filesystem {

namespace {

using platform::posix::Fd;

std::atomic<size_t> parallel_threshold{kParallelListingThreshold};

struct RawItem {
    std::string name;
    unsigned char type;
};

struct Dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// One directory read (a large batch): its items, in the order the file system returns them, appended to
// `out`. Returns the bytes read (0 once the directory is read to its end), or -errno of a failed read.
long read_batch(int fd, std::vector<RawItem>& out) {
    constexpr size_t kBuf = 256 * 1024;
    static thread_local std::unique_ptr<char[]> buf(new char[kBuf]);
    long n;
    do n = ::syscall(SYS_getdents64, fd, buf.get(), kBuf);
    while (n < 0 && errno == EINTR);
    if (n < 0) return -errno;
    for (long off = 0; off < n;) {
        auto* d = reinterpret_cast<Dirent64*>(buf.get() + off);
        off += d->d_reclen;
        const char* nm = d->d_name;
        if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
        out.push_back({std::string(nm), d->d_type});
    }
    return n;
}

// Every item of an open directory in the order the file system returns them.
// Returns 0, or the errno of a failed read (the items read before it are kept).
int read_items(int fd, std::vector<RawItem>& out) {
    for (;;)
        if (long n = read_batch(fd, out); n <= 0) return static_cast<int>(-n);
}

void shared_checks(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error("Directory does not exist");
    if (!S_ISDIR(st.st_mode)) throw Error("Path is not a directory");
}

int open_dir(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Reads every item of an open directory and builds its entry, in the order the file system returns the
// items. errs[i] is 0 for a built entry, else the errno of its failed status read. Returns 0, or the errno
// of a failed directory read (the items read before it are kept).
//
// A large folder is examined by several threads, and they start while its names are still being read:
// the names come in batches (one per directory read), and each batch is shared out in blocks as soon as
// it is in, so reading the names and reading their status overlap.
int read_entries(int dirfd, const std::string& dir, std::vector<RawItem>& items, std::vector<FileEntry>& entries,
                 std::vector<int>& errs) {
    struct Batch {
        std::vector<RawItem> items;
        std::vector<FileEntry> entries;
        std::vector<int> errs;
    };
    // Filled only by this thread; a batch is handed out once its vectors are sized, and never resized.
    std::vector<std::unique_ptr<Batch>> batches;
    std::mutex m;
    std::condition_variable cv;
    size_t published = 0, cur_batch = 0, cur_off = 0, total = 0;
    bool done = false;
    constexpr size_t kBlock = 512;
    // The threads take blocks of items as they get to them, so one that the scheduler holds back (a
    // busy machine) delays nothing but its current block; every item is written to its own place.
    auto take = [&](bool wait) {
        for (;;) {
            Batch* b = nullptr;
            size_t from = 0, to = 0;
            {
                std::unique_lock l(m);
                for (;;) {
                    while (cur_batch < published && cur_off >= batches[cur_batch]->items.size()) {
                        ++cur_batch;
                        cur_off = 0;
                    }
                    if (cur_batch < published) break;
                    if (done || !wait) return;
                    cv.wait(l);
                }
                b = batches[cur_batch].get();
                from = cur_off;
                to = std::min(b->items.size(), from + kBlock);
                cur_off = to;
            }
            for (size_t i = from; i < to; ++i) b->errs[i] = entry_at(dirfd, dir, b->items[i].name, b->entries[i]);
        }
    };
    const size_t threshold = parallel_threshold.load(std::memory_order_relaxed);
    const unsigned hw = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    auto finish = [&] {
        {
            std::lock_guard l(m);
            done = true;
        }
        cv.notify_all();
        for (auto& t : pool) t.join();
    };
    int err = 0;
    try {
        for (;;) {
            auto batch = std::make_unique<Batch>();
            long n = read_batch(dirfd, batch->items);
            if (n <= 0) {
                err = static_cast<int>(-n);
                break;
            }
            if (batch->items.empty()) continue;
            batch->entries.resize(batch->items.size());
            batch->errs.assign(batch->items.size(), 0);
            total += batch->items.size();
            {
                std::lock_guard l(m);
                batches.push_back(std::move(batch));
                published = batches.size();
            }
            if (pool.empty() && hw > 1 && total >= threshold) {
                for (unsigned t = 1; t < hw; ++t) {
                    try {
                        pool.emplace_back(take, true);
                    } catch (const std::system_error&) {
                        break;  // the threads there take its share
                    }
                }
            }
            cv.notify_all();
        }
        take(false);
        finish();
    } catch (...) {
        finish();
        throw;
    }
    items.clear();
    entries.clear();
    errs.clear();
    items.reserve(total);
    entries.reserve(total);
    errs.reserve(total);
    for (auto& b : batches) {
        std::move(b->items.begin(), b->items.end(), std::back_inserter(items));
        std::move(b->entries.begin(), b->entries.end(), std::back_inserter(entries));
        errs.insert(errs.end(), b->errs.begin(), b->errs.end());
    }
    return err;
}

std::string join(const std::string& dir, std::string_view name) {
    std::string p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

std::optional<std::string> canonical(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string s(r);
    std::free(r);
    return s;
}

bool inside(const std::string& root, const std::string& p) {
    if (p == root) return true;
    if (root == "/") return true;
    return p.size() > root.size() && p.compare(0, root.size(), root) == 0 && p[root.size()] == '/';
}

std::vector<std::string_view> components(std::string_view p) {
    std::vector<std::string_view> out;
    if (!p.empty() && p.front() == '/') out.push_back("/");
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string_view::npos) j = p.size();
        auto c = p.substr(i, j - i);
        if (!c.empty() && !(c == "." && !out.empty())) out.push_back(c);
        i = j + 1;
    }
    return out;
}

struct DevIno {
    dev_t dev;
    ino_t ino;
    bool operator==(const DevIno&) const = default;
};
struct DevInoHash {
    size_t operator()(const DevIno& d) const { return std::hash<std::uint64_t>()(d.ino * 1000003u ^ d.dev); }
};

using utils::text::ascii_lower;

}  // namespace

void set_parallel_listing_threshold(size_t n) { parallel_threshold = n; }

bool is_media_path(std::string_view name) {
    static const std::unordered_set<std::string> media = {
        // images
        "jpg", "jpeg", "jpe", "jfif", "png", "apng", "gif", "webp", "bmp", "tif", "tiff", "heic", "heif", "avif", "jxl",
        "svg", "ico", "psd", "raw", "arw", "cr2", "cr3", "nef", "dng", "orf", "rw2", "raf",
        // videos
        "mp4", "m4v", "mov", "mkv", "webm", "avi", "wmv", "flv", "mpg", "mpeg", "3gp", "ogv", "mts", "m2ts",
        // audio
        "mp3", "wav", "flac", "aac", "m4a", "ogg", "oga", "opus", "wma", "aif", "aiff", "alac", "mid", "midi"};
    auto slash = name.rfind('/');
    if (slash != std::string_view::npos) name = name.substr(slash + 1);
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return false;
    auto ext = name.substr(dot + 1);
    if (ext.size() > 5) return false;
    return media.count(ascii_lower(ext)) > 0;
}

std::vector<FileEntry> read_directory_shallow_with_roots(const std::string& path,
                                                         const std::optional<std::string>& active_workspace_root,
                                                         const std::set<std::string>* root_set) {
    shared_checks(path);
    Fd fd(open_dir(path));
    if (fd.fd < 0) throw Error::format("Failed to read directory: {}", os_error_text(errno));
    std::vector<RawItem> items;
    std::vector<FileEntry> entries;
    std::vector<int> errs;
    (void)read_entries(fd.fd, path, items, entries, errs);  // a failing read ends the listing with what was read
    size_t w = 0;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (errs[i]) continue;
        if (w != i) entries[w] = std::move(entries[i]);
        mark_workspace_flags(entries[w], active_workspace_root, root_set);
        ++w;
    }
    entries.resize(w);
    return entries;
}

PluginDirectoryReadResult read_plugin_directory(const std::string& path,
                                                const std::optional<std::string>& /*active_workspace_root*/) {
    shared_checks(path);
    Fd fd(open_dir(path));
    if (fd.fd < 0) throw Error::format("Failed to read directory: {}", os_error_text(errno));
    PluginDirectoryReadResult out;
    std::vector<RawItem> items;
    std::vector<FileEntry> entries;
    std::vector<int> errs;
    int read_err = read_entries(fd.fd, path, items, entries, errs);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (errs[i]) {
            out.failures.push_back({"io-error", os_error_text(errs[i]), lossy_text(join(path, items[i].name))});
            continue;
        }
        out.entries.push_back(std::move(entries[i]));
    }
    if (read_err)
        out.failures.push_back({read_err == EACCES || read_err == EPERM ? "permission-denied" : "io-error",
                                os_error_text(read_err), std::nullopt});
    return out;
}

std::vector<FileEntry> read_directory_recursive(const std::string& path, const std::atomic<bool>* cancel) {
    shared_checks(path);
    // The walk never leaves the root through a link: a link to a folder is followed only when its
    // canonical target lies inside the root's canonical path. Folders are known by device and inode, so
    // one reached twice (two links, a link to an ancestor, a bind mount) is read once.
    std::string root = canonical(path).value_or(path);
    std::vector<FileEntry> result;
    std::unordered_set<DevIno, DevInoHash> visited;

    struct Frame {
        std::string dir;
        std::vector<RawItem> items;
        size_t next = 0;
        Fd fd{-1};  // kept open for status reads relative to it (not on very deep levels)
    };
    constexpr size_t kOpenLevels = 64;
    std::vector<Frame> stack;
    auto enter = [&](const std::string& dir) -> bool {
        Fd fd(open_dir(dir));
        if (fd.fd < 0) throw Error::format("Failed to read directory: {}", os_error_text(errno));
        struct stat st;
        if (::fstat(fd.fd, &st) == 0 && !visited.insert({st.st_dev, st.st_ino}).second) return false;
        Frame f;
        f.dir = dir;
        if (int err = read_items(fd.fd, f.items))
            throw Error::format("Failed to read directory: {}", os_error_text(err));
        if (stack.size() < kOpenLevels) f.fd = std::move(fd);
        stack.push_back(std::move(f));
        return true;
    };
    enter(path);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.items.size()) {
            stack.pop_back();
            continue;
        }
        const RawItem& item = f.items[f.next++];
        if (cancel && cancel->load(std::memory_order_relaxed)) throw Error("cancelled");
        // The item's own type answers most cases without a status read: a regular file that is not
        // media is skipped, a real folder is entered (a package folder counts as a file, never media).
        if (item.type == DT_REG && !is_media_path(item.name)) continue;
        if (item.type == DT_DIR) {
            if (has_package_extension(item.name)) continue;
            enter(join(f.dir, item.name));  // may invalidate `f`
            continue;
        }
        FileEntry e;
        if (entry_at(f.fd.fd, f.dir, item.name, e) != 0) continue;
        if (e.is_file) {
            if (is_media_path(item.name)) result.push_back(std::move(e));
            continue;
        }
        if (!e.is_dir) continue;
        std::string sub = join(f.dir, item.name);
        if (e.is_symlink) {
            auto target = canonical(sub);
            if (!target || !inside(root, *target)) continue;
        }
        enter(sub);  // may invalidate `f`
    }
    return result;
}

std::vector<DirectoryBrief> list_directories_recursive(const std::string& path,
                                                       const std::vector<std::string>& stop_paths) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) throw Error("Path is not a directory");
    std::vector<std::vector<std::string_view>> stops;
    for (auto& s : stop_paths) stops.push_back(components(s));
    auto stopped = [&](const std::string& p) {
        if (stops.empty()) return false;
        auto c = components(p);
        return std::any_of(stops.begin(), stops.end(), [&](auto& s) { return s == c; });
    };
    std::vector<DirectoryBrief> out;
    if (stopped(path)) return out;
    struct Frame {
        std::string dir;
        std::vector<RawItem> items;
        size_t next = 0;
    };
    std::vector<Frame> stack;
    auto enter = [&](const std::string& dir) {
        Fd fd(open_dir(dir));
        if (fd.fd < 0) return;  // unreadable: its contents are skipped
        Frame f;
        f.dir = dir;
        (void)read_items(fd.fd, f.items);
        stack.push_back(std::move(f));
    };
    enter(path);
    while (!stack.empty()) {
        Frame& f = stack.back();
        if (f.next >= f.items.size()) {
            stack.pop_back();
            continue;
        }
        const RawItem& item = f.items[f.next++];
        std::string sub = join(f.dir, item.name);
        if (stopped(sub)) continue;
        bool is_dir = item.type == DT_DIR;
        if (item.type == DT_UNKNOWN) {
            struct stat s;
            is_dir = ::lstat(sub.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
        }
        if (!is_dir) continue;
        out.push_back({lossy_text(sub), lossy_text(item.name)});
        enter(sub);
    }
    return out;
}

std::string resolve_explorer_directory(const std::string& typed) {
    std::string t = utils::text::trim(typed);
    if (t.empty()) throw Error("Path is empty");
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h)
        home = h;
    else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir)
        home = pw->pw_dir;
    if (home.empty()) throw Error("Home directory is not available");
    std::string p = t;
    if (t == "~")
        p = home;
    else if (t.rfind("~/", 0) == 0 || t.rfind("~\\", 0) == 0)
        p = join(home, t.substr(2));
    // A relative text is never looked up in the process's working directory, which means nothing to
    // the user typing in the path bar: there is no such folder to go to.
    if (p.front() != '/') throw Error("Directory does not exist");
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) throw Error("Directory does not exist");
    if (!S_ISDIR(st.st_mode)) throw Error("Path is not a directory");
    if (auto c = canonical(p)) return lossy_text(*c);
    if (!p.empty() && p.front() == '/') return lossy_text(p);
    throw Error("Could not resolve path");
}

std::string entries_json(const std::vector<FileEntry>& entries) {
    std::string out;
    out.reserve(entries.size() * 300 + 2);
    out += '[';
    for (size_t i = 0; i < entries.size(); ++i) {
        if (i) out += ',';
        append_json(out, entries[i]);
    }
    out += ']';
    return out;
}

void to_json(json& j, const FileMaterializationFailure& f) {
    j = json{{"code", f.code}, {"message", f.message}, {"path", f.path ? json(*f.path) : json(nullptr)}};
}
void to_json(json& j, const PluginDirectoryReadResult& r) {
    j = json{{"entries", r.entries}, {"failures", r.failures}};
}
void to_json(json& j, const DirectoryBrief& b) { j = json{{"path", b.path}, {"name", b.name}}; }

}  // namespace korvel::services::filesystem
