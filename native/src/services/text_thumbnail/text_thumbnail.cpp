/*
 * Reads the head of a regular file in blocks, takes it over line by line up to the line and byte
 * caps, and then judges it as UTF-8. The byte reader does the file access and applies the caps;
 * the text reader calls it and either keeps the bytes, trims a character cut off at the end, or
 * refuses the file.
 */
#include "services/text_thumbnail/text_thumbnail.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/posix/posix.hpp"
#include "utils/binary_ipc.hpp"
#include "utils/error.hpp"

namespace korvel::services::text_thumbnail {

namespace {
std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }
}  // namespace

std::string read_thumbnail_prefix_bytes(const std::string& path) {
    // Only a regular file: a FIFO or a device would make the read wait or never end.
    const auto file = platform::posix::open_regular_for_read(path);
    if (file.fd < 0) {
        // A folder opens but cannot be read: its failure stays a read failure.
        if (file.error == EISDIR)
            throw Error::format("Failed to read text thumbnail source '{}': {}", excerpt(path), os_text(EISDIR));
        throw Error::format("Failed to open text thumbnail source '{}': {}", excerpt(path), file.cause());
    }
    const int fd = file.fd;
    std::string out;
    out.reserve(kMaxBytes);
    char buf[8192];
    size_t lines = 0;
    bool eof = false;
    std::string pending;  // read ahead, not yet taken
    while (lines < kMaxLines && out.size() < kMaxBytes && !eof) {
        if (pending.empty()) {
            ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Saved before the close, which may overwrite errno.
                int e = errno;
                ::close(fd);
                throw Error::format("Failed to read text thumbnail source '{}': {}", excerpt(path), os_text(e));
            }
            if (n == 0) {
                eof = true;
                break;
            }
            pending.assign(buf, static_cast<size_t>(n));
        }
        // Take up to the next line feed, within the byte limit.
        const size_t room = kMaxBytes - out.size();
        size_t lf = pending.find('\n');
        size_t take = lf == std::string::npos ? pending.size() : lf + 1;
        if (take > room) take = room;
        out.append(pending, 0, take);
        // A line cut by the byte limit does not count as ended: with room for 10 bytes and the
        // line feed at index 20, take drops from 21 to 10.
        const bool line_ended = lf != std::string::npos && take == lf + 1;
        // What remains serves the next pass, so a block with many short lines is read once.
        pending.erase(0, take);
        if (line_ended) ++lines;
    }
    ::close(fd);
    return out;
}

std::string read_text_thumbnail_prefix(const std::string& path) {
    std::string bytes = read_thumbnail_prefix_bytes(path);
    auto fault = utils::binary_ipc::utf8_fault(bytes);
    if (!fault) return bytes;
    // The kind of fault is known only by its wording, so this text must match what utf8_fault
    // writes. The number behind it is the length of the valid head: a two-byte character that
    // starts at index 32767 is cut by the limit, and the result shrinks to 32767 bytes.
    if (fault->rfind("incomplete utf-8 byte sequence from index ", 0) == 0) {
        size_t at = std::stoul(fault->substr(std::string("incomplete utf-8 byte sequence from index ").size()));
        bytes.resize(at);
        return bytes;
    }
    throw Error::format("Text thumbnail source '{}' is not valid UTF-8", excerpt(path));
}

}  // namespace korvel::services::text_thumbnail
