/*
 * Runs one search: checks the request, resolves its root, compiles the text matcher and walks the
 * tree, then merges in hits from the workspace catalogs and sorts by path. The walk lists a folder
 * completely, applies the hidden, system and ignore rules to each item, lets consider test it, and
 * then descends. State such as the hits and the stop flag lives in one Walker shared by all levels
 * of the recursion. The cap and cancellation end the walk through that flag, so each level still
 * releases what it holds.
 */
#include "services/search_run/run.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "platform/ignore_rules/ignore_rules.hpp"
#include "services/search_run/workspace_pass.hpp"
#include "services/search_scope/search_scope.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::search_run {

using namespace search;
using filesystem::FileEntry;
using platform::ignore_rules::IgnoreStack;

namespace {

// Seconds and nanoseconds are passed on as a pair; the result may be absent, in which case the
// entry has no such time.
std::optional<std::uint64_t> ms_of(const struct statx_timestamp& t) {
    return filesystem::system_time_to_millis(std::make_pair((std::int64_t)t.tv_sec, (std::uint32_t)t.tv_nsec));
}

std::string_view trim_ws(std::string_view s) {
    while (!s.empty() && std::isspace((unsigned char)s.front())) s.remove_prefix(1);
    while (!s.empty() && std::isspace((unsigned char)s.back())) s.remove_suffix(1);
    return s;
}

bool has_text(const std::string& t) {
    // White space as the query's trim sees it: ASCII blanks and the Unicode spaces.
    std::string_view s = trim_ws(t);
    if (s.empty()) return false;
    static const char* spaces[] = {"\u00a0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004",
                                   "\u2005", "\u2006", "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                   "\u2029", "\u202f", "\u205f", "\u3000", "\u0085"};
    // ASCII and Unicode blanks can alternate, so both are stripped in turn until a round removes
    // nothing. Whole encoded characters are compared, so none is cut in half. The query text
    // itself is untouched: blanks around a word still take part in the match.
    for (;;) {
        bool cut = false;
        for (const char* sp : spaces) {
            std::string_view v(sp);
            if (s.substr(0, v.size()) == v) {
                s.remove_prefix(v.size());
                cut = true;
            }
            if (s.size() >= v.size() && s.substr(s.size() - v.size()) == v) {
                s.remove_suffix(v.size());
                cut = true;
            }
        }
        s = trim_ws(s);
        if (!cut || s.empty()) break;
    }
    return !s.empty();
}

// Refers to a name by offset, not by pointer, because the shared names string may move as it
// grows.
struct DirItem {
    std::uint32_t name_off;
    std::uint16_t name_len;
    unsigned char type;
};

// Must match the record layout the kernel writes for getdents64. Records vary in length, so
// d_reclen and not sizeof leads to the next one.
struct linux_dirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[];
};

// Reads every item of the open folder (names into `names`, without "." and "..").
void read_items(int fd, std::string& names, std::vector<DirItem>& items, std::vector<char>& buf) {
    names.clear();
    items.clear();
    for (;;) {
        long n = ::syscall(SYS_getdents64, fd, buf.data(), buf.size());
        // Zero is the end of the folder and a negative value an error; either way the items read
        // so far are kept.
        if (n <= 0) return;
        for (long off = 0; off < n;) {
            auto* d = reinterpret_cast<linux_dirent64*>(buf.data() + off);
            // Advanced before the skip below, since `continue` would otherwise stay on the same
            // record for ever.
            off += d->d_reclen;
            const char* nm = d->d_name;
            if (nm[0] == '.' && (nm[1] == 0 || (nm[1] == '.' && nm[2] == 0))) continue;
            size_t len = std::strlen(nm);
            items.push_back({(std::uint32_t)names.size(), (std::uint16_t)len, d->d_type});
            names.append(nm, len);
        }
    }
}

// Holds references to objects owned by run, so it must not outlive that call. run fills the
// members by position up to observer; a new member goes after those, or the initialiser there must
// change with it.
struct Walker {
    const SearchQuery& q;
    const std::atomic<bool>& cancel;
    const std::set<std::string>* roots;
    const WalkRoot& root;
    const std::vector<search_filter::FilterNode>& pruned;
    search_filter::FilterLogic logic;
    const TextMatchers& matchers;
    // Whether the query has text to match. When false, neither matcher is consulted and the
    // filters alone decide.
    bool text;
    RunObserver* observer;
    std::optional<IgnoreStack> ignore;
    ContentSearcher searcher;
    // One read buffer for the whole recursion.
    std::vector<char> dents = std::vector<char>(256 * 1024);
    std::vector<SearchHit> hits;
    std::uint64_t matched = 0;
    std::uint64_t seen = 0;
    bool truncated = false;
    bool stop = false;
    bool prune_system = false;
    bool date_window = false;

    // Takes over dfd and closes it, either early for deep folders or at the end. Leave the loop
    // with break rather than return, so that the ignore rules are popped and the descriptor is
    // closed.
    void walk(int dfd, const std::string& dir, int depth) {
        std::string names;
        std::vector<DirItem> items;
        // The listing has to be complete before descending, because deeper levels reuse dents;
        // names and items belong to this level.
        read_items(dfd, names, items, dents);
        bool has_gitignore = false, has_ignore = false, has_git = false;
        // The rule files are looked for before any item is judged, since they may come late in the
        // listing and yet apply to the items before them.
        for (const auto& it : items) {
            std::string_view nm(names.data() + it.name_off, it.name_len);
            if (nm == ".gitignore")
                has_gitignore = true;
            else if (nm == ".ignore")
                has_ignore = true;
            else if (nm == ".git")
                has_git = true;
        }
        int pushed = ignore ? ignore->enter(dir, has_gitignore, has_ignore, has_git) : 0;
        // Bounds the descriptors held by the recursion: depths 0 to 95 keep theirs, deeper ones
        // close it once listed and work with full paths instead.
        bool keep_fd = depth < 96;
        if (!keep_fd) {
            ::close(dfd);
            dfd = -1;
        }
        std::string path;
        for (const auto& it : items) {
            if (stop) break;
            if (cancel.load(std::memory_order_relaxed)) {
                // A cancelled search keeps the hits found so far and is marked as cut short.
                truncated = true;
                stop = true;
                break;
            }
            // With an observer, fires at entries 256, 512 and so on. Entries skipped further down
            // count too, so progress goes on in folders full of hidden files.
            if (observer && (++seen & 255) == 0) observer->on_progress();
            std::string_view nm(names.data() + it.name_off, it.name_len);
            // Skipping here also leaves out everything below a hidden folder, as the descent comes
            // later in the loop; the system and ignore tests work the same way.
            if (!q.include_hidden && nm[0] == '.') continue;
            path.assign(dir);
            if (path.back() != '/') path += '/';
            path.append(nm);
            if (prune_system && search_scope::is_system_dir(path, root.home)) continue;
            // at and rel belong together: the folder's descriptor with the bare name, or AT_FDCWD
            // with the full path once the descriptor is closed.
            int at = dfd >= 0 ? dfd : AT_FDCWD;
            std::string name_z;
            const char* rel = path.c_str();
            if (dfd >= 0) {
                name_z.assign(nm);
                rel = name_z.c_str();
            }
            unsigned char type = it.type;
            // Some file systems do not report a type in the listing. The link itself is examined,
            // not its target, so a link to a folder is not taken for a folder.
            if (type == DT_UNKNOWN) {
                struct stat st;
                if (::fstatat(at, rel, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                type = S_ISDIR(st.st_mode)   ? DT_DIR
                       : S_ISLNK(st.st_mode) ? DT_LNK
                       : S_ISREG(st.st_mode) ? DT_REG
                                             : DT_UNKNOWN;
            }
            bool is_dir = type == DT_DIR;
            if (ignore && ignore->active() && ignore->ignored(path, is_dir)) continue;
            // The folder itself is tested before its contents. Its failing the test does not
            // prevent the descent, so matches below it are still found.
            consider(at, rel, path, nm, type);
            if (stop) break;
            if (is_dir && root.recursive) {
                // O_NOFOLLOW refuses a folder that has been replaced by a link since it was
                // listed. A folder that cannot be opened is passed over without ending the search.
                int cfd = ::openat(at, rel, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (cfd >= 0) {
                    std::string child = path;
                    walk(cfd, child, depth + 1);
                }
            }
        }
        if (ignore) ignore->leave(pushed);
        if (dfd >= 0) ::close(dfd);
    }

    // Tests run from cheap to costly, and each failure returns at once. at and rel open the item,
    // path is its full path, and nm its bare name.
    void consider(int at, const char* rel, const std::string& path, std::string_view nm, unsigned char type) {
        // A name that is not valid UTF-8 gives no hit, but walk still descends into such a folder.
        // That is why the path below goes through lossy_text.
        if (nm.empty() || !utils::is_valid_utf8(nm)) return;
        // The name test needs no status: it comes first.
        if (text && matchers.name && !matchers.name->matches(nm)) return;
        // A content search opens regular files and bundles only.
        if (text && matchers.content && type != DT_REG && !(type == DT_DIR && is_macos_bundle(nm))) return;
        struct statx st;
        constexpr unsigned kMask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_BTIME;
        std::optional<SearchPreview> preview;
        // Without a date window a status could reject little, so it is fetched for matching files
        // alone. Asking the open descriptor ties size and times to the very file that was
        // searched.
        if (text && matchers.content && !date_window) {
            // Contents first, status only for a hit (from the open descriptor).
            if (type != DT_REG) return;
            int fd = ::openat(at, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
            if (fd < 0) return;
            auto out = content_preview_for_fd(fd, *matchers.content, searcher, true);
            bool ok = std::holds_alternative<SearchPreview>(out) && ::statx(fd, "", AT_EMPTY_PATH, kMask, &st) == 0 &&
                      S_ISREG(st.stx_mode);
            ::close(fd);
            if (!ok) return;
            preview = std::move(std::get<SearchPreview>(out));
        } else if (::statx(at, rel, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, kMask, &st) != 0) {
            return;
        }
        bool is_reg = S_ISREG(st.stx_mode), is_dir = S_ISDIR(st.stx_mode);
        bool bundle = is_dir && is_macos_bundle(nm);
        std::optional<std::uint64_t> modified = ms_of(st.stx_mtime);
        // Not every file system records a creation time; the mask tells whether the field was
        // filled in.
        std::optional<std::uint64_t> created = (st.stx_mask & STATX_BTIME) ? ms_of(st.stx_btime) : std::nullopt;
        if (date_window) {
            const auto& t = q.date_field == DateField::Created ? created : modified;
            // An entry without the chosen time cannot lie in the window and is dropped, unlike in
            // the filter tree, where a missing time passes comparisons.
            if (!t) return;
            auto v = static_cast<std::int64_t>(*t);
            if (q.date_from_ms && v < *q.date_from_ms) return;
            if (q.date_to_ms && v > *q.date_to_ms) return;
        }
        // Reached without a preview when a date window is set, as the contents had to wait for the
        // date test.
        if (text && matchers.content && !preview) {
            if (!(is_reg || bundle)) return;
            std::variant<std::monostate, SearchPreview, std::string> out;
            if (is_reg) {
                int fd = ::openat(at, rel, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW);
                if (fd < 0) return;
                out = content_preview_for_fd(fd, *matchers.content, searcher, true);
                ::close(fd);
            } else {
                return;  // a bundle is a folder: its search fails
            }
            auto* p = std::get_if<SearchPreview>(&out);
            if (!p) return;
            preview = std::move(*p);
        }
        FileEntry e;
        e.name.assign(nm);
        e.path = filesystem::lossy_text(path);
        // A bundle is a folder on disk but is reported as a file, so exactly one of is_file and
        // is_dir is set for it.
        e.is_file = is_reg || bundle;
        e.is_dir = is_dir && !bundle;
        if (S_ISLNK(st.stx_mode)) {
            auto li = filesystem::resolve_path_link_info(path);
            e.is_symlink = li.is_symlink;
            e.symlink_target = std::move(li.symlink_target);
            e.symlink_broken = li.symlink_broken;
        }
        e.size = st.stx_size;
        e.created = created;
        e.modified = modified;
        if (e.is_dir && roots && !roots->empty()) {
            std::string trimmed = e.path;
            while (!trimmed.empty() && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
            e.is_workspace = roots->count(e.path) || roots->count(trimmed);
        }
        // With null facts, conditions on tags, rating or calendar fail here; entries that need
        // them come from the catalog pass. The pruned children are used, not the query's own.
        if (!search_filter::evaluate_search_group(search_filter::FilterGroup{logic, pruned}, e, nullptr)) return;
        ++matched;
        // The limit is checked when one more match turns up, so truncated means that something was
        // left out. With a cap of 2, the third match sets the flag and ends the walk; a folder
        // with exactly 2 matches is not marked.
        if (q.max_results && hits.size() >= q.max_results) {
            truncated = true;
            stop = true;
            return;
        }
        hits.push_back(SearchHit{std::move(e), std::move(preview)});
        // The reference points into hits and may dangle after the next push, so an observer that
        // keeps the hit must copy it.
        if (observer) observer->on_hit(hits.back());
    }
};

}  // namespace

// Fills at most one of the two matchers, content or name, and neither without text. consider tells
// from the one that is set which kind of search it runs.
TextMatchers compile_text_matchers(const SearchQuery& q, bool has_text) {
    TextMatchers m;
    if (!has_text) return m;
    if (q.target == SearchTarget::Content) {
        utils::regex::Options o;
        // Simple text is matched literally, so a.c does not match abc. run has already refused
        // glob for contents, which leaves regular expressions as the other case.
        o.literal = q.mode == SearchMode::Simple;
        o.case_insensitive = !q.case_sensitive;
        o.never_newline = true;
        o.multi_line = true;
        // 100 shifted by 20 bits is 104857600 bytes, or 100 MiB.
        o.max_memory = std::int64_t(100) << 20;
        o.max_nesting = 250;
        auto r = utils::regex::Regex::compile(q.text, o);
        if (auto* err = std::get_if<std::string>(&r)) throw Error(*err);
        m.content = ContentMatcher{std::move(std::get<utils::regex::Regex>(r))};
        return m;
    }
    auto p = CompiledPattern::compile(q.text, q.mode, q.case_sensitive);
    if (auto* err = std::get_if<std::string>(&p)) throw Error(*err);
    m.name = std::move(std::get<CompiledPattern>(p));
    return m;
}

SearchResult run(const SearchQuery& q, const std::atomic<bool>& cancel, const std::set<std::string>* roots,
                 folder_store::FolderStoreState* store, RunObserver* observer) {
    if (q.target == SearchTarget::Content && q.mode == SearchMode::Glob)
        throw Error("Glob patterns are not supported for content search");
    auto pruned = search_filter::prune_to_known(q.filter_group.children);
    bool text = has_text(q.text);
    SearchResult result;
    // Nothing to search for gives an empty result, not every file. This comes before the scope is
    // resolved, so a blank query on a missing folder does not throw.
    if (!text && pruned.empty()) return result;
    WalkRoot root = resolve_walk_root(q.scope);
    // The walk runs unless only tags, rating or calendar (facts of the workspace catalogs) could select.
    bool walk = text || search_filter::can_pass_without_facts(q.filter_group.logic, pruned);
    // Without a store the catalogs cannot be read. If the walk could not match either, the search
    // ends here with an empty result.
    bool catalog = store && search_filter::nodes_have_global_property(pruned);
    if (!walk && !catalog) return result;
    // Compiled before any folder is opened, so a bad pattern throws without leaving a descriptor
    // behind.
    TextMatchers matchers = compile_text_matchers(q, text);

    Walker w{q, cancel, roots, root, pruned, q.filter_group.logic, matchers, text, observer};
    // System folders are cut off for the home scope alone; a search started inside one by path
    // still sees it.
    w.prune_system = q.scope.kind == SearchScope::Kind::Home && !q.include_system;
    w.date_window = q.date_from_ms.has_value() || q.date_to_ms.has_value();
    if (walk) {
        w.ignore.emplace(root.path, q.respect_gitignore);
        int fd = ::open(root.path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // A root that cannot be opened gives no walk hits and no error. The descriptor passes to
        // walk, which closes it.
        if (fd >= 0) {
            std::string dir = root.path;
            while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
            w.walk(fd, dir, 0);
        }
        // Cancelled before the first hit: the catalog pass is skipped as well. With hits in hand,
        // the steps below still merge and sort them.
        if (w.truncated && w.hits.empty() && cancel.load(std::memory_order_relaxed)) {
            result.truncated = true;
            return result;
        }
    }
    std::vector<SearchHit> catalog_hits;
    if (catalog) catalog_hits = workspace_catalog_pass(q, pruned, root, roots, *store, cancel, matchers, text);
    // Hits keyed by their exact path: on this platform a backslash is an ordinary character.
    std::unordered_map<std::string, size_t> index;
    std::vector<SearchHit> files;
    files.reserve(w.hits.size());
    for (auto& h : w.hits) {
        // emplace leaves an existing key alone and returns its slot, so a later walk hit with the
        // same path replaces the earlier one in place.
        auto [it, fresh] = index.emplace(h.entry.path, files.size());
        if (fresh)
            files.push_back(std::move(h));
        else
            files[it->second] = std::move(h);
    }
    // A member the walk already reported keeps the walk's entry and preview.
    for (auto& h : catalog_hits) {
        auto [it, fresh] = index.emplace(h.entry.path, files.size());
        if (fresh) {
            // Walk hits were announced when found, so the observer is told here of new ones alone,
            // and before the hit is moved away.
            if (observer) observer->on_hit(h);
            files.push_back(std::move(h));
        }
    }
    std::vector<std::pair<std::string, size_t>> keys;
    keys.reserve(files.size());
    // Lower-cased keys are made once per file instead of in every comparison, and carry the file's
    // position so that the entries move just once.
    for (size_t i = 0; i < files.size(); ++i) keys.emplace_back(utils::to_lower(files[i].entry.path), i);
    // Stable, so paths that differ in case alone keep the order in which they were collected, walk
    // hits before catalog hits.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    result.files.reserve(files.size());
    for (auto& [_, i] : keys) result.files.push_back(std::move(files[i]));
    result.total_matches = result.files.size();
    result.truncated = w.truncated;
    return result;
}

}  // namespace korvel::services::search_run
