#include "utils/file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "utils/error.hpp"

namespace korvel::utils::file_read {

namespace fs = std::filesystem;

namespace {
std::string os_text(int e) { return std::error_code(e, std::system_category()).message(); }
}  // namespace

std::string read_file_bounded(const fs::path& path, uint64_t max_bytes, const std::string& prefix) {
    // A device, FIFO or socket is refused before it is opened (opening a FIFO waits for a writer;
    // /dev/zero never ends), and again on the descriptor in case the name changed in between.
    // O_NONBLOCK keeps the open itself from waiting; it changes nothing for a regular file.
    auto refusal = [&](const struct stat& st) -> std::optional<std::string> {
        if (S_ISDIR(st.st_mode)) return prefix + os_text(EISDIR);
        if (!S_ISREG(st.st_mode)) return prefix + "not a regular file";
        return std::nullopt;
    };
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) throw Error(prefix + os_text(errno));
    if (auto why = refusal(st)) throw Error(*why);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) throw Error(prefix + os_text(errno));
    if (::fstat(fd, &st) != 0) {
        const int e = errno;
        ::close(fd);
        throw Error(prefix + os_text(e));
    }
    if (auto why = refusal(st)) {
        ::close(fd);
        throw Error(*why);
    }
    if (static_cast<uint64_t>(st.st_size) > max_bytes) {
        ::close(fd);
        throw Error(fmt::format("{}the file is larger than {} bytes", prefix, max_bytes));
    }
    std::string out;
    out.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int e = errno;
            ::close(fd);
            throw Error(prefix + os_text(e));
        }
        if (n == 0) break;
        out.append(buf, static_cast<size_t>(n));
        if (out.size() > max_bytes) {
            ::close(fd);
            throw Error(fmt::format("{}the file is larger than {} bytes", prefix, max_bytes));
        }
    }
    ::close(fd);
    return out;
}

ssize_t read_exact_at(int fd, void* out, size_t n, uint64_t offset) {
    auto* p = static_cast<char*>(out);
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(fd, p + done, n - done, static_cast<off_t>(offset + done));
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(done);
}

}  // namespace korvel::utils::file_read
