/*
 * Reads the status of paths with statx and turns it into entry records, then writes those records
 * as JSON objects, compact rows or packed bytes, and reads the last two back. The path-based and
 * descriptor-based readers meet in facts_at, which looks at the node itself first and at its
 * target when it is a link; fill then moves the facts into an entry. Workspace flags start false
 * and are set by a separate step that needs the finished path and is_dir. Text from the file
 * system passes through lossy_text before it is stored, because the JSON writers copy bytes from
 * 0x80 up unchecked. Each writer and its reader share a field order and flag bits, so they must
 * change together.
 */
#include "services/filesystem/entry.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "utils/text.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::filesystem {

namespace {

// The birth time is only a request: the kernel reports in stx_mask whether it filled it in, which
// facts_at checks before use.
constexpr unsigned kStatxMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;

bool ascii(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::optional<std::uint64_t> millis(const struct statx_timestamp& t) {
    return system_time_to_millis(std::make_pair((std::int64_t)t.tv_sec, (std::uint32_t)t.tv_nsec));
}

// Adds a slash only where one is missing, so "/" and "etc" give "/etc", not "//etc".
std::string join(const std::string& dir, std::string_view name) {
    std::string p;
    p.reserve(dir.size() + 1 + name.size());
    p = dir;
    if (p.empty() || p.back() != '/') p += '/';
    p += name;
    return p;
}

// The link text of `name` (relative to dirfd), or nothing.
std::optional<std::string> read_link(int dirfd, const char* name) {
    std::string buf(256, '\0');
    for (;;) {
        // readlinkat adds no terminator and cuts long text silently, so a completely filled buffer
        // may be a truncated link. Only a count below the buffer size proves the text whole;
        // otherwise the buffer doubles and the read repeats.
        ssize_t n = ::readlinkat(dirfd, name, buf.data(), buf.size());
        if (n < 0) return std::nullopt;
        if ((size_t)n < buf.size()) {
            buf.resize((size_t)n);
            return lossy_text(buf);
        }
        // Bounds the doubling: a buffer of exactly 1 MiB still grows once, and the read gives up
        // after 2 MiB was filled too.
        if (buf.size() > 1 << 20) return std::nullopt;
        buf.resize(buf.size() * 2);
    }
}

// realpath allocates the result when given a null buffer, so it has to be released with free.
// Nothing is returned when the path cannot be resolved.
std::optional<std::string> canonical(const std::string& path) {
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string s = lossy_text(r);
    std::free(r);
    return s;
}

// The caller must already know that the name is a link, since is_symlink is set without a check.
// Any failure to follow it, a loop or a denied folder as much as a missing target, counts as
// broken; the target is then the link's stored text, which may be relative.
PathLinkInfo link_info_at(int dirfd, const char* name, const std::string& full) {
    PathLinkInfo info;
    info.is_symlink = true;
    auto text = read_link(dirfd, name);
    struct statx st;
    if (::statx(dirfd, name, AT_NO_AUTOMOUNT, STATX_TYPE, &st) != 0) {
        info.symlink_broken = true;
        info.symlink_target = std::move(text);
        return info;
    }
    // Resolves by whole path rather than by dirfd, since realpath takes no descriptor. If that
    // fails, the stored link text stands in.
    auto c = canonical(full);
    info.symlink_target = c ? std::move(c) : std::move(text);
    return info;
}

// The facts of `name` relative to dirfd; `full` is its whole path; `last` its own name (for packages).
int facts_at(int dirfd, const char* name, const std::string& full, std::string_view last, PathFacts& f) {
    struct statx own;
    // Reads the node itself without following a link, and without triggering an automount merely
    // by looking. On failure the errno goes back and f is untouched.
    if (::statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kStatxMask, &own) != 0) return errno;
    bool is_link = S_ISLNK(own.stx_mode);
    const struct statx* resolved = &own;
    struct statx target;
    if (is_link) {
        auto li = link_info_at(dirfd, name, full);
        f.is_symlink = true;
        f.symlink_target = std::move(li.symlink_target);
        f.symlink_broken = li.symlink_broken;
        if (::statx(dirfd, name, AT_NO_AUTOMOUNT, kStatxMask, &target) != 0) {
            // A broken link: its own times and size.
            f.created = (own.stx_mask & STATX_BTIME) ? millis(own.stx_btime) : std::nullopt;
            f.modified = millis(own.stx_mtime);
            f.size = own.stx_size;
            // With no target to classify, the link is reported as a file so that it still has a
            // kind.
            f.is_file = true;
            f.is_dir = false;
            f.online_only = false;
            return 0;
        }
        // From here on size and times describe the target, while is_symlink still tells that the
        // node is a link.
        resolved = &target;
    }
    // Without the mask check, a file system that keeps no birth time could pass an unfilled field
    // off as a real date.
    f.created = (resolved->stx_mask & STATX_BTIME) ? millis(resolved->stx_btime) : std::nullopt;
    f.modified = millis(resolved->stx_mtime);
    f.size = resolved->stx_size;
    f.online_only = false;
    f.is_file = (S_ISREG(own.stx_mode) && !is_link) || S_ISREG(resolved->stx_mode);
    bool dir_like = S_ISDIR(own.stx_mode) || S_ISDIR(resolved->stx_mode);
    // A folder with a package extension is presented as a single file. The name tested is the
    // entry's own, so a link called "x.app" to a plain folder counts as a package, and a link "x"
    // to "y.app" as a folder.
    if (dir_like && has_package_extension(last)) {
        f.is_file = true;
        f.is_dir = false;
    } else if (dir_like) {
        f.is_dir = true;
    } else {
        f.is_dir = false;
        // A link to a FIFO, socket or device counts as a file, whereas such a node listed directly
        // is neither file nor folder.
        if (is_link) f.is_file = true;
    }
    return 0;
}

// Ignores trailing slashes: "/a/b//" gives "b". The root gives an empty name, because its only
// slash is kept and nothing follows it.
std::string_view last_component(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// Leaves name and path to the caller and clears both workspace flags, so mark_workspace_flags has
// to run after this, not before.
void fill(FileEntry& e, PathFacts&& f) {
    e.is_file = f.is_file;
    e.is_dir = f.is_dir;
    e.is_workspace = e.is_child_workspace = false;
    e.is_symlink = f.is_symlink;
    e.symlink_target = std::move(f.symlink_target);
    e.symlink_broken = f.symlink_broken;
    e.online_only = f.online_only;
    e.size = f.size;
    e.created = f.created;
    e.modified = f.modified;
}

// Drops backslashes as well as slashes, and reduces "/" to an empty string; the result is for
// comparing, not for opening.
std::string strip_trailing_seps(std::string_view s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return std::string(s);
}

void append_opt_u64(std::string& out, const std::optional<std::uint64_t>& v) {
    if (v)
        fmt::format_to(std::back_inserter(out), "{}", *v);
    else
        out += "null";
}

}  // namespace

// Valid text comes back byte for byte. Once bytes have been replaced, the text no longer spells
// the name on disk, so file calls here use the original bytes and only the record gets this form.
std::string lossy_text(std::string_view bytes) {
    if (ascii(bytes) || utils::is_valid_utf8(bytes)) return std::string(bytes);
    return utils::text::lossy(bytes);
}

std::string os_error_text(int err) { return fmt::format("{} (os error {})", std::strerror(err), err); }

// Rounds down to the millisecond: 1 second and 999999999 nanoseconds give 1999.
std::optional<std::uint64_t> system_time_to_millis(std::optional<std::pair<std::int64_t, std::uint32_t>> t) {
    if (!t || t->first < 0) return std::nullopt;
    return (std::uint64_t)t->first * 1000 + t->second / 1000000;
}

bool has_package_extension(std::string_view name) {
    auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension, so ".app" is no package.
    if (dot == std::string_view::npos || dot == 0) return false;
    std::string_view ext = name.substr(dot + 1);
    // The longest extension in the list, "framework", has 9 letters, so anything longer is
    // rejected before lower-casing.
    if (ext.size() > 9 || !utils::is_valid_utf8(ext)) return false;
    std::string low;
    for (char c : ext) low += (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    return low == "app" || low == "bundle" || low == "framework" || low == "kext" || low == "plugin" ||
           low == "prefpane";
}

// A path that cannot be read gives the same empty result as one that is no link; callers cannot
// tell the two apart.
PathLinkInfo resolve_path_link_info(const std::string& path) {
    struct statx own;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &own) != 0 ||
        !S_ISLNK(own.stx_mode))
        return {};
    return link_info_at(AT_FDCWD, path.c_str(), path);
}

PathFacts parse_path(const std::string& path) {
    PathFacts f;
    if (int err = facts_at(AT_FDCWD, path.c_str(), path, last_component(path), f)) throw Error(os_error_text(err));
    return f;
}

FileEntry get_path_entry(const std::string& path) {
    PathFacts f = parse_path(path);
    // The last component, as a path library sees it: trailing "/" and "/." ignored; "/" and ".." have none.
    std::string_view p = path;
    // Repeats because each cut can expose the other ending: "/a/b/./" becomes "/a/b/.", then
    // "/a/b". "/." shrinks to nothing, which the empty test below catches.
    for (;;) {
        while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
        if (p.size() >= 2 && p.substr(p.size() - 2) == "/.")
            p.remove_suffix(2);
        else
            break;
    }
    std::string_view last = last_component(p);
    if (p == "/" || p.empty() || last == ".." || last == ".") throw Error("Path has no file name");
    FileEntry e;
    e.name = lossy_text(last);
    // Keeps the path as the caller wrote it, trailing slashes included; only the name comes from
    // the shortened form.
    e.path = lossy_text(path);
    fill(e, std::move(f));
    return e;
}

int entry_at(int dirfd, const std::string& dir, std::string_view name, FileEntry& out) {
    std::string full = join(dir, name);
    PathFacts f;
    // A string_view need not end in a zero byte, which the system call requires.
    std::string name_z(name);
    // With an open folder the name is looked up relative to it, otherwise by the joined path.
    // Either way out is written only after the read succeeded.
    int err =
        dirfd >= 0 ? facts_at(dirfd, name_z.c_str(), full, name, f) : facts_at(AT_FDCWD, full.c_str(), full, name, f);
    if (err) return err;
    out.name = lossy_text(name);
    out.path = lossy_text(full);
    fill(out, std::move(f));
    return 0;
}

FileEntry file_entry_from_dir_entry(const std::string& dir, std::string_view name,
                                    const std::optional<std::string>& active_workspace_root,
                                    const std::set<std::string>* root_set) {
    FileEntry e;
    if (int err = entry_at(-1, dir, name, e)) throw Error(os_error_text(err));
    mark_workspace_flags(e, active_workspace_root, root_set);
    return e;
}

void mark_workspace_flags(FileEntry& e, const std::optional<std::string>& active_workspace_root,
                          const std::set<std::string>* root_set) {
    e.is_workspace = e.is_child_workspace = false;
    // Packages have is_dir false, so a folder shown as a file is never marked as a workspace.
    if (!e.is_dir || !root_set || root_set->empty()) return;
    bool found = root_set->count(e.path) > 0;
    // The second lookup finds a root stored as "/a/proj" for an entry "/a/proj/". Only the entry's
    // path is normalised here, not the members of the set.
    if (!found) found = root_set->count(strip_trailing_seps(utils::text::trim(e.path))) > 0;
    if (!found) return;
    e.is_workspace = true;
    // A child workspace is a root other than the active one; without an active root the flag stays
    // false. Comparing stripped forms keeps a trailing slash from making the active root look like
    // a different one.
    e.is_child_workspace = active_workspace_root && e.path != *active_workspace_root &&
                           strip_trailing_seps(e.path) != strip_trailing_seps(*active_workspace_root);
}

// Copies unescaped runs in one piece: start marks the first byte not yet written, and each escape
// flushes the run before it. Bytes from 0x80 up pass through, so the input must already be valid
// UTF-8.
void append_json_string(std::string& out, std::string_view s) {
    static const char* hex = "0123456789abcdef";
    out += '"';
    size_t start = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        unsigned char c = (unsigned char)s[i];
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 15];
        }
    }
    // Flushes the run after the last escape, which is the whole text when nothing needed escaping.
    out.append(s.data() + start, s.size() - start);
    out += '"';
}

void append_json(std::string& out, const FileEntry& e) {
    auto b = [&](const char* key, bool v) {
        out += key;
        out += v ? "true" : "false";
    };
    out += "{\"name\":";
    append_json_string(out, e.name);
    out += ",\"path\":";
    append_json_string(out, e.path);
    b(",\"is_file\":", e.is_file);
    b(",\"is_dir\":", e.is_dir);
    b(",\"is_workspace\":", e.is_workspace);
    b(",\"is_child_workspace\":", e.is_child_workspace);
    b(",\"is_symlink\":", e.is_symlink);
    out += ",\"symlink_target\":";
    if (e.symlink_target)
        append_json_string(out, *e.symlink_target);
    else
        out += "null";
    b(",\"symlink_broken\":", e.symlink_broken);
    b(",\"online_only\":", e.online_only);
    out += ",\"size\":";
    fmt::format_to(std::back_inserter(out), "{}", e.size);
    out += ",\"created\":";
    append_opt_u64(out, e.created);
    out += ",\"modified\":";
    append_opt_u64(out, e.modified);
    out += ",\"exif_data\":null}";
}

void append_entry_row(std::string& out, const FileEntry& e, std::string_view base) {
    out += '[';
    append_json_string(out, e.name);
    out += ',';
    // The length test together with the prefix and suffix tests proves path == base + name without
    // building the string. With base "/a/" and name "b", "/a/b" has 3 + 1 bytes and is written as
    // 0. A base without its trailing slash would make every ordinary path be spelled out.
    if (e.path.size() == base.size() + e.name.size() && e.path.starts_with(base) && e.path.ends_with(e.name))
        out += '0';
    else
        append_json_string(out, e.path);
    // These bits must agree with set_entry_flags and entry_packed; a link to a plain folder gives
    // 2 + 16 = 18.
    unsigned flags = (e.is_file ? 1 : 0) | (e.is_dir ? 2 : 0) | (e.is_workspace ? 4 : 0) |
                     (e.is_child_workspace ? 8 : 0) | (e.is_symlink ? 16 : 0) | (e.symlink_broken ? 32 : 0) |
                     (e.online_only ? 64 : 0);
    fmt::format_to(std::back_inserter(out), ",{},{},", flags, e.size);
    append_opt_u64(out, e.created);
    out += ',';
    append_opt_u64(out, e.modified);
    // The target is left out rather than written as null, because the reader recognises it by the
    // row having more than six values.
    if (e.symlink_target) {
        out += ',';
        append_json_string(out, *e.symlink_target);
    }
    out += ']';
}

namespace {

// The flag bits of an entry row or of packed entries, as the writers set them.
void set_entry_flags(FileEntry& e, unsigned f) {
    e.is_file = f & 1;
    e.is_dir = f & 2;
    e.is_workspace = f & 4;
    e.is_child_workspace = f & 8;
    e.is_symlink = f & 16;
    e.symlink_broken = f & 32;
    e.online_only = f & 64;
}

}  // namespace

// The first element is the base and rows start at index 1. A missing or wrongly typed value
// throws, and rows converted before it stay in the list.
void expand_entry_rows(const json& x, json& list) {
    const std::string& base = x.at(0).get_ref<const std::string&>();
    auto opt = [](const json& v) {
        return v.is_null() ? std::nullopt : std::optional<std::uint64_t>(v.get<std::uint64_t>());
    };
    for (size_t j = 1; j < x.size(); ++j) {
        const auto& r = x[j];
        FileEntry e;
        e.name = r.at(0).get<std::string>();
        e.path = r.at(1).is_string() ? r[1].get<std::string>() : base + e.name;
        set_entry_flags(e, r.at(2).get<unsigned>());
        e.size = r.at(3).get<std::uint64_t>();
        e.created = opt(r.at(4));
        e.modified = opt(r.at(5));
        if (r.size() > 6) e.symlink_target = r[6].get<std::string>();
        list.push_back(e);
    }
}

namespace {

// Writes seven bits per byte, lowest first, with the high bit set while more follow: 300 becomes
// 0xAC 0x02. Zero still takes one byte.
void append_leb128(std::string& out, std::uint64_t v) {
    while (v >= 0x80) {
        out += static_cast<char>(static_cast<unsigned char>(v | 0x80));
        v >>= 7;
    }
    out += static_cast<char>(static_cast<unsigned char>(v));
}

// Maps small steps of either sign to small numbers: 0, -1, 1, -2 become 0, 1, 2, 3. The shift by
// 63 gives all ones for a negative value, which flips the doubled bits.
std::uint64_t zigzag(std::int64_t v) {
    return (static_cast<std::uint64_t>(v) << 1) ^ static_cast<std::uint64_t>(v >> 63);
}

}  // namespace

bool entry_packed(const std::vector<FileEntry>& entries, std::string_view dir, std::string& head, std::string& tail) {
    // Two times below 2^51 differ by less than 2^51; zigzag doubles that and the added 1 keeps it
    // at most 2^52, still exact in a double.
    constexpr std::uint64_t kSizeLimit = 1ull << 53, kTimeLimit = 1ull << 51;
    size_t name_bytes = 0;
    // Checks every entry before anything is built, so a refusal costs no partial output. A zero
    // byte in a name would be taken for the separator.
    for (const FileEntry& e : entries) {
        if (e.size >= kSizeLimit || (e.created && *e.created >= kTimeLimit) ||
            (e.modified && *e.modified >= kTimeLimit) || std::memchr(e.name.data(), 0, e.name.size()) != nullptr)
            return false;
        name_bytes += e.name.size();
    }
    std::string base(dir);
    if (base.empty() || base.back() != '/') base += '/';
    const size_t n = entries.size();
    // Separators stand between names and not after the last: "a" and "bc" take 3 + 1 = 4 bytes.
    if (n > 0) name_bytes += n - 1;
    std::string paths, targets;
    std::string out;
    out.reserve(name_bytes + n * 12);
    for (size_t i = 0; i < n; ++i) {
        if (i > 0) out += '\0';
        out += entries[i].name;
    }
    // Holds the last known creation time. For 1000 followed by 990 the numbers are 2001 and 20; an
    // entry without a creation time leaves it unchanged.
    std::int64_t before = 0;
    for (size_t i = 0; i < n; ++i) {
        const FileEntry& e = entries[i];
        const unsigned flags = (e.is_file ? 1 : 0) | (e.is_dir ? 2 : 0) | (e.is_workspace ? 4 : 0) |
                               (e.is_child_workspace ? 8 : 0) | (e.is_symlink ? 16 : 0) | (e.symlink_broken ? 32 : 0) |
                               (e.online_only ? 64 : 0);
        append_leb128(out, flags);
        append_leb128(out, e.size);
        if (e.created) {
            const auto c = static_cast<std::int64_t>(*e.created);
            append_leb128(out, 1 + zigzag(c - before));
            before = c;
        } else {
            // A zero byte is the LEB128 form of 0, which means unknown; known times are shifted up
            // by 1 so that they never collide with it.
            out += '\0';
        }
        if (e.modified) {
            const auto m = static_cast<std::int64_t>(*e.modified);
            // Relative to the entry's own creation time, so a file not modified since it was
            // created stores just 1.
            append_leb128(out, 1 + zigzag(e.created ? m - static_cast<std::int64_t>(*e.created) : m));
        } else {
            out += '\0';
        }
        if (!(e.path.size() == base.size() + e.name.size() && e.path.starts_with(base) && e.path.ends_with(e.name))) {
            paths += ',';
            paths += std::to_string(i);
            paths += ',';
            append_json_string(paths, e.path);
        }
        if (e.symlink_target) {
            targets += ',';
            targets += std::to_string(i);
            targets += ',';
            append_json_string(targets, *e.symlink_target);
        }
    }
    std::string h = "[";
    append_json_string(h, base);
    h += fmt::format(",{},{},[", n, name_bytes);
    // Every pair was added with a comma in front; starting at position 1 drops the first one.
    if (!paths.empty()) h.append(paths, 1);
    h += "],[";
    if (!targets.empty()) h.append(targets, 1);
    h += "]]";
    head = std::move(h);
    tail = std::move(out);
    return true;
}

void expand_entry_packed(const json& head, std::string_view tail, json& list) {
    const std::string& base = head.at(0).get_ref<const std::string&>();
    const size_t n = head.at(1).get<size_t>(), name_bytes = head.at(2).get<size_t>();
    // Checked before any slicing, since the count comes from the head and may not fit the tail.
    if (name_bytes > tail.size()) throw Error("packed entries: names past the end");
    std::vector<FileEntry> out(n);
    size_t at = 0;
    for (size_t j = 0; j < n; ++j) {
        // The last name has no separator after it, so its end comes from the head's length. For
        // the others, a zero found past the names belongs to the numbers and means that names are
        // missing.
        size_t end = j + 1 < n ? tail.find('\0', at) : name_bytes;
        if (end == std::string_view::npos || end > name_bytes) throw Error("packed entries: too few names");
        out[j].name = std::string(tail.substr(at, end - at));
        out[j].path = base + out[j].name;
        at = end + 1;
    }
    size_t p = name_bytes;
    // Reads one LEB128 number and moves p past it. Ten bytes cover 64 bits, so a longer number is
    // refused, as is one cut off by the end of the tail.
    auto next = [&]() {
        std::uint64_t v = 0;
        for (int shift = 0;; shift += 7) {
            if (p >= tail.size() || shift > 63) throw Error("packed entries: numbers past the end");
            const auto b = static_cast<unsigned char>(tail[p++]);
            v |= static_cast<std::uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) return v;
        }
    };
    // Undoes zigzag: 19 gives 9 with all bits flipped, which is -10.
    auto unzig = [](std::uint64_t z) { return static_cast<std::int64_t>(z >> 1) ^ -static_cast<std::int64_t>(z & 1); };
    std::int64_t before = 0;
    // The calls to next must keep the writer's order of flags, size, created, modified, as nothing
    // in the bytes labels them.
    for (size_t j = 0; j < n; ++j) {
        FileEntry& e = out[j];
        set_entry_flags(e, static_cast<unsigned>(next()));
        e.size = next();
        // Zero leaves created empty and the running time as it was, matching the writer.
        if (const auto c = next()) {
            before += unzig(c - 1);
            e.created = static_cast<std::uint64_t>(before);
        }
        if (const auto m = next()) {
            const std::int64_t d = unzig(m - 1);
            e.modified = static_cast<std::uint64_t>(e.created ? static_cast<std::int64_t>(*e.created) + d : d);
        }
    }
    if (p != tail.size()) throw Error("packed entries: bytes after the last entry");
    const json &paths = head.at(3), &targets = head.at(4);
    // Replaces the default base + name path for the listed entries. An index beyond the count
    // throws through at.
    for (size_t k = 0; k + 1 < paths.size(); k += 2)
        out.at(paths[k].get<size_t>()).path = paths[k + 1].get<std::string>();
    for (size_t k = 0; k + 1 < targets.size(); k += 2)
        out.at(targets[k].get<size_t>()).symlink_target = targets[k + 1].get<std::string>();
    // Appending comes last, so a tail or head rejected above leaves the list untouched.
    for (auto& e : out) list.push_back(e);
}

void append_json(std::string& out, const PathLinkInfo& l) {
    out += "{\"is_symlink\":";
    out += l.is_symlink ? "true" : "false";
    out += ",\"symlink_target\":";
    if (l.symlink_target)
        append_json_string(out, *l.symlink_target);
    else
        out += "null";
    out += ",\"symlink_broken\":";
    out += l.symlink_broken ? "true" : "false";
    out += '}';
}

// nlohmann finds this overload by argument type, so it has to stay in the namespace of
// PathLinkInfo. An absent target becomes null instead of a missing key.
void to_json(json& j, const PathLinkInfo& v) {
    j = json::object();
    j["is_symlink"] = v.is_symlink;
    j["symlink_target"] = v.symlink_target ? json(*v.symlink_target) : json(nullptr);
    j["symlink_broken"] = v.symlink_broken;
}

// Also the conversion behind list.push_back in both expand functions, so their output has the same
// keys as a directly converted entry.
void to_json(json& j, const FileEntry& e) {
    auto opt = [](const std::optional<std::uint64_t>& v) { return v ? json(*v) : json(nullptr); };
    j = json::object();
    j["name"] = e.name;
    j["path"] = e.path;
    j["is_file"] = e.is_file;
    j["is_dir"] = e.is_dir;
    j["is_workspace"] = e.is_workspace;
    j["is_child_workspace"] = e.is_child_workspace;
    j["is_symlink"] = e.is_symlink;
    j["symlink_target"] = e.symlink_target ? json(*e.symlink_target) : json(nullptr);
    j["symlink_broken"] = e.symlink_broken;
    j["online_only"] = e.online_only;
    j["size"] = e.size;
    j["created"] = opt(e.created);
    j["modified"] = opt(e.modified);
    j["exif_data"] = nullptr;
}

}  // namespace korvel::services::filesystem
