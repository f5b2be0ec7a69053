/*
 * Dissolves a folder into its parent, and creates single directories. A flatten keeps a fixed
 * order: names are read, the catalog frame is opened, entries are renamed one by one with their
 * registry keys, then come the catalog moves, the descriptor refresh and the trashing of the
 * folder. Failures met while moving are written into the records instead of thrown, since entries
 * already moved are not moved back. Later steps find a record by its index and may still add an
 * error to it.
 */
#include "services/filesystem/flatten.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <memory>

#include <fmt/format.h>

#include "platform/trash/trash.hpp"
#include "services/filesystem/operations.hpp"
#include "platform/posix/posix.hpp"
#include "utils/error.hpp"

namespace korvel::services::filesystem {

using platform::posix::join_path;
using platform::posix::lossy_utf8;
using platform::posix::lstat_path;
using platform::posix::os_error;
using platform::posix::parent_of;
using platform::posix::rename_noreplace;
using platform::posix::stat_path;

void to_json(nlohmann::json& j, const MoveResult& m) {
    j = nlohmann::json::object();
    j["from"] = m.from;
    j["to"] = m.to;
    j["is_file"] = m.is_file;
    j["is_dir"] = m.is_dir;
    // The key is left out when there is no error, so readers test for its presence, not for null.
    if (m.error) j["error"] = *m.error;
}

std::vector<MoveResult> flatten_directory(const RegistrySteps& registry, const std::string& path) {
    const auto st = stat_path(path);
    if (!st) throw Error("Directory does not exist");
    if (!S_ISDIR(st->st_mode)) throw Error("Path is not a directory");
    const std::string parent = parent_of(path);
    if (parent.empty()) throw Error("Directory has no parent");
    DIR* dir = ::opendir(path.c_str());
    if (!dir) throw Error::format("Failed to read directory: {}", os_error(errno));
    // The names are collected before the first rename, because readdir gives no guarantee about
    // entries that leave the directory while it is being read.
    std::vector<std::string> names;
    std::optional<std::string> read_error;
    for (;;) {
        // readdir returns null both at the end and on failure; only an errno cleared beforehand
        // tells the two apart.
        errno = 0;
        dirent* e = ::readdir(dir);
        if (!e) {
            if (errno) read_error = os_error(errno);
            break;
        }
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(dir);

    // As a move of many items: the catalogs' writer locks are held from the first move on disk to the
    // last catalog move, so that a reconcile cannot take the moved entries for new ones in between.
    std::unique_ptr<CatalogFrame> frame;
    if (registry.open_catalog_frame && !names.empty()) {
        try {
            registry.require_access();
            std::vector<std::string> sources;
            sources.reserve(names.size());
            for (const auto& n : names) sources.push_back(join_path(path, n));
            frame = registry.open_catalog_frame(sources, parent);
        } catch (const std::exception&) {
            frame.reset();  // no workspace access yet: each entry is followed on its own below
        }
    }
    std::vector<MoveResult> moves;
    std::vector<std::pair<size_t, std::string>> catalog;  // moved entries: record index, old path
    bool stopped = false;
    for (const auto& n : names) {
        const std::string from = join_path(path, n);
        MoveResult m{lossy_utf8(from), "", false, false, std::nullopt};
        const auto est = lstat_path(from);
        if (!est) {
            m.error = os_error(errno);
            moves.push_back(std::move(m));
            stopped = true;
            break;
        }
        m.is_file = S_ISREG(est->st_mode);
        m.is_dir = S_ISDIR(est->st_mode);
        // The name is chosen right before its rename, so it takes account of entries moved earlier
        // in this loop. The folder itself still occupies its own name: for /a/x/x, the path /a/x
        // is taken.
        const std::string to = unique_destination(parent, lossy_utf8(n));
        m.to = lossy_utf8(to);
        // The key is taken while the entry is still at its old path; after the rename there is
        // nothing there to resolve.
        const auto key = registry_key(from);
        if (const int err = rename_noreplace(from, to); err != 0) {
            m.error = fmt::format("Failed to move {}: {}", excerpt(m.from), os_error(err));
            moves.push_back(std::move(m));
            stopped = true;
            break;
        }
        if (key) {
            // A registry failure does not stop the loop: the entry has moved, so it keeps its
            // record, but it is left out of the catalog step.
            try {
                registry.relocate(*key, to);
            } catch (const std::exception& e) {
                m.error = fmt::format("Moved on disk, but failed to update Workspace registry: {}", e.what());
            }
        }
        // Must run before the push_back below, as moves.size() is the index this record is about
        // to get. If record 1 of three failed in the registry, the indexes kept are 0 and 2.
        if (!m.error) catalog.emplace_back(moves.size(), from);
        moves.push_back(std::move(m));
    }
    // A read that broke off is reported only after the names it did yield have been moved, and it
    // keeps the folder out of the Trash.
    if (!stopped && read_error) {
        moves.push_back(MoveResult{lossy_utf8(path), "", false, true, read_error});
        stopped = true;
    }
    // The catalogs follow the moves made, then the descriptors are refreshed, as after a move.
    std::vector<size_t> followed;
    if (frame) {
        CatalogFrame::Pairs pairs;
        for (const auto& [index, from] : catalog) pairs.emplace_back(from, moves[index].to);
        std::vector<std::optional<std::string>> errors;
        try {
            errors = frame->apply(pairs);
        } catch (const std::exception& e) {
            // A throw from apply counts against every pair.
            errors.assign(pairs.size(), std::string(e.what()));
        }
        frame.reset();
        for (size_t k = 0; k < catalog.size(); ++k) {
            const size_t index = catalog[k].first;
            if (k < errors.size() && errors[k])
                moves[index].error =
                    fmt::format("Moved on disk, but failed to update Workspace catalog: {}", *errors[k]);
            else
                followed.push_back(index);
        }
    } else {
        for (const auto& [index, from] : catalog) {
            try {
                registry.apply_catalog_move(from, moves[index].to);
                followed.push_back(index);
            } catch (const std::exception& e) {
                moves[index].error = fmt::format("Moved on disk, but failed to update Workspace catalog: {}", e.what());
            }
        }
    }
    try {
        registry.refresh_descriptors();
    } catch (const std::exception& e) {
        // Only records without an error so far are marked, so an earlier registry or catalog
        // message is not overwritten.
        for (size_t i : followed)
            moves[i].error = fmt::format("Moved on disk, but failed to refresh Workspace descriptors: {}", e.what());
    }
    // Registry and catalog errors do not count as a stop: the folder is trashed once all its
    // entries have left it.
    if (!stopped) {
        try {
            platform::trash::trash_path(path);
        } catch (const std::exception&) {
            // The emptied folder stays; the moves are done.
        }
    }
    return moves;
}

void create_directory(const std::string& path) {
    if (lstat_path(path)) throw Error::format("Path already exists: {}", excerpt(path));
    // The umask narrows 0777, and mkdir does not create missing parents.
    if (::mkdir(path.c_str(), 0777) != 0)
        throw Error::format("Failed to create directory '{}': {}", excerpt(path), os_error(errno));
}

}  // namespace korvel::services::filesystem
