#pragma once
// Content revisions and crash-safe whole-file replacement.
//
// A revision is the lower-case hexadecimal BLAKE3 digest (64 characters) of a file's exact bytes.
// atomic_replace writes new bytes through a hidden sibling ".{name}.korvel-autosave-{uuid}.tmp" (the
// name shortened so the whole stays within 255 bytes) that is created with the target's own mode,
// given the target's owner and group where the process may, written, flushed, renamed over the
// target, after which the folder is flushed too. A symbolic link is followed as the kernel follows
// it (each link read in the folder the kernel found it in): the file it points at gets the new
// content and the link stays a link. All failures throw korvel::Error with the texts below.
#include <optional>
#include <string>
#include <string_view>

namespace korvel::services::atomic_text {

std::string revision(std::string_view bytes);

// The revision of the file's bytes; nothing when the file does not exist. Other read failures:
// "Failed to read file '{}' for revision check: {}".
std::optional<std::string> current_revision(const std::string& path);

struct TextSnapshot {
    std::string content;
    std::string revision;
};
// "Failed to read file '{}': {}", "File '{}' is not valid UTF-8: {}".
TextSnapshot read_utf8(const std::string& path);

// Replaces the whole content of path (creating it when missing) and returns the new revision.
// "File '{}' has no parent directory", "File '{}' has an invalid name", "Failed to create autosave
// temp file: {}", "Failed to write autosave temp file: {}", "Failed to sync autosave temp file: {}",
// "Failed to preserve file permissions: {}", "Failed to finalize autosave: {}".
std::string atomic_replace(const std::string& path, std::string_view bytes);

// The same replacement for the plain writes: any failure is "Failed to write file '{}': {cause}".
// Where no sibling can be made (a read-only folder), the owner or group could not be kept (another
// user's file) or the folder refuses the swap (sticky), the file is written in place instead: the
// same file, truncated and written, not atomic.
void replace_file(const std::string& path, std::string_view bytes);

// The whole file (through links) or the system's error text.
struct ReadResult {
    std::optional<std::string> bytes;
    int error = 0;
};
ReadResult read_whole_file(const std::string& path);

}  // namespace korvel::services::atomic_text
