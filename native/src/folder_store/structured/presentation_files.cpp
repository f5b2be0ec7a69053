/*
 * Inspects presentation.json and hashes files of a bundle straight from the disk, without touching
 * the database. Both hashing routes end in the same digest text, so the hash of bytes in memory
 * compares directly with one read from a file. Inspection goes from an lstat through a read and a
 * parse to one of three outcomes, and the loading function only translates that outcome into a
 * document with a state. Nothing is remembered between calls, so two calls in a row can see
 * different files.
 */
#include "folder_store/structured/presentation_files.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace korvel::folder_store::structured {

namespace fs = std::filesystem;
using Err = StructuredFolderStoreError;

namespace {

// Finalizes the hasher and prints each byte as two digits, high half first: 0xAF becomes "af". The
// text has 7 + 64 = 71 characters.
std::string hex_digest(blake3_hasher& h) {
    uint8_t out[BLAKE3_OUT_LEN];
    blake3_hasher_finalize(&h, out, BLAKE3_OUT_LEN);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text = "blake3:";
    text.reserve(text.size() + 2 * BLAKE3_OUT_LEN);
    for (uint8_t b : out) {
        text.push_back(kHex[b >> 4]);
        text.push_back(kHex[b & 15]);
    }
    return text;
}

}  // namespace

std::string content_hash(std::string_view bytes) {
    blake3_hasher h;
    blake3_hasher_init(&h);
    blake3_hasher_update(&h, bytes.data(), bytes.size());
    return hex_digest(h);
}

std::optional<std::string> regular_file_hash(const fs::path& path, std::string_view label) {
    const auto not_regular = [&] {
        return Err::invalid_data(fmt::format("{} must be a regular file inside its bundle", label));
    };
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return std::nullopt;
        throw Err::io("failed to inspect Structured Folder file", std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode)) throw not_regular();
    constexpr std::string_view kRead = "failed to read Structured Folder file";
    // Not following a link and not waiting on a FIFO put in its place since the test above.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        // With O_NOFOLLOW, open fails with ELOOP when the last path component is a link, which is
        // reported like the lstat case above.
        if (err == ELOOP) throw not_regular();
        throw Err::io(kRead, std::strerror(err));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    // The descriptor settles what is being read: the name may have passed to another entry after
    // the lstat, so the type is tested again on the opened file.
    if (::fstat(fd, &st) != 0) throw Err::io(kRead, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw not_regular();
    blake3_hasher h;
    blake3_hasher_init(&h);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            // A signal that arrives before any data is no failure; the read is tried again.
            if (errno == EINTR) continue;
            throw Err::io(kRead, std::strerror(errno));
        }
        if (n == 0) break;
        blake3_hasher_update(&h, buf, static_cast<size_t>(n));
    }
    return hex_digest(h);
}

PresentationFile inspect_presentation_file(const fs::path& bundle_root) {
    const fs::path file = bundle_root / kPresentationFileName;
    struct stat st {};
    if (::lstat(file.c_str(), &st) != 0) {
        if (errno == ENOENT) return {PresentationFile::Missing{}};
        throw Err::io("failed to inspect Structured Folder presentation", std::strerror(errno));
    }
    if (!S_ISREG(st.st_mode))
        return {PresentationFile::Invalid{"presentation.json must be a regular file inside its bundle"}};
    std::optional<std::string> bytes;
    try {
        bytes = read_presentation_file(file);
    } catch (const Err& e) {
        // A file replaced by something else since the test above, or one too large to read: unusable,
        // not a failure of the file system.
        if (e.kind() != Err::Kind::InvalidData) throw;
        return {PresentationFile::Invalid{e.what()}};
    }
    // The file went away between the lstat and the read, which counts the same as a file that was
    // absent from the start.
    if (!bytes) return {PresentationFile::Missing{}};
    StructuredPresentationDocument doc;
    try {
        doc = parse_presentation_text(*bytes);
    } catch (const Err& e) {
        if (e.kind() != Err::Kind::InvalidData) throw;
        return {PresentationFile::Invalid{e.what()}};
    }
    if (doc.document_version != 1)
        return {PresentationFile::Invalid{
            fmt::format("Structured Folder presentation version {} is not supported", doc.document_version)}};
    // The hash comes from the very bytes that were parsed, so document and hash cannot describe
    // two different versions of the file.
    return {PresentationFile::Present{std::move(doc), content_hash(*bytes)}};
}

LoadedStructuredPresentation load_presentation_at(const fs::path& bundle_root) {
    PresentationFile f = inspect_presentation_file(bundle_root);
    // A missing file takes neither branch below and keeps these defaults: no reason, state
    // Missing.
    LoadedStructuredPresentation out;
    if (auto* p = std::get_if<PresentationFile::Present>(&f.value)) {
        out.document = std::move(p->document);
        out.state = PresentationLoadState::Loaded;
    } else if (auto* i = std::get_if<PresentationFile::Invalid>(&f.value)) {
        out.isolation_reason = std::move(i->reason);
        out.state = PresentationLoadState::Isolated;
    }
    return out;
}

}  // namespace korvel::folder_store::structured
