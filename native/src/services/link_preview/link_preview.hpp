#pragma once
// Link previews of web pages: the title, description, image and site icon of an http or https
// address, read from the page's HTML with a handful of regular expressions (no HTML parser, no
// script); and the card's picture and icon themselves, which the page never loads from their
// addresses but asks for here, so that they pass the same rule. The fetch is bounded (15 s overall, at most 5
// redirects, a 1 MiB body counted after any content decoding, and never more than one byte past it is read) and reaches
// only public addresses: every connection the exchange makes (the first, each redirect's, each resolved address tried)
// is checked against the address it is about to connect to, so a name that resolves (or re-resolves) into this machine
// or a private network is refused before a socket is made. Tests give their own address rule for a local server, their
// own name resolutions and their own sockets.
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

// True for an address a link preview must not reach: loopback (127.0.0.0/8, ::1), "this network"
// (0.0.0.0/8, ::), the private networks (10/8, 172.16/12, 192.168/16, 100.64/10, 198.18/15, fc00::/7,
// fec0::/10), link-local (169.254/16, fe80::/10), multicast (224/4, ff00::/8), the reserved block with
// broadcast (240/4), any address of this machine's own interfaces, every refused IPv4 address in
// its IPv4-mapped, IPv4-translated (::ffff:0:0/96), IPv4-compatible, NAT64 (64:ff9b::/96,
// 64:ff9b:1::/48) and 6to4 (2002::/16) forms, and Teredo (2001::/32) whole.
bool is_private_target(const struct sockaddr* address);

struct FetchOptions {
    size_t max_body = kMaxBody;
    long timeout_seconds = kTimeoutSeconds;
    // Whether a connection to this resolved address may be made; the default refuses
    // is_private_target addresses.
    std::function<bool(const struct sockaddr*)> address_allowed;
    // Tests: names resolved without asking the system ("name:port:address[,address…]"), and the
    // socket made for an allowed address (a test sees each connection without making it).
    std::vector<std::string> resolve;
    std::function<int(const struct sockaddr*)> open_socket;
    // Tests: where a connection the rule admitted is made instead, rewritten in place (an address of
    // the same family), so that a loopback server answers a public-looking name the default rule decided.
    std::function<void(struct sockaddr*)> reroute;
};

// A picture as fetched: its kind ("image/png", …) and its bytes.
struct LinkImage {
    std::string mime;
    std::string bytes;
};

bool is_http_page_url(std::string_view url);
std::string decode_html_entities(std::string text);
std::optional<std::string> resolve_against_page(std::string_view page_url, std::string_view candidate);
std::optional<std::string> first_meta_content(std::string_view html, const std::vector<std::string>& keys);
LinkPreviewResult parse_link_preview_html(std::string_view page_url, std::string_view html);

// The whole command: failures throw korvel::Error with the command's texts.
LinkPreviewResult fetch_link_preview(std::string_view url, const FetchOptions& options = {});

// A card's picture or icon through the same exchange (rule, limit, time), kept only when its bytes are
// a PNG, JPEG, GIF, WebP, ICO, BMP, AVIF or SVG picture ("The address did not answer with a picture").
LinkImage fetch_link_image(std::string_view url, const FetchOptions& options = {});
// The picture as a data: address for an <img>.
std::string image_data_url(const LinkImage& image);

}  // namespace korvel::services::link_preview
