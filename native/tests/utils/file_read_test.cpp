// The bounded whole-file read under the DDS, icon and config readers: a regular file is read whole,
// anything else is refused at once, without reading (a device that never ends) or waiting (a FIFO
// with no writer, a socket).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>

#include "support/temp_dir.hpp"
#include "utils/error.hpp"
#include "utils/file_read.hpp"

namespace fs = std::filesystem;
using korvel::utils::file_read::read_file_bounded;

namespace {

// The read's outcome ("ok:<bytes>" or its error), failing the test instead of hanging when it waits.
std::string outcome(const fs::path& p, uint64_t max) {
    auto f = std::async(std::launch::async, [p, max]() -> std::string {
        try {
            return "ok:" + read_file_bounded(p, max, "Failed to read X: ");
        } catch (const korvel::Error& e) {
            return e.what();
        }
    });
    if (f.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        // Unblock the FIFO reader so that the test can end.
        std::ofstream(p) << "";
        ADD_FAILURE() << p << ": the read waited";
        return f.get();
    }
    return f.get();
}

}  // namespace

TEST(FileRead, RegularFilesOnly) {
    korvel::testing::TempDir d;
    const fs::path file = d.path() / "t.dds", big = d.path() / "big.dds", fifo = d.path() / "p.dds",
                   zero = d.path() / "texture.dds", sock = d.path() / "s.dds", dir = d.path() / "folder.dds";
    std::ofstream(file) << "DDS bytes";
    std::ofstream(big) << std::string(65, 'x');
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", zero);
    fs::create_directory(dir);
    const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, sock.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

    struct Case {
        fs::path path;
        std::string expect;
    } cases[] = {
        {file, "ok:DDS bytes"},
        {big, "Failed to read X: the file is larger than 64 bytes"},
        {fifo, "Failed to read X: not a regular file"},
        {zero, "Failed to read X: not a regular file"},
        {sock, "Failed to read X: not a regular file"},
        {dir, "Failed to read X: Is a directory"},
        {d.path() / "missing.dds", "Failed to read X: No such file or directory"},
    };
    for (const auto& c : cases) EXPECT_EQ(outcome(c.path, 64), c.expect) << c.path;
    ::close(s);
}

// The positioned read under the header and table readers: exactly the bytes asked for, fewer only
// where the file ends, and a failed read told apart from the end.
TEST(FileRead, ExactReadAtAnOffset) {
    korvel::testing::TempDir d("korvel-read-at");
    const fs::path file = d.path() / "ten.bin";
    std::ofstream(file, std::ios::binary) << "0123456789";
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct Case {
        uint64_t offset;
        size_t n;
        std::string expect;
    } cases[] = {
        {0, 10, "0123456789"}, {4, 3, "456"}, {8, 5, "89"}, {10, 4, ""}, {20, 1, ""}, {3, 0, ""},
    };
    for (const auto& c : cases) {
        std::string buf(c.n, '\0');
        const ssize_t got = korvel::utils::file_read::read_exact_at(fd, buf.data(), c.n, c.offset);
        ASSERT_GE(got, 0) << c.offset;
        EXPECT_EQ(buf.substr(0, static_cast<size_t>(got)), c.expect) << c.offset << "+" << c.n;
    }
    ::close(fd);
    char byte = 0;
    errno = 0;
    EXPECT_EQ(korvel::utils::file_read::read_exact_at(fd, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EBADF);
    const int dir = ::open(d.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    EXPECT_EQ(korvel::utils::file_read::read_exact_at(dir, &byte, 1, 0), -1);
    EXPECT_EQ(errno, EISDIR);
    ::close(dir);
}
