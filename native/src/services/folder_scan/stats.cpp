/*
 * Walks a folder tree through raw directory reads and adds up what it finds, either as bare counts
 * or with sizes, times and a breakdown by file category. Both entry points check the root,
 * register a cancel flag if the caller gave a scan id, and hand the walk a callback that
 * classifies each entry, updates the totals and answers whether to descend. Categories come from
 * the file name's extension alone; no file content is read.
 */
#include "services/folder_scan/stats.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <unordered_map>

#include <glib.h>

#include "services/folder_scan/registry.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::folder_scan {

namespace {

struct Category {
    const char* name;
    const char* color;
    std::vector<const char*> exts;
};

// Extensions must be written in lower case and without the dot, because file names are lowered
// before the lookup. The list lives for the whole process, so the name pointers handed on from it
// stay valid.
const std::vector<Category>& categories() {
    static const std::vector<Category> c = {
        {"Images", "#10b981", {"ai",   "arw", "bmp", "cr2", "dng", "eps", "gif", "heic", "heif", "ico",
                               "jpeg", "jpg", "nef", "png", "psd", "raw", "svg", "tif",  "tiff", "webp"}},
        {"Videos", "#8b5cf6", {"3gp", "avi", "flv", "m4v", "mkv", "mov", "mp4", "mpeg", "mpg", "ogv", "webm", "wmv"}},
        {"Audio", "#f59e0b", {"aac", "aiff", "flac", "m4a", "mid", "midi", "mp3", "ogg", "opus", "wav", "wma"}},
        {"Documents",
         "#3b82f6",
         {"doc", "docx", "key", "numbers", "odp", "ods", "odt", "pages", "pdf", "ppt", "pptx", "rtf", "txt", "xls",
          "xlsx"}},
        {"Code", "#ec4899", {"c",    "h",   "m",    "r",   "v",    "cr",   "cs",    "ex",   "go",   "hs",     "js",
                             "kt",   "md",  "ml",   "mm",  "py",   "rb",   "rs",    "sh",   "ts",   "bash",   "clj",
                             "cpp",  "css", "dart", "elm", "erl",  "exs",  "hpp",   "html", "java", "json",   "jsx",
                             "less", "lua", "nim",  "php", "ps1",  "sass", "scala", "scss", "sql",  "svelte", "swift",
                             "toml", "tsx", "vue",  "xml", "yaml", "yml",  "zig",   "zsh"}},
        {"Archives", "#6366f1", {"7z", "bz2", "deb", "dmg", "gz", "iso", "pkg", "rar", "rpm", "tar", "xz", "zip"}},
        {"Executables", "#ef4444", {"apk", "app", "bin", "exe", "ipa", "msi", "run"}},
        {"Fonts", "#14b8a6", {"eot", "otf", "ttf", "woff", "woff2"}},
        {"3D Models", "#f97316", {"3ds", "blend", "dae", "fbx", "glb", "gltf", "obj", "ply", "stl"}},
        {"Data", "#06b6d4", {"csv", "db", "parquet", "sqlite", "sqlite3", "tsv"}},
    };
    return c;
}

// Turns the table around once, on first use. emplace keeps an existing entry, so an extension
// listed under two categories would belong to the earlier one.
const std::unordered_map<std::string, const char*>& by_ext() {
    static const auto m = [] {
        std::unordered_map<std::string, const char*> m;
        for (auto& c : categories())
            for (auto* e : c.exts) m.emplace(e, c.name);
        return m;
    }();
    return m;
}

// Expects valid UTF-8, which g_utf8_strdown requires; file_category checks that first. Plain
// ASCII, the usual case, avoids the GLib allocation.
std::string lower(std::string_view s) {
    bool ascii = std::all_of(s.begin(), s.end(), [](char c) { return (unsigned char)c < 0x80; });
    if (ascii) {
        std::string out(s);
        for (char& c : out)
            if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return out;
    }
    gchar* d = g_utf8_strdown(s.data(), (gssize)s.size());
    std::string out(d);
    g_free(d);
    return out;
}

// The record layout that getdents64 writes. Records vary in length, so the next one is found by
// d_reclen and not by sizeof; d_name ends with a null byte.
struct Dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Opens the folder `rel` below `root_fd` without passing through any symbolic link, so a folder that
// was swapped for a link after it was listed cannot lead the walk out of the tree.
int open_below(int root_fd, const std::string& rel) {
    // The empty path is the root itself. A duplicate lets the caller close every folder alike
    // while root_fd stays open for the later ones; the two share one read position, which is fine
    // because the root is read only once.
    if (rel.empty()) return ::fcntl(root_fd, F_DUPFD_CLOEXEC, 0);
    struct open_how how {};
    how.flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd = ::syscall(SYS_openat2, root_fd, rel.c_str(), &how, sizeof how);
    // Only a kernel without the call goes on to the fallback; any other failure, such as a link in
    // the path, is returned as a negative descriptor and the walk skips that folder.
    if (fd >= 0 || errno != ENOSYS) return (int)fd;
    // Kernels before 5.6: at least the last step must not be a link.
    return ::openat(root_fd, rel.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW);
}

// Walks every entry below root (not the root itself; a root that is a link is followed), one folder
// open at a time; links below the root are never followed; unreadable folders are counted but their
// contents skipped. `visit(dirfd, name, d_type)` says whether to enter the entry.
template <typename Visit>
void walk(const std::string& root, const ScanGuard* guard, Visit&& visit) {
    constexpr size_t kBuf = 128 * 1024;
    int root_fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A root that cannot be opened ends the walk without an error, so the totals stay at zero.
    if (root_fd < 0) return;
    // Closes the root on each way out, including the throw on cancel.
    struct CloseRoot {
        int fd;
        ~CloseRoot() { ::close(fd); }
    } close_root{root_fd};
    std::unique_ptr<char[]> buf(new char[kBuf]);
    // Waiting folders are kept as paths, not descriptors, so a deep or wide tree does not use up
    // the process's open files. The last one found is read first.
    std::vector<std::string> todo{std::string()};  // paths relative to the root
    while (!todo.empty()) {
        std::string dir = std::move(todo.back());
        todo.pop_back();
        int fd = open_below(root_fd, dir);
        // The folder was already counted when its parent was read; only its contents are missed.
        if (fd < 0) continue;
        for (;;) {
            long n = ::syscall(SYS_getdents64, fd, buf.get(), kBuf);
            // Zero is the end of the folder and a negative value a read error; both finish this
            // folder and the walk goes on.
            if (n <= 0) break;
            for (long off = 0; off < n;) {
                auto* d = reinterpret_cast<Dirent64*>(buf.get() + off);
                off += d->d_reclen;
                const char* nm = d->d_name;
                if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
                // Checked for each entry, so a cancel also takes effect inside one huge folder.
                // The descriptor is closed by hand because the throw skips the close after the
                // loop.
                if (guard && guard->cancelled()) {
                    ::close(fd);
                    throw Error("cancelled");
                }
                if (visit(fd, nm, d->d_type)) todo.push_back(dir.empty() ? std::string(nm) : dir + '/' + nm);
            }
        }
        ::close(fd);
    }
}

// Is the entry a directory when links are followed; is it itself one (and so entered)?
struct Kind {
    bool dir_following;
    bool real_dir;
};
// Most types are settled by d_type without a system call. A link to a folder gives {true, false},
// counted as a folder but not entered, which also keeps link cycles from looping the walk.
Kind kind_of(int dirfd, const char* name, unsigned char type) {
    if (type == DT_DIR) return {true, true};
    if (type == DT_REG || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK) return {false, false};
    struct stat st;
    // Some filesystems do not report a type, so the entry itself is examined before any link is
    // followed.
    if (type == DT_UNKNOWN && ::fstatat(dirfd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return {true, true};
    // Links arrive here, as do unknown entries that are not folders. A broken link fails the call
    // and so counts as a file.
    bool d = ::fstatat(dirfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
    return {d, false};
}

// stat follows links, so a root that is a link to a folder is accepted, in line with how walk
// opens it.
void check_root(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error("Path does not exist or is not a directory");
}

}  // namespace

// Only the last extension counts: "a.tar.GZ" looks up "gz" and is in Archives. ".bashrc", whose
// only dot comes first, and "name." with nothing after the dot are both "Other".
std::string file_category(std::string_view name) {
    auto dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "Other";
    auto ext = name.substr(dot + 1);
    if (ext.empty() || !utils::is_valid_utf8(ext)) return "Other";
    auto it = by_ext().find(lower(ext));
    return it == by_ext().end() ? "Other" : it->second;
}

std::string category_color(std::string_view category) {
    for (auto& c : categories())
        if (category == c.name) return c.color;
    // Reached by "Other", which has no row in the table, and by unknown names.
    return "#6b7280";
}

FolderStats get_folder_stats_sync(const std::string& path, const std::optional<std::string>& scan_id) {
    check_root(path);
    std::unique_ptr<ScanGuard> guard;
    // Registered after the root check, so a bad path leaves no entry behind. The guard must
    // outlive the walk, which reads its flag.
    if (scan_id) guard = std::make_unique<ScanGuard>(*scan_id);
    FolderStats s;
    std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> per;  // category → count, bytes
    walk(path, guard.get(), [&](int dirfd, const char* name, unsigned char type) -> bool {
        Kind k = kind_of(dirfd, name, type);
        if (k.dir_following) {
            ++s.total_folders;
            return k.real_dir;
        }
        std::string_view nm(name);
        bool hidden = !nm.empty() && nm.front() == '.' && utils::is_valid_utf8(nm);
        // Counted before the size is asked for, so a file that vanishes meanwhile is in
        // total_files but in no category.
        ++s.total_files;
        if (hidden) ++s.hidden_files;
        struct statx st;
        // Links are not followed here: a link to a file adds the link's own size and time, not its
        // target's.
        if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW, STATX_SIZE | STATX_MTIME, &st) != 0) return false;
        // The mask tells whether the filesystem supplied the time at all; times before 1970 are
        // left out of the range.
        if ((st.stx_mask & STATX_MTIME) && st.stx_mtime.tv_sec >= 0) {
            std::int64_t t = st.stx_mtime.tv_sec;
            s.oldest_modified = s.oldest_modified ? std::min(*s.oldest_modified, t) : t;
            s.newest_modified = s.newest_modified ? std::max(*s.newest_modified, t) : t;
        }
        auto& c = per[file_category(nm)];
        c.first += 1;
        c.second += st.stx_size;
        s.total_size += st.stx_size;
        return false;
    });
    std::uint64_t sum = 0;
    for (auto& [_, v] : per) sum += v.second;
    for (auto& [name, v] : per)
        s.file_types.push_back(
            {name, v.first, v.second, sum == 0 ? 0.0 : (double)v.second / (double)sum * 100.0, category_color(name)});
    // Largest first. The map yields names in alphabetical order and the sort is stable, so
    // categories of equal size keep that order.
    std::stable_sort(s.file_types.begin(), s.file_types.end(),
                     [](const FileTypeStats& a, const FileTypeStats& b) { return a.bytes > b.bytes; });
    return s;
}

// Uses the same folder rule as the full statistics but asks for no sizes or times, which saves a
// statx call per file.
FolderCounts get_folder_counts_sync(const std::string& path, const std::optional<std::string>& scan_id) {
    check_root(path);
    std::unique_ptr<ScanGuard> guard;
    if (scan_id) guard = std::make_unique<ScanGuard>(*scan_id);
    FolderCounts c;
    walk(path, guard.get(), [&](int dirfd, const char* name, unsigned char type) -> bool {
        Kind k = kind_of(dirfd, name, type);
        if (k.dir_following) {
            ++c.total_folders;
            return k.real_dir;
        }
        ++c.total_files;
        return false;
    });
    return c;
}

void to_json(json& j, const FileTypeStats& s) {
    j = json{{"category", s.category},
             {"count", s.count},
             {"bytes", s.bytes},
             {"percentage", s.percentage},
             {"color", s.color}};
}
void to_json(json& j, const FolderStats& s) {
    // A tree without any usable time gives null, so both keys are present in the result either
    // way.
    auto opt = [](const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); };
    j = json{{"total_files", s.total_files},
             {"total_folders", s.total_folders},
             {"total_size", s.total_size},
             {"hidden_files", s.hidden_files},
             {"file_types", s.file_types},
             {"oldest_modified", opt(s.oldest_modified)},
             {"newest_modified", opt(s.newest_modified)}};
}
void to_json(json& j, const FolderCounts& c) {
    j = json{{"total_files", c.total_files}, {"total_folders", c.total_folders}};
}

}  // namespace korvel::services::folder_scan
