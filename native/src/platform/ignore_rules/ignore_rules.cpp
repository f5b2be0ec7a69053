/*
 * Turns ignore files into regular expressions and decides, while a folder tree is walked, whether
 * a path is skipped. Each usable line of a file becomes one rule whose regex is searched in the
 * path relative to that file's folder. IgnoreStack keeps the loaded files in three lists (.ignore,
 * .gitignore, repository-wide), which its constructor fills from above the root and enter()
 * extends folder by folder. leave() undoes exactly one enter(), so the two calls must nest.
 * ignored() asks the lists from the back, and the first verdict other than None decides.
 */
#include "platform/ignore_rules/ignore_rules.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace korvel::platform::ignore_rules {

namespace {

// Letters and digits must stay bare, because a backslash before them can mean something else in a
// regex (\d is a digit class). Bytes from 0x80 up also pass unchanged, which keeps UTF-8 sequences
// whole.
void escape_into(std::string& out, char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (unsigned char)c >= 0x80 ||
        c == '_' || c == '/' || c == '-') {
        out += c;
    } else {
        out += '\\';
        out += c;
    }
}

// A bracket class starting at p[i] == '['; appends its regex form and moves i past it. False when it
// is not closed (then '[' is a literal). A class never matches '/'.
bool bracket(std::string_view p, size_t& i, std::string& out) {
    size_t j = i + 1;
    bool negated = false;
    if (j < p.size() && (p[j] == '!' || p[j] == '^')) {
        negated = true;
        ++j;
    }
    // The class is collected apart from `out`, and `i` moves only on success, so a false return
    // leaves both untouched and the caller can write the '[' as a literal.
    std::string body;
    bool first = true;
    while (j < p.size()) {
        char c = p[j];
        // A ']' in first place is a member, not the end: "[]a]" becomes "[\]a]". The '!' or '^'
        // does not count as first, so "[!]a]" works the same way.
        if (c == ']' && !first) {
            // A negated class would otherwise match the separator, so '/' is added to what it
            // excludes: "[!a]" becomes "[^/a]".
            out += negated ? "[^/" : "[";
            out += body;
            out += ']';
            i = j + 1;
            return true;
        }
        first = false;
        // A named class such as [:digit:] is copied whole; its own ']' must not end the bracket.
        if (c == '[' && j + 1 < p.size() && p[j + 1] == ':') {
            auto end = p.find(":]", j + 2);
            if (end == std::string_view::npos) return false;
            body.append(p.substr(j, end + 2 - j));
            j = end + 2;
            continue;
        }
        // A '-' between two members stays a range operator, as in "[a-z]". At either end, as in
        // "[a-]", it falls through and is escaped as a plain member.
        if (c == '-' && !body.empty() && j + 1 < p.size() && p[j + 1] != ']') {
            body += '-';
            ++j;
            continue;
        }
        if (c == '\\' && j + 1 < p.size()) c = p[++j];
        if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') body += '\\';
        body += c;
        ++j;
    }
    return false;
}

}  // namespace

// Translates from left to right, one token at a time. A pattern without '/' may start at any
// component: "*.o" gives "(?:^|/)[^/]*\.o$", which finds "src/a.o". One with '/' starts at the
// base folder: "/a/b" gives "^a/b$".
std::string gitignore_pattern_regex(std::string_view p, bool& basename) {
    // A '/' other than a trailing one anchors the pattern.
    basename = p.find('/') == std::string_view::npos;
    // Comes after the basename test, so "/foo" stays anchored although no '/' is left in it.
    if (!p.empty() && p.front() == '/') p.remove_prefix(1);
    std::string out = basename ? "(?:^|/)" : "^";
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        // "**" crosses folders only as a whole component. In "a**b" it falls to the branch below,
        // where a run of stars acts as one '*'.
        if (c == '*' && i + 1 < p.size() && p[i + 1] == '*' && (i == 0 || p[i - 1] == '/') &&
            (i + 2 == p.size() || p[i + 2] == '/')) {
            if (i + 2 == p.size()) {
                out += ".*";  // trailing "/**": everything inside
                i += 2;
            } else {
                out += "(?:.*/)?";  // "**/": zero or more folders
                i += 3;
            }
            continue;
        }
        if (c == '*') {
            while (i < p.size() && p[i] == '*') ++i;
            out += "[^/]*";
            continue;
        }
        if (c == '?') {
            out += "[^/]";
            ++i;
            continue;
        }
        if (c == '[') {
            if (bracket(p, i, out)) continue;
            out += "\\[";
            ++i;
            continue;
        }
        if (c == '\\' && i + 1 < p.size()) {
            escape_into(out, p[i + 1]);
            i += 2;
            continue;
        }
        escape_into(out, c);
        ++i;
    }
    out += '$';
    return out;
}

std::shared_ptr<IgnoreFile> IgnoreFile::from_text(std::string base, std::string_view text) {
    auto f = std::make_shared<IgnoreFile>();
    // Without trailing slashes, ignored() can take the base length plus one as the start of the
    // relative path. "/" keeps its slash and is handled separately there.
    f->base_ = std::move(base);
    while (f->base_.size() > 1 && f->base_.back() == '/') f->base_.pop_back();
    size_t pos = 0;
    while (pos <= text.size()) {
        size_t nl = text.find('\n', pos);
        std::string_view line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
        // Going one past the end stops the loop after a last line that has no newline.
        pos = nl == std::string_view::npos ? text.size() + 1 : nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        // Trailing spaces go unless escaped.
        while (!line.empty() && line.back() == ' ' && !(line.size() >= 2 && line[line.size() - 2] == '\\'))
            line.remove_suffix(1);
        if (line.empty()) continue;
        Rule r;
        // A leading "\!" or "\#" loses its backslash only after the test for '!', so the character
        // is then an ordinary part of the name.
        if (line.front() == '!') {
            r.negated = true;
            line.remove_prefix(1);
        } else if (line.size() >= 2 && line[0] == '\\' && (line[1] == '!' || line[1] == '#')) {
            line.remove_prefix(1);
        }
        // The slash has to go before the translation, where it would count as an anchor: "build/"
        // must match a folder "build" at any depth.
        if (!line.empty() && line.back() == '/') {
            r.dir_only = true;
            while (!line.empty() && line.back() == '/') line.remove_suffix(1);
        }
        if (line.empty()) continue;
        std::string rx = gitignore_pattern_regex(line, r.basename);
        utils::regex::Options o;
        o.unicode_classes = false;
        auto re = utils::regex::Regex::compile(rx, o);
        // A pattern that does not compile is dropped; the other lines still apply.
        if (auto* ok = std::get_if<utils::regex::Regex>(&re)) {
            r.re = std::move(*ok);
            f->rules_.push_back(std::move(r));
        }
    }
    return f;
}

namespace {

// The text of a regular file; false for anything else. A pipe or a device under an ignore file's name
// would hold the walk: the open does not wait for a writer, and what was opened is checked first.
bool read_regular_file(const std::string& file, std::string& text) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return false;
    }
    text.clear();
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        // A signal may interrupt the read before any data arrives; that is neither an error nor
        // the end of the file.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        text.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

}  // namespace

// Null stands for an unreadable file and for one without rules alike, so callers push only files
// that can give a verdict.
std::shared_ptr<IgnoreFile> IgnoreFile::from_file(std::string base, const std::string& file) {
    std::string text;
    if (!read_regular_file(file, text)) return nullptr;
    auto f = from_text(std::move(base), std::move(text));
    return f->empty() ? nullptr : f;
}

// Walks the rules backwards so that the last matching line wins. The regexes end at '$', so
// "build/" matches the folder "build" but not "build/a.o"; contents are skipped only if the walk
// does not descend into an ignored folder.
IgnoreFile::Verdict IgnoreFile::match(std::string_view rel, bool is_dir) const {
    for (auto it = rules_.rbegin(); it != rules_.rend(); ++it) {
        if (it->dir_only && !is_dir) continue;
        if (it->re.search(rel)) return it->negated ? Verdict::Include : Verdict::Ignore;
    }
    return Verdict::None;
}

namespace {

bool exists(const std::string& p, bool* is_dir = nullptr) {
    struct stat st;
    if (::stat(p.c_str(), &st) != 0) return false;
    if (is_dir) *is_dir = S_ISDIR(st.st_mode);
    return true;
}

// "/a/b" gives "/a", "/a" gives "/", and "/" gives an empty string, which is what ends the upward
// loops.
std::string parent_of(const std::string& p) {
    if (p == "/") return {};
    auto slash = p.rfind('/');
    if (slash == std::string::npos) return {};
    return slash == 0 ? "/" : p.substr(0, slash);
}

std::string join(const std::string& dir, std::string_view name) {
    std::string out = dir;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

// If the current folder cannot be read, the relative path comes back as it is; climbing it with
// parent_of still ends.
std::string absolute(const std::string& p) {
    if (!p.empty() && p.front() == '/') return p;
    char buf[4096];
    if (!::getcwd(buf, sizeof buf)) return p;
    return join(buf, p);
}

std::string trim(std::string s) {
    size_t a = s.find_first_not_of(" \t\r\n");
    if (a == std::string::npos) return {};
    size_t b = s.find_last_not_of(" \t\r\n");
    return s.substr(a, b - a + 1);
}

std::string home() {
    const char* h = std::getenv("HOME");
    return h ? h : "";
}

// Only "~/" is expanded; "~name/" stays as written.
std::string expand(std::string v) {
    if (v.size() >= 2 && v[0] == '~' && v[1] == '/') return home() + v.substr(1);
    return v;
}

// core.excludesFile from one git config file (the last one wins).
std::optional<std::string> excludes_from_config(const std::string& file) {
    std::ifstream in(file);
    if (!in) return std::nullopt;
    std::optional<std::string> found;
    std::string line, section;
    while (std::getline(in, line)) {
        std::string t = trim(line);
        if (t.empty() || t[0] == '#' || t[0] == ';') continue;
        if (t[0] == '[') {
            auto end = t.find(']');
            // Section and key names are compared in lower case. A header with a subsection, such
            // as [core "x"], keeps the quoted part and so does not count as core.
            section = t.substr(1, end == std::string::npos ? std::string::npos : end - 1);
            for (auto& c : section) c = char(std::tolower((unsigned char)c));
            section = trim(section);
            continue;
        }
        if (section != "core") continue;
        auto eq = t.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(t.substr(0, eq));
        for (auto& c : key) c = char(std::tolower((unsigned char)c));
        if (key != "excludesfile") continue;
        std::string value = trim(t.substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
        found = expand(value);
    }
    return found;
}

}  // namespace

// Climbs from `start` to the root, and the nearest folder with a ".git" entry wins.
std::optional<GitRepo> find_git_repo(const std::string& start) {
    std::string dir = absolute(start);
    while (!dir.empty()) {
        std::string dot_git = join(dir, ".git");
        bool is_dir = false;
        if (exists(dot_git, &is_dir)) {
            GitRepo r{dir, dot_git};
            // In linked worktrees and submodules ".git" is a file whose "gitdir:" line names the
            // real git folder. A relative path there starts at the folder holding that file.
            if (!is_dir) {
                std::string text;
                std::string line;
                if (read_regular_file(dot_git, text)) line = text.substr(0, text.find('\n'));
                if (line.rfind("gitdir:", 0) == 0) {
                    std::string g = trim(line.substr(7));
                    r.git_dir = g.empty() || g[0] == '/' ? g : join(dir, g);
                }
            }
            return r;
        }
        dir = parent_of(dir);
    }
    return std::nullopt;
}

// The second config file is read later so that its value replaces the first one's. The returned
// path may not exist; from_file then yields null.
std::optional<std::string> global_excludes_path() {
    std::optional<std::string> v;
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::string config_home = xdg && *xdg ? xdg : home() + "/.config";
    if (auto x = excludes_from_config(config_home + "/git/config")) v = x;
    const char* global = std::getenv("GIT_CONFIG_GLOBAL");
    if (auto x = excludes_from_config(global && *global ? global : home() + "/.gitconfig")) v = x;
    if (v) return v;
    return config_home + "/git/ignore";
}

// Loads only what lies above the root; the root's own files come with the first enter(). Nothing
// here is recorded in pushed_kinds_, so matched enter and leave calls leave these files in place.
IgnoreStack::IgnoreStack(const std::string& root_in, bool respect_git) : respect_git_(respect_git) {
    std::string root = absolute(root_in);
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    std::optional<GitRepo> repo = respect_git ? find_git_repo(root) : std::nullopt;
    in_repo_ = repo.has_value();
    if (repo) {
        // The global file goes in before info/exclude because the list is read from the back,
        // which gives info/exclude precedence.
        if (auto g = global_excludes_path())
            if (auto f = IgnoreFile::from_file(repo->top, *g)) repo_files_.push_back(f);
        if (auto f = IgnoreFile::from_file(repo->top, repo->git_dir + "/info/exclude")) repo_files_.push_back(f);
    }
    // The ignore files of the root's parent folders, shallow first.
    std::vector<std::string> parents;
    for (std::string d = parent_of(root); !d.empty(); d = parent_of(d)) parents.push_back(d);
    for (auto it = parents.rbegin(); it != parents.rend(); ++it) {
        if (auto f = IgnoreFile::from_file(*it, join(*it, ".ignore"))) files_.push_back(f);
        // The parents and the tree's top are all ancestors of one path, so length and prefix
        // settle which lie inside. With root /w/src/lib and top /w, the .gitignore files of /w and
        // /w/src are read, but not that of "/".
        if (repo && it->size() >= repo->top.size() && it->compare(0, repo->top.size(), repo->top) == 0)
            if (auto f = IgnoreFile::from_file(*it, join(*it, ".gitignore"))) git_files_.push_back(f);
    }
}

int IgnoreStack::enter(const std::string& dir, bool has_gitignore, bool has_ignore, bool has_git_entry) {
    int pushed = 0;
    // Saved on each call, even when no file is pushed, so leave() must follow also after a return
    // of 0.
    repo_stack_.push_back(in_repo_);
    if (respect_git_ && has_git_entry && !in_repo_) {
        // A working tree starts here.
        in_repo_ = true;
        if (auto r = find_git_repo(dir)) {
            if (auto g = global_excludes_path())
                if (auto f = IgnoreFile::from_file(r->top, *g)) {
                    repo_files_.push_back(f);
                    pushed_kinds_.push_back(2);
                    ++pushed;
                }
            if (auto f = IgnoreFile::from_file(r->top, r->git_dir + "/info/exclude")) {
                repo_files_.push_back(f);
                pushed_kinds_.push_back(2);
                ++pushed;
            }
        }
    }
    if (has_ignore)
        if (auto f = IgnoreFile::from_file(dir, join(dir, ".ignore"))) {
            files_.push_back(f);
            pushed_kinds_.push_back(0);
            ++pushed;
        }
    // Must come after the working-tree check above, so that a .gitignore beside the ".git" that
    // starts the tree is loaded.
    if (has_gitignore && respect_git_ && in_repo_)
        if (auto f = IgnoreFile::from_file(dir, join(dir, ".gitignore"))) {
            git_files_.push_back(f);
            pushed_kinds_.push_back(1);
            ++pushed;
        }
    return pushed;
}

// pushed_kinds_ tells which list each file went to. Popping from the back is right only if folders
// are left in the reverse order of entering.
void IgnoreStack::leave(int pushed) {
    for (int i = 0; i < pushed; ++i) {
        int k = pushed_kinds_.back();
        pushed_kinds_.pop_back();
        if (k == 0)
            files_.pop_back();
        else if (k == 1)
            git_files_.pop_back();
        else
            repo_files_.pop_back();
    }
    if (!repo_stack_.empty()) {
        in_repo_ = repo_stack_.back();
        repo_stack_.pop_back();
    }
}

bool IgnoreStack::ignored(const std::string& path, bool is_dir) const {
    auto check = [&](const std::shared_ptr<IgnoreFile>& f) -> IgnoreFile::Verdict {
        const std::string& b = f->base();
        // For base "/w/src" the skip is 7, which turns "/w/src/a/b.c" into "a/b.c". The prefix
        // itself is not compared, so `path` must lie below the folders currently entered and be
        // spelled as they are.
        size_t skip = b == "/" ? 1 : b.size() + 1;
        if (path.size() <= skip) return IgnoreFile::Verdict::None;
        return f->match(std::string_view(path).substr(skip), is_dir);
    };
    // An Include verdict also ends the search, so a "!" line in an .ignore file overrides the git
    // rules.
    for (auto it = files_.rbegin(); it != files_.rend(); ++it)
        if (auto v = check(*it); v != IgnoreFile::Verdict::None) return v == IgnoreFile::Verdict::Ignore;
    if (!in_repo_) return false;
    for (auto it = git_files_.rbegin(); it != git_files_.rend(); ++it)
        if (auto v = check(*it); v != IgnoreFile::Verdict::None) return v == IgnoreFile::Verdict::Ignore;
    // Repository files: those pushed later (a nested tree's) come first.
    for (auto it = repo_files_.rbegin(); it != repo_files_.rend(); ++it)
        if (auto v = check(*it); v != IgnoreFile::Verdict::None) return v == IgnoreFile::Verdict::Ignore;
    return false;
}

}  // namespace korvel::platform::ignore_rules
