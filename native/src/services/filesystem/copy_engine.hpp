#pragma once
// The copy engine under the file operations: one file, or one folder tree, with descriptors relative
// to their folders so that no path is resolved twice and no link inside a tree is followed.
#include <sys/stat.h>

#include <optional>
#include <string>

namespace korvel::services::filesystem::copy_engine {

// Copies the regular file open as in_fd (stat st) to a new entry name in dfd. The entry is created
// exclusively with owner-only mode and gets the source's mode once its data is written. On failure
// the new entry is removed and the error's text returned.
std::optional<std::string> copy_regular(int in_fd, const struct stat& st, int dfd, const std::string& name);

// Copies the item at `source` (a link given here is followed when `follow` is set, else recreated) to
// the free path `dest`: a regular file, a FIFO or a link. Sockets and devices are refused.
std::optional<std::string> copy_item(const std::string& source, const std::string& dest, bool follow);

// Copies the folder `source` (followed when it is a link) into `dest`, created with its parents.
std::optional<std::string> copy_tree(const std::string& source, const std::string& dest);

}  // namespace korvel::services::filesystem::copy_engine
