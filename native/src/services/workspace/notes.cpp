#include "services/workspace/notes.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "folder_store/bindings.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/store.hpp"
#include "services/atomic_text/atomic_text.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/values_write.hpp"

namespace korvel::services::workspace::notes {

namespace fs = std::filesystem;
namespace st = folder_store::structured;

namespace {

constexpr std::string_view kReadFailed = "Failed to read file note: {}";

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

// The final component of a path as the note scheme names files: none for a path without one (empty,
// the root, a path ending in "." or ".."), or whose last component is not UTF-8.
std::optional<std::string> final_component(const fs::path& path) {
    std::string_view p = path.native();
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    const size_t slash = p.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name.empty() || name == "." || name == ".." || !utils::is_valid_utf8(name)) return std::nullopt;
    return std::string(name);
}

// One note file of the bundle's notes folder, read without following a link anywhere below the
// storage root: none when the notes folder or the note does not exist (or its metadata cannot be
// read); an error for a link or anything other than a regular file in either place.
std::optional<std::string> read_note_file(const fs::path& storage_root, const std::string& name) {
    // The bundle directory is never a link either (the store refuses one); the notes folder is opened
    // relative to it.
    Fd bundle{::open(storage_root.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (bundle.fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR) throw Error::format(kReadFailed, "the bundle is not a directory");
        return std::nullopt;
    }
    Fd dir{::openat(bundle.fd, "notes", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
    if (dir.fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            throw Error::format(kReadFailed, "the notes folder is not a directory inside the bundle");
        return std::nullopt;
    }
    struct stat sb {};
    if (::fstatat(dir.fd, name.c_str(), &sb, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    if (S_ISDIR(sb.st_mode)) throw Error::format(kReadFailed, "Is a directory");
    if (!S_ISREG(sb.st_mode)) throw Error::format(kReadFailed, "the note is not a regular file inside the bundle");
    Fd file{::openat(dir.fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)};
    if (file.fd < 0) {
        if (errno == ENOENT) return std::nullopt;  // removed since
        if (errno == ELOOP) throw Error::format(kReadFailed, "the note is not a regular file inside the bundle");
        throw Error::format(kReadFailed, std::strerror(errno));
    }
    // Replaced between the two looks: judged again on what was opened.
    if (::fstat(file.fd, &sb) != 0) throw Error::format(kReadFailed, std::strerror(errno));
    if (!S_ISREG(sb.st_mode)) throw Error::format(kReadFailed, "the note is not a regular file inside the bundle");
    // A bundle may come from anywhere (a portable workspace): a note is read only up to the size a
    // note can be written with.
    if (static_cast<uint64_t>(sb.st_size) > kMaxNoteBytes)
        throw Error::format(kReadFailed, fmt::format("the note is larger than {} bytes", kMaxNoteBytes));
    std::string out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(file.fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw Error::format(kReadFailed, std::strerror(errno));
        }
        if (n == 0) break;
        if (out.size() + static_cast<size_t>(n) > kMaxNoteBytes)
            throw Error::format(kReadFailed, fmt::format("the note is larger than {} bytes", kMaxNoteBytes));
        out.append(buf, static_cast<size_t>(n));
    }
    if (!utils::is_valid_utf8(out)) throw Error::format(kReadFailed, "stream did not contain valid UTF-8");
    return out;
}

// A member id as the bundle stores it, parsed: ids from a bundle are never used as file names unparsed.
st::Uuid member_uuid(const std::string& text) {
    try {
        return st::Uuid::parse("member ID", text);
    } catch (const std::exception& e) {
        throw Error::format("Invalid member ID {}: {}", text, e.what());
    }
}

}  // namespace

nlohmann::ordered_json to_json(const FileNoteRead& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["content"] = r.content ? nlohmann::ordered_json(*r.content) : nlohmann::ordered_json(nullptr);
    j["revision"] = r.revision;
    return j;
}

nlohmann::ordered_json to_json(const FileNoteAutosaveResult& r) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["status"] = r.saved ? "saved" : "conflict";
    j[r.saved ? "revision" : "actual_revision"] = r.revision;
    return j;
}

fs::path legacy_basename_note_path(const fs::path& storage_root, const std::string& file_name) {
    return storage_root / "notes" / (file_name + ".md");
}

std::optional<std::string> get_file_note_raw_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d,
                                                       const fs::path& file_path) {
    const fs::path storage(d.storage_root);
    if (const auto member = values::lookup_catalog_file_id(db, d, file_path.string())) {
        if (auto note = read_note_file(storage, member_uuid(*member).str() + ".md")) return note;
    }
    const auto name = final_component(file_path);
    if (!name) return std::nullopt;
    return read_note_file(storage, *name + ".md");
}

FileNoteRead get_file_note_with_revision_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d,
                                                   const fs::path& file_path) {
    const auto note = get_file_note_raw_with_conn(db, d, file_path);
    FileNoteRead r;
    r.revision = services::atomic_text::revision(note ? *note : std::string());
    if (note && !folder_store::trim_unicode_space(*note).empty()) r.content = *note;
    return r;
}

void set_file_note_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d, const fs::path& file_path,
                             const std::string& content) {
    const auto name = final_component(file_path);
    if (!name) throw Error("Invalid file path");
    if (content.size() > kMaxNoteBytes)
        throw Error::format("File note is too large: {} bytes, at most {} bytes", content.size(), kMaxNoteBytes);
    std::string member;
    if (auto found = values::lookup_catalog_file_id(db, d, file_path.string())) {
        member = *found;
    } else {
        member = folder_domain::ensure_member_on(db, d, file_path, *name).str();
    }
    st::WriteMemberNote intent;
    intent.member_id = member_uuid(member);
    // An empty text stays as an empty member note, so that clearing a note never brings back the
    // legacy note of the same file name (which may belong to another file).
    intent.content = content;
    folder_domain::commit_on(db, d, std::move(intent));
}

FileNoteAutosaveResult autosave_file_note_with_conn(SQLite::Database& db, const WorkspaceDescriptor& d,
                                                    const fs::path& file_path, const std::string& content,
                                                    const std::string& expected_revision, bool force) {
    if (!force) {
        const FileNoteRead current = get_file_note_with_revision_with_conn(db, d, file_path);
        if (current.revision != expected_revision) return {false, current.revision};
    }
    set_file_note_with_conn(db, d, file_path, content);
    return {true, services::atomic_text::revision(content)};
}

}  // namespace korvel::services::workspace::notes
