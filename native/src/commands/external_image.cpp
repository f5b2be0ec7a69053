// Images dropped onto the window: bytes saved into a folder, image addresses downloaded and saved.
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "utils/runtime.hpp"
#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/external_image/import.hpp"
#include "framework/ipc.hpp"
#include "utils/binary_ipc.hpp"
#include "utils/percent.hpp"

namespace korvel::commands {

namespace {

namespace img = services::external_image;
using services::filesystem::FileOperation;

FileOperation save_bytes(const std::string& dest_dir, const std::optional<std::string>& suggested,
                         std::span<const uint8_t> content, const std::string& source) {
    if (content.size() > img::kMaxImageBytes) throw Error("Image is too large to import");
    return runtime::run_blocking("External image import task join error: {}",
                                 [&] { return img::save_external_image_bytes(dest_dir, suggested, content, source); });
}

constexpr const char* kSuggestedHeader = "X-Korvel-Suggested-Filename";
constexpr const char* kSourceHeader = "X-Korvel-Source";

// An optional header percent-encoded as X-Korvel-Path is: absent, or UTF-8 text.
std::optional<std::string> optional_text_header(const ipc::Request& r, const char* name) {
    if (!r.header(name)) return std::nullopt;
    auto strict = utils::percent_decode_strict(utils::binary_ipc::require_header(r, name));
    if (!strict) throw Error::format("Invalid `{}` encoding: {}", name, "a bad percent escape");
    std::string decoded = std::move(*strict);
    if (auto fault = utils::binary_ipc::utf8_fault(decoded))
        throw Error::format("Invalid `{}` encoding: {}", name, *fault);
    if (decoded.find('\0') != std::string::npos)
        throw Error::format("Invalid `{}` encoding: the path contains a NUL byte", name);
    return decoded;
}

template <typename T>
std::optional<T> json_arg(const ipc::Request& r, const char* key, bool required) {
    auto fail = [&](const std::string& cause) -> Error {
        return Error::format("invalid args `{}` for command `{}`: {}", key, r.command, cause);
    };
    auto it = r.args.is_object() ? r.args.find(key) : r.args.end();
    if (it == r.args.end() || (!required && it->is_null())) {
        if (required) throw fail(fmt::format("command {} missing required key {}", r.command, key));
        return std::nullopt;
    }
    // The folder must be absolute; no text may hold a NUL byte (the same checks as every path argument).
    if (it->is_string())
        if (auto fault = lib::dispatch::detail::path_fault(*it, std::string_view(key) == "destDir")) throw fail(*fault);
    try {
        return decode::from_json<T>(*it);
    } catch (const std::exception& e) {
        throw fail(e.what());
    }
}

// The image's bytes come as the raw body (the folder in X-Korvel-Path, the suggested name and the
// source in X-Korvel-Suggested-Filename and X-Korvel-Source, percent-encoded the same way), or, as
// before, as a JSON list of numbers under `content` beside `destDir`, `suggestedFilename`, `source`.
FileOperation save_external_image_bytes_cmd(const ipc::Request& r) {
    if (r.raw) {
        std::string dest_dir = utils::binary_ipc::decode_path_header(r);
        auto suggested = optional_text_header(r, kSuggestedHeader);
        auto source = optional_text_header(r, kSourceHeader);
        std::span<const uint8_t> content(reinterpret_cast<const uint8_t*>(r.body.data()), r.body.size());
        return save_bytes(dest_dir, suggested, content, source.value_or("external image"));
    }
    auto dest_dir = *json_arg<std::string>(r, "destDir", true);
    auto suggested = json_arg<std::string>(r, "suggestedFilename", false);
    auto content = *json_arg<std::vector<uint8_t>>(r, "content", true);
    auto source = json_arg<std::string>(r, "source", false);
    return save_bytes(dest_dir, suggested, content, source.value_or("external image"));
}

FileOperation download_external_image_cmd(const std::string& dest_dir, const std::string& url,
                                          const std::optional<std::string>& suggested) {
    // The transfer blocks: it runs on the blocking pool, the command's task waits for it.
    auto image = runtime::run_blocking("External image import task join error: {}", [&] {
        return img::download_external_image(url, suggested, img::command_download_limits());
    });
    return save_bytes(dest_dir, image.name, image.body, url);
}

}  // namespace

void register_external_image_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("save_external_image_bytes_cmd", &save_external_image_bytes_cmd, raw());
    t.async("download_external_image_cmd", &download_external_image_cmd, path("destDir"), arg<std::string>("url"),
            opt_path_text("suggestedFilename"));
}

}  // namespace korvel::commands
