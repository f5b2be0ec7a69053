// Images dropped onto the window: bytes saved into a folder, image addresses downloaded and saved.
#include <optional>
#include <string>
#include <vector>

#include "commands/filesystem_task.hpp"
#include "commands/registry.hpp"
#include "lib/command_table.hpp"
#include "services/external_image/import.hpp"

namespace korvel::commands {

namespace {

namespace img = services::external_image;
using services::filesystem::FileOperation;

FileOperation save_bytes(const std::string& dest_dir, const std::optional<std::string>& suggested, const std::vector<uint8_t>& content,
                         const std::string& source) {
    if (content.size() > img::kMaxImageBytes) throw Error("Image is too large to import");
    return filesystem::run_blocking_task("External image import task join error: {}",
                                         [&] { return img::save_external_image_bytes(dest_dir, suggested, content, source); });
}

FileOperation save_external_image_bytes_cmd(const std::string& dest_dir, const std::optional<std::string>& suggested,
                                            const std::vector<uint8_t>& content, const std::optional<std::string>& source) {
    return save_bytes(dest_dir, suggested, content, source.value_or("external image"));
}

FileOperation download_external_image_cmd(const std::string& dest_dir, const std::string& url, const std::optional<std::string>& suggested) {
    // The transfer blocks: it runs on the blocking pool, the command's task waits for it.
    auto image = filesystem::run_blocking_task("External image import task join error: {}", [&] {
        return img::download_external_image(url, suggested, img::command_download_limits());
    });
    return save_bytes(dest_dir, image.name, image.body, url);
}

}  // namespace

void register_external_image_commands(lib::CommandTable& t) {
    using namespace lib;
    t.async("save_external_image_bytes_cmd", &save_external_image_bytes_cmd, path("destDir"),
            opt_path_text("suggestedFilename"), arg<std::vector<uint8_t>>("content"), opt<std::string>("source"));
    t.async("download_external_image_cmd", &download_external_image_cmd, path("destDir"), arg<std::string>("url"),
            opt_path_text("suggestedFilename"));
}

}  // namespace korvel::commands
