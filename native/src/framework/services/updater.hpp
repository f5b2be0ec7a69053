#pragma once
// The updater's parts: the endpoint with its placeholders filled, the server's answer, the HTTP
// transfers and the signed download. An update server answers 204 (or any version not newer than
// ours) for "no update", or 200 with a JSON object:
//   {"version": "1.2.0", "notes": "…", "pub_date": "2025-01-31T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…", "signature": "…"}}}
// where "url" and "signature" may also stand at the top level. The signature is the text of the
// package's minisign signature file, or its Base64.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework::updater {

using json = nlohmann::json;

struct Version {
    uint64_t major = 0, minor = 0, patch = 0;
    std::vector<std::string> pre;  // pre-release identifiers
};

// "1.2.3", "v1.2.3", "1.2.3-beta.2+build.5"; nothing for anything else.
std::optional<Version> parse_version(std::string_view text);
// Semantic version precedence: <0, 0, >0.
int compare(const Version& a, const Version& b);

// The operating system and processor names the endpoint's placeholders take ("linux", "x86_64").
std::string target_name();
std::string arch_name();

// Replaces "{{target}}", "{{arch}}" and "{{current_version}}" (each value percent-encoded).
std::string fill_endpoint(std::string_view endpoint, std::string_view target, std::string_view arch,
                          std::string_view current_version);

struct Update {
    std::string current_version;
    std::string version;
    std::string notes;  // may be empty
    std::string date;   // may be empty
    std::string url;
    std::string signature;
    json raw;
};

// Reads the server's answer; nothing when it offers no newer version. Throws korvel::Error on an
// answer that cannot be used (bad status, bad JSON, no package for this platform, unsigned package).
std::optional<Update> read_answer(long status, std::string_view body, std::string_view current_version,
                                  std::string_view target, std::string_view arch);

struct HttpAnswer {
    long status = 0;
    std::string body;
};
// GET with a time limit; the body is cut off (and the call fails) past `max_body` bytes.
HttpAnswer http_get(const std::string& url, long timeout_seconds = 30, size_t max_body = 4u << 20);

// Asks every endpoint in order; the first that answers decides. Throws when none answers.
std::optional<Update> check(const std::vector<std::string>& endpoints, std::string_view current_version);

// Download progress: Started (content length, when known), chunks, Finished.
struct Progress {
    std::function<void(std::optional<uint64_t> content_length)> started;
    std::function<void(uint64_t chunk_length)> chunk;
    std::function<void()> finished;
};

// The package's file name in the download folder: the last segment of the URL, with only letters,
// digits, ".", "_" and "-" (others become "_"); "update-package" when nothing is left.
std::string package_file_name(std::string_view url);

// Downloads the package into `folder` and verifies it with `pubkey` (the setting's text) before it
// gets its final name; an unverified download is deleted. Returns the verified file.
std::filesystem::path download_verified(const Update& update, std::string_view pubkey,
                                        const std::filesystem::path& folder, const Progress& progress);

}  // namespace korvel::framework::updater
