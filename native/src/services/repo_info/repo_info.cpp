// Repository facts of a folder: see repo_info.hpp.
#include "services/repo_info/repo_info.hpp"

#include <fnmatch.h>
#include <git2.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

#include "utils/text.hpp"
#include "platform/lazy_libs/lazy_libs.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/unicode_case.hpp"

namespace korvel::services::repo_info {

namespace fs = std::filesystem;
using json = nlohmann::json;

void to_json(json& j, const GitStatus& s) {
    j = json::object();
    j["modified"] = s.modified;
    j["untracked"] = s.untracked;
    j["staged"] = s.staged;
}

namespace {
// An absent value becomes JSON null rather than a missing key, so the page finds the same keys
// whether or not there is a value.
template <typename T>
json or_null(const std::optional<T>& v) {
    return v ? json(*v) : json(nullptr);
}
}  // namespace

// nlohmann keeps object keys sorted; the page reads by key, so the order is only cosmetic.
void to_json(json& j, const GitInfo& g) {
    j = json::object();
    j["is_git_repo"] = g.is_git_repo;
    j["branch"] = or_null(g.branch);
    j["remote_url"] = or_null(g.remote_url);
    j["status"] = or_null(g.status);
}

void to_json(json& j, const LanguageStats& l) {
    j = json{{"name", l.name}, {"bytes", l.bytes}, {"percentage", l.percentage}, {"color", l.color}};
}

void to_json(json& j, const RepoLanguages& r) { j = json{{"languages", r.languages}, {"total_bytes", r.total_bytes}}; }

void to_json(json& j, const PackageInfo& p) {
    j = json::object();
    j["name"] = or_null(p.name);
    j["version"] = or_null(p.version);
    j["description"] = or_null(p.description);
    j["scripts"] = p.scripts;
    j["dependencies_count"] = p.dependencies_count;
    j["dev_dependencies_count"] = p.dev_dependencies_count;
}

namespace {

struct Language {
    const char* name;
    std::vector<const char*> extensions;
    const char* color;
};

const std::vector<Language>& languages() {
    // Built on first use and not changed afterwards, which matters because by_extension keeps
    // pointers to the rows and the language totals keep views of the names.
    static const std::vector<Language> table = {
        {"JavaScript", {"js", "mjs", "cjs", "jsx"}, "#f1e05a"},
        {"TypeScript", {"ts", "tsx", "mts", "cts"}, "#3178c6"},
        {"HTML", {"html", "htm"}, "#e34c26"},
        {"CSS", {"css"}, "#563d7c"},
        {"SCSS", {"scss"}, "#c6538c"},
        {"Less", {"less"}, "#1d365d"},
        {"Vue", {"vue"}, "#41b883"},
        {"Svelte", {"svelte"}, "#ff3e00"},
        {"C", {"c", "h"}, "#555555"},
        {"C++", {"cpp", "cc", "cxx", "hpp", "hxx"}, "#f34b7d"},
        {"Go", {"go"}, "#00add8"},
        {"Zig", {"zig"}, "#ec915c"},
        {"Rust", {"rs"}, "#dea584"},
        {"Java", {"java"}, "#b07219"},
        {"Kotlin", {"kt", "kts"}, "#a97bff"},
        {"Scala", {"scala"}, "#c22d40"},
        {"Groovy", {"groovy"}, "#4298b8"},
        {"C#", {"cs"}, "#178600"},
        {"F#", {"fs"}, "#b845fc"},
        {"Visual Basic", {"vb"}, "#945db7"},
        {"Python", {"py"}, "#3572a5"},
        {"Ruby", {"rb"}, "#701516"},
        {"PHP", {"php"}, "#4f5d95"},
        {"Perl", {"pl", "pm"}, "#0298c3"},
        {"Lua", {"lua"}, "#000080"},
        {"R", {"r"}, "#198ce7"},
        {"Shell", {"sh", "bash", "zsh"}, "#89e051"},
        {"PowerShell", {"ps1", "psm1"}, "#012456"},
        {"Batch", {"bat", "cmd"}, "#c1f12e"},
        {"Swift", {"swift"}, "#f05138"},
        {"Objective-C", {"m", "mm"}, "#438eff"},
        {"Dart", {"dart"}, "#00b4ab"},
        {"JSON", {"json"}, "#292929"},
        {"YAML", {"yaml", "yml"}, "#cb171e"},
        {"TOML", {"toml"}, "#9c4221"},
        {"XML", {"xml"}, "#0060ac"},
        {"INI", {"ini", "cfg"}, "#d1dbe0"},
        {"Markdown", {"md", "markdown"}, "#083fa1"},
        {"reStructuredText", {"rst"}, "#141414"},
        {"TeX", {"tex"}, "#3d6117"},
        {"SQL", {"sql"}, "#e38c00"},
        {"GraphQL", {"graphql", "gql"}, "#e10098"},
        {"Protocol Buffers", {"proto"}, "#416283"},
        {"Dockerfile", {"dockerfile"}, "#384d54"},
        {"Makefile", {"makefile"}, "#427819"},
        {"CMake", {"cmake"}, "#da3434"},
        {"Nix", {"nix"}, "#7e7eff"},
        {"Elixir", {"ex", "exs"}, "#6e4a7e"},
        {"Erlang", {"erl", "hrl"}, "#b83998"},
        {"Haskell", {"hs"}, "#5e5086"},
        {"OCaml", {"ml", "mli"}, "#3be133"},
        {"Clojure", {"clj", "cljs", "cljc"}, "#db5855"},
        {"Elm", {"elm"}, "#60b5cc"},
        {"V", {"v"}, "#4f87c4"},
        {"Nim", {"nim"}, "#ffc200"},
        {"Crystal", {"cr"}, "#000100"},
        {"WebAssembly", {"wasm"}, "#04133b"},
    };
    return table;
}

const std::unordered_map<std::string_view, const Language*>& by_extension() {
    static const auto map = [] {
        std::unordered_map<std::string_view, const Language*> m;
        for (const auto& l : languages())
            for (const char* e : l.extensions) m.emplace(e, &l);
        return m;
    }();
    return map;
}

constexpr const char* kOtherColor = "#8b8b8b";

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\f\v";
    size_t b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    size_t e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// None means that the file could not be opened or the read broke. An empty file gives an empty
// text instead: the insertion then fails only on ss, which is not tested.
std::optional<std::string> read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return utils::text::lossy(ss.str());
}

// False when libgit2 cannot be loaded (see lazy_libs.hpp): the repository then reads as one that
// cannot be opened.
bool init_libgit2() {
    static std::once_flag once;
    static bool ok = false;
    // The load is tried once per process and its outcome kept, so a failed load is logged once and
    // later calls return false at once. Threads that arrive meanwhile wait for the first.
    std::call_once(once, [] {
        std::string why;
        ok = platform::lazy_libs::load(platform::lazy_libs::Library::Git2, &why);
        if (!ok) {
            log::error("libgit2 could not be loaded: {}", why);
            return;
        }
        git_libgit2_init();
    });
    return ok;
}

}  // namespace

std::string language_color(std::string_view name) {
    for (const auto& l : languages())
        if (name == l.name) return l.color;
    return kOtherColor;
}

// Takes an extension already in lower case and without its dot: "tsx" gives "TypeScript", "TSX"
// gives null. The returned pointer is a literal from the table, so it stays valid.
const char* language_of_extension(std::string_view lower_ext) {
    auto it = by_extension().find(lower_ext);
    return it == by_extension().end() ? nullptr : it->second->name;
}

// "ref: refs/heads/feature/x" gives "feature/x", inner slashes kept. Anything else is taken as a
// commit id and cut to seven characters: "0a1b2c3d4e5f" gives "detached@0a1b2c3". Empty text gives
// just "detached@".
std::string branch_from_head(std::string_view head) {
    constexpr std::string_view prefix = "ref: refs/heads/";
    std::string_view t = trim(head);
    if (head.starts_with(prefix)) {
        // Trimmed first, so a line end after the name goes; the prefix itself has no white space.
        return std::string(trim(head.substr(prefix.size())));
    }
    return "detached@" + std::string(t.substr(0, std::min<size_t>(7, t.size())));
}

// Scans for the exact header of the origin section, then for the first "url = " line in it. Lines
// are trimmed beforehand, so git's tab indentation does not matter, and a "pushurl = " line does
// not match because the key must start the line. None when no such line is found.
std::optional<std::string> origin_url_from_config(std::string_view config) {
    constexpr std::string_view header = "[remote \"origin\"]";
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start <= config.size()) {
        size_t nl = config.find('\n', start);
        std::string_view line =
            config.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        lines.push_back(trim(line));
        if (nl == std::string_view::npos) break;
        start = nl + 1;
    }
    size_t i = 0;
    while (i < lines.size()) {
        if (lines[i] != header) {
            ++i;
            continue;
        }
        ++i;
        for (; i < lines.size(); ++i) {
            std::string_view l = lines[i];
            if (l.empty() || l == header) continue;
            if (l.starts_with("[")) break;  // the section ends: look for the header again from here
            if (l.size() < 6) continue;
            if (l.starts_with("url = ")) return std::string(l.substr(6));
        }
    }
    return std::nullopt;
}

// Takes passwords and tokens out of a remote address. For http and https the whole part before the
// "@" goes, since a token may stand there as the user name. For other schemes the user name stays
// and the password goes: with ssh, "git:pw" leaves "git".
std::string strip_remote_credentials(std::string_view url) {
    size_t sep = url.find("://");
    if (sep == std::string_view::npos) return std::string(url);  // the short SSH form names only the user
    std::string scheme = utils::to_lower(url.substr(0, sep));
    size_t auth = sep + 3;
    // The user part can only stand before the first "/", "?" or "#", so an "@" in the path or
    // query is left alone.
    size_t end = url.find_first_of("/?#", auth);
    std::string_view authority = url.substr(auth, end == std::string_view::npos ? std::string_view::npos : end - auth);
    // The last "@" divides the user part from the host, so a password with an unescaped "@" goes
    // as a whole: in "u:p@q@host" the user part is "u:p@q".
    size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    std::string_view userinfo = authority.substr(0, at);
    std::string kept;
    bool web = scheme == "http" || scheme == "https";
    if (!web) {
        size_t colon = userinfo.find(':');
        kept = std::string(userinfo.substr(0, colon));
    }
    std::string out(url.substr(0, auth));
    if (!kept.empty()) out += kept + "@";
    out += authority.substr(at + 1);
    if (end != std::string_view::npos) out += url.substr(end);
    return out;
}

// Counts changed entries through libgit2; none when the library, the opening or the listing fails,
// or the repository is bare. owner_refused may be null; otherwise it is reset first and set only
// for an ownership refusal, so the caller can tell that from other failures. Both exits after a
// successful opening free the repository.
std::optional<GitStatus> working_tree_status(const fs::path& folder, bool* owner_refused) {
    if (owner_refused) *owner_refused = false;
    if (!init_libgit2()) return std::nullopt;
    git_repository* repo = nullptr;
    // NO_SEARCH opens this folder alone: a plain folder inside a repository must not report the
    // status of the one around it.
    int rc = git_repository_open_ext(&repo, folder.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr);
    if (rc != 0) {
        if (rc == GIT_EOWNER && owner_refused) *owner_refused = true;
        return std::nullopt;
    }
    if (git_repository_is_bare(repo)) {
        git_repository_free(repo);
        return std::nullopt;
    }
    git_status_options opts;
    git_status_options_init(&opts, GIT_STATUS_OPTIONS_VERSION);
    opts.show = GIT_STATUS_SHOW_INDEX_AND_WORKDIR;
    // As the porcelain status shows it: untracked folders as one entry, staged renames as one.
    opts.flags = GIT_STATUS_OPT_INCLUDE_UNTRACKED | GIT_STATUS_OPT_RENAMES_HEAD_TO_INDEX;
    git_status_list* list = nullptr;
    std::optional<GitStatus> out;
    if (git_status_list_new(&list, repo, &opts) == 0) {
        GitStatus s;
        constexpr unsigned index_flags = GIT_STATUS_INDEX_NEW | GIT_STATUS_INDEX_MODIFIED | GIT_STATUS_INDEX_DELETED |
                                         GIT_STATUS_INDEX_RENAMED | GIT_STATUS_INDEX_TYPECHANGE;
        size_t n = git_status_list_entrycount(list);
        for (size_t k = 0; k < n; ++k) {
            const git_status_entry* e = git_status_byindex(list, k);
            unsigned f = e->status;
            if (f & GIT_STATUS_CONFLICTED) {
                ++s.staged;
                continue;
            }
            // Untracked only when the index has no change for the path. A file removed from the
            // index but still on disk can carry both flags, and is then counted as staged alone.
            if (f & GIT_STATUS_WT_NEW && !(f & index_flags)) {
                ++s.untracked;
                continue;
            }
            // The two tests are not exclusive: a file staged and then edited again carries
            // INDEX_MODIFIED and WT_MODIFIED, and adds one to staged and one to modified.
            if (f & index_flags) ++s.staged;
            if (f & (GIT_STATUS_WT_MODIFIED | GIT_STATUS_WT_DELETED)) ++s.modified;
        }
        git_status_list_free(list);
        out = s;
    }
    git_repository_free(repo);
    return out;
}

// Branch and remote address are read from the files in .git, so they do not depend on libgit2;
// only the counts need the library. A part that cannot be read stays empty, but an ownership
// refusal throws instead of returning a partial answer.
GitInfo get_git_info_sync(const fs::path& folder) {
    GitInfo g;
    std::error_code ec;
    const fs::path dot_git = folder / ".git";
    if (!fs::exists(dot_git, ec)) return g;
    g.is_git_repo = true;
    if (auto head = read_text(dot_git / "HEAD")) g.branch = branch_from_head(*head);
    if (auto config = read_text(dot_git / "config"))
        if (auto url = origin_url_from_config(*config)) g.remote_url = strip_remote_credentials(*url);
    bool refused = false;
    g.status = working_tree_status(folder, &refused);
    if (refused)
        throw Error(fmt::format("The repository at {} belongs to another user; its status is not read",
                                utils::text::lossy_path(folder)));
    return g;
}

namespace {

// Ignore rules of the repository that holds the walked folder (its .gitignore files, info/exclude and
// the global excludes file); libgit2 only reads them.
struct GitIgnore {
    git_repository* repo = nullptr;
    fs::path workdir;
    explicit GitIgnore(const fs::path& folder) {
        // Flags of 0 let libgit2 search upwards, so walking a subfolder still finds the rules of
        // the repository around it. On failure repo stays null and ignored answers false.
        if (!init_libgit2() || git_repository_open_ext(&repo, folder.c_str(), 0, nullptr) != 0) {
            repo = nullptr;
            return;
        }
        const char* wd = git_repository_workdir(repo);
        if (!wd) {
            git_repository_free(repo);
            repo = nullptr;
            return;
        }
        std::error_code ec;
        // Made canonical, as the walked root is, so that lexically_relative compares like with
        // like; a symbolic link in either path could otherwise make the files look outside.
        workdir = fs::weakly_canonical(fs::path(wd), ec);
    }
    ~GitIgnore() {
        if (repo) git_repository_free(repo);
    }
    GitIgnore(const GitIgnore&) = delete;
    GitIgnore& operator=(const GitIgnore&) = delete;

    bool ignored(const fs::path& abs, bool dir) const {
        if (!repo) return false;
        fs::path rel = abs.lexically_relative(workdir);
        // Paths outside the working tree have no rules here. With workdir "/w", "/w/src/a.c"
        // becomes "src/a.c" and goes on, while "/x" becomes "../x" and ends here.
        if (rel.empty() || *rel.begin() == "..") return false;
        std::string r = rel.generic_string();
        // The closing slash tells libgit2 that the path is a folder, so patterns such as "build/"
        // match it.
        if (dir) r += "/";
        int out = 0;
        if (git_ignore_path_is_ignored(&out, repo, r.c_str()) != 0) return false;
        return out == 1;
    }
};

// The rules of one .ignore file (the gitignore pattern forms), applied to paths below its folder.
struct IgnoreFile {
    struct Rule {
        std::string pattern;
        bool negate = false, dir_only = false, anchored = false;
    };
    fs::path base;
    std::vector<Rule> rules;

    static std::shared_ptr<const IgnoreFile> read(const fs::path& dir) {
        auto text = read_text(dir / ".ignore");
        if (!text) return nullptr;
        auto f = std::make_shared<IgnoreFile>();
        f->base = dir;
        std::istringstream lines(*text);
        std::string line;
        while (std::getline(lines, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            while (!line.empty() && line.back() == ' ') line.pop_back();
            if (line.empty() || line[0] == '#') continue;
            Rule r;
            if (line[0] == '!') {
                r.negate = true;
                line.erase(0, 1);
            } else if (line[0] == '\\') {
                line.erase(0, 1);
            }
            // The closing slash is taken off before the search for other slashes, so "build/" is a
            // folder rule that matches at any depth, while "src/build/" is tied to this folder.
            if (!line.empty() && line.back() == '/') {
                r.dir_only = true;
                line.pop_back();
            }
            if (line.starts_with("**/"))
                line.erase(0, 3);
            else if (line.find('/') != std::string::npos)
                r.anchored = true;
            if (!line.empty() && line[0] == '/') line.erase(0, 1);
            if (line.empty()) continue;
            r.pattern = line;
            f->rules.push_back(std::move(r));
        }
        return f;
    }
    // 1 ignored, -1 re-included, 0 no rule matches.
    int verdict(const fs::path& abs, bool dir) const {
        fs::path rel = abs.lexically_relative(base);
        std::string r = rel.generic_string(), name = abs.filename().string();
        int out = 0;
        // Rules run in file order and the last match wins: with "*.log" then "!keep.log", the file
        // "keep.log" goes to 1 and ends at -1.
        for (const auto& rule : rules) {
            if (rule.dir_only && !dir) continue;
            bool hit = rule.anchored ? fnmatch(rule.pattern.c_str(), r.c_str(), FNM_PATHNAME) == 0
                                     : fnmatch(rule.pattern.c_str(), name.c_str(), 0) == 0;
            if (hit) out = rule.negate ? -1 : 1;
        }
        return out;
    }
};

using IgnoreChain = std::vector<std::shared_ptr<const IgnoreFile>>;  // outermost first

bool ignored_by(const IgnoreChain& chain, const fs::path& abs, bool dir) {
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        if (int v = (*it)->verdict(abs, dir)) return v > 0;
    return false;
}

}  // namespace

// Sums file sizes by language over a walk with its own stack, so deep trees do not use up the call
// stack. Ignored and hidden entries, empty files and unknown extensions count neither in the sums
// nor in the total. A bad start folder throws; folders further down that cannot be listed are
// passed over.
RepoLanguages get_repo_languages_sync(const fs::path& folder) {
    std::error_code ec;
    auto st = fs::status(folder, ec);
    if (ec || !fs::is_directory(st)) throw Error("Path does not exist or is not a directory");
    fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) root = folder;
    GitIgnore ignore(root);

    std::unordered_map<std::string_view, uint64_t> sums;
    uint64_t total = 0;
    // .ignore files of the folders above the walked one apply too.
    IgnoreChain top;
    {
        std::vector<fs::path> above;
        // From the parent up to the root; "/" is its own parent, so the test inside is what ends
        // the loop for an absolute path.
        for (fs::path p = root.parent_path(); !p.empty(); p = p.parent_path()) {
            above.push_back(p);
            if (p == p.root_path()) break;
        }
        // Reversed to give the outermost-first order that ignored_by relies on.
        for (auto it = above.rbegin(); it != above.rend(); ++it)
            if (auto f = IgnoreFile::read(*it)) top.push_back(std::move(f));
    }
    std::vector<std::pair<fs::path, std::shared_ptr<const IgnoreChain>>> stack{
        {root, std::make_shared<const IgnoreChain>(std::move(top))}};
    while (!stack.empty()) {
        auto [dir, outer] = std::move(stack.back());
        stack.pop_back();
        std::shared_ptr<const IgnoreChain> chain = outer;
        if (auto f = IgnoreFile::read(dir)) {
            // The list is copied before it grows: folders still waiting on the stack may share the
            // outer one and must not get this folder's rules. Where there is no .ignore, the
            // pointer is simply passed on.
            auto c = std::make_shared<IgnoreChain>(*outer);
            c->push_back(std::move(f));
            chain = std::move(c);
        }
        fs::directory_iterator it(dir, fs::directory_options::skip_permission_denied, ec);
        if (ec) continue;
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec) break;
            const fs::path& p = it->path();
            std::string name = p.filename().string();
            if (name.empty() || name[0] == '.') continue;  // hidden entries and their contents
            struct stat sb;
            // lstat describes the link itself, so a link to a folder does not pass as a folder,
            // and the walk cannot leave the tree or go round in a loop through it.
            if (::lstat(p.c_str(), &sb) != 0) continue;
            bool is_link = S_ISLNK(sb.st_mode);
            bool is_dir = S_ISDIR(sb.st_mode);
            if (is_link) {
                struct stat target;
                if (::stat(p.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) continue;  // never followed
            }
            if (ignored_by(*chain, p, is_dir) || ignore.ignored(p, is_dir)) continue;
            if (is_dir) {
                stack.emplace_back(p, chain);
                continue;
            }
            if (sb.st_size <= 0) continue;
            size_t dot = name.rfind('.');
            // The extension is what follows the last dot: "a.test.js" gives "js"; "README" and
            // "notes." have none and are passed over.
            if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) continue;
            const char* lang = language_of_extension(utils::to_lower(name.substr(dot + 1)));
            if (!lang) continue;
            sums[lang] += static_cast<uint64_t>(sb.st_size);
            total += static_cast<uint64_t>(sb.st_size);
        }
    }
    RepoLanguages out;
    out.total_bytes = total;
    if (total == 0) return out;
    for (auto& [name, bytes] : sums)
        out.languages.push_back(
            {std::string(name), bytes, double(bytes) / double(total) * 100.0, language_color(name)});
    std::stable_sort(out.languages.begin(), out.languages.end(),
                     [](const LanguageStats& a, const LanguageStats& b) { return a.bytes > b.bytes; });
    // At most eleven rows come out: with 13 languages, the ten largest stay and ranks 11 to 13 are
    // summed in "Other". The sum must be taken before resize drops them.
    if (out.languages.size() > 10) {
        uint64_t rest = 0;
        for (size_t i = 10; i < out.languages.size(); ++i) rest += out.languages[i].bytes;
        out.languages.resize(10);
        out.languages.push_back({"Other", rest, double(rest) / double(total) * 100.0, kOtherColor});
    }
    return out;
}

// None means that there is no package.json; one that cannot be opened or parsed, or whose top
// level is not an object, throws. Fields of an unexpected type are treated as absent rather than
// as errors.
std::optional<PackageInfo> get_package_info(const fs::path& folder) {
    const fs::path file = folder / "package.json";
    std::error_code ec;
    if (!fs::exists(file, ec)) return std::nullopt;
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        // On Linux a folder can be opened as a stream without an error, so one named package.json
        // is tested for and reported as EISDIR.
        if (!in || fs::is_directory(file, ec)) {
            int err = fs::is_directory(file, ec) ? EISDIR : errno;
            throw Error("Failed to read package.json: " + std::error_code(err, std::generic_category()).message());
        }
        std::ostringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    }
    json doc;
    try {
        doc = decode::parse(text);
    } catch (const std::exception& e) {
        throw Error(std::string("Failed to parse package.json: ") + e.what());
    }
    if (!doc.is_object()) throw Error("Failed to parse package.json: the top level is not an object");
    PackageInfo p;
    auto text_of = [&](const char* key) -> std::optional<std::string> {
        auto it = doc.find(key);
        if (it != doc.end() && it->is_string()) return it->get<std::string>();
        return std::nullopt;
    };
    p.name = text_of("name");
    p.version = text_of("version");
    p.description = text_of("description");
    if (auto it = doc.find("scripts"); it != doc.end() && it->is_object())
        for (auto& [k, _] : it->items()) p.scripts.push_back(k);
    std::sort(p.scripts.begin(), p.scripts.end());
    // The size of an object is its number of keys, so three listed packages give 3; a value of
    // another type leaves the count as it was.
    if (auto it = doc.find("dependencies"); it != doc.end() && it->is_object()) p.dependencies_count = it->size();
    if (auto it = doc.find("devDependencies"); it != doc.end() && it->is_object())
        p.dev_dependencies_count = it->size();
    return p;
}

}  // namespace korvel::services::repo_info
