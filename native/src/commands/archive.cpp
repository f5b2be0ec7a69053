// Archives: whether one needs a password before it can be extracted, the preview's summary,
// extraction and creation.
#include <sys/stat.h>

#include <algorithm>
#include <future>
#include <memory>

#include <fmt/format.h>

#include "commands/registry.hpp"
#include "services/archive/create.hpp"
#include "services/archive/extract.hpp"
#include "services/archive/format.hpp"
#include "services/archive/preview.hpp"
#include "lib/dispatch/table.hpp"
#include "utils/error.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace archive {

// Runs inside the call's own task: a ZIP's check reads one record; a 7z's reads its headers.
bool archive_needs_password_cmd(const std::string& archive_path) {
    // Spelled with `services::` because a bare `archive` means the commands' own namespace here.
    return services::archive::archive_needs_password(archive_path);
}

ipc::Bytes get_archive_preview_cmd(const std::string& archive_path, const std::optional<uint32_t>& max_entries) {
    struct stat st {};
    // Folders, devices and missing files are refused before any task starts. A named pipe matters
    // most, as opening one for reading can block.
    if (::stat(archive_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) throw Error("Not a file or file not found");
    // No value gives 500 entries, 0 is raised to 1 and 50000 is cut to 10000, so the preview stays
    // bounded whatever the caller asks for.
    size_t cap = std::clamp<size_t>(max_entries.value_or(500), 1, 10000);
    // Every failure of the reading, its own refusals too, is the preview task's.
    auto preview = runtime::run_blocking("Archive preview task join error: {}", [&] {
        try {
            return services::archive::to_json(services::archive::read_archive_preview(archive_path, cap));
        } catch (const Error& e) {
            // The text stays and only the type changes; the extraction and compression tasks let
            // an Error out as it is.
            throw std::runtime_error(e.what());
        }
    });
    return ipc::lossy_json_bytes(preview);
}

ipc::Bytes extract_archive_cmd(const std::string& archive_path, const std::optional<std::string>& dest_path,
                               const std::optional<std::string>& password) {
    // Captures copies, so the task does not depend on the parameters. A missing destination or
    // password reaches the service as absent, not as an empty text.
    auto j = runtime::run_blocking("Extraction task join error: {}", [=] {
        return services::archive::to_json(services::archive::extract_archive(archive_path, dest_path, password));
    });
    return ipc::lossy_json_bytes(j);
}

std::string compress_cmd(const std::vector<std::string>& paths, const std::string& output_path,
                         const std::string& format, const std::optional<std::string>& password) {
    auto kind = services::archive::archive_format_from_str(format);
    // Checked before the task, so an unknown format fails before anything is created at the output
    // path, and `*kind` in the lambda is sure to hold a value.
    if (!kind) throw Error(fmt::format("Unsupported format: {}", excerpt(format)));
    return runtime::run_blocking("Compression task join error: {}", [=] {
        return services::archive::create_archive(paths, output_path, *kind, password);
    });
}

}  // namespace archive

// Arguments declared with opt or opt_path match the std::optional parameters and may be left out,
// which is how get_archive_preview_cmd comes to its default. `format` is declared with arg and has
// none.
void register_archive_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("archive_needs_password_cmd", &archive::archive_needs_password_cmd, path("archivePath"));
    t.async("get_archive_preview_cmd", &archive::get_archive_preview_cmd, path("archivePath"),
            opt<uint32_t>("maxEntries"));
    t.async("extract_archive_cmd", &archive::extract_archive_cmd, path("archivePath"), opt_path("destPath"),
            opt<std::string>("password"));
    t.async("compress_cmd", &archive::compress_cmd, paths("paths"), path("outputPath"), arg<std::string>("format"),
            opt<std::string>("password"));
}

}  // namespace korvel::commands
