/*
 * Moves, renames and trashes items, changing the disk first and then letting the folder registry,
 * the catalogs and the descriptors follow through RegistrySteps. Registry keys are taken before
 * the disk changes, while the old path can still be resolved. A move of many items collects
 * failures per item in its results, whereas rename and delete report theirs by throwing. The
 * functions that take a folder store only build the steps from it and pass the call on.
 */
#include "services/filesystem/moves.hpp"

#include <cerrno>
#include <cctype>
#include <memory>

#include <fmt/format.h>

#include "platform/trash/trash.hpp"
#include "platform/posix/posix.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"

namespace korvel::services::filesystem {

using platform::posix::join_path;
using platform::posix::lstat_path;
using platform::posix::os_error;
using platform::posix::parent_of;
using platform::posix::rename_noreplace;
using platform::posix::stat_path;

namespace {

// Cuts white space at both ends: " a b " gives b = 1 and e = 4, hence "a b", and a text of spaces
// gives an empty one. The casts matter because isspace is undefined for negative values, which
// bytes of non-ASCII names can be where char is signed.
std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// Changes only the success flag and the message; the destination stays, so a result can still tell
// where an item went that moved on disk but was not followed.
void mark_failed(FileOperation& op, std::string text) {
    op.success = false;
    op.error = std::move(text);
}

}  // namespace

// The result has one operation per source in the same order, so ops[i] and sources[i] belong
// together; the catalog step relies on this.
std::vector<FileOperation> move_files(const RegistrySteps& registry, const std::vector<std::string>& sources,
                                      const std::string& dest_dir, ConflictResolution resolution) {
    registry.require_access();
    check_destination_directory(dest_dir);
    // The catalogs' writer locks are held from the first move on disk to the last catalog move, so
    // that a reconcile cannot take the moved files for new ones in between.
    std::unique_ptr<CatalogFrame> frame;
    // A throw here ends the call before any item has moved.
    if (registry.open_catalog_frame) frame = registry.open_catalog_frame(sources, dest_dir);
    std::vector<FileOperation> ops;
    ops.reserve(sources.size());
    for (const auto& source : sources) {
        const auto key = registry_key(source);
        FileOperation op = move_single_file(source, dest_dir, resolution);
        if (op.done() && key) {
            // The item is already at its destination, so a registry failure marks this operation
            // and the loop goes on with the next source.
            try {
                registry.relocate(*key, op.destination);
            } catch (const std::exception& e) {
                mark_failed(op, fmt::format("Moved on disk, but failed to update Workspace registry: {}", e.what()));
            }
        }
        ops.push_back(std::move(op));
    }
    // Catalog members follow every item that moved; a failing workspace is reported on its items and
    // the other items still follow.
    std::vector<size_t> moved;
    if (frame) {
        // Maps a position in pairs back to its operation. With three sources of which the second
        // did not move, done is {0, 2}, and errors[1] belongs to ops[2].
        std::vector<size_t> done;
        RegistrySteps::Pairs pairs;
        for (size_t i = 0; i < ops.size(); ++i) {
            if (!ops[i].done()) continue;
            done.push_back(i);
            pairs.emplace_back(sources[i], ops[i].destination);
        }
        std::vector<std::optional<std::string>> errors;
        try {
            errors = frame->apply(pairs);
        } catch (const std::exception& e) {
            errors.assign(pairs.size(), std::string(e.what()));
        }
        // The frame is released before the descriptors are refreshed.
        frame.reset();
        for (size_t k = 0; k < done.size(); ++k) {
            // A missing entry in errors counts as success, so a list shorter than pairs marks
            // nothing beyond its end.
            if (k < errors.size() && errors[k])
                mark_failed(ops[done[k]],
                            fmt::format("Moved on disk, but failed to update Workspace catalog: {}", *errors[k]));
            else
                moved.push_back(done[k]);
        }
    } else {
        // Without a frame each item is applied on its own, and one that fails does not keep the
        // rest from following.
        for (size_t i = 0; i < ops.size(); ++i) {
            if (!ops[i].done()) continue;
            try {
                registry.apply_catalog_move(sources[i], ops[i].destination);
                moved.push_back(i);
            } catch (const std::exception& e) {
                mark_failed(ops[i], fmt::format("Moved on disk, but failed to update Workspace catalog: {}", e.what()));
            }
        }
    }
    try {
        registry.refresh_descriptors();
    } catch (const std::exception& e) {
        // Only items that got through the catalog step are marked, so those that failed earlier
        // keep their own message.
        for (size_t i : moved)
            mark_failed(ops[i],
                        fmt::format("Moved on disk, but failed to refresh Workspace descriptors: {}", e.what()));
    }
    return ops;
}

std::string rename_path(const RegistrySteps& registry, const std::string& path, const std::string& new_name) {
    // The trimmed text serves only to refuse a blank name; the name goes to disk as typed, with
    // its outer spaces.
    const std::string trimmed = trim(new_name);
    if (trimmed.empty() || new_name.find('/') != std::string::npos || new_name.find('\\') != std::string::npos)
        throw Error("Invalid name");
    if (!lstat_path(path)) throw Error("Path does not exist");
    const std::string parent = parent_of(path);
    if (parent.empty()) throw Error("Path has no parent directory");
    const std::string target = join_path(parent, new_name);
    // Renaming an item to its present name ends here too, because the item itself is found at the
    // target.
    if (lstat_path(target)) throw Error("A file or folder with that name already exists");
    const auto key = registry_key(path);
    if (!key) throw Error::format("Failed to resolve path before rename: {}", os_error(errno));
    const auto st = stat_path(path);
    const bool folder = st && S_ISDIR(st->st_mode);
    // As a move: no reconcile between the rename on disk and its catalog move.
    std::unique_ptr<CatalogFrame> frame;
    if (registry.open_catalog_frame) {
        registry.require_access();
        frame = registry.open_catalog_frame({path}, parent);
    }
    if (const int err = rename_noreplace(path, target); err != 0) {
        // The check above ran before the frame was opened; a name taken since then shows up here
        // and gets the same message.
        if (err == EEXIST) throw Error("A file or folder with that name already exists");
        throw Error::format("Failed to rename: {}", os_error(err));
    }
    if (folder) {
        // Only folders are relocated in the registry. If that fails, the rename is undone on disk,
        // and the caller gets the registry error whether or not the way back worked.
        try {
            // The new key is built from the old key, not from target, so it keeps the key's
            // spelling of the parent: key /data/a with new name b gives /data/b, however path was
            // written.
            registry.relocate(*key, join_path(parent_of(*key), new_name));
        } catch (const std::exception& e) {
            (void)rename_noreplace(target, path);
            throw Error::format("Failed to update Workspace registry after rename: {}", e.what());
        }
    }
    // A throw from here on leaves the item under its new name.
    registry.require_access();
    if (frame) {
        const auto errors = frame->apply({{path, target}});
        frame.reset();
        if (!errors.empty() && errors[0]) throw Error(*errors[0]);
    } else {
        registry.apply_catalog_move(path, target);
    }
    registry.refresh_descriptors();
    return target;
}

void delete_path(const RegistrySteps& registry, const std::string& path) {
    // Where no key can be had, the path as given stands in for it.
    const std::string key = registry_key(path).value_or(path);
    try {
        platform::trash::trash_path(path);
    } catch (const std::exception& e) {
        throw Error::format("Failed to move to trash: {}", e.what());
    }
    // Comes before the access check, so the registration is dropped even when that check throws.
    registry.forget_under({key});
    registry.require_access();
    registry.refresh_descriptors();
}

void delete_paths(const RegistrySteps& registry, const std::vector<std::string>& paths) {
    std::vector<std::string> keys;
    keys.reserve(paths.size());
    for (const auto& p : paths) keys.push_back(registry_key(p).value_or(p));
    std::string first_error;
    const auto trashed = platform::trash::trash_paths(paths, first_error);
    // Registrations of the items that did reach the Trash are forgotten, also when others failed.
    std::vector<std::string> gone;
    // Walks both lists once, which relies on trashed keeping the order of paths. With paths a, b,
    // c and trashed a, c, the keys at 0 and 2 are taken and b is passed over.
    for (size_t i = 0, j = 0; i < paths.size() && j < trashed.size(); ++i)
        if (paths[i] == trashed[j]) {
            gone.push_back(keys[i]);
            ++j;
        }
    if (!first_error.empty()) {
        // A failure to forget is only logged here, so that the caller gets the Trash error thrown
        // below.
        try {
            registry.forget_under(gone);
        } catch (const std::exception& e) {
            log::warn("forgetting the registrations of trashed items failed: {}", e.what());
        }
        throw Error::format("Failed to move multiple items to trash: {}", first_error);
    }
    registry.forget_under(gone);
    registry.require_access();
    registry.refresh_descriptors();
}

std::vector<FileOperation> move_files_with_folder_store(folder_store::FolderStoreState& store,
                                                        const std::vector<std::string>& sources,
                                                        const std::string& dest_dir, ConflictResolution resolution) {
    return move_files(RegistrySteps::of(store), sources, dest_dir, resolution);
}

std::string rename_path_with_folder_store(folder_store::FolderStoreState& store, const std::string& path,
                                          const std::string& new_name) {
    return rename_path(RegistrySteps::of(store), path, new_name);
}

void delete_path_with_folder_store(folder_store::FolderStoreState& store, const std::string& path) {
    delete_path(RegistrySteps::of(store), path);
}

void delete_paths_with_folder_store(folder_store::FolderStoreState& store, const std::vector<std::string>& paths) {
    delete_paths(RegistrySteps::of(store), paths);
}

}  // namespace korvel::services::filesystem
