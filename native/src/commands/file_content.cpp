/*
 * Reads and writes whole files for the page, with a revision string as the guard against
 * overwriting someone else's change. Reads of markdown and plugin files return the content
 * together with its revision; a later guarded write sends that revision back, and the file is
 * replaced only if its current revision still matches. A mismatch is an ordinary answer with a
 * status, not an exception, while failed reads and bad headers throw. Binary writes take the path
 * from a header and the content from the raw body; the other commands use named arguments.
 */
#include <algorithm>

#include <fmt/format.h>

#include "commands/filesystem.hpp"
#include "commands/registry.hpp"
#include "framework/local_files.hpp"
#include "lib/dispatch/table.hpp"
#include "services/atomic_text/atomic_text.hpp"
#include "platform/posix/posix.hpp"
#include "utils/runtime.hpp"
#include "utils/error.hpp"
#include "framework/ipc.hpp"
#include "utils/binary_ipc.hpp"
#include "utils/utf8.hpp"

namespace korvel::commands {

namespace filesystem {

namespace at = services::atomic_text;
using json = nlohmann::json;

namespace {

// Visible ASCII and tab only.
bool valid_header_text(const std::string& v) {
    // An empty string passes, so the caller tests for emptiness itself.
    for (unsigned char c : v)
        if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return false;
    return true;
}

// The target of a raw-body write; a relative path would be resolved against the working directory.
std::string decode_path_header(const ipc::Request& r) {
    std::string path = utils::binary_ipc::decode_path_header(r);
    // The empty test must come first, since front() on an empty string is undefined.
    if (path.empty() || path.front() != '/')
        throw Error::format("Invalid `{}` header: the path is not absolute: {}", utils::binary_ipc::kPathHeader,
                            excerpt(path));
    return path;
}
std::string raw_body(const ipc::Request& r) { return utils::binary_ipc::require_raw_body(r); }

// Turns a result without bytes into an exception that carries the cause, so callers can use the
// returned string directly.
std::string read_bytes(const std::string& path, size_t max_bytes) {
    auto r = at::read_whole_file(path, max_bytes);
    if (!r.bytes) throw Error::format("Failed to read file '{}': {}", excerpt(path), r.cause);
    return std::move(*r.bytes);
}

// The revision is that of the content just written; the caller can send it as the expected one in
// its next guarded write.
json saved(const std::string& revision) { return json{{"status", "saved"}, {"revision", revision}}; }
// A null `actual_revision` means that no current revision was found, as when the file is gone.
json conflict(const std::optional<std::string>& actual) {
    return json{{"status", "conflict"}, {"actual_revision", actual ? json(*actual) : json(nullptr)}};
}

// The plugin writes' decision: write while the file still has the expected revision, or when it is
// missing and none is expected. That second case is a create-only write: a file that appears between
// the check and the write is left alone and answered as a conflict.
json guarded_plugin_write(const std::string& path, std::string_view bytes, const std::optional<std::string>& expected,
                          bool overwrite) {
    // With overwrite set, an expected revision is ignored entirely, even one that no longer
    // matches.
    if (!overwrite) {
        const auto current = at::current_revision(path);
        if (current) {
            // Current "r2" with "r1" expected is a conflict, and so is "r2" with nothing expected:
            // a caller that names no revision believes the file is new.
            if (!expected || *expected != *current) return conflict(current);
        } else if (expected) {
            // The caller edited a file that has since gone. It is not recreated silently; the null
            // revision tells the caller why.
            return conflict(std::nullopt);
        } else {
            // An empty result means the path was taken after the check above. The revision is then
            // read afresh, because `current` is known to be empty here.
            if (auto created = at::atomic_create(path, bytes)) return saved(*created);
            return conflict(at::current_revision(path));
        }
    }
    // Reached when overwrite is set or the revisions match; the create case has already returned.
    return saved(at::atomic_replace(path, bytes));
}

}  // namespace

// With `max_bytes` this returns a prefix of the file, without it the whole file. Both forms end in
// the same UTF-8 check.
std::string read_text_file_cmd(const std::string& path, const std::optional<uint64_t>& max_bytes) {
    return runtime::run_blocking("Read text file task join error: {}", [&] {
        std::string bytes;
        if (max_bytes) {
            // The beginning of the file only: a character cut at the end of the prefix is dropped.
            const auto limit = static_cast<size_t>(std::min<uint64_t>(*max_bytes, at::kMaxTextFileRead));
            // `limit` was clamped while still 64 bits wide, so a huge request cannot wrap when
            // narrowed to size_t.
            auto r = at::read_file_prefix(path, limit);
            if (!r.bytes) throw Error::format("Failed to read file '{}': {}", excerpt(path), r.cause);
            bytes = std::move(*r.bytes);
            // Only a read that filled the limit can have been cut. With limit 4, "abcé" (61 62 63
            // C3 A9) is read as 61 62 63 C3; the lone C3 is dropped and "abc" returned. A shorter
            // read reached the end of the file, so a broken tail there is left for the check below
            // to reject.
            if (bytes.size() == limit) bytes.resize(bytes.size() - utils::incomplete_utf8_tail(bytes));
        } else {
            bytes = read_bytes(path, at::kMaxTextFileRead);
        }
        if (!utils::is_valid_utf8(bytes))
            throw Error::format("Failed to read file '{}': {}", excerpt(path), "stream did not contain valid UTF-8");
        return bytes;
    });
}

// The bytes go out as read, with no UTF-8 check.
ipc::Bytes read_binary_file_cmd(const std::string& path) {
    return runtime::run_blocking("Read binary file task join error: {}",
                                 [&] { return ipc::Bytes{read_bytes(path, at::kMaxBinaryFileRead)}; });
}

// Content and revision come from one read_utf8 call, so they belong together; a separate revision
// lookup could describe a newer file.
json read_markdown_file_cmd(const std::string& path) {
    return runtime::run_blocking("Read markdown file task join error: {}", [&] {
        auto s = at::read_utf8(path);
        return json{{"content", std::move(s.content)}, {"revision", std::move(s.revision)}};
    });
}

json read_plugin_text_file_cmd(const std::string& path) {
    return runtime::run_blocking("Read plugin text file task join error: {}", [&] {
        auto s = at::read_utf8(path);
        return json{{"content", std::move(s.content)}, {"revision", std::move(s.revision)}};
    });
}

ipc::Bytes read_plugin_binary_file_cmd(const std::string& path) {
    return runtime::run_blocking("Read plugin binary file task join error: {}", [&] {
        std::string bytes = read_bytes(path, at::kMaxBinaryFileRead);
        // The answer is the revision followed directly by the file's bytes. No separator or length
        // is written, so the reader must know how long a revision is. It is computed from the
        // bytes just read, not from a second look at the file.
        std::string out = at::revision(bytes);
        out += bytes;
        return ipc::Bytes{std::move(out)};
    });
}

// Replaces the file without any revision check and reports no new revision.
void write_text_file_cmd(const std::string& path, const std::string& content) { at::replace_file(path, content); }

void write_binary_file_cmd(const ipc::Request& request) {
    const std::string path = decode_path_header(request);
    // Path and body are both extracted before the write, so a request that fails either step
    // throws with the file untouched.
    const std::string body = raw_body(request);
    at::replace_file(path, body);
}

json write_plugin_text_file_cmd(const std::string& path, const std::string& content,
                                const std::optional<std::string>& expected_revision,
                                const std::optional<bool>& overwrite) {
    return runtime::run_blocking("Write plugin text file task join error: {}", [&] {
        return guarded_plugin_write(path, content, expected_revision, overwrite.value_or(false));
    });
}

json write_plugin_binary_file_cmd(const ipc::Request& request) {
    const std::string path = decode_path_header(request);
    const std::string body = raw_body(request);
    std::optional<std::string> expected;
    // An empty or non-printable header counts as no expected revision. That does not loosen the
    // guard: an existing file then answers with a conflict, and a missing one is created.
    if (auto v = request.header("X-Korvel-Expected-Revision"); v && !v->empty() && valid_header_text(*v)) expected = *v;
    const auto ow = request.header("X-Korvel-Overwrite");
    // Only the exact text "true" lifts the guard; "1" or "True" leaves it on.
    const bool overwrite = ow && *ow == "true";
    return guarded_plugin_write(path, body, expected, overwrite);
}

// Stricter than the plugin writes about a missing file: it answers "missing" instead of creating
// one, so autosave does not bring back a deleted note. With `force` both the existence and the
// revision checks are skipped.
json autosave_markdown_file_cmd(const std::string& path, const std::string& content,
                                const std::string& expected_revision, const std::optional<bool>& force) {
    return runtime::run_blocking("Autosave markdown task join error: {}", [&] {
        if (!force.value_or(false)) {
            const auto current = at::current_revision(path);
            if (!current) return json{{"status", "missing"}};
            if (*current != expected_revision) return conflict(current);
        }
        return saved(at::atomic_replace(path, content));
    });
}

// The HTML preview's document (the file's text with the preview's head fragment), served at the
// file's own local-file address with the query "korvel-preview" and the scheme's document policy.
void set_html_preview_document_cmd(const std::string& path, std::string content) {
    framework::set_preview_document(path, std::move(content));
}

}  // namespace filesystem

// `expectedRevision` is optional for the plugin text write, where its absence means a new file,
// but required for autosave. The two binary writes take the whole request through raw(), since
// their inputs are in headers and body.
void register_file_content_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace f = filesystem;
    t.async("read_text_file_cmd", &f::read_text_file_cmd, path("path"), opt<uint64_t>("maxBytes"));
    t.async("read_binary_file_cmd", &f::read_binary_file_cmd, path("path"));
    t.async("read_markdown_file_cmd", &f::read_markdown_file_cmd, path("path"));
    t.async("read_plugin_text_file_cmd", &f::read_plugin_text_file_cmd, path("path"));
    t.async("read_plugin_binary_file_cmd", &f::read_plugin_binary_file_cmd, path("path"));
    t.sync("write_text_file_cmd", &f::write_text_file_cmd, path("path"), arg<std::string>("content"));
    t.sync("write_binary_file_cmd", &f::write_binary_file_cmd, raw());
    t.async("write_plugin_text_file_cmd", &f::write_plugin_text_file_cmd, path("path"), arg<std::string>("content"),
            opt<std::string>("expectedRevision"), opt<bool>("overwrite"));
    t.sync("write_plugin_binary_file_cmd", &f::write_plugin_binary_file_cmd, raw());
    t.async("autosave_markdown_file_cmd", &f::autosave_markdown_file_cmd, path("path"), arg<std::string>("content"),
            arg<std::string>("expectedRevision"), opt<bool>("force"));
    t.sync("set_html_preview_document_cmd", &f::set_html_preview_document_cmd, path("path"),
           arg<std::string>("content"));
}

}  // namespace korvel::commands
