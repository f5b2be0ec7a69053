#pragma once
// Content revisions and crash-safe whole-file replacement.
//
// A revision is the lower-case hexadecimal BLAKE3 digest (64 characters) of a file's exact bytes.
// atomic_replace writes new bytes through a hidden sibling ".{name}.korvel-autosave-{uuid}.tmp" (the
// name shortened so the whole stays within 255 bytes) that is created with the target's own mode,
// given the target's owner and group where the process may, written, flushed, renamed over the
// target, after which the folder is flushed too. The writer holds an exclusive lock (flock) on its
// temporary until the rename; every write first removes the temporaries of the same target that a
// crashed writer left (those whose lock can be taken at once), sparing the ones a writer still holds.
// A symbolic link is followed as the kernel follows it (each link read in the folder the kernel found
// it in): the file it points at gets the new content and the link stays a link. All failures throw korvel::Error with
// the texts below.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::services::atomic_text {

// Whole-file reads are bounded: text travels as a JSON string, bytes as one raw answer.
inline constexpr size_t kMaxTextFileRead = size_t{64} << 20;     // 64 MiB
inline constexpr size_t kMaxBinaryFileRead = size_t{512} << 20;  // 512 MiB

std::string revision(std::string_view bytes);

// The revision of the file's bytes (hashed as they are read, so any size works); nothing when the
// file does not exist. Other read failures (a FIFO or device among them):
// "Failed to read file '{}' for revision check: {}".
std::optional<std::string> current_revision(const std::string& path);

struct TextSnapshot {
    std::string content;
    std::string revision;
};
// "Failed to read file '{}': {}", "File '{}' is not valid UTF-8: {}". At most `max_bytes`.
TextSnapshot read_utf8(const std::string& path, size_t max_bytes = kMaxTextFileRead);

// Replaces the whole content of path (creating it when missing) and returns the new revision.
// "File '{}' has no parent directory", "File '{}' has an invalid name", "Failed to create autosave
// temp file: {}", "Failed to write autosave temp file: {}", "Failed to sync autosave temp file: {}",
// "Failed to preserve file permissions: {}", "Failed to finalize autosave: {}".
std::string atomic_replace(const std::string& path, std::string_view bytes);

// Like atomic_replace, but only while no file exists at the path: the temporary is moved into place
// with a rename that refuses to replace (an existing file is never touched). Nothing when a file is
// there (also one that appeared while the new one was written).
std::optional<std::string> atomic_create(const std::string& path, std::string_view bytes);

// The same replacement for the plain writes: any failure is "Failed to write file '{}': {cause}".
// Where no sibling can be made (a read-only folder), the owner or group could not be kept (another
// user's file) or the folder refuses the swap (sticky), the file is written in place instead: the
// same file, truncated and written, not atomic.
void replace_file(const std::string& path, std::string_view bytes);

// The whole file (through links), or why not: only a regular file is read (a FIFO, device or socket
// is refused without waiting on it), and never more than `max_bytes`.
struct ReadResult {
    std::optional<std::string> bytes;
    int error = 0;      // errno of the failed step; 0 for a refusal (`cause` says which)
    std::string cause;  // the failure's text: the system's, "not a regular file" or the size refusal
};
ReadResult read_whole_file(const std::string& path, size_t max_bytes = kMaxBinaryFileRead);
// The first `max_bytes` of a regular file (all of a shorter one), with the same refusals.
ReadResult read_file_prefix(const std::string& path, size_t max_bytes);
// "the file is too large to read ({} bytes; the limit is {} bytes)"
std::string too_large_cause(uint64_t size, size_t max_bytes);

}  // namespace korvel::services::atomic_text
