#include "directory_runtime/listing.hpp"

#include <algorithm>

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
void drop(std::vector<FileEntry>& l, const std::string& path) {
    std::erase_if(l, [&](const FileEntry& e) { return paths_equal(e.path, path); });
}
}  // namespace

std::optional<std::vector<FileEntry>> apply_evidence_to_listing(const std::string& root,
                                                                const std::vector<FileEntry>& listing,
                                                                const std::vector<DirectoryEvidence>& evidence) {
    using K = DirectoryEvidenceKind;
    for (auto& e : evidence)
        if (e.kind == K::RootGone || e.kind == K::Overflow || e.kind == K::Ambiguous) return std::nullopt;
    std::vector<FileEntry> out = listing;
    try {
        for (auto& e : evidence) {
            switch (e.kind) {
                case K::Create:
                    if (!e.path || !is_direct_child(root, *e.path)) break;
                    upsert_entry(out, get_path_entry(*e.path));
                    break;
                case K::Remove:
                    if (e.path) drop(out, *e.path);
                    break;
                case K::Rename:
                    if (!e.fromPath || !e.toPath) break;
                    drop(out, *e.fromPath);
                    if (is_direct_child(root, *e.toPath)) upsert_entry(out, get_path_entry(*e.toPath));
                    break;
                case K::ContentChange: {
                    if (!e.path) break;
                    bool present = std::any_of(out.begin(), out.end(),
                                               [&](const FileEntry& x) { return paths_equal(x.path, *e.path); });
                    if (present) upsert_entry(out, get_path_entry(*e.path));
                    break;
                }
                default: break;
            }
        }
    } catch (const std::exception&) {
        return std::nullopt;  // a changed path that cannot be examined: read the folder again
    }
    return out;
}

}  // namespace korvel::directory_runtime::listing
