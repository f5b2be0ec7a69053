#pragma once
// Repository facts of a folder for its preview: the git information (read from the .git folder,
// working-tree counts through libgit2, which runs no command a repository configures), the language
// statistics of its files by size and the summary of its package.json. Nothing here writes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::repo_info {

struct GitStatus {
    uint32_t modified = 0;
    uint32_t untracked = 0;
    uint32_t staged = 0;
};

struct GitInfo {
    bool is_git_repo = false;
    std::optional<std::string> branch;
    std::optional<std::string> remote_url;
    std::optional<GitStatus> status;
};

struct LanguageStats {
    std::string name;
    uint64_t bytes = 0;
    double percentage = 0;
    std::string color;
};

struct RepoLanguages {
    std::vector<LanguageStats> languages;
    uint64_t total_bytes = 0;
};

struct PackageInfo {
    std::optional<std::string> name, version, description;
    std::vector<std::string> scripts;
    uint64_t dependencies_count = 0;
    uint64_t dev_dependencies_count = 0;
};

void to_json(nlohmann::json& j, const GitStatus& s);
void to_json(nlohmann::json& j, const GitInfo& g);
void to_json(nlohmann::json& j, const LanguageStats& l);
void to_json(nlohmann::json& j, const RepoLanguages& r);
void to_json(nlohmann::json& j, const PackageInfo& p);

// The branch named by the text of .git/HEAD.
std::string branch_from_head(std::string_view head);
// The url of [remote "origin"] in the text of .git/config, as written there.
std::optional<std::string> origin_url_from_config(std::string_view config);
// A remote address without the credentials a user may have written into it: the password of any
// "scheme://user:password@host" and, for web addresses, the user name too (tokens travel there).
std::string strip_remote_credentials(std::string_view url);

// The working-tree counts of the repository at `folder`, through libgit2 (no fsmonitor, hooks or
// filter commands: libgit2 runs none). Nothing when the repository cannot be opened or read.
// `owner_refused` is set when libgit2 refuses it because another user owns it.
std::optional<GitStatus> working_tree_status(const std::filesystem::path& folder, bool* owner_refused = nullptr);

// Throws korvel::Error with a clear text for a repository that another user owns; otherwise never
// fails: missing or unreadable pieces are null.
GitInfo get_git_info_sync(const std::filesystem::path& folder);
// Throws korvel::Error "Path does not exist or is not a directory".
RepoLanguages get_repo_languages_sync(const std::filesystem::path& folder);
// Nothing when the folder has no package.json; throws korvel::Error for an unreadable or malformed one.
std::optional<PackageInfo> get_package_info(const std::filesystem::path& folder);

// "#rrggbb" of a language name; "#8b8b8b" for a name not in the table.
std::string language_color(std::string_view name);
// The language of a lower-cased extension, or nothing.
const char* language_of_extension(std::string_view lower_ext);

}  // namespace korvel::services::repo_info
