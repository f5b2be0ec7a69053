/*
 * Wraps file, clock and JSON calls for the start-up code so that failures come back as values or
 * texts; only parse_record reports by throwing.
 */
#include "startup_updates/support.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <system_error>

#include "utils/decode.hpp"
#include "utils/uuid.hpp"
#include "utils/clock.hpp"
#include "utils/safe_file.hpp"

namespace korvel::startup_updates::support {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string new_uuid_v4() { return utils::new_uuid_v4(); }

int64_t now_unix_ms() { return utils::now_unix_ms(); }

std::string os_error(int err) { return std::error_code(err, std::system_category()).message(); }

// The error_code overload turns a failed lookup into false, so an entry that cannot be examined
// looks the same as a missing one.
bool is_regular_file(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

ReadResult read_file(const fs::path& p) {
    std::string out;
    if (int err = utils::files::read_whole(p, out)) return {std::nullopt, os_error(err)};
    // An empty file yields an engaged, empty string, so callers must test bytes for presence and
    // not for content.
    return {std::move(out), {}};
}

json parse_record(std::string_view text, const std::vector<std::string_view>& fields) {
    json value = decode::parse(text);
    // Other JSON kinds are passed on for the caller to refuse, as decode_log does.
    if (!value.is_object()) return value;
    // The parsed object keeps one value per key; look at the text once more for repeated fields.
    const auto duplicate = decode::repeated_key(text, [&](const std::vector<std::string>& path, std::string_view key) {
        // An empty path means the top level; a listed name repeated inside a nested object is
        // accepted.
        return path.empty() && std::find(fields.begin(), fields.end(), key) != fields.end();
    });
    if (duplicate) throw decode::DecodeError(fmt::format("duplicate field `{}`", *duplicate));
    return value;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take only part: if 4 of 10 bytes go out, the loop continues with the other 6.
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

}  // namespace korvel::startup_updates::support
