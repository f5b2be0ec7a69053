// The image editor's commands: crop, resize, convert and the save of a composed picture. Each runs
// its service on the blocking pool; none takes managed state. They are not among the commands a
// community plugin may call (the plugin host's approved list).
#include <fmt/format.h>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/image_edit/image_edit.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands::image_edit {

namespace svc = services::image_edit;

namespace {

// The rectangle goes to the service as received; no bounds are checked at this level. The
// arguments are unsigned, so a negative offset cannot be expressed.
void crop_image_cmd(const std::string& path, uint32_t x, uint32_t y, uint32_t width, uint32_t height,
                    const std::string& output_path) {
    runtime::run_blocking("Task join error: {}", [&] { svc::crop_image(path, x, y, width, height, output_path); });
}

void resize_image_cmd(const std::string& path, uint32_t width, uint32_t height, const std::string& output_path) {
    runtime::run_blocking("Task join error: {}", [&] { svc::resize_image(path, width, height, output_path); });
}

// Returns the service's text, unlike the other editor commands, which return nothing. An absent
// quality is passed on as an empty optional, so the choice of a default is left to the service.
std::string convert_image_cmd(const std::string& path, const std::string& format, const std::optional<uint8_t>& quality,
                              const std::string& output_path) {
    return runtime::run_blocking("Task join error: {}",
                                 [&] { return svc::convert_image(path, format, quality, output_path); });
}

// The picture arrives as text in image_data, not as a path to read, so the single path here is the
// output.
void save_edited_image_cmd(const std::string& image_data, uint32_t width, uint32_t height,
                           const std::string& output_path, const std::string& format,
                           const std::optional<uint8_t>& quality) {
    runtime::run_blocking("Task join error: {}",
                          [&] { svc::save_edited_image(image_data, width, height, output_path, format, quality); });
}

}  // namespace

}  // namespace korvel::commands::image_edit

namespace korvel::commands {

void register_image_edit_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    namespace c = image_edit;
    // x, y, width and height share one type, so swapping two of these descriptors would still
    // compile and would crop a different area.
    t.async("crop_image_cmd", &c::crop_image_cmd, path("path"), arg<uint32_t>("x"), arg<uint32_t>("y"),
            arg<uint32_t>("width"), arg<uint32_t>("height"), path("outputPath"));
    t.async("resize_image_cmd", &c::resize_image_cmd, path("path"), arg<uint32_t>("width"), arg<uint32_t>("height"),
            path("outputPath"));
    // Here quality comes before outputPath, while save_edited_image_cmd has outputPath before
    // format and quality last. Each list follows its own function's parameters, so neither can be
    // copied to the other.
    t.async("convert_image_cmd", &c::convert_image_cmd, path("path"), arg<std::string>("format"),
            opt<uint8_t>("quality"), path("outputPath"));
    t.async("save_edited_image_cmd", &c::save_edited_image_cmd, arg<std::string>("imageData"), arg<uint32_t>("width"),
            arg<uint32_t>("height"), path("outputPath"), arg<std::string>("format"), opt<uint8_t>("quality"));
}

}  // namespace korvel::commands
