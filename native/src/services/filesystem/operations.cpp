/*
 * Puts items into a folder by copy, move, link or merge, and answers each item with its own
 * FileOperation, so that one failed item does not stop the rest of a batch. Copies and moves both
 * go through place(), which either settles the item (failure, skip, same item, merge) or hands
 * back a destination to fill. A merge sends its entries back through the same per-item routines
 * with Replace, so place() and merge() recurse through each other. Copying content is left to
 * copy_engine and discarding to the platform's trash; their errors end up as text in the item's
 * result.
 */
#include "services/filesystem/operations.hpp"

#include <dirent.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include <fmt/format.h>

#include "platform/trash/trash.hpp"
#include "services/filesystem/copy_engine.hpp"
#include "platform/posix/posix.hpp"
#include "services/workspace/lifecycle.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::filesystem {

using platform::posix::canonical_path;
using platform::posix::entry_exists;
using platform::posix::file_name_of;
using platform::posix::join_path;
using platform::posix::lossy_utf8;
using platform::posix::lstat_path;
using platform::posix::os_error;
using platform::posix::rename_noreplace;
using platform::posix::stat_path;

namespace {

constexpr const char* kSameItem = "Source and destination are the same item";

// The caller's choice of stat decides what a link counts as: with lstat_path a link to a folder is
// no folder, with stat_path it is one. A missing entry is no folder either way.
bool is_dir(const std::optional<struct stat>& st) { return st && S_ISDIR(st->st_mode); }
// Inode numbers are unique only within one file system, so the device has to match too. Two hard
// links to one file compare equal.
bool same_entry(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The source's own name, or nothing for the root, "." and "..".
std::optional<std::string> source_name(const std::string& source) {
    const std::filesystem::path p(source);
    if (!p.has_filename()) {
        // "/a/b/" names b; "/" names nothing.
        const auto parent = p.parent_path();
        // The parent of "/" is "/" itself, which the equality catches. "/a/../" gets past this
        // line with the name ".." and is refused below.
        if (parent == p || !parent.has_filename()) return std::nullopt;
        const auto n = parent.filename().string();
        if (n == "." || n == "..") return std::nullopt;
        return n;
    }
    const auto n = p.filename().string();
    if (n == "." || n == "..") return std::nullopt;
    return n;
}

// True when dest_dir is the folder source or lies inside it (both resolved).
bool inside_source(const std::string& source, const std::string& dest_dir) {
    // Both paths are resolved first, so that links and ".." cannot hide that one lies under the
    // other. When either does not resolve, the answer is false.
    auto s = canonical_path(source);
    auto d = canonical_path(dest_dir);
    return s && d && workspace::lifecycle::path_is_at_or_under(*d, *s);
}

// dest names the source item itself (also through a link given as source).
bool names_source(const std::string& source, const std::string& dest) {
    // dest is examined as the entry itself, while source is tried as itself and then as what it
    // points at. With source /x/l linking to /y/f and dest /y/f, the first test fails and the
    // second matches.
    auto d = lstat_path(dest);
    if (!d) return false;
    if (auto s = lstat_path(source); s && same_entry(*s, *d)) return true;
    if (auto s = stat_path(source); s && same_entry(*s, *d)) return true;
    return false;
}

// The destination is made valid UTF-8 here, whereas source goes back exactly as the caller gave
// it.
FileOperation result(const std::string& source, std::string destination, bool success,
                     std::optional<std::string> error = std::nullopt,
                     std::optional<std::string> renamed = std::nullopt) {
    return FileOperation{source, lossy_utf8(destination), success, std::move(error), std::move(renamed)};
}

// Turns an exception into text, with an empty string meaning success. That is why an exception
// without a message must become "unknown error": its empty text would read as a success.
std::string trash_error(const std::string& path) {
    try {
        platform::trash::trash_path(path);
        return {};
    } catch (const std::exception& e) {
        std::string m = e.what();
        return m.empty() ? "unknown error" : m;
    }
}

enum class Mode { Copy, Move };

// Declared ahead because place() calls it, and it returns to place() through copy_item_into and
// move_single_file.
FileOperation merge(const std::string& source, const std::string& dest, Mode mode);

// Steps shared by copy and move up to the choice of the destination. Returns an operation when the
// item is already decided (failure, skip, merge, same item).
struct Placement {
    std::string dest;
    // Set only when Rename had to pick another name; it becomes was_renamed in the result.
    std::optional<std::string> renamed;
};

// `follow`: a link given as the source counts as what it points at (a top-level copy); otherwise the
// entry is taken as itself (moves, and entries inside a merged tree).
std::optional<FileOperation> place(const std::string& source, const std::string& dest_dir, ConflictResolution res,
                                   Mode mode, bool follow, Placement& out) {
    if (!lstat_path(source)) return result(source, "", false, "Source does not exist");
    const auto name = source_name(source);
    if (!name) return result(source, "", false, "Invalid source path");
    out.dest = join_path(dest_dir, lossy_utf8(*name));
    const bool src_dir = follow ? is_dir(stat_path(source)) : is_dir(lstat_path(source));
    // Tested before any conflict rule, so even Skip answers with a failure here. Moving /a/b into
    // /a/b/c is refused; moving /a/b into /a passes this test and then meets itself as the
    // existing item.
    if (src_dir && inside_source(source, dest_dir))
        return result(source, out.dest, false,
                      mode == Mode::Copy ? "Cannot copy a folder into itself" : "Cannot move a folder into itself");
    const auto existing = lstat_path(out.dest);
    // No value means "go on with out.dest". The name is free only as of this look, so the step
    // that fills it must itself refuse an existing entry.
    if (!existing) return std::nullopt;
    switch (res) {
        case ConflictResolution::Skip:
            // A skip is a success that carries an error text, so done() is false for it and
            // callers can tell it from an item that was put in place.
            return result(source, out.dest, true, kSkipped);
        case ConflictResolution::Rename:
            out.dest = unique_destination(dest_dir, lossy_utf8(*name));
            out.renamed = file_name_of(out.dest);
            return std::nullopt;
        case ConflictResolution::Replace:
            break;
    }
    // Has to come before the Trash step below, which would otherwise throw away the source itself.
    if (names_source(source, out.dest)) {
        // Replacing an item by itself: it stays as it is.
        if (mode == Mode::Move) return result(source, out.dest, true);
        return result(source, out.dest, false, kSameItem);
    }
    // existing comes from lstat, so only a real folder is merged into. A link to a folder falls
    // through to the next test, and the link itself goes to the Trash.
    if (src_dir && S_ISDIR(existing->st_mode)) return merge(source, out.dest, mode);
    if (!S_ISDIR(existing->st_mode)) {
        if (auto err = trash_error(out.dest); !err.empty())
            return result(source, out.dest, false, fmt::format("Failed to move existing file to trash: {}", err));
    }
    // An existing folder under a file stays; the copy or move below then fails.
    return std::nullopt;
}

// top is true for an item the caller named and false for an entry met during a merge. It decides
// whether a link is followed, in place() as well as in the copy.
FileOperation copy_item_into(const std::string& source, const std::string& dest_dir, ConflictResolution res, bool top) {
    Placement p;
    if (auto decided = place(source, dest_dir, res, Mode::Copy, top, p)) return *decided;
    const bool dir = top ? is_dir(stat_path(source)) : is_dir(lstat_path(source));
    std::optional<std::string> err;
    if (dir) {
        err = copy_directory_recursive(source, p.dest);
    } else if (lstat_path(p.dest)) {
        // Reached when Replace met a folder where a file should go, since place() leaves that
        // folder alone, or when something took the name after place() looked.
        err = os_error(EEXIST);
    } else {
        err = copy_engine::copy_item(source, p.dest, top);
    }
    if (err) return result(source, p.dest, false, fmt::format("Copy failed: {}", *err));
    return result(source, p.dest, true, std::nullopt, p.renamed);
}

// Folds the entries of source into the existing folder dest. A failed entry is noted and the
// others still go ahead, so a merge can end partly done with success false.
FileOperation merge(const std::string& source, const std::string& dest, Mode mode) {
    DIR* dir = ::opendir(source.c_str());
    if (!dir) return result(source, dest, false, fmt::format("Failed to read source directory: {}", os_error(errno)));
    bool success = true;
    std::vector<std::string> failures;
    std::vector<std::string> names;
    // The names are collected before anything is moved, because changing a folder while readdir
    // walks it leaves open which entries are still reported. It also means no directory stream
    // stays open during the recursion.
    while (dirent* e = ::readdir(dir)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        names.push_back(n);
    }
    ::closedir(dir);
    for (const auto& n : names) {
        const std::string entry = join_path(source, n);
        const std::string target = join_path(dest, lossy_utf8(n));
        // Both sides must be real folders to descend. A link, or a folder facing a file, is
        // handled further down as one item.
        if (is_dir(lstat_path(entry)) && is_dir(lstat_path(target))) {
            // In a move, the files of a folder merged with itself would each count as already in
            // place, and the folder would then be discarded as emptied.
            if (names_source(entry, target)) {
                success = false;
                failures.push_back(fmt::format("{}: {}", lossy_utf8(n), kSameItem));
                continue;
            }
            auto sub = merge(entry, target, mode);
            // The inner merge's text is passed up as it stands, without this folder's name in
            // front.
            if (!sub.success) {
                success = false;
                if (sub.error) failures.push_back(*sub.error);
            }
            continue;
        }
        // Entries are always replaced, since a merge is itself the outcome of Replace for two
        // folders. The false keeps links inside the tree as links.
        auto op = mode == Mode::Copy ? copy_item_into(entry, dest, ConflictResolution::Replace, false)
                                     : move_single_file(entry, dest, ConflictResolution::Replace);
        if (!op.success) {
            success = false;
            if (op.error) failures.push_back(fmt::format("{}: {}", lossy_utf8(n), *op.error));
        }
    }
    // After any failure the source folder stays, because it still holds what did not move. A
    // failure to discard the emptied folder does not change the result, as every entry has already
    // arrived.
    if (mode == Mode::Move && success) {
        // The emptied source folder; on a volume without a Trash it is removed (only when empty).
        if (platform::trash::volume_has_trash(source))
            (void)trash_error(source);
        else
            (void)::rmdir(source.c_str());
    }
    std::optional<std::string> error;
    if (!failures.empty()) {
        std::string joined;
        // Two failures read as "a.txt: first text; b.txt: second text".
        for (size_t i = 0; i < failures.size(); ++i) joined += (i ? "; " : "") + failures[i];
        error = joined;
    }
    return result(source, dest, success, error);
}

std::string new_uuid() { return platform::posix::random_uuid(); }

}  // namespace

ConflictResolution parse_conflict_resolution(const std::string& text) {
    std::string lower = text;
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which bytes above 127 can be in a plain char.
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "replace") return ConflictResolution::Replace;
    if (lower == "skip") return ConflictResolution::Skip;
    return ConflictResolution::Rename;
}

void to_json(nlohmann::json& j, const FileOperation& op) {
    j = nlohmann::json::object();
    j["source"] = op.source;
    j["destination"] = op.destination;
    j["success"] = op.success;
    // Absent values are written as null, so all five keys are present in every object.
    j["error"] = op.error ? nlohmann::json(*op.error) : nlohmann::json(nullptr);
    j["was_renamed"] = op.was_renamed ? nlohmann::json(*op.was_renamed) : nlohmann::json(nullptr);
}

std::string unique_destination(const std::string& folder, const std::string& name) {
    const std::string plain = join_path(folder, name);
    if (!entry_exists(plain)) return plain;
    std::string stem = name, ext;
    // A dot in first place belongs to the stem: ".profile" becomes ".profile (1)". Only the last
    // dot splits, so "a.tar.gz" becomes "a.tar (1).gz".
    if (const auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    // Nothing reserves the name that is returned; another process can take it before the caller
    // creates the item.
    for (int n = 1; n <= 10000; ++n) {
        std::string candidate = join_path(folder, fmt::format("{} ({}){}", stem, n, ext));
        if (!entry_exists(candidate)) return candidate;
    }
    // Every numbered name is taken: a random one that no existing item can hold.
    return join_path(folder, fmt::format("{} ({}){}", stem, new_uuid(), ext));
}

void check_destination_directory(const std::string& dest_dir) {
    // stat follows links, so a link to a folder is accepted and a dangling one is reported as
    // missing.
    auto st = stat_path(dest_dir);
    if (!st) throw Error("Destination directory does not exist");
    if (!S_ISDIR(st->st_mode)) throw Error("Destination is not a directory");
}

std::vector<FileOperation> copy_files(const std::vector<std::string>& sources, const std::string& dest_dir,
                                      ConflictResolution resolution) {
    check_destination_directory(dest_dir);
    std::vector<FileOperation> out;
    out.reserve(sources.size());
    // Items run in order, and each sees the results of those before it: with Rename, /x/a.txt and
    // /y/a.txt arrive as "a.txt" and "a (1).txt".
    for (const auto& s : sources) out.push_back(copy_single_file(s, dest_dir, resolution));
    return out;
}

FileOperation copy_single_file(const std::string& source, const std::string& dest_dir, ConflictResolution resolution) {
    return copy_item_into(source, dest_dir, resolution, true);
}

// Tries a plain rename first and falls back to copy and discard only when source and destination
// lie on different volumes. The source is given up last, so a failed copy leaves it where it was.
FileOperation move_single_file(const std::string& source, const std::string& dest_dir, ConflictResolution resolution) {
    Placement p;
    if (auto decided = place(source, dest_dir, resolution, Mode::Move, false, p)) return *decided;
    const int err = rename_noreplace(source, p.dest);
    if (err == 0) return result(source, p.dest, true, std::nullopt, p.renamed);
    if (err != EXDEV) return result(source, p.dest, false, fmt::format("Move failed: {}", os_error(err)));
    // Another volume: copy, then the source goes to the Trash.
    const auto lst = lstat_path(source);
    std::optional<std::string> copy_err;
    if (is_dir(lst)) {
        copy_err = copy_directory_recursive(source, p.dest);
    } else {
        // The false copies a link as a link, matching what a rename on one volume does.
        copy_err = copy_engine::copy_item(source, p.dest, false);
    }
    if (copy_err) return result(source, p.dest, false, fmt::format("Copy failed: {}", *copy_err));
    if (!platform::trash::volume_has_trash(source)) {
        // No Trash can take the source (a tmpfs, for one): once the copy is checked, the source goes
        // for good, as a move on one volume would leave nothing behind either.
        auto err = copy_engine::verify_copy(source, p.dest);
        if (err)
            err = fmt::format("its volume has no Trash, and the copy does not match it: {}", *err);
        else if ((err = copy_engine::remove_copied(source, p.dest)))
            err = fmt::format("its volume has no Trash, and removing it failed: {}", *err);
        // The copy is already in place at this point, so the chosen new name is reported along
        // with the failure.
        if (err)
            return result(source, p.dest, false, fmt::format("Failed to move source to trash after copy: {}", *err),
                          p.renamed);
        return result(source, p.dest, true, std::nullopt, p.renamed);
    }
    if (auto terr = trash_error(source); !terr.empty())
        return result(source, p.dest, false, fmt::format("Failed to move source to trash after copy: {}", terr),
                      p.renamed);
    return result(source, p.dest, true, std::nullopt, p.renamed);
}

FileOperation merge_directory_copy(const std::string& source, const std::string& dest) {
    return merge(source, dest, Mode::Copy);
}

// dest is the folder that receives the entries, not the parent in which source would be placed.
FileOperation merge_directory_move(const std::string& source, const std::string& dest) {
    return merge(source, dest, Mode::Move);
}

std::optional<std::string> copy_directory_recursive(const std::string& source, const std::string& dest) {
    return copy_engine::copy_tree(source, dest);
}

std::optional<std::string> copy_file(const std::string& source, const std::string& dest) {
    return copy_engine::copy_item(source, dest, true);
}

std::vector<FileOperation> symlink_files(const std::vector<std::string>& sources, const std::string& dest_dir,
                                         ConflictResolution resolution) {
    check_destination_directory(dest_dir);
    std::vector<FileOperation> out;
    for (const auto& source : sources) {
        if (!lstat_path(source)) {
            out.push_back(result(source, "", false, "Source does not exist"));
            continue;
        }
        const auto name = source_name(source);
        if (!name) {
            out.push_back(result(source, "", false, "Invalid source path"));
            continue;
        }
        std::string link = join_path(dest_dir, lossy_utf8(*name));
        std::optional<std::string> renamed;
        if (lstat_path(link)) {
            if (resolution == ConflictResolution::Skip) {
                out.push_back(result(source, link, true, kSkipped));
                continue;
            }
            if (resolution == ConflictResolution::Rename) {
                link = unique_destination(dest_dir, lossy_utf8(*name));
                renamed = file_name_of(link);
            } else if (names_source(source, link)) {
                out.push_back(result(source, link, false, kSameItem));
                continue;
            } else if (auto err = trash_error(link); !err.empty()) {
                out.push_back(result(source, link, false,
                                     fmt::format("Failed to remove existing item for replacement: {}", err)));
                continue;
            }
        }
        // The link stores the resolved absolute path, so it does not depend on the working
        // directory or on links along the way.
        const auto target = canonical_path(source);
        if (!target) {
            out.push_back(result(source, "", false, fmt::format("Failed to resolve path: {}", os_error(errno))));
            continue;
        }
        if (!stat_path(source)) {
            out.push_back(
                result(source, "", false, fmt::format("Failed to read source metadata: {}", os_error(errno))));
            continue;
        }
        if (::symlink(target->c_str(), link.c_str()) != 0) {
            out.push_back(result(source, link, false, os_error(errno)));
            continue;
        }
        out.push_back(result(source, link, true, std::nullopt, renamed));
    }
    return out;
}

std::vector<std::string> check_conflicts(const std::vector<std::string>& sources, const std::string& dest_dir) {
    std::vector<std::string> out;
    for (const auto& s : sources) {
        const auto name = source_name(s);
        // A source without a usable name, or whose name is not valid UTF-8, is left out silently.
        // Only dest_dir is consulted, so two sources sharing a name that is still free there are
        // not reported.
        if (!name || !utils::is_valid_utf8(*name)) continue;
        if (entry_exists(join_path(dest_dir, *name))) out.push_back(*name);
    }
    return out;
}

}  // namespace korvel::services::filesystem
