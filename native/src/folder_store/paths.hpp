#pragma once
// Folder paths and identity: the canonical text under which a Folder is filed, the key of a path that
// may be gone, prefix rewriting after a move, device/inode identity, the trash test, the key of the
// structured-root set and identifier parsing. No state, no database.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::folder_store {

struct ResolvedFolderPath {
    std::string normalized_path;
    std::string display_path;
};

struct PlatformIdentity {
    std::optional<std::string> volume_id;         // "unix:{device}"
    std::optional<std::string> platform_file_id;  // "{inode}"
};

// The canonical path of an existing directory. Io "failed to resolve Folder path: {}",
// Invalid "Folder path is not a directory: {}" (the path given), Invalid "Folder path is not valid UTF-8".
ResolvedFolderPath resolve_folder_path(const std::string& path);

// The canonical key of a path that may no longer exist: the nearest existing ancestor canonicalised,
// followed by the missing names.
std::string path_key_allow_missing(const std::string& path);

// new_prefix + the rest when path is old_prefix or lies below it ("/a/bc" is not below "/a/b").
std::optional<std::string> rewrite_path_prefix(std::string_view path, std::string_view old_prefix,
                                               std::string_view new_prefix);

// Device and inode of the entry itself (a final symbolic link is not followed); both absent on failure.
PlatformIdentity folder_platform_identity(const std::string& path);

// True when a component of the path is a trash folder: the freedesktop home Trash
// (…/.local/share/Trash), a volume's ".Trash-$uid" or ".Trash" (which holds "$uid"), and the names other
// systems use on shared volumes (".Trashes", "$RECYCLE.BIN", "RECYCLER", "RECYCLED"). Text only.
bool path_is_in_trash(std::string_view path);

// Trailing "/" are removed (a one-byte text stays as it is); a backslash stays a byte of the name.
std::string normalize_root_key(std::string_view path);

// Parses a UUID in any form the parser accepts (hyphenated, 32 digits, braces, urn:uuid:, either case)
// and returns its lower-case hyphenated text. Invalid "malformed {label}: {message}" (the parser is
// utils::try_parse_uuid).
std::string parse_uuid(std::string_view label, std::string_view text);

}  // namespace korvel::folder_store
