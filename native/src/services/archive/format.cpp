#include "services/archive/format.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "services/archive/zip_directory.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"
#include "utils/file_read.hpp"

namespace korvel::services::archive {

namespace {

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The final component in lower case; none for a path without one or a name that is not UTF-8.
std::optional<std::string> lower_file_name(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") return std::nullopt;
    if (!utils::is_valid_utf8(name)) return std::nullopt;
    return utils::to_lower(name);
}

struct ReadArchive {
    struct archive* a = archive_read_new();
    ~ReadArchive() { archive_read_free(a); }
};

std::string archive_text(struct archive* a) {
    const char* s = archive_error_string(a);
    return s ? s : "unknown archive error";
}

// A ZIP that holds nothing is only its end record, which the reader does not take for a ZIP: find
// that record (within the last 64 KiB and 22 bytes, its comment reaching the end) with no entries.
bool is_empty_zip(int fd) {
    off_t size = ::lseek(fd, 0, SEEK_END);
    if (size < 22) return false;
    size_t len = static_cast<size_t>(std::min<off_t>(size, 65535 + 22));
    std::string tail(len, '\0');
    if (utils::file_read::read_exact_at(fd, tail.data(), len, size - static_cast<off_t>(len)) !=
        static_cast<ssize_t>(len))
        return false;
    auto u16 = [&](size_t at) {
        return static_cast<unsigned>(static_cast<unsigned char>(tail[at])) |
               static_cast<unsigned>(static_cast<unsigned char>(tail[at + 1])) << 8;
    };
    for (size_t i = len - 22 + 1; i-- > 0;) {
        if (tail.compare(i, 4, "PK\x05\x06") != 0) continue;
        if (i + 22 + u16(i + 20) != len) continue;
        return u16(i + 8) == 0 && u16(i + 10) == 0;
    }
    return false;
}

}  // namespace

std::optional<ArchiveFormat> archive_format_from_str(std::string_view word) {
    std::string w = utils::to_lower(word);
    if (w == "zip") return ArchiveFormat::Zip;
    if (w == "tar.gz" || w == "targz" || w == "tgz") return ArchiveFormat::TarGz;
    if (w == "7z" || w == "sevenz") return ArchiveFormat::SevenZ;
    return std::nullopt;
}

std::optional<ArchiveFormat> archive_format_from_path(std::string_view path) {
    auto name = lower_file_name(path);
    if (!name) return std::nullopt;
    if (ends_with(*name, ".zip")) return ArchiveFormat::Zip;
    if (ends_with(*name, ".tar.gz") || ends_with(*name, ".tgz") || ends_with(*name, ".tar"))
        return ArchiveFormat::TarGz;
    if (ends_with(*name, ".7z")) return ArchiveFormat::SevenZ;
    return std::nullopt;
}

std::optional<PreviewFormat> detect_preview_format(std::string_view path) {
    auto name = lower_file_name(path);
    if (!name) return std::nullopt;
    if (ends_with(*name, ".zip")) return PreviewFormat::Zip;
    if (ends_with(*name, ".7z")) return PreviewFormat::SevenZ;
    if (ends_with(*name, ".tar.gz") || ends_with(*name, ".tgz")) return PreviewFormat::TarGz;
    if (ends_with(*name, ".tar")) return PreviewFormat::Tar;
    return std::nullopt;
}

const char* preview_format_label(PreviewFormat f) {
    switch (f) {
        case PreviewFormat::Zip:
            return "ZIP";
        case PreviewFormat::SevenZ:
            return "7-Zip";
        case PreviewFormat::TarGz:
            return "Tar.gz";
        case PreviewFormat::Tar:
            return "Tar";
    }
    return "-";
}

bool archive_needs_password(const std::string& path) {
    auto kind = archive_format_from_path(path);
    if (!kind) throw Error("Unsupported archive format");
    if (*kind == ArchiveFormat::TarGz) return false;

    if (*kind == ArchiveFormat::Zip) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            int err = errno;
            throw Error(fmt::format("Failed to open archive: {} (os error {})", ::strerror(err), err));
        }
        ReadArchive r;
        // The central directory: the seekable reader takes entries from it, not from the local records.
        archive_read_support_format_zip_seekable(r.a);
        if (archive_read_open_fd(r.a, fd, 64 * 1024) != ARCHIVE_OK) {
            std::string msg = archive_text(r.a);
            bool empty = is_empty_zip(fd);
            ::close(fd);
            if (empty) return false;
            throw Error(fmt::format("Failed to read ZIP archive: {}", msg));
        }
        struct archive_entry* e = nullptr;
        int rc = archive_read_next_header(r.a, &e);
        bool encrypted = false;
        std::optional<std::string> failure;
        if (rc == ARCHIVE_EOF)
            encrypted = false;
        else if (rc < ARCHIVE_WARN)
            failure = archive_text(r.a);
        else
            encrypted = archive_entry_is_encrypted(e) != 0;
        archive_read_close(r.a);
        if (failure) {
            ::close(fd);
            throw Error(fmt::format("Failed to read archive entry: {}", *failure));
        }
        // Not only the first entry: the usual encrypted ZIP starts with a folder entry in the clear.
        if (!encrypted) {
            try {
                auto dir = read_zip_directory(fd);
                encrypted = std::any_of(dir.records.begin(), dir.records.end(),
                                        [](const ZipRecord& rec) { return rec.encrypted(); });
            } catch (const ZipDirectoryError&) {}
        }
        ::close(fd);
        return encrypted;
    }

    // 7z: the headers tell whether the header itself or any entry's data are encrypted; no entry is
    // decoded. A file that cannot be read answers false unless its failure names a password.
    ReadArchive r;
    archive_read_support_format_7zip(r.a);
    auto names_password = [&] {
        std::string msg = utils::to_lower(archive_text(r.a));
        return msg.find("password") != std::string::npos || msg.find("encrypted") != std::string::npos;
    };
    if (archive_read_open_filename(r.a, path.c_str(), 64 * 1024) != ARCHIVE_OK) return names_password();
    struct archive_entry* e = nullptr;
    for (;;) {
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) return names_password();
        if (archive_entry_is_encrypted(e)) return true;
    }
    return archive_read_has_encrypted_entries(r.a) > 0;
}

}  // namespace korvel::services::archive
