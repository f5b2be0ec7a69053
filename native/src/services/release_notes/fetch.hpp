#pragma once
// The release notes of a version, from the maker's release-notes service. The text is shown in a
// window that holds the command channel, so the fetch is bounded: HTTPS only (redirects included),
// a size cap on the answer and a time limit on the whole transfer.
#include <cstddef>
#include <string>
#include <string_view>

namespace korvel::services::release_notes {

struct Limits {
    long timeout_seconds = 15;
    size_t max_bytes = 256 * 1024;
    std::string ca_file;  // empty: the system's certificate store
};

// The version without one leading "v" and without surrounding white space.
std::string normalize_version(std::string_view version);

// "{base}/api/releases/korvel/{version}", the normalised version percent-encoded as one path segment.
// Throws korvel::Error when the base address is not an https address or the version is empty.
std::string release_notes_url(std::string_view base, std::string_view version);

// GETs the notes of `version` and returns the answer's body (JSON text) when the service answers with
// a 2xx status. Throws korvel::Error for any other status, a transfer failure, a non-https address,
// an answer larger than the cap and a transfer that outlasts the time limit.
std::string fetch(std::string_view base, std::string_view version, const Limits& limits = {});

}  // namespace korvel::services::release_notes
