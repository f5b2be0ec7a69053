#pragma once
// The search scope's system locations, which a home-wide search and workspace discovery under home
// both leave unwalked.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::services::search_scope {
// System and cache locations that a home-wide search skips: /proc, /sys, /dev and /run, and below the
// home folder its first-level .cache, .local (with the Trash), .Trash and .Trash-<uid>, Library,
// Parallels and "VirtualBox VMs" (letter case ignored).
bool is_system_dir(std::string_view path, const std::optional<std::string>& home);
}  // namespace korvel::services::search_scope
