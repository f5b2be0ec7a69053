/*
 * Packs files and folders into a ZIP, tar.gz or 7z archive that appears under its final name only
 * when complete. create_archive screens the inputs, opens a temporary file beside the output and
 * passes each item to one of two writers. ZipWriter does not walk through links found inside a
 * folder, while FollowingWriter follows them and serves both tar.gz and 7z. Both ask the same
 * Excluded object, by device and inode, whether a file is the archive itself or the one it will
 * replace. A writer's finish has to succeed before the file is synced and renamed; an exception on
 * the way leaves the removal of the temporary file to Temp.
 */
#include "services/archive/create.hpp"
#include "services/archive/sevenz_writer.hpp"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <map>
#include <set>
#include <utility>

#include <archive.h>
#include <archive_entry.h>
#include <fmt/format.h>

#include "services/filesystem/entry.hpp"
#include "platform/posix/posix.hpp"
#include "services/filesystem/temporaries.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::archive {

namespace {

// Error 2, for instance, reads "No such file or directory (os error 2)".
std::string os_text(int err) { return fmt::format("{} (os error {})", ::strerror(err), err); }

// Owns the libarchive handle. Freeing a handle that was not closed closes it first, which can
// still write, so the output descriptor has to outlive this object.
struct Writer {
    struct archive* a = archive_write_new();
    std::string where;  // the folder the archive is written in, as the user knows it
    ~Writer() { archive_write_free(a); }
    // The writer's text; a failed write names its cause, and a full volume the folder too.
    std::string text() const {
        const int err = archive_errno(a);
        // A full disk and a used-up quota are the same thing to the user: no room in that folder.
        if (err == ENOSPC || err == EDQUOT) return fmt::format("no space left in {}: {}", where, os_text(err));
        // libarchive may have no text for the last error, and building a string from null is
        // undefined.
        const char* s = archive_error_string(a);
        std::string t = s ? s : "unknown archive error";
        // libarchive's bare "Write error" hides the reason, so the system's text is added. Its own
        // error codes can be negative and have no system text, hence the test for a positive
        // number.
        if (err > 0 && t == "Write error") t = fmt::format("Write error: {}", os_text(err));
        return t;
    }
};

struct Entry {
    struct archive_entry* e = archive_entry_new();
    ~Entry() { archive_entry_free(e); }
};

using DevIno = std::pair<dev_t, ino_t>;

// A path as text, with the bytes that are not UTF-8 shown escaped ("\xFF"), so that two names that
// differ only there read apart.
std::string shown(std::string_view bytes) {
    std::string out;
    while (!bytes.empty()) {
        // With the bytes a, FF, b the first round copies "a", appends "\xFF" and removes two
        // bytes; the second finds "b" valid and ends the loop.
        auto bad = utils::invalid_utf8_at(bytes);
        if (!bad) {
            out += bytes;
            break;
        }
        out += bytes.substr(0, *bad);
        out += fmt::format("\\x{:02X}", static_cast<unsigned char>(bytes[*bad]));
        bytes.remove_prefix(*bad + 1);
    }
    return out;
}

// The file being written is never read into the archive. The file it will replace is an input when a
// folder item holds it: refused, since the rename would destroy it once it was archived.
struct Excluded {
    // Files in this set are skipped quietly, whereas meeting the replaced file stops the whole
    // creation.
    std::set<DevIno> ids;
    std::optional<DevIno> replaced;
    std::string output;
    bool has(const struct stat& st) const {
        // Comparing device and inode recognises the file through a link or a second hard link,
        // where comparing paths would not. Note that this query can throw.
        if (replaced && *replaced == DevIno{st.st_dev, st.st_ino}) throw Error(replaces_input(output));
        return ids.count({st.st_dev, st.st_ino}) > 0;
    }
    static std::string replaces_input(const std::string& output) {
        return fmt::format(
            "Failed to create archive: {} lies inside a folder being compressed, and replacing it would lose it; "
            "choose another name",
            shown(output));
    }
};

// The item's name: the last component of its path; refused for "/" and paths ending in "." or "..".
std::string item_name(const std::string& path) {
    // "/home/a/docs/" gives "docs". The size test keeps "/" from being cut to nothing; the text
    // after its slash is empty, so it is refused below.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    auto slash = p.rfind('/');
    std::string name = slash == std::string::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || name == "/")
        throw Error(fmt::format("Cannot archive {}: the path has no name", services::filesystem::lossy_text(path)));
    return name;
}

// Copies exactly the given size, which has to be the one announced in the entry's header. The
// descriptor is read from its current position and stays open for the caller to close.
void write_all(const Writer& w, int fd, uint64_t size, const char* read_prefix, const char* write_prefix,
               const std::string& what) {
    struct archive* a = w.a;
    char buf[64 * 1024];
    uint64_t done = 0;
    while (done < size) {
        // The cap keeps a file that grows during the copy from supplying more than its header
        // announced.
        ssize_t n = ::read(fd, buf, static_cast<size_t>(std::min<uint64_t>(sizeof buf, size - done)));
        if (n < 0) {
            // A signal interrupted the read before any data came, so it is simply tried again.
            if (errno == EINTR) continue;
            throw Error(fmt::format("{}{}", read_prefix, os_text(errno)));
        }
        // The header with the full size is already written, so a shorter file cannot be stored
        // correctly any more.
        if (n == 0) throw Error(fmt::format("{}{} became shorter while it was read", read_prefix, what));
        // The call returns the number of bytes taken or a negative code, so anything but n is a
        // failure.
        if (archive_write_data(a, buf, static_cast<size_t>(n)) != n)
            throw Error(fmt::format("{}{}", write_prefix, w.text()));
        done += static_cast<uint64_t>(n);
    }
}

// ---- ZIP ------------------------------------------------------------------------------------

class ZipWriter {
public:
    // Only a reference to the exclusions is kept, so they have to outlive the writer.
    ZipWriter(int fd, const std::optional<std::string>& password, const Excluded& ex, const std::string& where)
        : ex_(ex) {
        w_.where = where;
        // The order matters to libarchive: the format comes first, then the options that address
        // it, and the output is opened last.
        archive_write_set_format_zip(w_.a);
        archive_write_set_options(w_.a, "zip:compression=deflate,zip:compression-level=6");
        if (password) {
            // A libarchive built without the needed cryptography rejects this option. Going on
            // would store the files without the encryption that was asked for.
            if (archive_write_set_options(w_.a, "zip:encryption=aes256") != ARCHIVE_OK)
                throw Error(fmt::format("Failed to create archive: {}", w_.text()));
            archive_write_set_passphrase(w_.a, password->c_str());
        }
        if (archive_write_open_fd(w_.a, fd) != ARCHIVE_OK)
            throw Error(fmt::format("Failed to create archive: {}", w_.text()));
    }

    void file(const std::string& name, const std::string& path, bool top) {
        std::string prefix = top ? fmt::format("Failed to add file {}: ", name) : std::string("Failed to add file: ");
        // Two items from different folders can share a last component: /a/x.txt and /b/x.txt both
        // become "x.txt". emplace then returns the earlier entry, whose path goes into the
        // message.
        if (auto [at, fresh] = names_.emplace(name, path); !fresh)
            throw Error(fmt::format("{}invalid Zip archive: Duplicate filename: {}", prefix,
                                    duplicate(name, at->second, path)));
        // O_NONBLOCK has no effect on a regular file, but keeps the open from hanging if a pipe
        // has taken its place.
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0) throw Error(fmt::format("Failed to open file: {}", os_text(errno)));
        std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
        struct stat st {};
        // Asking the open descriptor makes identity and size describe the file that is actually
        // read, even if the path now leads elsewhere.
        if (::fstat(fd, &st) != 0) throw Error(fmt::format("Failed to read file: {}", os_text(errno)));
        if (ex_.has(st)) return;
        // A size of 4294967295 bytes still passes; one byte more is refused.
        if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull)
            throw Error("Failed to write to archive: Large file option has not been set");
        Entry e;
        archive_entry_set_pathname_utf8(e.e, name.c_str());
        archive_entry_set_filetype(e.e, AE_IFREG);
        // ZIP entries carry fixed permissions and the time of writing, not those of the source.
        archive_entry_set_perm(e.e, 0644);
        archive_entry_set_mtime(e.e, std::time(nullptr), 0);
        archive_entry_set_size(e.e, st.st_size);
        // libarchive's codes fall with severity, and a warning still means that the header was
        // written. Only the codes below it, failed and fatal, stop the creation.
        if (archive_write_header(w_.a, e.e) < ARCHIVE_WARN) throw Error(fmt::format("{}{}", prefix, w_.text()));
        write_all(w_, fd, static_cast<uint64_t>(st.st_size),
                  "Failed to read file: ", "Failed to write to archive: ", name);
    }

    void folder_entry(const std::string& name, const std::string& path) {
        // ZIP marks a folder by a trailing slash, so "docs" is stored as "docs/". The name must
        // not be empty, which item_name ensures for items and the joined path for everything below
        // them.
        std::string n = name.back() == '/' || name.back() == '\\' ? name : name + "/";
        // The name is recorded with its slash, so it meets other folders but not a file called
        // "docs".
        if (auto [at, fresh] = names_.emplace(n, path); !fresh)
            throw Error(fmt::format("Failed to add directory: invalid Zip archive: Duplicate filename: {}",
                                    duplicate(n, at->second, path)));
        Entry e;
        archive_entry_set_pathname_utf8(e.e, n.c_str());
        archive_entry_set_filetype(e.e, AE_IFDIR);
        archive_entry_set_perm(e.e, 0755);
        archive_entry_set_mtime(e.e, std::time(nullptr), 0);
        archive_entry_set_size(e.e, 0);
        if (archive_write_header(w_.a, e.e) < ARCHIVE_WARN)
            throw Error(fmt::format("Failed to add directory: {}", w_.text()));
    }

    // The folder item: the folder itself, then depth first in listing order, links below it not
    // walked (a link to a folder is an empty folder entry).
    void walk(const std::string& name, const std::string& path) {
        folder_entry(name, path);
        walk_below(name, path);
    }

    // Closing writes the central directory, without which ZIP readers cannot list the archive. The
    // destructor would close too, but could not report a failure.
    void finish() {
        if (archive_write_close(w_.a) != ARCHIVE_OK)
            throw Error(fmt::format("Failed to finalize archive: {}", w_.text()));
    }

private:
    void walk_below(const std::string& name, const std::string& path) {
        DIR* d = ::opendir(path.c_str());
        if (!d)
            throw Error(fmt::format("Failed to walk directory: {}: {}", services::filesystem::lossy_text(path),
                                    os_text(errno)));
        // The folder stays open until its subfolders are done, so each level of depth holds one
        // descriptor.
        std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
        std::vector<std::string> names;
        errno = 0;
        while (auto* ent = ::readdir(d)) {
            std::string n = ent->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        for (auto& n : names) {
            // The path keeps the raw bytes so that the file can be opened; only the entry name is
            // made lossy.
            std::string child = path + "/" + n, cname = name + "/" + services::filesystem::lossy_text(n);
            struct stat lst {
            }, st{};
            // lstat describes the entry itself and stat its target. Both are needed to tell a real
            // folder from a link to one.
            if (::lstat(child.c_str(), &lst) != 0)
                throw Error(fmt::format("Failed to walk directory: {}", os_text(errno)));
            // This is false for a link whose target is gone. Such an entry passes the tests below
            // and reaches file, where the open fails and ends the creation.
            bool followed = ::stat(child.c_str(), &st) == 0;
            if (followed && S_ISDIR(st.st_mode)) {
                folder_entry(cname, child);
                // Only real folders are descended into, so a link back to a parent cannot cause
                // endless recursion.
                if (S_ISDIR(lst.st_mode)) walk_below(cname, child);
                continue;
            }
            // Pipes and devices have no fixed contents to store, and reading them could go on
            // without end.
            if (followed && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))) continue;
            // Asked before file is called, because file records the name before it comes to its
            // own check.
            if (followed && ex_.has(st)) continue;
            file(cname, child, false);
        }
    }

    // The entry name, and the two items that both became it (names that are not UTF-8 made lossy
    // can meet).
    static std::string duplicate(const std::string& name, const std::string& first, const std::string& second) {
        return fmt::format("{} ({} and {})", name, shown(first), shown(second));
    }

    Writer w_;
    const Excluded& ex_;
    std::map<std::string, std::string> names_;  // entry name -> the item it came from
};

// ---- tar.gz and 7z: links followed, every folder entered once -------------------------------

class FollowingWriter {
public:
    FollowingWriter(int fd, bool seven, const Excluded& ex, const std::string& where) : seven_(seven), ex_(ex) {
        w_.where = where;
        if (seven) {
            // Our own writer: files compressed in parallel, straight into the output file.
            sz_ = std::make_unique<SevenZipWriter>(fd);
            // The libarchive handle is never opened for 7z; from here on a set sz_ is what selects
            // the 7z path.
            return;
        }
        archive_write_set_format_gnutar(w_.a);
        archive_write_add_filter_gzip(w_.a);
        // Without its timestamp the gzip header does not depend on when the archive was made.
        archive_write_set_options(w_.a, "gzip:compression-level=6,gzip:!timestamp");
        if (archive_write_open_fd(w_.a, fd) != ARCHIVE_OK)
            throw Error(fmt::format("Failed to create archive: {}", w_.text()));
    }

    void file(const std::string& name, const std::string& path) {
        // Nothing is thrown here: the name has been noted, and finish will refuse the archive.
        if (!storable(name, path)) return;
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd < 0)
            throw Error(fmt::format("{}{}", seven_ ? "Failed to copy file: " : "Failed to add file: ", os_text(errno)));
        std::unique_ptr<int, void (*)(int*)> guard(&fd, [](int* f) { ::close(*f); });
        add_file(name, fd, seven_ ? "Failed to copy file: " : "Failed to add file: ");
    }

    void folder(const std::string& name, const std::string& path) {
        struct stat st {};
        const char* prefix = seven_ ? "Failed to read directory: " : "Failed to add directory: ";
        // stat follows links, so an item that is a link to a folder is archived as that folder.
        // The same result later serves walk as the folder's identity.
        if (::stat(path.c_str(), &st) != 0) throw Error(fmt::format("{}{}", prefix, os_text(errno)));
        if (!storable(name, path)) return;
        walk(name, path, st);
    }

    void finish() {
        // Tested before the 7z archive is finished. Collecting the names until now lets one
        // message list all of them.
        if (!unstorable_.empty()) {
            std::string list;
            for (auto& p : unstorable_) list += (list.empty() ? "" : ", ") + p;
            throw Error(
                fmt::format("Failed to create 7z archive: names that are not UTF-8 cannot be stored: {}", list));
        }
        if (sz_) {
            try {
                sz_->finish();
            } catch (const SevenZipError& e) {
                throw Error(fmt::format("Failed to create 7z archive: {}", e.what()));
            }
            return;
        }
        if (archive_write_close(w_.a) != ARCHIVE_OK)
            throw Error(fmt::format("Failed to finalize archive: {}", w_.text()));
    }

private:
    // As with ZIP, a warning counts as success, since the entry can still take its data.
    void header(struct archive_entry* e, const char* prefix) {
        if (archive_write_header(w_.a, e) < ARCHIVE_WARN) throw Error(fmt::format("{}{}", prefix, w_.text()));
    }

    void add_file(const std::string& name, int fd, const char* prefix) {
        struct stat st {};
        if (::fstat(fd, &st) != 0) throw Error(fmt::format("{}{}", prefix, os_text(errno)));
        // The identity comes from the open descriptor, so this also covers top-level items, which
        // no walk has tested.
        if (ex_.has(st)) return;
        if (sz_) {
            try {
                // The two handlers split the blame: trouble reading the source gets the caller's
                // prefix, any other failure is reported as one of the 7z archive.
                sz_->add_file(name, fd, st, name);
            } catch (const SevenZipReadError& e) {
                throw Error(fmt::format("{}{}", prefix, e.what()));
            } catch (const SevenZipError& e) {
                throw Error(fmt::format("Failed to create 7z archive: {}", e.what()));
            }
            return;
        }
        Entry e;
        // Unlike ZIP, tar entries take over the source's mode, owner and times. The size comes
        // from the same stat that bounds the copy below, so header and data agree.
        archive_entry_copy_stat(e.e, &st);
        archive_entry_copy_pathname(e.e, name.c_str());
        if (seven_) archive_entry_set_perm(e.e, st.st_mode & 0777);
        header(e.e, prefix);
        write_all(w_, fd, static_cast<uint64_t>(st.st_size), prefix, prefix, name);
    }

    // The folder's entry is written before the test for a second visit. A link "a/loop" that
    // points back to "a" therefore appears as a folder without contents. The set of visited
    // folders lasts for the whole archive, so the rule also holds between separate items.
    void walk(const std::string& name, const std::string& path, const struct stat& dst) {
        const char* prefix = seven_ ? "Failed to create directory: " : "Failed to add directory: ";
        if (sz_) {
            sz_->add_folder(name, dst);
        } else {
            Entry e;
            archive_entry_copy_stat(e.e, &dst);
            archive_entry_copy_pathname(e.e, name.c_str());
            header(e.e, prefix);
        }
        // A folder reached a second time (a link loop, or two links to one folder) is not entered again.
        if (!visited_.insert({dst.st_dev, dst.st_ino}).second) return;
        DIR* d = ::opendir(path.c_str());
        if (!d)
            throw Error(fmt::format(
                "{}{}", seven_ ? "Failed to read directory: " : "Failed to add directory: ", os_text(errno)));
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
            // Since links are followed, one whose target is gone ends the whole creation here
            // instead of being left out.
            if (::stat(child.c_str(), &st) != 0)
                throw Error(
                    fmt::format("{}{}: {}", copy_prefix, services::filesystem::lossy_text(child), os_text(errno)));
            // Tested before the name is, so that the archive's own temporary file cannot end up in
            // the list of names that cannot be stored.
            if (ex_.has(st)) continue;
            // A refused folder is not entered, as every name below it would contain the same
            // invalid bytes.
            if (!storable(cname, child)) continue;
            if (S_ISDIR(st.st_mode)) {
                walk(cname, child, st);
            } else if (S_ISREG(st.st_mode)) {
                int fd = ::open(child.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
                if (fd < 0) throw Error(fmt::format("{}{}", copy_prefix, os_text(errno)));
                std::unique_ptr<int, void (*)(int*)> guard2(&fd, [](int* f) { ::close(*f); });
                add_file(cname, fd, copy_prefix);
            } else if (S_ISSOCK(st.st_mode)) {
                // A tar archive is refused because of a socket, whereas 7z leaves it out, as it
                // does pipes and devices through the condition on the next branch.
                if (!seven_)
                    throw Error(fmt::format("Failed to add directory: {}: a socket cannot be archived",
                                            services::filesystem::lossy_text(child)));
            } else if (!seven_) {
                // Pipes and devices: a header of their own, no data.
                Entry s;
                archive_entry_copy_stat(s.e, &st);
                archive_entry_copy_pathname(s.e, cname.c_str());
                header(s.e, copy_prefix);
            }
        }
    }

    // A 7z archive stores its names as Unicode: a name that is not UTF-8 would be stored lossy, where
    // two such names can become one and a file be lost. They are gathered and the whole creation refused.
    bool storable(const std::string& name, const std::string& path) {
        // tar stores names as plain bytes, so every name will do there.
        if (!seven_ || utils::is_valid_utf8(name)) return true;
        unstorable_.push_back(services::filesystem::lossy_text(path));
        return false;
    }

    Writer w_;
    bool seven_;
    std::unique_ptr<SevenZipWriter> sz_;
    const Excluded& ex_;
    std::set<DevIno> visited_;
    std::vector<std::string> unstorable_;
};

// The archive being written: a hidden sibling of the output, noted in the process's ledger of
// temporaries so that the next start removes it when the process ends before the rename.
struct Temp {
    // The name is filled in only once the file has been created, so a failed creation does not
    // lead to the removal of a file that belongs to someone else.
    int dir = -1;
    std::string name;
    int fd = -1;
    bool keep = false;
    std::optional<services::filesystem::temporaries::Pending> noted;
    // The order matters: the file is removed while the folder descriptor is still open, the
    // ledger's note goes only after that, and the folder is closed last.
    ~Temp() {
        if (fd >= 0) ::close(fd);
        if (!keep && !name.empty()) ::unlinkat(dir, name.c_str(), 0);
        noted.reset();
        if (dir >= 0) ::close(dir);
    }
};

}  // namespace

std::string create_archive(const std::vector<std::string>& paths, const std::string& output_path, ArchiveFormat format,
                           const std::optional<std::string>& password) {
    // Combinations that cannot work are refused before the disk is touched.
    if (paths.empty()) throw Error("No files to compress");
    if (format == ArchiveFormat::TarGz && password) throw Error("TAR.GZ archives do not support passwords");
    if (format == ArchiveFormat::SevenZ && password)
        throw Error("Password-protected 7z creation is not yet supported. Use ZIP for password protection.");

    struct Item {
        std::string path, name;
        bool dir;
    };
    std::vector<Item> items;
    struct stat out_st {};
    // stat follows a link at the output path, so the comparison below also catches an item that is
    // the link's target.
    const bool out_exists = ::stat(output_path.c_str(), &out_st) == 0;
    for (auto& p : paths) {
        struct stat st {};
        // A path that cannot be looked up, or is neither file nor folder, is left out without an
        // error.
        if (::stat(p.c_str(), &st) != 0) continue;
        if (!S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) continue;
        // Renaming the new archive over an item would lose that item before it was ever read.
        if (out_exists && st.st_dev == out_st.st_dev && st.st_ino == out_st.st_ino)
            throw Error("Failed to create archive: the archive would replace one of the items being compressed");
        items.push_back({p, item_name(p), S_ISDIR(st.st_mode)});
    }
    // An existing archive inside a folder item is refused before anything is written (the walk
    // refuses it too, reached another way: through a link, or by a second name).
    struct stat out_lst {};
    // lstat is used because the rename replaces a link itself and not its target, so an output
    // that is a link puts no file's contents at risk.
    const bool replaces_file = ::lstat(output_path.c_str(), &out_lst) == 0 && S_ISREG(out_lst.st_mode);
    if (replaces_file) {
        std::error_code ec;
        const std::string where =
            std::filesystem::canonical(std::filesystem::absolute(output_path, ec).parent_path(), ec).string();
        for (auto& it : items) {
            if (!it.dir) continue;
            // If the folder cannot be resolved, the item is passed over here and the check during
            // the walk remains.
            const std::string folder = std::filesystem::canonical(it.path, ec).string();
            // The added slash keeps whole components apart: "/a/docs" covers "/a/docs/sub" but not
            // "/a/docs2". The root already ends in a slash, and a second one would match nothing.
            if (!ec && (where == folder || where.rfind(folder == "/" ? folder : folder + "/", 0) == 0))
                throw Error(Excluded::replaces_input(output_path));
        }
    }

    std::filesystem::path out(output_path);
    // Missing parent folders are created for 7z only; for the other formats opening the folder
    // fails below.
    if (format == ArchiveFormat::SevenZ && out.has_parent_path()) {
        std::error_code ec;
        std::filesystem::create_directories(out.parent_path(), ec);
        if (ec) throw Error(fmt::format("Failed to create 7z archive: {} (os error {})", ec.message(), ec.value()));
    }
    const char* create_prefix =
        format == ArchiveFormat::SevenZ ? "Failed to create 7z archive: " : "Failed to create archive: ";
    // Declared before the writers, so it is destroyed after them and their descriptor is still
    // open when they clean up.
    Temp tmp;
    const std::string parent = out.has_parent_path() ? out.parent_path().string() : std::string(".");
    // Creating, renaming and removing all go through this descriptor, so they act on the same
    // folder even if its path changes meanwhile.
    tmp.dir = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (tmp.dir < 0) throw Error(fmt::format("{}{}", create_prefix, os_text(errno)));
    const std::string temp_name =
        platform::posix::temp_sibling_name(out.filename().string(), services::filesystem::temporaries::kCopyTag);
    // Noted before the file exists: a process that ends in between leaves a note without a file,
    // not a file nobody knows of.
    tmp.noted.emplace(tmp.dir, temp_name);
    // O_EXCL and O_NOFOLLOW ensure that a new file is made, and that neither an existing one nor a
    // link's target is written to.
    tmp.fd = ::openat(tmp.dir, temp_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (tmp.fd < 0) throw Error(fmt::format("{}{}", create_prefix, os_text(errno)));
    tmp.name = temp_name;
    Excluded ex;
    struct stat st {};
    // When the output lies inside a folder being packed, the walk meets this very file and would
    // read the archive into itself as it grows.
    if (::fstat(tmp.fd, &st) == 0) ex.ids.insert({st.st_dev, st.st_ino});
    if (replaces_file) ex.replaced = DevIno{out_lst.st_dev, out_lst.st_ino};
    ex.output = output_path;

    if (format == ArchiveFormat::Zip) {
        ZipWriter w(tmp.fd, password, ex, shown(parent));
        for (auto& it : items) {
            // ZIP gets a lossy name and relies on its check for duplicates. The other writer gets
            // the raw bytes and judges them in storable.
            std::string name = services::filesystem::lossy_text(it.name);
            if (it.dir)
                w.walk(name, it.path);
            else
                w.file(name, it.path, true);
        }
        w.finish();
    } else {
        FollowingWriter w(tmp.fd, format == ArchiveFormat::SevenZ, ex, shown(parent));
        for (auto& it : items) {
            if (it.dir)
                w.folder(it.name, it.path);
            else
                w.file(it.name, it.path);
        }
        w.finish();
    }
    // Synced before the rename, so that a crash does not leave the final name on incomplete data.
    // Some file systems report a full volume or quota only at this point.
    if (::fsync(tmp.fd) != 0) {
        const int err = errno;
        if (err == ENOSPC || err == EDQUOT)
            throw Error(
                fmt::format("Failed to finalize archive: no space left in {}: {}", shown(parent), os_text(err)));
        throw Error(fmt::format("Failed to finalize archive: {}", os_text(err)));
    }
    ::close(tmp.fd);
    // Keeps the destructor from closing the number again, since another thread may have been given
    // it by then.
    tmp.fd = -1;
    utils::files::crash_point("compress:written");
    // Both names are in one folder, so the rename is a single step: the output path holds either
    // the old file or the whole new one.
    if (::renameat(tmp.dir, tmp.name.c_str(), tmp.dir, out.filename().c_str()) != 0)
        throw Error(fmt::format("Failed to finalize archive: {}", os_text(errno)));
    // Set only after the rename has succeeded; until then every exit removes the temporary file.
    tmp.keep = true;
    // The text is meant for display: if the path is not valid UTF-8, it differs from the real one
    // and cannot be used to open the file.
    return services::filesystem::lossy_text(output_path);
}

}  // namespace korvel::services::archive
