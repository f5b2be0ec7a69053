#pragma once
// The desktop's Trash (the freedesktop Trash through GIO): items trashed here can be put back from any
// file manager of the desktop. Items on the home volume go to $XDG_DATA_HOME/Trash, items on another
// volume to that volume's "$topdir/.Trash-$uid", each with its "info/*.trashinfo" record.
#include <string>
#include <vector>

namespace korvel::platform::trash {

// Moves one item (a link itself, never its target) to the Trash. Throws korvel::Error with GIO's text.
void trash_path(const std::string& path);

// False when the item's volume has no Trash at all: the desktop keeps none on system-internal mounts
// (a tmpfs, for one), so trashing there is refused whatever is tried. A volume whose Trash merely
// fails (taken by a file, no permission) has one. Items on the home volume (the home or the data
// folder's) always have the home Trash.
bool volume_has_trash(const std::string& path);

// Moves every item to the Trash, one after another, going on past failures. Returns the paths that
// were trashed; throws nothing. The first failure's text is put into `first_error`.
std::vector<std::string> trash_paths(const std::vector<std::string>& paths, std::string& first_error);

}  // namespace korvel::platform::trash
