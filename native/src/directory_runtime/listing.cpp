/*
 * Brings a folder's listing up to date from change evidence without reading the whole folder
 * again. apply_evidence_to_listing first refuses evidence that cannot be patched from, then
 * replays the rest in order on a Patch, which owns a copy of the listing, and finally takes the
 * result out. Order matters, since a removal followed by a creation of one path must end with the
 * entry present. The caller's listing is never altered, so a patch given up halfway leaves no
 * trace.
 */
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

// Must strip exactly what paths_equal ignores, or indexed and scanned lookups would disagree about
// which paths are the same.
std::string_view strip(std::string_view s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return s;
}

// The listing being patched, with an index by path (trailing separators ignored), so a patch of k
// changes costs O(k) lookups rather than k scans of the whole listing.
class Patch {
public:
    // A few changes are looked up by scanning; many build the index once.
    Patch(const std::vector<FileEntry>& listing, size_t changes)
        : entries_(listing), removed_(listing.size(), false), indexed_(changes > 32) {
        // With 32 changes lookups still scan; from 33 on the index is built.
        if (!indexed_) return;
        index_.reserve(listing.size());
        // Entries with equal paths share one slot list in listing order, so its front is the first
        // of them.
        for (size_t i = 0; i < entries_.size(); ++i) index_[std::string(strip(entries_[i].path))].push_back(i);
    }
    bool contains(const std::string& path) const {
        if (!indexed_) return find_first(path) != npos;
        return index_.count(std::string(strip(path))) > 0;
    }
    // Marks every entry with this path instead of erasing it, so the positions held in the index
    // stay valid.
    void drop(const std::string& path) {
        if (!indexed_) {
            for (size_t i = 0; i < entries_.size(); ++i)
                if (!removed_[i] && paths_equal(entries_[i].path, path)) removed_[i] = true;
            return;
        }
        auto it = index_.find(std::string(strip(path)));
        if (it == index_.end()) return;
        for (auto i : it->second) removed_[i] = true;
        // Forgetting the path makes a later upsert append: [a, b] with a removed and created again
        // becomes [b, a], as it does when scanning.
        index_.erase(it);
    }
    void upsert(FileEntry e) {
        if (!indexed_) {
            size_t i = find_first(e.path);
            if (i != npos)
                entries_[i] = std::move(e);
            else {
                entries_.push_back(std::move(e));
                removed_.push_back(false);
            }
            return;
        }
        // A path not yet indexed gets an empty slot list here, and it is filled below before
        // returning, so contains can rely on the key's presence alone.
        auto& slots = index_[std::string(strip(e.path))];
        if (!slots.empty()) {
            entries_[slots.front()] = std::move(e);
            return;
        }
        // The size before the append is the new entry's position; taking it after push_back would
        // point one past it.
        slots.push_back(entries_.size());
        entries_.push_back(std::move(e));
        removed_.push_back(false);
    }
    // Moves the entries out, so the Patch must not be used afterwards.
    std::vector<FileEntry> take() {
        if (std::find(removed_.begin(), removed_.end(), true) == removed_.end()) return std::move(entries_);
        std::vector<FileEntry> out;
        out.reserve(entries_.size());
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!removed_[i]) out.push_back(std::move(entries_[i]));
        return out;
    }

private:
    static constexpr size_t npos = static_cast<size_t>(-1);
    size_t find_first(const std::string& path) const {
        for (size_t i = 0; i < entries_.size(); ++i)
            if (!removed_[i] && paths_equal(entries_[i].path, path)) return i;
        return npos;
    }
    std::vector<FileEntry> entries_;
    // Runs parallel to entries_: each append to one needs an append to the other.
    std::vector<bool> removed_;
    bool indexed_;
    std::unordered_map<std::string, std::vector<size_t>> index_;
};

}  // namespace

std::optional<std::vector<FileEntry>> apply_evidence_to_listing(const std::string& root,
                                                                const std::vector<FileEntry>& listing,
                                                                const std::vector<DirectoryEvidence>& evidence) {
    using K = DirectoryEvidenceKind;
    // Checked before the Patch is made, so a hopeless batch costs neither a copy of the listing
    // nor a look at the disk.
    for (auto& e : evidence)
        if (e.kind == K::RootGone || e.kind == K::Overflow || e.kind == K::Ambiguous) return std::nullopt;
    Patch out(listing, evidence.size());
    try {
        for (auto& e : evidence) {
            switch (e.kind) {
                case K::Create:
                    if (!e.path || !is_direct_child(root, *e.path)) break;
                    out.upsert(get_path_entry(*e.path));
                    break;
                case K::Remove:
                    // No child test is needed, since a path that is not listed matches nothing.
                    if (e.path) out.drop(*e.path);
                    break;
                case K::Rename:
                    if (!e.fromPath || !e.toPath) break;
                    // Dropping first lets the target take its own place: in [a, b], renaming a to
                    // b leaves [b], and renaming a to c gives [b, c].
                    out.drop(*e.fromPath);
                    if (is_direct_child(root, *e.toPath)) out.upsert(get_path_entry(*e.toPath));
                    break;
                case K::ContentChange:
                    // Only listed entries are refreshed. A change reported for a path removed
                    // earlier in the batch is skipped without examining a path that may be gone.
                    if (e.path && out.contains(*e.path)) out.upsert(get_path_entry(*e.path));
                    break;
                default:
                    break;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;  // a changed path that cannot be examined: read the folder again
    }
    return out.take();
}

}  // namespace korvel::directory_runtime::listing
