#pragma once
// Ignore rules of a directory walk (the search walk, workspace discovery): `.gitignore` files (inside a git working
// tree), the repository's `info/exclude`, the user's global excludes file (git's core.excludesFile, by default
// $XDG_CONFIG_HOME/git/ignore), and `.ignore` files anywhere. Pattern syntax as git reads it: '#'
// comments, '!' re-includes, a trailing '/' for folders only, a '/' elsewhere anchors the pattern to
// its file's folder, '*' '?' '[…]' within one component and '**' across components. The deepest
// file decides first, `.ignore` before `.gitignore`, then info/exclude, then the global file; inside
// one file the last matching line wins.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/regex.hpp"

namespace korvel::platform::ignore_rules {

class IgnoreFile {
public:
    enum class Verdict { None, Ignore, Include };
    // Rules of the text; `base` is the folder anchored patterns are relative to (no trailing '/').
    static std::shared_ptr<IgnoreFile> from_text(std::string base, std::string_view text);
    static std::shared_ptr<IgnoreFile> from_file(std::string base, const std::string& file);
    // `rel` is the path relative to `base`, '/'-separated.
    Verdict match(std::string_view rel, bool is_dir) const;
    const std::string& base() const { return base_; }
    bool empty() const { return rules_.empty(); }

private:
    struct Rule {
        utils::regex::Regex re;
        bool negated = false;
        bool dir_only = false;
        bool basename = false;  // no '/' in the pattern: matched against the last component
    };
    std::string base_;
    std::vector<Rule> rules_;
};

// The regular expression (anchored, whole text) of one gitignore pattern, without the '!' and the
// trailing '/'; `basename` says whether it applies to the last component only.
std::string gitignore_pattern_regex(std::string_view pattern, bool& basename);

// The working tree that contains `dir`: its top folder and git folder.
struct GitRepo {
    std::string top;
    std::string git_dir;
};
std::optional<GitRepo> find_git_repo(const std::string& dir);
// The global excludes file git would read (core.excludesFile, else $XDG_CONFIG_HOME/git/ignore).
std::optional<std::string> global_excludes_path();

// The stack of rules in force while walking; `enter` at each folder, `leave` after it.
class IgnoreStack {
public:
    IgnoreStack(const std::string& root, bool respect_git);
    // Loads the folder's ignore files (`has_gitignore`/`has_ignore`: the names are in the listing).
    // Returns the number of files pushed (give it to `leave`).
    int enter(const std::string& dir, bool has_gitignore, bool has_ignore, bool has_git_entry);
    void leave(int pushed);
    bool ignored(const std::string& path, bool is_dir) const;
    bool active() const { return !files_.empty() || !git_files_.empty(); }

private:
    struct Layer {
        std::shared_ptr<IgnoreFile> file;
        bool git;  // .gitignore / exclude files: only while inside a working tree
    };
    bool respect_git_;
    std::vector<std::shared_ptr<IgnoreFile>> files_;       // .ignore files, shallow to deep
    std::vector<std::shared_ptr<IgnoreFile>> git_files_;   // .gitignore files, shallow to deep
    std::vector<std::shared_ptr<IgnoreFile>> repo_files_;  // info/exclude, then global (higher first)
    std::vector<int> pushed_kinds_;                        // 0: .ignore, 1: .gitignore, 2: repo files
    bool in_repo_ = false;
    std::vector<bool> repo_stack_;
};

}  // namespace korvel::platform::ignore_rules
