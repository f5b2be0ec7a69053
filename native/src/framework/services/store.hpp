#pragma once
// Key-value store files: one JSON object per file whose members are the store's keys. A store is
// opened by path, read and changed in memory, and written to disk by an explicit save (a temporary
// sibling renamed over the file, so a crash never leaves half a file). All windows share one store
// per file, so what one window sets the others read. A save holds the folder's cross-process lock
// and merges: the keys this process changed since it last read or wrote the file (and, in values
// that are objects, the members it changed) go on top of what the file holds at that moment, so a
// second Korvel process on the same file loses nothing of its own.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework::store {

using json = nlohmann::json;

// The file a store path names: an absolute path as it is (lexically normalised); a relative one under
// `data_dir`. A relative path that is empty or leaves `data_dir` through ".." is refused.
std::filesystem::path resolve_path(const std::filesystem::path& data_dir, std::string_view path);

// The file of `path` when it lies inside `data_dir` or one of `roots` (after resolving links of the
// folders it names, so a link cannot lead out); any other file is refused. A store is rewritten in
// place by its owner, so it must never name an arbitrary file of the user's.
std::filesystem::path resolve_store_file(const std::filesystem::path& data_dir,
                                         const std::vector<std::filesystem::path>& roots, std::string_view path);

// Reads a store file: a missing or empty file gives `defaults`; anything but one JSON object fails.
json read_file(const std::filesystem::path& file, const json& defaults);

// Writes `entries` to `file` through a temporary sibling of its own and a rename, with the folder's
// cross-process lock held; creates missing parent folders.
void write_file(const std::filesystem::path& file, const json& entries);

class Store {
public:
    Store(std::filesystem::path file, json defaults);

    const std::filesystem::path& file() const { return file_; }

    // Reads the file again; unsaved changes are dropped. Fails (and keeps the entries) on a bad file.
    void reload();
    void save();

    std::optional<json> get(const std::string& key) const;
    bool has(const std::string& key) const;
    void set(const std::string& key, json value);
    bool erase(const std::string& key);
    void clear();
    void reset();  // back to the defaults given at load
    std::vector<std::string> keys() const;
    std::vector<json> values() const;
    std::vector<std::pair<std::string, json>> entries() const;
    size_t length() const;

private:
    mutable std::mutex mutex_;
    std::mutex write_mutex_;
    std::filesystem::path file_;
    json defaults_;
    json entries_ = json::object();
    // The file's entries as this process last read or wrote them: the base of the merge in `save`.
    json synced_ = json::object();
};

// The open stores of the process, by file and by resource id.
class Registry {
public:
    // Opens the store of `file` (reading it) or returns the one already open; its resource id.
    uint64_t load(const std::filesystem::path& file, const json& defaults);
    std::optional<uint64_t> find(const std::filesystem::path& file) const;
    // Throws korvel::Error for an unknown id.
    std::shared_ptr<Store> get(uint64_t rid) const;

private:
    mutable std::mutex mutex_;
    uint64_t next_ = 1;
    std::map<std::filesystem::path, uint64_t> by_file_;
    std::map<uint64_t, std::shared_ptr<Store>> by_rid_;
};

}  // namespace korvel::framework::store
