#include "directory_runtime/listing.hpp"

#include <algorithm>
#include <unordered_map>

namespace korvel::directory_runtime::listing {

using services::filesystem::get_path_entry;

void upsert_entry(std::vector<FileEntry>& listing, FileEntry entry) {
    for (auto& e : listing)
        if (paths_equal(e.path, entry.path)) {
            e = std::move(entry);
            return;
        }
    listing.push_back(std::move(entry));
}

namespace {

std::string_view strip(std::string_view s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return s;
}

// The listing being patched, with an index by path (trailing separators ignored), so a patch of k
// changes costs O(k) lookups rather than k scans of the whole listing.
class Patch {
public:
    explicit Patch(const std::vector<FileEntry>& listing) : entries_(listing), removed_(listing.size(), false) {
        index_.reserve(listing.size());
        for (size_t i = 0; i < entries_.size(); ++i) index_[std::string(strip(entries_[i].path))].push_back(i);
    }
    bool contains(const std::string& path) const { return index_.count(std::string(strip(path))) > 0; }
    void drop(const std::string& path) {
        auto it = index_.find(std::string(strip(path)));
        if (it == index_.end()) return;
        for (auto i : it->second) removed_[i] = true;
        index_.erase(it);
    }
    void upsert(FileEntry e) {
        auto& slots = index_[std::string(strip(e.path))];
        if (!slots.empty()) {
            entries_[slots.front()] = std::move(e);
            return;
        }
        slots.push_back(entries_.size());
        entries_.push_back(std::move(e));
        removed_.push_back(false);
    }
    std::vector<FileEntry> take() {
        std::vector<FileEntry> out;
        out.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!removed_[i]) out.push_back(std::move(entries_[i]));
        return out;
    }

private:
    std::vector<FileEntry> entries_;
    std::vector<bool> removed_;
    std::unordered_map<std::string, std::vector<size_t>> index_;
};

}  // namespace

std::optional<std::vector<FileEntry>> apply_evidence_to_listing(const std::string& root,
                                                                const std::vector<FileEntry>& listing,
                                                                const std::vector<DirectoryEvidence>& evidence) {
    using K = DirectoryEvidenceKind;
    for (auto& e : evidence)
        if (e.kind == K::RootGone || e.kind == K::Overflow || e.kind == K::Ambiguous) return std::nullopt;
    Patch out(listing);
    try {
        for (auto& e : evidence) {
            switch (e.kind) {
                case K::Create:
                    if (!e.path || !is_direct_child(root, *e.path)) break;
                    out.upsert(get_path_entry(*e.path));
                    break;
                case K::Remove:
                    if (e.path) out.drop(*e.path);
                    break;
                case K::Rename:
                    if (!e.fromPath || !e.toPath) break;
                    out.drop(*e.fromPath);
                    if (is_direct_child(root, *e.toPath)) out.upsert(get_path_entry(*e.toPath));
                    break;
                case K::ContentChange:
                    if (e.path && out.contains(*e.path)) out.upsert(get_path_entry(*e.path));
                    break;
                default: break;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;  // a changed path that cannot be examined: read the folder again
    }
    return out.take();
}

}  // namespace korvel::directory_runtime::listing
