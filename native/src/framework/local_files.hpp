#pragma once
// The local-file scheme: files reach pages by path, with byte ranges so that audio and video can
// stream. The address is "korvel-file://localhost/<proof>/<percent-encoded absolute path>": the proof
// is a secret of this launch that only our own pages hold (the interface's one local-file URL helper
// writes it), and which a relative address inside such a URL keeps. The allow-list of path patterns
// bounds what is served, for the path as asked and for the file it resolves to (links are followed
// only to files the list allows).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/ipc.hpp"

namespace korvel::framework {

struct LocalFileScope {
    // With $APPCACHE, $APPDATA and $HOME expanded, each also in its resolved form when that differs.
    std::vector<std::string> patterns;
    bool allows(const std::string& path) const;
};

// The file a request's URL path ("/<proof>/<percent-encoded path>") names, or why it is refused:
// 403 for a missing or wrong proof; 400 for a malformed path (a bad escape, a NUL byte, text that is
// not UTF-8, a relative path, or "." and ".." segments).
struct LocalFileTarget {
    std::string path;  // decoded, absolute; empty when refused
    int status = 0;
    std::string refusal;
};
LocalFileTarget local_file_target(std::string_view url_path, std::string_view proof);

// Expands the configured patterns ("$APPCACHE/**", "$APPDATA/**", "$HOME/**", "/**", "**").
LocalFileScope local_file_scope(const std::vector<std::string>& configured, const std::filesystem::path& data_dir,
                                const std::filesystem::path& cache_dir);

struct ByteRange {
    uint64_t start = 0;
    uint64_t end = 0;  // inclusive
};

// Parses a single "bytes=a-b", "bytes=a-" or "bytes=-n" range against a file of `size` bytes.
// Nothing for a malformed header (served as a whole file); a range outside the file is reported by
// `unsatisfiable`.
std::optional<ByteRange> parse_range(const std::string& header, uint64_t size, bool& unsatisfiable);

struct LocalFileResponse {
    int status = 200;
    std::string content_type;
    std::string body;
    ipc::Headers headers;
    // A whole file larger than kMaxInMemory: the answer streams the file itself (`body` is empty).
    bool stream = false;
    uint64_t size = 0;
    std::string resolved;  // the file served: the path with every link resolved
};

// Whole files up to this size are answered from memory; larger ones are streamed.
inline constexpr uint64_t kMaxInMemory = 1u << 20;

// The most bytes answered for one open-ended range request; the media element asks for the rest.
inline constexpr uint64_t kMaxRangeChunk = 8u << 20;

// Whether `path` may be served, decided before the file is opened: an absolute path without "." or
// ".." segments, allowed by the scope as asked and once every link is resolved, naming a regular
// file. `status` 0 with the resolved path and size, else the refusal (403, 400 or 404) and its text.
struct LocalFileCheck {
    int status = 0;
    std::string refusal;
    std::string resolved;
    uint64_t size = 0;
};
LocalFileCheck check_local_file(const std::string& path, const LocalFileScope& scope);

LocalFileResponse serve_local_file(const std::string& path, const std::optional<std::string>& range,
                                   const LocalFileScope& scope);

// The policy every HTML (and SVG) document served by this scheme carries as its
// Content-Security-Policy header: nothing by default; images and media from local files, data and
// blob addresses; fonts from local files and data addresses; styles inline and from local files;
// scripts only inline and from local files. Nothing is fetched from any host: a previewed file could
// otherwise make the window reach a server of the private network, or tell one that it was opened.
// A header, unlike a <meta> element, cannot be escaped by markup placed before it.
inline constexpr const char* kDocumentPolicy =
    "default-src 'none'; img-src korvel-file: data: blob:; media-src korvel-file: data: blob:; "
    "font-src korvel-file: data:; style-src 'unsafe-inline' korvel-file:; "
    "script-src 'unsafe-inline' korvel-file:";

// Preview documents: the HTML preview shows its (possibly unsaved) text as the document of the
// file's own address, so relative addresses resolve beside the file. The page hands the document over
// with set_preview_document; a request of the file's URL with the query "korvel-preview" is answered
// with it (the path must still be in scope). At most kMaxPreviewDocuments are kept, oldest out.
inline constexpr size_t kMaxPreviewDocuments = 16;
inline constexpr size_t kMaxPreviewDocumentBytes = size_t{4} << 20;
void set_preview_document(const std::string& path, std::string document);
LocalFileResponse serve_preview_document(const std::string& path, const LocalFileScope& scope);
// Whether the query part of a local-file URL asks for the preview document.
bool wants_preview_document(std::string_view uri);

}  // namespace korvel::framework
