#pragma once
// File entries and path facts: the one record every listing sends for a file-system node, the link
// facts of a path, and the functions that read them from the file system.
//
// Link facts are read both without and with following the link; the birth time comes from statx and is
// null where the file system keeps none. Linux has no dataless (cloud placeholder) files, so
// `online_only` is always false here.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::services::filesystem {

using json = nlohmann::json;

struct PathLinkInfo {
    bool is_symlink = false;
    std::optional<std::string> symlink_target;
    bool symlink_broken = false;
    bool operator==(const PathLinkInfo&) const = default;
};
void to_json(json& j, const PathLinkInfo& v);

struct PathFacts {
    std::optional<std::uint64_t> created, modified;
    std::optional<std::string> symlink_target;
    bool is_symlink = false, symlink_broken = false;
    std::uint64_t size = 0;
    bool is_file = false, is_dir = false, online_only = false;
};

// One listed node; its JSON keys are snake_case, always present, in declaration order (exif_data is
// always null from the listings).
struct FileEntry {
    std::string name;
    std::string path;
    bool is_file = false;
    bool is_dir = false;
    bool is_workspace = false;
    bool is_child_workspace = false;
    bool is_symlink = false;
    std::optional<std::string> symlink_target;
    bool symlink_broken = false;
    bool online_only = false;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> created;
    std::optional<std::uint64_t> modified;
    bool operator==(const FileEntry&) const = default;
};
void to_json(json& j, const FileEntry& e);

// Direct JSON writers: append the record's JSON text to `out` (the same text nlohmann would write).
void append_json_string(std::string& out, std::string_view s);
void append_json(std::string& out, const FileEntry& e);
void append_json(std::string& out, const PathLinkInfo& l);

// A listing goes to the page in one form, packed entries, and to every other caller (tools, tests) as
// the entries' objects (`entries_json`, services/filesystem/listing.hpp).
//
// Packed entries, for a page that reads bytes: `head` is the JSON text [base, count, namesLength,
// paths, targets], `base` being `dir` with one trailing "/"; `paths` and `targets` are flat lists of
// index and text pairs: the path of each entry whose path is not base + name, the link target of each
// entry that has one. `tail` holds the bytes that follow the head in the answer: the names as UTF-8,
// each after the one before and a zero byte (namesLength bytes in all), then per entry four unsigned
// LEB128 numbers: flags (1 is_file, 2 is_dir, 4 is_workspace, 8 is_child_workspace, 16 is_symlink,
// 32 symlink_broken, 64 online_only), size, created and modified. Created is 0 when unknown, else
// 1 + the zigzag of its step from the known one before (the first from 0); modified is 0 when unknown,
// else 1 + the zigzag of modified − created, or of the modified time where the created one is unknown.
// Every value then stays exact in a double; a listing whose numbers could not (a size from 2^53, a
// time from 2^51) or whose names hold a zero byte has no packed form (false, and `head` and `tail` are
// left as they were), and goes as the entries' objects instead. The page turns them back into the
// entries' own objects (ui/framework, core.ts).
bool entry_packed(const std::vector<FileEntry>& entries, std::string_view dir, std::string& head, std::string& tail);
// The entries' objects of a parsed packed head and its tail, appended to `list` (for readers without
// a page); throws on a tail that does not match the head.
void expand_entry_packed(const json& head, std::string_view tail, json& list);
// A request whose page reads packed entries says so with this header (value "1"); the answer then has
// the packed content type: the packed head's JSON text, a zero byte and its tail; or, followed by
// "; at=<key>", the answer's JSON text holding the packed head at <key>, a zero byte and the tail.
inline constexpr const char* kEntryPackedHeader = "X-Korvel-Entry-Packed";
inline constexpr const char* kEntryPackedContentType = "application/x-korvel-entry-packed";

// The directory runtime's change event sends its listing in slices of compact entry rows, which the
// page parses a slice at a time (framework/event_text.hpp): a slice is the JSON list [base, row, row,
// …], each row [name, path or 0 when the path is base + name, flags, size, created, modified] with the
// link target as a seventh value when there is one; flags as in the packed entries.
void append_entry_row(std::string& out, const FileEntry& e, std::string_view base);
// The entries' objects of one parsed row slice, appended to `list` (for readers without a page).
void expand_entry_rows(const json& rows, json& list);

// Seconds and nanoseconds since the epoch as whole milliseconds; none before the epoch or when absent.
std::optional<std::uint64_t> system_time_to_millis(std::optional<std::pair<std::int64_t, std::uint32_t>> t);

// Text of file-system bytes: invalid UTF-8 becomes U+FFFD.
std::string lossy_text(std::string_view bytes);
// "<description> (os error <n>)"
std::string os_error_text(int err);

// True for a directory name whose extension is a package extension (app, bundle, framework, kext,
// plugin, prefpane; compared after lower-casing).
bool has_package_extension(std::string_view name);

PathLinkInfo resolve_path_link_info(const std::string& path);
// Throws korvel::Error with the system's text.
PathFacts parse_path(const std::string& path);
// The entry of one path; both workspace flags false. Throws korvel::Error ("Path has no file name").
FileEntry get_path_entry(const std::string& path);

// The entry of one item `name` of the directory `dir` (already open as `dirfd`, or -1 to go by path).
// Returns 0 and fills `out`, or the errno of the failed status read.
int entry_at(int dirfd, const std::string& dir, std::string_view name, FileEntry& out);

// Throws korvel::Error with the system's text.
FileEntry file_entry_from_dir_entry(const std::string& dir, std::string_view name,
                                    const std::optional<std::string>& active_workspace_root,
                                    const std::set<std::string>* root_set);
// Sets is_workspace / is_child_workspace of a built entry from the root set.
void mark_workspace_flags(FileEntry& e, const std::optional<std::string>& active_workspace_root,
                          const std::set<std::string>* root_set);

}  // namespace korvel::services::filesystem
