/*
 * Passes one open request between two processes through a single JSON file. write_pending replaces
 * the whole file, so a second request written before the first is taken wins. take_pending reads,
 * deletes and then decodes it.
 */
#include "capture_host/pending.hpp"

#include <sys/stat.h>

#include <cstring>

#include "paths/paths.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"

namespace korvel::capture_host::pending {

std::filesystem::path pending_path() { return paths::korvel_home() / "state" / "pending-capture-open.json"; }

void write_pending(const protocol::OpenPayload& payload) {
    std::string text;
    try {
        text = protocol::to_wire(payload).dump(2);
    } catch (const std::exception& e) {
        throw Error::format("failed to serialize pending capture open: {}", e.what());
    }
    if (auto f = utils::files::replace_file(pending_path(), text))
        throw Error::format("failed to write pending capture open: {}", f->message());
}

std::optional<protocol::OpenPayload> take_pending() {
    const auto path = pending_path();
    struct stat st;
    // stat follows links, so a link to a regular file is accepted, while a folder or a missing
    // file means nothing is pending.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    std::string text;
    if (int e = utils::files::read_whole(path, text))
        throw Error::format("failed to read pending capture open: {}", std::strerror(e));
    // Deleted before decoding, so an invalid file is reported once instead of failing every later
    // take.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    try {
        return decode::from_text<protocol::OpenPayload>(text);
    } catch (const std::exception& e) {
        throw Error::format("pending capture open is invalid: {}", e.what());
    }
}

}  // namespace korvel::capture_host::pending
