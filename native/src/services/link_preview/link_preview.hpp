#pragma once
// Link previews of web pages: the title, description, image and site icon of an http or https
// address, read from the page's HTML with a handful of regular expressions (no HTML parser, no
// script). The fetch is bounded (15 s overall, at most 5 redirects, a 1 MiB body counted after any
// content decoding, and never more than one byte past it is read) and reaches only public
// addresses: a target (or a redirect's target) that resolves to a loopback or link-local address is
// refused before a connection is made. Tests give their own address rule for a local server.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sockaddr;

namespace korvel::services::link_preview {

struct LinkPreviewResult {
    std::optional<std::string> title;
    std::optional<std::string> description;
    std::optional<std::string> image;
    std::optional<std::string> favicon;
};

inline constexpr size_t kMaxBody = size_t{1} << 20;  // 1 MiB; exactly that much is accepted
inline constexpr long kTimeoutSeconds = 15;
inline constexpr long kMaxRedirects = 5;
inline constexpr const char* kUserAgent =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/120.0.0.0 Safari/537.36";

// True for loopback (127.0.0.0/8, ::1), "this host" (0.0.0.0/8, ::) and link-local (169.254.0.0/16,
// fe80::/10) addresses, also in their IPv4-mapped IPv6 form.
bool is_private_target(const struct sockaddr* address);

struct FetchOptions {
    size_t max_body = kMaxBody;
    long timeout_seconds = kTimeoutSeconds;
    // Whether a connection to this resolved address may be made; the default refuses
    // is_private_target addresses.
    std::function<bool(const struct sockaddr*)> address_allowed;
};

bool is_http_page_url(std::string_view url);
std::string decode_html_entities(std::string text);
std::optional<std::string> resolve_against_page(std::string_view page_url, std::string_view candidate);
std::optional<std::string> first_meta_content(std::string_view html, const std::vector<std::string>& keys);
LinkPreviewResult parse_link_preview_html(std::string_view page_url, std::string_view html);

// The whole command: failures throw korvel::Error with the command's texts.
LinkPreviewResult fetch_link_preview(std::string_view url, const FetchOptions& options = {});

}  // namespace korvel::services::link_preview
