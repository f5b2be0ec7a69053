#pragma once
// A 7z archive writer: every file its own LZMA2 stream (not solid), compressed on several threads at
// once, written straight into the output file (nothing staged elsewhere). A file is cut into blocks
// that are compressed side by side and joined into one LZMA2 stream (each block starts with a
// dictionary reset), so one large file uses every thread too. Entries record their name, kind,
// last-modified time and permission bits. Failures throw SevenZipError with the cause.
#include <sys/stat.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace korvel::services::archive {

struct SevenZipError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Reading an entry's file failed (as opposed to compressing or writing the archive).
struct SevenZipReadError : SevenZipError {
    using SevenZipError::SevenZipError;
};

class SevenZipWriter {
public:
    // Writes to `fd` (from its start); `threads` 0 means one per processor.
    explicit SevenZipWriter(int fd, unsigned threads = 0);
    ~SevenZipWriter();
    SevenZipWriter(const SevenZipWriter&) = delete;
    SevenZipWriter& operator=(const SevenZipWriter&) = delete;

    // `name` in UTF-8, "/" between components.
    void add_folder(const std::string& name, const struct stat& st);
    // Reads `st.st_size` bytes of `fd` now (the compression may end later); `what` names the file
    // in a read failure.
    void add_file(const std::string& name, int fd, const struct stat& st, const std::string& what);
    // Waits for the compression, then writes the header and the signature.
    void finish();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvel::services::archive
