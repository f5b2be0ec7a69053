#pragma once
// The pure rules of the embedded browser views: which addresses they accept and navigate to, the names
// of their downloads and the gate on what a page may ask of the desktop (mail and phone links, new
// windows).
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::services::web_browser {

// The label prefix of every browser view; no other web view can be reached through these commands.
inline constexpr std::string_view kLabelPrefix = "wb-";
bool is_browser_label(std::string_view label);

// The serialized URL of an absolute http or https address. Throws korvel::Error with the parser's
// text, or "Unsupported Web Browser URL: {}" with the text as given for another scheme.
std::string parse_http_url(std::string_view text);

enum class Navigation { Allow, Refuse, OsUrl };
// What a browser view does with a navigation to `uri`: web pages and "about:blank" load; "mailto" and
// "tel" go to the system (when the page may ask, see GestureGate); anything else is refused.
Navigation decide_navigation(std::string_view uri);
// True for an http or https address (a new window's request).
bool is_web_url(std::string_view uri);

// The file name of a download of `url`: the last path segment as written, unsafe characters replaced
// by "-", trimmed, without leading dots, at most 200 characters and at most kMaxNameBytes bytes (never
// cutting a character), or "download".
inline constexpr size_t kMaxNameBytes = 200;
std::string download_file_name(std::string_view url);
// The first free name in `folder`: the plain name, then "stem (1).ext" … "stem (9999).ext". Nothing
// when every one of them is taken (the download then must not be saved over an existing file).
std::optional<std::filesystem::path> download_destination(const std::filesystem::path& folder, std::string_view url);

// What a page may hand to the desktop: only after a user gesture, and at most one request per
// interval of each view.
class GestureGate {
public:
    using Clock = std::chrono::steady_clock;
    explicit GestureGate(std::chrono::milliseconds interval = std::chrono::milliseconds(1000)) : interval_(interval) {}
    bool allow(bool user_gesture, Clock::time_point now = Clock::now());

private:
    std::chrono::milliseconds interval_;
    std::optional<Clock::time_point> last_;
};

}  // namespace korvel::services::web_browser
