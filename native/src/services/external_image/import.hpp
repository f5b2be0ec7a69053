#pragma once
// Images dropped onto the window from other applications: bytes saved into a folder, or an image
// address downloaded and saved. The address comes from page content the user dropped, so the download
// speaks only http and https, never connects to this computer or a private network (checked on every
// connection, redirects included), streams under a hard size cap, and has connect, idle and total time
// limits and a redirect limit. Saved names are sanitised and created exclusively, never through a link.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "services/filesystem/operations.hpp"

namespace korvel::services::external_image {

inline constexpr uint64_t kMaxImageBytes = 104857600;  // 100 MiB; one byte more is refused

struct DownloadLimits {
    uint64_t max_bytes = kMaxImageBytes;
    long connect_timeout_seconds = 15;
    long idle_timeout_seconds = 20;  // no byte for this long ends the download
    long total_timeout_seconds = 300;
    long max_redirects = 5;
    // Connections to loopback and private addresses; only test builds may allow them (local servers).
    bool allow_private_addresses = false;
};

// Limits of the command: the defaults, with private addresses allowed only in a debug build whose
// environment sets KORVEL_TEST_ALLOW_PRIVATE_DOWNLOADS=1.
DownloadLimits command_download_limits();

// Whether a numeric address is loopback, private, link-local, shared, unspecified, multicast or
// reserved (IPv4-mapped IPv6 addresses by their IPv4 part).
bool is_private_address(std::string_view numeric_address);

// The last non-empty segment of the address's path as written (not decoded), or nothing.
std::optional<std::string> filename_from_url(std::string_view url);
// "dropped-image.png" and so on for the image media types of the table (ASCII case ignored).
std::optional<std::string> extension_for_image_mime(std::string_view mime);
// The name a suggested file name is saved under (last path segment, forbidden characters replaced,
// directional and invisible characters dropped, trimmed, reserved device names prefixed with "_";
// "dropped-image" when nothing is left).
std::string sanitize_image_filename(const std::optional<std::string>& suggested);

filesystem::FileOperation save_external_image_bytes(const std::string& dest_dir,
                                                    const std::optional<std::string>& suggested,
                                                    std::span<const uint8_t> content, const std::string& source);

struct DownloadedImage {
    std::vector<uint8_t> body;
    std::string name;  // suggested name, name from the address, name from the media type, or "dropped-image"
};
// Throws korvel::Error with the texts of the download.
DownloadedImage download_external_image(const std::string& url, const std::optional<std::string>& suggested,
                                        const DownloadLimits& limits);

}  // namespace korvel::services::external_image
