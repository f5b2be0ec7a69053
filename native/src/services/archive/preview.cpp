/*
 * Lists the entries of an archive without extracting it, with totals that count every entry even
 * when the list itself is cut at a cap. read_archive_preview picks one of three listers by file
 * name; each walks the headers with libarchive and hands every entry to the shared Lister. The
 * listers report failure by throwing, and the entry point turns that into load_error. They fill a
 * working copy of the result, so a failure halfway through leaves no entries or partial totals
 * behind.
 */
#include "services/archive/preview.hpp"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "services/archive/format.hpp"
#include "services/archive/zip_directory.hpp"
#include "services/filesystem/entry.hpp"
#include "platform/posix/posix.hpp"
#include "utils/error.hpp"

namespace korvel::services::archive {

namespace {

namespace fs = services::filesystem;

// The test subtracts instead of adding, so it cannot wrap itself: for a = UINT64_MAX - 1 and b =
// 5, a exceeds UINT64_MAX - 5 and the result stays at UINT64_MAX. Sizes declared in an archive can
// be arbitrarily large.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// Owns the libarchive handle and frees it on every way out, exceptions included. Do not copy it:
// both copies would free the same handle.
struct Reader {
    struct archive* a = archive_read_new();
    ~Reader() { archive_read_free(a); }
    std::string text() const {
        // libarchive returns null when no error text is set, and a std::string must not be built
        // from null.
        const char* s = archive_error_string(a);
        return s ? s : "unknown archive error";
    }
};

// Sum of the compressed sizes of a ZIP's file entries, from its central directory (ZIP64 sizes
// included).
uint64_t zip_compressed_total(const ZipDirectory& d) {
    uint64_t total = 0;
    for (auto& r : d.records)
        if (r.name.empty() || (r.name.back() != '/' && r.name.back() != '\\')) total = sat_add(total, r.compressed);
    return total;
}

// Holds a reference to the stats, which must outlive it. Counters and totals go on past the cap:
// with cap 2 and three files, entries holds 2, file_count is 3 and list_truncated is true.
struct Lister {
    ArchivePreviewStats& s;
    size_t cap;
    void add(std::string path, bool dir, uint64_t size) {
        s.entry_count_total++;
        if (dir)
            s.dir_count++;
        else {
            s.file_count++;
            s.total_uncompressed = sat_add(s.total_uncompressed, size);
        }
        if (s.entries.size() < cap)
            s.entries.push_back({std::move(path), dir, dir ? 0 : size});
        else
            s.list_truncated = true;
    }
};

bool dir_name(std::string_view p) { return !p.empty() && (p.back() == '/' || p.back() == '\\'); }

std::string entry_path(struct archive_entry* e) {
    // The first call gives the name in the current locale and may return null when it cannot be
    // converted; the UTF-8 form is tried next, and an entry with neither gets an empty path.
    const char* p = archive_entry_pathname(e);
    if (!p) p = archive_entry_pathname_utf8(e);
    return fs::lossy_text(p ? p : "");
}

void list_zip(const std::string& path, Lister& l) {
    platform::posix::Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) throw Error(fmt::format("Failed to open archive: {}", fs::os_error_text(errno)));
    // An unreadable central directory is not fatal here: the listing then uses the reader's own
    // names and a compressed total of 0.
    std::optional<ZipDirectory> dir;
    try {
        dir = read_zip_directory(f.fd);
    } catch (const ZipDirectoryError&) {}
    // Declared after f, so it is destroyed first and the reader is freed before the descriptor it
    // reads from goes.
    Reader r;
    archive_read_support_format_zip_seekable(r.a);
    if (archive_read_open_fd(r.a, f.fd, 64 * 1024) != ARCHIVE_OK) {
        // A ZIP that holds nothing is its end record alone.
        if (dir && dir->records.empty()) {
            l.s.total_compressed = 0;
            return;
        }
        throw Error(fmt::format("Failed to read ZIP archive: {}", r.text()));
    }
    // The reader meets the entries in the order of their local records; their names are those of
    // the central directory.
    std::vector<const ZipRecord*> records;
    // These pointers refer to records inside dir, which has to stay alive and unchanged during the
    // loop.
    if (dir) records = by_local_offset(*dir);
    struct archive_entry* e = nullptr;
    // i is both the index into records and the zero-based number in the error texts, so it must
    // advance exactly once per header.
    for (uint64_t i = 0;; ++i) {
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) throw Error(fmt::format("Failed to read ZIP entry {}: {}", i, r.text()));
        // Entries are opened without a password: an encrypted one ends the listing.
        if (archive_entry_is_encrypted(e))
            throw Error(fmt::format("Failed to read ZIP entry {}: the entry is encrypted and needs a password", i));
        std::string p = i < records.size() ? fs::lossy_text(records[i]->name) : entry_path(e);
        // Has to be worked out before p is moved from in the next statement.
        bool dir_entry = dir_name(p) || archive_entry_filetype(e) == AE_IFDIR;
        // A size that is not set counts as 0, and a negative one is raised to 0 before the cast,
        // which would otherwise make it huge.
        l.add(std::move(p), dir_entry,
              archive_entry_size_is_set(e) ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e))) : 0);
    }
    l.s.total_compressed = dir ? zip_compressed_total(*dir) : 0;
}

// Unlike the ZIP lister, this one does not stop at encrypted entries. The compressed total is set
// last because it depends on the final file_count.
void list_7z(const std::string& path, Lister& l) {
    Reader r;
    archive_read_support_format_7zip(r.a);
    if (archive_read_open_filename(r.a, path.c_str(), 64 * 1024) != ARCHIVE_OK)
        throw Error(fmt::format("Failed to read 7z: {}", r.text()));
    struct archive_entry* e = nullptr;
    for (;;) {
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) throw Error(fmt::format("Failed to read 7z: {}", r.text()));
        std::string p = entry_path(e);
        bool dir = archive_entry_filetype(e) == AE_IFDIR;
        l.add(std::move(p), dir,
              archive_entry_size_is_set(e) ? static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e))) : 0);
    }
    // The reader does not give per-entry packed sizes; the packed streams lie within the file.
    l.s.total_compressed = l.s.file_count == 0 ? 0 : l.s.archive_size;
}

// Leaves total_compressed untouched, unlike the other two listers.
void list_tar(const std::string& path, bool gz, Lister& l) {
    platform::posix::Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
    if (f.fd < 0) throw Error(fmt::format("Failed to open archive: {}", fs::os_error_text(errno)));
    Reader r;
    archive_read_support_format_tar(r.a);
    archive_read_support_format_gnutar(r.a);
    // Without this filter a gzip stream is not unpacked, so a compressed file named ".tar" fails
    // instead of being listed.
    if (gz) archive_read_support_filter_gzip(r.a);
    if (archive_read_open_fd(r.a, f.fd, 32 * 1024) != ARCHIVE_OK)
        throw Error(fmt::format("Failed to read tar entries: {}", r.text()));
    struct archive_entry* e = nullptr;
    for (;;) {
        int rc = archive_read_next_header(r.a, &e);
        if (rc == ARCHIVE_EOF) break;
        if (rc < ARCHIVE_WARN) throw Error(fmt::format("Failed to read tar entry: {}", r.text()));
        std::string p = entry_path(e);
        bool dir = archive_entry_filetype(e) == AE_IFDIR || dir_name(p);
        l.add(std::move(p), dir, static_cast<uint64_t>(std::max<la_int64_t>(0, archive_entry_size(e))));
        // Skipping the data reads the whole stream through: a truncated one fails here.
        if (archive_read_data_skip(r.a) < ARCHIVE_WARN)
            throw Error(fmt::format("Failed to read tar entry: {}", r.text()));
    }
}

}  // namespace

ArchivePreviewStats read_archive_preview(const std::string& path, size_t cap) {
    ArchivePreviewStats s;
    struct stat st {};
    // Must come before the copy into work, since list_7z reads archive_size from there.
    if (::stat(path.c_str(), &st) == 0) s.archive_size = static_cast<uint64_t>(st.st_size);
    try {
        // This check throws on files it cannot open or read; that must not end the preview, as the
        // listing below reports its own error.
        s.password_required = archive_needs_password(path);
    } catch (const std::exception&) {
        s.password_required = false;
    }
    auto kind = detect_preview_format(path);
    if (!kind) {
        s.load_error = "Unsupported archive format";
        return s;
    }
    s.format = preview_format_label(*kind);
    // s keeps the size, password flag and format for the failure case. Anything set on s after
    // this copy would be missing from a successful result.
    ArchivePreviewStats work = s;
    Lister l{work, cap};
    try {
        switch (*kind) {
            case PreviewFormat::Zip:
                list_zip(path, l);
                break;
            case PreviewFormat::SevenZ:
                list_7z(path, l);
                break;
            case PreviewFormat::TarGz:
                list_tar(path, true, l);
                break;
            case PreviewFormat::Tar:
                list_tar(path, false, l);
                break;
        }
    } catch (const std::exception& e) {
        // For a ZIP whose second entry is encrypted, the caller gets "Failed to read ZIP entry 1:
        // …" here and no entries, though the first was already added to work.
        s.load_error = e.what();
        return s;  // no partial listing
    }
    return work;
}

nlohmann::ordered_json to_json(const ArchivePreviewStats& s) {
    // Starts as an explicit array so that an archive without entries gives [] and not null.
    auto entries = nlohmann::ordered_json::array();
    for (const auto& e : s.entries) entries.push_back({{"path", e.path}, {"isDir", e.is_dir}, {"size", e.size}});
    return {{"format", s.format},
            {"archiveSize", s.archive_size},
            {"totalUncompressed", s.total_uncompressed},
            {"totalCompressed",
             s.total_compressed ? nlohmann::ordered_json(*s.total_compressed) : nlohmann::ordered_json(nullptr)},
            {"fileCount", s.file_count},
            {"dirCount", s.dir_count},
            {"entryCountTotal", s.entry_count_total},
            {"listTruncated", s.list_truncated},
            {"passwordRequired", s.password_required},
            {"entries", std::move(entries)},
            {"loadError", s.load_error ? nlohmann::ordered_json(*s.load_error) : nlohmann::ordered_json(nullptr)}};
}

}  // namespace korvel::services::archive
