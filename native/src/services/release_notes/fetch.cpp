/*
 * Builds the address of one version's notes and downloads them in a single blocking libcurl
 * transfer. fetch asks release_notes_url for the address, so a bad base or an empty version throws
 * before the HTTP library is loaded. The answer gathers in a sink on the stack that stops at the
 * byte cap. The handle and the header list are released before the result is judged, so the throws
 * after the transfer leave neither behind.
 */
#include "services/release_notes/fetch.hpp"

#include <curl/curl.h>

#include "platform/lazy_libs/lazy_libs.hpp"
#include "utils/error.hpp"
#include "utils/percent.hpp"

namespace korvel::services::release_notes {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool starts_with_https(std::string_view s) {
    constexpr std::string_view scheme = "https://";
    if (s.size() <= scheme.size()) return false;
    for (size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower((unsigned char)s[i]) != scheme[i]) return false;
    return true;
}

}  // namespace

std::string normalize_version(std::string_view version) {
    if (!version.empty() && version.front() == 'v') version.remove_prefix(1);
    return std::string(trim(version));
}

std::string release_notes_url(std::string_view base, std::string_view version) {
    base = trim(base);
    if (!starts_with_https(base))
        throw Error(fmt::format("the release-notes service address is not an https address: {}", excerpt(base)));
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    std::string v = normalize_version(version);
    if (v.empty()) throw Error("the release notes need a version");
    // A segment of only dots would be read as "." or ".." by the server: encode them too.
    std::string segment = v.find_first_not_of('.') == std::string::npos
                              ? [&] {
                                    std::string dots;
                                    // The version ".." becomes "%2E%2E".
                                    for (size_t i = 0; i < v.size(); ++i) dots += "%2E";
                                    return dots;
                                }()
                              : utils::percent_encode(v);
    return fmt::format("{}/api/releases/korvel/{}", base, segment);
}

std::string fetch(std::string_view base, std::string_view version, const Limits& limits) {
    std::string url = release_notes_url(base, version);
    if (std::string why; !platform::lazy_libs::load(platform::lazy_libs::Library::Curl, &why))
        throw Error(fmt::format("the HTTP client could not start: {}", why));
    // A function-local static runs the global set-up once even when threads call together; a
    // failure is kept and reported again on each later call.
    static const CURLcode init = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (init != CURLE_OK) throw Error(fmt::format("the HTTP client could not start: {}", curl_easy_strerror(init)));
    CURL* h = curl_easy_init();
    if (!h) throw Error("the HTTP client could not start");
    struct Sink {
        std::string body;
        size_t max;
        bool overflow = false;
    } sink{{}, limits.max_bytes};
    char error[CURL_ERROR_SIZE] = {0};
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
    // Keeps libcurl from using signals for its time-outs, as they act on the whole process and
    // would disturb its other threads.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(h, CURLOPT_TIMEOUT, limits.timeout_seconds);
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, limits.timeout_seconds);
    // Refuses a body whose announced length is over the cap; the write callback counts the bytes
    // that come without one.
    curl_easy_setopt(h, CURLOPT_MAXFILESIZE_LARGE, (curl_off_t)limits.max_bytes);
    curl_easy_setopt(h, CURLOPT_USERAGENT, "korvel-release-notes");
    if (!limits.ca_file.empty()) curl_easy_setopt(h, CURLOPT_CAINFO, limits.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(
        h, CURLOPT_WRITEFUNCTION, +[](char* p, size_t size, size_t n, void* d) -> size_t {
            auto* s = static_cast<Sink*>(d);
            // With the default cap of 262144, a body of 260000 bytes and a chunk of 4000 make
            // 264000, so the chunk is refused whole. Returning fewer bytes than offered makes
            // libcurl abort the transfer.
            if (s->body.size() + size * n > s->max) {
                s->overflow = true;
                return 0;
            }
            s->body.append(p, size * n);
            return size * n;
        });
    curl_slist* headers = curl_slist_append(nullptr, "Accept: application/json");
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers);
    CURLcode rc = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    std::string why = error[0] ? std::string(error) : std::string(curl_easy_strerror(rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(h);
    // Tested before the general failure, since a refused chunk ends as a write error that would
    // hide the real cause.
    if (sink.overflow || rc == CURLE_FILESIZE_EXCEEDED)
        throw Error(fmt::format("the release notes are larger than {} bytes", limits.max_bytes));
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw Error(fmt::format("the release notes did not arrive within {} s", limits.timeout_seconds));
    if (rc != CURLE_OK) throw Error(fmt::format("the release notes could not be fetched: {}", why));
    // libcurl counts a 404 as a completed transfer, so the status has to be checked by itself.
    if (status < 200 || status > 299)
        throw Error(fmt::format("the release-notes service answered with status {}", status));
    return std::move(sink.body);
}

}  // namespace korvel::services::release_notes
