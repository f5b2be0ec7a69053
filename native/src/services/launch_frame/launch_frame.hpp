#pragma once
// The main window's stored first frame.
//
// Once the main window has painted its folders, the page hands over a copy of what it shows (its
// markup and styles, with everything that only works live taken out) and what that copy assumed of
// the window (size, pixel ratio, colour scheme, day, time zone, language). It is kept with a
// signature of every folder it shows: the entries' names, kinds, sizes and modification times. The
// next time the main window loads its document, the copy is put at the start of the body (in a
// shadow tree of its own, out of reach of whatever looks for the interface's elements) when the
// interface is the same build and every one of those folders still has the same signature; the
// page's launch script shows it at once when the window still matches the rest, or drops it. The
// working interface mounts underneath and replaces it once its own rows are painted.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace korvel::services::launch_frame {

// Limits of what is kept: the markup, the window checks, the folders and their entries in all.
inline constexpr size_t kMaxMarkupBytes = 4u << 20;
inline constexpr size_t kMaxCheckBytes = 4096;
inline constexpr size_t kMaxFolders = 16;
inline constexpr size_t kMaxEntries = 5000;

// The signature of a folder's entries (FNV-1a over the sorted names, kinds, sizes and modification
// times, symbolic links not followed), without the names that begin with "." unless `dot_files`;
// nothing when the folder cannot be read or holds more than `max_entries`, which is lowered by the
// entries it counted.
std::optional<uint64_t> folder_signature(const std::filesystem::path& folder, bool dot_files, size_t& max_entries);

struct SaveResult {
    bool saved = false;
    std::string reason;  // why not, when not
};

// Keeps the frame the page sent ({ markup, check, folders, dotFiles }: dotFiles, whether the window
// shows the entries whose names begin with ".") in `file` for interface build `build`,
// with the folders' signatures as they are now; an earlier frame is replaced (or removed when this
// one cannot be kept).
SaveResult save(const std::filesystem::path& file, const nlohmann::json& frame, uint64_t build);

// The block to put at the start of the main window's body: the stored frame, when `file` holds one
// of this build whose folders are all unchanged, and the launch script after it.
std::optional<std::string> current_block(const std::filesystem::path& file, uint64_t build);

// `html` with `block` right after its body's start tag (unchanged when it has none).
std::string insert_after_body_start(std::string html, std::string_view block);

}  // namespace korvel::services::launch_frame
