/*
 * Packs a list of files and folders into a ZIP, tar.gz or 7z archive with libarchive, and puts the
 * result in place by renaming a temporary file over the output path. create_archive checks the
 * request, turns the paths into named items, opens the temporary file and hands its descriptor to
 * one of two writers: one for ZIP, one shared by tar.gz and 7z. Both copy file data through
 * write_all and skip the files in a shared set of excluded identities. A writer's finish must
 * succeed before the file is flushed and renamed; on failure the temporary file is removed.
 */
#include "containers/archive/create.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"

namespace korvel::containers::archive {

namespace {

std::string os_text(int err) { return fmt::format("{} (os error {})", ::strerror(err), err); }

// Owns the libarchive write handle. It does not own the descriptor the archive is written to,
// which has to stay open until this object is gone, because freeing an unfinished archive may
// still touch it.
struct Writer {
    struct archive* a = archive_write_new();
    ~Writer() { archive_write_free(a); }
    std::string text() const {
        const char* s = archive_error_string(a);
        return s ? s : "unknown archive error";
    }
};

struct Entry {
    struct archive_entry* e = archive_entry_new();
    ~Entry() { archive_entry_free(e); }
};

using DevIno = std::pair<dev_t, ino_t>;

// What one creation must not read: the file it is writing, and the file it will replace.
struct Excluded {
    // Device and inode pairs rather than paths, so a file is recognised through another spelling
    // of its path, a symbolic link or a hard link.
    std::set<DevIno> ids;
    bool has(const struct stat& st) const { return ids.count({st.st_dev, st.st_ino}) > 0; }
};

// The item's name: the last component of its path; refused for "/" and paths ending in "." or "..".
std::string item_name(const std::string& path) {
    // "/home/docs//" gives "docs" and a bare "docs" stays as it is. For "/" the loop stops at one
    // character, the part after the slash is empty, and the call throws.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/") throw Error(fmt::format("Cannot archive {}: the path has no name", services::filesystem::lossy_text(path)));
    return name;
}

// Writes exactly `size` bytes, because the entry's header has already announced that number. A
// file that grows meanwhile is cut at `size`, and one that shrinks is an error. With 100000 bytes
// the loop reads at most 65536 and then at most 34464.
void write_all(struct archive* a, int fd, uint64_t size, const char* read_prefix, const char* write_prefix, const std::string& what) {
    char buf[64 * 1024];
    uint64_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - done)));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error(fmt::format("{}{}", read_prefix, os_text(errno)));
        }
        if (n == 0) throw Error(fmt::format("{}{} became shorter while it was read", read_prefix, what));
        if (archive_write_data(a, buf, static_cast<size_t>(n)) != n) {
            const char* s = archive_error_string(a);
            throw Error(fmt::format("{}{}", write_prefix, s ? s : "unknown archive error"));
        }
        done += static_cast<uint64_t>(n);
    }
}

// ---- ZIP ------------------------------------------------------------------------------------

class ZipWriter {
public:
    // Format and options have to be set before the archive is opened on the descriptor. `ex` is
    // kept by reference and must outlive the writer.
    ZipWriter(int fd, const std::optional<std::string>& password, const Excluded& ex) : ex_(ex) {
        archive_write_set_format_zip(w_.a);
        archive_write_set_options(w_.a, "zip:compression=deflate,zip:compression-level=6");
        if (password) {
            // This result is checked, unlike that of the compression options: a libarchive that
            // cannot do AES must end in an error, not in an archive written without encryption.
            if (archive_write_set_options(w_.a, "zip:encryption=aes256") != ARCHIVE_OK) throw Error(fmt::format("Failed to create archive: {}", w_.text()));
            archive_write_set_passphrase(w_.a, password->c_str());
        }
        if (archive_write_open_fd(w_.a, fd) != ARCHIVE_OK) throw Error(fmt::format("Failed to create archive: {}", w_.text()));
    }

    void file(const std::string& name, const std::string& path, bool top) {
        std::string prefix = top ? fmt::format("Failed to add file {}: ", name) : std::string("Failed to add file: ");
        // The name is claimed before the file is opened. Names arrive here after lossy_text, so
        // two different names on disk that turn into the same text are also caught as duplicates.
        if (!names_.insert(name).second) throw Error(fmt::format("{}invalid Zip archive: Duplicate filename: {}", prefix, name));
        // O_NONBLOCK keeps the open from waiting for a writer if the path has become a pipe since
        // it was examined.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) throw Error(fmt::format("Failed to open file: {}", os_text(errno)));
        std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
        struct stat st {};
        // Size and identity come from the open descriptor, so they describe the file that is read
        // even if the path is replaced in between.
        if (::fstat(fd, &st) != 0) throw Error(fmt::format("Failed to read file: {}", os_text(errno)));
        if (ex_.has(st)) return;
        // The largest size accepted is 4294967295 bytes, one less than 4 GiB.
        if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) throw Error("Failed to write to archive: Large file option has not been set");
        Entry e;
        archive_entry_set_pathname_utf8(e.e, name.c_str());
        archive_entry_set_filetype(e.e, AE_IFREG);
        archive_entry_set_perm(e.e, 0644);
        // ZIP entries carry the time of archiving and fixed permissions, not those of the file.
        // The tar.gz and 7z writer copies them from the file instead.
        archive_entry_set_mtime(e.e, std::time(nullptr), 0);
        archive_entry_set_size(e.e, st.st_size);
        // Codes get more negative with severity, so this lets a warning pass and stops at
        // ARCHIVE_FAILED and ARCHIVE_FATAL.
        if (archive_write_header(w_.a, e.e) < ARCHIVE_WARN) throw Error(fmt::format("{}{}", prefix, w_.text()));
        write_all(w_.a, fd, static_cast<uint64_t>(st.st_size), "Failed to read file: ", "Failed to write to archive: ", name);
    }

    void folder_entry(const std::string& name) {
        // The trailing slash marks a folder in a ZIP and keeps folder "a/" apart from file "a" in
        // names_. `name` must not be empty, since back() is called on it.
        std::string n = name.back() == '/' || name.back() == '\\' ? name : name + "/";
        if (!names_.insert(n).second) throw Error(fmt::format("Failed to add directory: invalid Zip archive: Duplicate filename: {}", n));
        Entry e;
        archive_entry_set_pathname_utf8(e.e, n.c_str());
        archive_entry_set_filetype(e.e, AE_IFDIR);
        archive_entry_set_perm(e.e, 0755);
        archive_entry_set_mtime(e.e, std::time(nullptr), 0);
        archive_entry_set_size(e.e, 0);
        if (archive_write_header(w_.a, e.e) < ARCHIVE_WARN) throw Error(fmt::format("Failed to add directory: {}", w_.text()));
    }

    // The folder item: the folder itself, then depth first in listing order, links below it not
    // walked (a link to a folder is an empty folder entry).
    void walk(const std::string& name, const std::string& path) {
        folder_entry(name);
        walk_below(name, path);
    }

    // Closing writes the central directory, without which the ZIP cannot be read. It also reports
    // late write errors, which the destructor would drop.
    void finish() {
        if (archive_write_close(w_.a) != ARCHIVE_OK) throw Error(fmt::format("Failed to finalize archive: {}", w_.text()));
    }

private:
    void walk_below(const std::string& name, const std::string& path) {
        DIR* d = ::opendir(path.c_str());
        if (!d) throw Error(fmt::format("Failed to walk directory: {}: {}", services::filesystem::lossy_text(path), os_text(errno)));
        std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
        // The names are collected before any of them is handled, so the recursion below does not
        // depend on the state of this directory stream.
        std::vector<std::string> names;
        errno = 0;
        while (auto* ent = ::readdir(d)) {
            std::string n = ent->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        for (auto& n : names) {
            std::string child = path + "/" + n, cname = name + "/" + services::filesystem::lossy_text(n);
            // lstat tells what the name itself is, stat what it leads to. A link to a folder is a
            // folder for stat alone: it gets an entry but is not entered, so link loops cannot
            // recurse.
            struct stat lst {}, st {};
            if (::lstat(child.c_str(), &lst) != 0) throw Error(fmt::format("Failed to walk directory: {}", os_text(errno)));
            bool followed = ::stat(child.c_str(), &st) == 0;
            if (followed && S_ISDIR(st.st_mode)) {
                folder_entry(cname);
                if (S_ISDIR(lst.st_mode)) walk_below(cname, child);
                continue;
            }
            // Pipes and devices are left out of a ZIP without an error. A dangling link has no
            // stat result, so it goes on to file(), where the failing open ends the creation.
            if (followed && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) continue;
            if (followed && ex_.has(st)) continue;
            file(cname, child, false);
        }
    }

    Writer w_;
    const Excluded& ex_;
    std::set<std::string> names_;
};

// ---- tar.gz and 7z: links followed, every folder entered once -------------------------------

class FollowingWriter {
public:
    FollowingWriter(int fd, bool seven, const Excluded& ex) : seven_(seven), ex_(ex) {
        if (seven) {
            archive_write_set_format_7zip(w_.a);
            archive_write_set_options(w_.a, "7zip:compression=lzma2");
        } else {
            archive_write_set_format_gnutar(w_.a);
            archive_write_add_filter_gzip(w_.a);
            // Leaving the timestamp out of the gzip header keeps the moment of creation from
            // changing the compressed bytes.
            archive_write_set_options(w_.a, "gzip:compression-level=6,gzip:!timestamp");
        }
        if (archive_write_open_fd(w_.a, fd) != ARCHIVE_OK) throw Error(fmt::format("Failed to create archive: {}", w_.text()));
    }

    void file(const std::string& name, const std::string& path) {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) throw Error(fmt::format("{}{}", seven_ ? "Failed to copy file: " : "Failed to add file: ", os_text(errno)));
        std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
        add_file(name, fd, seven_ ? "Failed to copy file: " : "Failed to add file: ");
    }

    void folder(const std::string& name, const std::string& path) {
        struct stat st {};
        const char* prefix = seven_ ? "Failed to read directory: " : "Failed to add directory: ";
        // stat follows links, so an item that is a link to a folder is archived as that folder.
        if (::stat(path.c_str(), &st) != 0) throw Error(fmt::format("{}{}", prefix, os_text(errno)));
        walk(name, path, st);
    }

    void finish() {
        if (archive_write_close(w_.a) != ARCHIVE_OK) throw Error(fmt::format("{}{}", seven_ ? "Failed to create 7z archive: " : "Failed to finalize archive: ", w_.text()));
    }

private:
    void header(struct archive_entry* e, const char* prefix) {
        if (archive_write_header(w_.a, e) < ARCHIVE_WARN) throw Error(fmt::format("{}{}", prefix, w_.text()));
    }

    void add_file(const std::string& name, int fd, const char* prefix) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw Error(fmt::format("{}{}", prefix, os_text(errno)));
        if (ex_.has(st)) return;
        Entry e;
        archive_entry_copy_stat(e.e, &st);
        archive_entry_copy_pathname(e.e, name.c_str());
        // For 7z only the nine permission bits are kept; set-user-ID, set-group-ID and sticky bits
        // are dropped. A tar entry keeps what stat gave.
        if (seven_) archive_entry_set_perm(e.e, st.st_mode & 0777);
        header(e.e, prefix);
        write_all(w_.a, fd, static_cast<uint64_t>(st.st_size), prefix, prefix, name);
    }

    void walk(const std::string& name, const std::string& path, const struct stat& dst) {
        const char* prefix = seven_ ? "Failed to create directory: " : "Failed to add directory: ";
        Entry e;
        archive_entry_copy_stat(e.e, &dst);
        archive_entry_copy_pathname(e.e, name.c_str());
        // The header is written before visited_ is consulted, so a folder met again still appears,
        // but empty. If "a/loop" links back to "a", the archive gets "a", its contents and an
        // empty "a/loop". visited_ lives as long as the writer, so this also holds between two
        // items of one request.
        header(e.e, prefix);
        // A folder reached a second time (a link loop, or two links to one folder) is not entered again.
        if (!visited_.insert({dst.st_dev, dst.st_ino}).second) return;
        DIR* d = ::opendir(path.c_str());
        if (!d) throw Error(fmt::format("{}{}", seven_ ? "Failed to read directory: " : "Failed to add directory: ", os_text(errno)));
        std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
        std::vector<std::string> names;
        while (auto* ent = ::readdir(d)) {
            std::string n = ent->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        const char* copy_prefix = seven_ ? "Failed to copy: " : "Failed to add directory: ";
        for (auto& n : names) {
            std::string child = path + "/" + n, cname = name + "/" + n;
            struct stat st {};
            if (::stat(child.c_str(), &st) != 0) throw Error(fmt::format("{}{}: {}", copy_prefix, services::filesystem::lossy_text(child), os_text(errno)));
            if (ex_.has(st)) continue;
            if (S_ISDIR(st.st_mode)) {
                walk(cname, child, st);
            } else if (S_ISREG(st.st_mode)) {
                int fd = ::open(child.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) throw Error(fmt::format("{}{}", copy_prefix, os_text(errno)));
                std::unique_ptr<int, void (*)(int*)> guard2(&fd, [](int* f) { ::close(*f); });
                add_file(cname, fd, copy_prefix);
            } else if (S_ISSOCK(st.st_mode)) {
                // A socket ends a tar.gz with an error, while a 7z passes over it just as it
                // passes over pipes and devices.
                if (!seven_) throw Error(fmt::format("Failed to add directory: {}: a socket cannot be archived", services::filesystem::lossy_text(child)));
            } else if (!seven_) {
                // Pipes and devices: a header of their own, no data.
                Entry s;
                archive_entry_copy_stat(s.e, &st);
                archive_entry_copy_pathname(s.e, cname.c_str());
                header(s.e, copy_prefix);
            }
        }
    }

    Writer w_;
    bool seven_;
    const Excluded& ex_;
    std::set<DevIno> visited_;
};

// Closes and deletes the unfinished output on every way out unless `keep` is set, which happens
// after the rename.
struct Temp {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~Temp() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

}  // namespace

std::string create_archive(const std::vector<std::string>& paths, const std::string& output_path, ArchiveFormat format,
                           const std::optional<std::string>& password) {
    if (paths.empty()) throw Error("No files to compress");
    if (format == ArchiveFormat::TarGz && password) throw Error("TAR.GZ archives do not support passwords");
    if (format == ArchiveFormat::SevenZ && password) throw Error("Password-protected 7z creation is not yet supported. Use ZIP for password protection.");

    struct Item {
        std::string path, name;
        bool dir;
    };
    std::vector<Item> items;
    for (auto& p : paths) {
        struct stat st {};
        // Paths that cannot be examined, and those that are neither files nor folders after
        // following links, are skipped without an error.
        if (::stat(p.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        // item_name may throw, which is harmless here because no temporary file exists yet.
        items.push_back({p, item_name(p), S_ISDIR(st.st_mode)});
    }

    std::filesystem::path out(output_path);
    if (format == ArchiveFormat::SevenZ && out.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(out.parent_path(), ec);
        if (ec) throw Error(fmt::format("Failed to create 7z archive: {} (os error {})", ec.message(), ec.value()));
    }
    Temp tmp;
    tmp.path = utils::files::temp_sibling(out).string();
    tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (tmp.fd < 0) {
        int err = errno;
        // With O_EXCL the open also fails when the name is taken. Clearing the path keeps the
        // destructor from deleting a file this call did not create.
        tmp.path.clear();
        throw Error(fmt::format("{}{}", format == ArchiveFormat::SevenZ ? "Failed to create 7z archive: " : "Failed to create archive: ", os_text(err)));
    }
    Excluded ex;
    struct stat st {};
    // The temporary file and the old output may lie inside a folder being archived. Without the
    // first identity the archive would read itself while it grows; the second exists only when the
    // output path is already there.
    if (::fstat(tmp.fd, &st) == 0) ex.ids.insert({st.st_dev, st.st_ino});
    if (::stat(output_path.c_str(), &st) == 0) ex.ids.insert({st.st_dev, st.st_ino});

    if (format == ArchiveFormat::Zip) {
        // The writer lives in this inner scope, so it is destroyed while tmp.fd is still open.
        ZipWriter w(tmp.fd, password, ex);
        for (auto& it : items) {
            std::string name = services::filesystem::lossy_text(it.name);
            if (it.dir) w.walk(name, it.path);
            else w.file(name, it.path, true);
        }
        w.finish();
    } else {
        FollowingWriter w(tmp.fd, format == ArchiveFormat::SevenZ, ex);
        for (auto& it : items) {
            if (it.dir) w.folder(it.name, it.path);
            else w.file(it.name, it.path);
        }
        w.finish();
    }
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on an incomplete file.
    if (::fsync(tmp.fd) != 0) throw Error(fmt::format("Failed to finalize archive: {}", os_text(errno)));
    ::close(tmp.fd);
    // Marks the descriptor as closed so that the destructor does not close the number again.
    tmp.fd = -1;
    if (::rename(tmp.path.c_str(), output_path.c_str()) != 0) throw Error(fmt::format("Failed to finalize archive: {}", os_text(errno)));
    tmp.keep = true;
    return services::filesystem::lossy_text(output_path);
}

}  // namespace korvel::containers::archive
