#pragma once
// Icons of application bundles (folders ending in .app, on any disk): the icon file that the bundle's
// Contents/Info.plist names ("CFBundleIconFile", else "AppIcon") under Contents/Resources, converted
// to a square PNG in the artifact cache (namespace thumbnails, provider "app-icon", version 1,
// "{key}.png").
#include <optional>
#include <string>

#include "artifact_cache/runtime.hpp"

namespace korvel::services::thumbnails::app_icon {

std::string app_icon_key(const std::string& bundle, int64_t mtime_ms, uint32_t size);

// The icon file name of an Info.plist (XML or binary), trimmed; none when the plist cannot be read
// or has no such string.
std::optional<std::string> read_icon_file_name(const std::string& plist_path);

// Blocks. Throws "App does not exist", "Failed to stat app: {}", "Failed to create cache dir: {}",
// "Contents/Info.plist not found", "Invalid icon file name in Info.plist: {}", "Icon file not found: {}"
// and the conversion's texts.
std::string get_or_create_app_icon(const artifact_cache::ArtifactCacheState& cache, const std::string& bundle,
                                   uint32_t size);

// Converts an .icns file to a size × size PNG at `out` (through a temporary name of its own, moved
// into place). Throws "Failed to read icon file: {}", the reader's texts and "Failed to finalize app
// icon: {}". The write is not reported to the cache; callers do that.
std::string extract_icon_to_png(const std::string& icon_path, const std::string& out, uint32_t size);

}  // namespace korvel::services::thumbnails::app_icon
