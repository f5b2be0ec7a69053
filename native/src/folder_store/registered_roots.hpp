#pragma once
// Where the registered root of a workspace is looked up by its id (the folder store installs it when
// it opens; unset, no root is known). A relation target's `workspacePath` is that root and its
// `filePath` is kept only when it lies inside it: a snapshot stored in a bundle is a hint, never
// trusted with where the target lives (an unknown workspace answers an empty `filePath`).
#include <functional>
#include <optional>
#include <string>

namespace korvel::folder_store {

using RegisteredRootLookup = std::function<std::optional<std::string>(const std::string& workspace_id)>;
void set_registered_root_lookup(RegisteredRootLookup lookup);
std::optional<std::string> registered_root_of(const std::string& workspace_id);

}  // namespace korvel::folder_store
