#pragma once
// The copy engine under the file operations: one file, or one folder tree, with descriptors relative
// to their folders so that no path is resolved twice and no link inside a tree is followed.
#include <sys/stat.h>

#include <optional>
#include <string>

namespace korvel::services::filesystem::copy_engine {

// Copies the regular file open as in_fd (stat st) to a new entry name in dfd. The data (its extents
// only: holes stay holes) goes to an unnamed file in dfd (O_TMPFILE, owner-only mode), which gets the
// source's mode and times and is then linked as name, never over an existing entry; a copy that fails
// or is killed leaves nothing. Where the volume has no unnamed files, a hidden temporary sibling
// created exclusively stands in and is renamed to name without replacing anything (see
// temporaries.hpp). On failure the temporary is removed and the error's text returned.
std::optional<std::string> copy_regular(int in_fd, const struct stat& st, int dfd, const std::string& name);

// Copies the item at `source` (a link given here is followed when `follow` is set, else recreated) to
// the free path `dest`: a regular file, a FIFO or a link. Sockets and devices are refused.
std::optional<std::string> copy_item(const std::string& source, const std::string& dest, bool follow);

// Copies the folder `source` (followed when it is a link) into `dest`, created with its parents.
std::optional<std::string> copy_tree(const std::string& source, const std::string& dest);

// Checks that `dest` is a whole copy of `source` as copy_item (without following) and copy_tree made
// it: the same kind of entry, regular files of the same size, links with the same target, and for
// a folder every entry of the source so (the copy may hold more). Nothing, or what differs first.
std::optional<std::string> verify_copy(const std::string& source, const std::string& dest);

// Removes `source` for good once it is at `dest`: each entry is compared with its copy again right
// before it goes, and one that no longer matches stays (with the folders above it). Links are removed
// themselves, never followed. Nothing, or the first failure's text.
std::optional<std::string> remove_copied(const std::string& source, const std::string& dest);

}  // namespace korvel::services::filesystem::copy_engine
