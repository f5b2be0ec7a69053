/*
 * Loads, decodes, changes and rewrites two JSON documents that share one `state` folder. Text from
 * disk is parsed, checked for repeated keys and handed to a `decode_node`; the `*_state_text`
 * functions turn a state back into text. A writer creates the folder, locks it, reads the current
 * document, works out the new one in memory and swaps it in with a rename, in that order. The two
 * getters take no lock, since a rename shows them the old or the new document whole. On text that
 * does not parse, the getters and `update_plugin_trust_state` fail, while the other two writers
 * set the bytes aside and go on.
 */
#include "services/plugins/state.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <set>
#include <system_error>

#include "paths/paths.hpp"
#include "services/plugins/files.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"
#include "utils/safe_file.hpp"

namespace korvel::services::plugins {

namespace fs = std::filesystem;
using json = nlohmann::json;
using ordered = nlohmann::ordered_json;

namespace {

std::string os_error(int err) { return std::system_category().message(err); }

// An absent value is written as null, not left out, so every install record has the same members
// whatever it holds.
json opt_json(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// The file's bytes; nothing when there is nothing to inspect (symbolic links followed). Throws the
// system's error text when it is there but cannot be read.
std::optional<std::string> read_existing(const fs::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) return std::nullopt;
    std::string out;
    // A non-zero answer is taken as an errno value and thrown as its text alone; the callers catch
    // it and put their own "Failed to read …" in front.
    if (int err = utils::files::read_whole(p, out)) throw Error(os_error(err));
    return out;
}

// Parses a document, failing with "duplicate field `{}`" when a record key is given twice in one
// record: the top-level record, or (for the trust state) an install record.
json parse_document(std::string_view text, const std::set<std::string>& top, const std::set<std::string>& nested) {
    // Malformed text fails here, before any keys are compared. The scan below goes over the text
    // again because a parsed object holds one value per key and can no longer show a repeat.
    json value = decode::parse(text);
    // The record keys of the top object and of the objects two levels down (the install records).
    const auto duplicate = decode::repeated_key(text, [&](const std::vector<std::string>& path, std::string_view key) {
        const std::string k(key);
        // With `{"installMeta":{"x":{"updatedAt":null,"updatedAt":null}}}` the second key is met
        // at path ["installMeta", "x"], size 2, and is reported. At size 1 the keys are plugin
        // ids, which this test lets pass.
        return (path.empty() && top.count(k)) || (path.size() == 2 && nested.count(k));
    });
    if (duplicate) throw decode::DecodeError(fmt::format("duplicate field `{}`", *duplicate));
    return value;
}

// These names have to match the ones the `decode_node` functions read: a field added there but not
// here could be given twice without an error.
const std::set<std::string> kStateFields = {"enabled"};
const std::set<std::string> kTrustFields = {"approvedPermissions", "installMeta", "approvalChecksums"};
const std::set<std::string> kMetaFields = {"installedAt",    "updatedAt",         "sourceRepo",
                                           "lastReleaseUrl", "candidateChecksum", "candidateInventory"};

PluginsState parse_plugins_state(std::string_view text) {
    return decode::from_json<PluginsState>(parse_document(text, kStateFields, {}));
}
PluginTrustState parse_trust_state(std::string_view text) {
    return decode::from_json<PluginTrustState>(parse_document(text, kTrustFields, kMetaFields));
}

// Where the document really lives: a state file that is a symbolic link is written through it.
fs::path write_target(const fs::path& p) {
    // `lstat` looks at the link itself; `stat` would follow it and the link test could never hold.
    // Without this step the rename in `replace_file` would put a plain file where the link was.
    // When the link cannot be resolved, the given path is used as it is.
    struct stat st {};
    if (::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        std::error_code ec;
        fs::path resolved = fs::weakly_canonical(p, ec);
        if (!ec) return resolved;
    }
    return p;
}

// Writes `text` to a fresh sibling, flushes it, and renames it over the target. The system's error
// text on failure; the previous document is then untouched.
void replace_file(const fs::path& p, std::string_view text) {
    const fs::path target = write_target(p);
    // The temporary file sits beside the resolved target, not beside a link to it, because a
    // rename works only within one file system. The random suffix keeps two writes apart, and
    // O_EXCL makes a name already taken an error instead of an overwrite.
    const fs::path temp = fs::path(target.native() + ".tmp-" + utils::new_uuid_v4().substr(0, 8));
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) throw Error(os_error(errno));
    int err = 0;
    // `write` may take fewer bytes than asked: of 10 bytes it may accept 6, and the next round
    // then offers the last 4. An interrupted call leaves `done` as it was and is tried again.
    for (size_t done = 0; done < text.size() && !err;) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno != EINTR) err = errno;
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // The bytes have to reach the disk before the rename; otherwise a crash could leave the final
    // name on an empty or partial file.
    if (!err && ::fsync(fd) != 0) err = errno;
    // The close runs after a failed write too, so the descriptor is not leaked, and the first
    // error is the one reported.
    if (::close(fd) != 0 && !err) err = errno;
    if (!err && ::rename(temp.c_str(), target.c_str()) != 0) err = errno;
    if (err) {
        ::unlink(temp.c_str());
        throw Error(os_error(err));
    }
    // The rename is an entry in the folder, so the folder is flushed as well. By now the new
    // document is in place, so a failure here is not reported.
    int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        (void)::fsync(dir);
        ::close(dir);
    }
}

// Keeps the bytes of a document that does not parse before it is replaced.
void keep_unreadable(const fs::path& p) {
    int64_t ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Resolving the link first puts the copy next to the real file, under the real file's name.
    const fs::path source = write_target(p);
    const fs::path copy = fs::path(source.native() + ".unreadable-" + std::to_string(ms));
    std::error_code ec;
    // A hard link is enough to keep the bytes, because `replace_file` moves a new file over the
    // name and never writes into the old one. Where linking fails, the file is copied; if that
    // fails too, the throw below stops the caller before it replaces anything.
    if (::link(source.c_str(), copy.c_str()) != 0) fs::copy_file(source, copy, ec);
    if (ec) throw Error::format("could not keep a copy of the unreadable {}: {}", p.filename().string(), ec.message());
    log::warn("plugin state: {} could not be read as a document; its bytes are kept in {}", p.string(), copy.string());
}

// One writer at a time per home tree: the windows of this process and any other process.
class StateLock {
public:
    // The mutex is taken first, then the folder lock, so threads of this process queue on the
    // mutex and at most one of them waits in `flock`.
    explicit StateLock(const fs::path& dir) : guard_(process_mutex()) {
        fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ >= 0)
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {}
    }
    ~StateLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }

private:
    // One mutex serves both documents, just as both lock the same folder, so a write to one also
    // waits for a write to the other.
    static std::mutex& process_mutex() {
        static std::mutex m;
        return m;
    }
    // Declared before `fd_`, so it is locked first and released last: the destructor body closes
    // the descriptor while the mutex is still held.
    std::lock_guard<std::mutex> guard_;
    int fd_ = -1;
};

// Has to run before a `StateLock` is made, since the lock opens this folder. A folder that is
// already there is no error.
void create_state_dir(const fs::path& file) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    if (ec) throw Error::format("Failed to create state dir: {}", ec.message());
}

}  // namespace

// --- records ---------------------------------------------------------------------------------------

PluginsState PluginsState::decode_node(const decode::Node& v) {
    PluginsState s;
    // The record may also come as a list of its fields in order: `[["a","b"]]` has size 1 and
    // enables a and b, while `[]` has size 0 and fails instead of passing for an empty list.
    if (v.kind() == decode::Node::Kind::Array) {
        if (v.size() != 1)
            throw decode::DecodeError(
                fmt::format("invalid length {}, expected struct PluginsState with 1 element", v.size()));
        v.elements([&](const decode::Node& e) { s.enabled = decode::from_node<std::vector<std::string>>(e); });
        return s;
    }
    decode::RecordReader(v, "struct PluginsState").required("enabled", s.enabled).read();
    return s;
}

void to_json(json& j, const PluginsState& s) { j = json{{"enabled", s.enabled}}; }

PluginInstallMeta PluginInstallMeta::decode_node(const decode::Node& v) {
    PluginInstallMeta m;
    if (v.kind() == decode::Node::Kind::Array) {
        if (v.size() != 6)
            throw decode::DecodeError(
                fmt::format("invalid length {}, expected struct PluginInstallMeta with 6 elements", v.size()));
        using S = std::optional<std::string>;
        // The position in the list decides the field: elements 0 to 4 go to these five in order,
        // and element 5 is the inventory, which has a type of its own.
        S* text[] = {&m.installed_at, &m.updated_at, &m.source_repo, &m.last_release_url, &m.candidate_checksum};
        size_t i = 0;
        v.elements([&](const decode::Node& e) {
            if (i < 5)
                *text[i] = decode::from_node<S>(e);
            else
                m.candidate_inventory = decode::from_node<std::optional<std::vector<std::string>>>(e);
            ++i;
        });
        return m;
    }
    decode::RecordReader(v, "struct PluginInstallMeta")
        .field("installedAt", m.installed_at)
        .field("updatedAt", m.updated_at)
        .field("sourceRepo", m.source_repo)
        .field("lastReleaseUrl", m.last_release_url)
        .field("candidateChecksum", m.candidate_checksum)
        .field("candidateInventory", m.candidate_inventory)
        .read();
    return m;
}

PluginTrustState PluginTrustState::decode_node(const decode::Node& v) {
    PluginTrustState s;
    if (v.kind() == decode::Node::Kind::Array) {
        // Both elements, as for the other records: an empty list would store an empty trust state and
        // drop every approval.
        if (v.size() != 2)
            throw decode::DecodeError(
                fmt::format("invalid length {}, expected struct PluginTrustState with 2 elements", v.size()));
        size_t i = 0;
        v.elements([&](const decode::Node& e) {
            if (i++ == 0)
                s.approved_permissions = decode::from_node<std::map<std::string, std::vector<std::string>>>(e);
            else
                s.install_meta = decode::from_node<std::map<std::string, PluginInstallMeta>>(e);
        });
        return s;
    }
    decode::RecordReader(v, "struct PluginTrustState")
        .field("approvedPermissions", s.approved_permissions)
        .field("installMeta", s.install_meta)
        .field("approvalChecksums", s.approval_checksums)
        .read();
    return s;
}

namespace {
ordered meta_json(const PluginInstallMeta& m) {
    ordered o = ordered::object();
    o["installedAt"] = opt_json(m.installed_at);
    o["updatedAt"] = opt_json(m.updated_at);
    o["sourceRepo"] = opt_json(m.source_repo);
    o["lastReleaseUrl"] = opt_json(m.last_release_url);
    o["candidateChecksum"] = opt_json(m.candidate_checksum);
    o["candidateInventory"] = m.candidate_inventory ? ordered(*m.candidate_inventory) : ordered(nullptr);
    return o;
}
// The ordered type keeps members as inserted, and the maps are walked by ascending id, so equal
// states give identical text.
ordered trust_json(const PluginTrustState& s) {
    ordered o = ordered::object();
    o["approvedPermissions"] = ordered::object();
    for (const auto& [id, perms] : s.approved_permissions) o["approvedPermissions"][id] = perms;
    o["installMeta"] = ordered::object();
    for (const auto& [id, meta] : s.install_meta) o["installMeta"][id] = meta_json(meta);
    // Only when there is one, so that a state without approvals keeps its earlier form.
    if (!s.approval_checksums.empty()) {
        o["approvalChecksums"] = ordered::object();
        for (const auto& [id, sum] : s.approval_checksums) o["approvalChecksums"][id] = sum;
    }
    return o;
}
}  // namespace

// Goes through text because the two JSON types differ. The result sorts its members by name, so
// the file text is taken from `trust_json` directly.
void to_json(json& j, const PluginTrustState& s) { j = json::parse(trust_json(s).dump()); }

std::string plugins_state_text(const PluginsState& s) {
    ordered o = ordered::object();
    o["enabled"] = s.enabled;
    return o.dump(2);
}

std::string trust_state_text(const PluginTrustState& s) { return trust_json(s).dump(2); }

// --- files -----------------------------------------------------------------------------------------

fs::path get_plugins_state_path() {
    paths::ensure_portable_tree();
    return paths::korvel_home() / "state" / "plugins.json";
}

fs::path plugin_trust_state_path() {
    paths::ensure_portable_tree();
    return paths::korvel_home() / "state" / "plugin_trust_state.json";
}

namespace {

// A state document read and parsed, with "Failed to read {what}: …" / "Failed to parse {what}: …";
// a missing file is the empty document.
template <typename T>
T read_document(const fs::path& p, std::string_view what, T (*parse)(std::string_view)) {
    std::optional<std::string> text;
    try {
        text = read_existing(p);
    } catch (const Error& e) {
        throw Error::format("Failed to read {}: {}", what, e.what());
    }
    if (!text) return {};
    try {
        return parse(*text);
    } catch (const std::exception& e) {
        // Catches every standard exception, not only `Error`, since the parser and the decoder
        // throw types of their own.
        throw Error::format("Failed to parse {}: {}", what, e.what());
    }
}

}  // namespace

PluginsState get_plugins_state() { return read_document(get_plugins_state_path(), "state", &parse_plugins_state); }

void set_plugin_enabled(const std::string& id, bool enabled) {
    // Checked before anything touches the disk, so a refused id creates no folder and no file.
    validate_plugin_id(id);
    const fs::path p = get_plugins_state_path();
    create_state_dir(p);
    StateLock lock(p.parent_path());
    std::optional<std::string> text;
    try {
        // Read while the lock is held; a list read earlier could miss another writer's change and
        // undo it on writing.
        text = read_existing(p);
    } catch (const Error& e) {
        throw Error::format("Failed to read state: {}", e.what());
    }
    PluginsState state;
    if (text) {
        try {
            // When this throws, `state` is still the empty one, so the new list holds at most the
            // id given here.
            state = parse_plugins_state(*text);
        } catch (const std::exception&) {
            keep_unreadable(p);  // replaced below by a fresh list
        }
    }
    auto& list = state.enabled;
    if (enabled) {
        // An id already listed keeps its place: with [a, b], enabling a changes nothing, while
        // disabling and then enabling it gives [b, a].
        if (std::find(list.begin(), list.end(), id) == list.end()) list.push_back(id);
    } else {
        list.erase(std::remove(list.begin(), list.end(), id), list.end());
    }
    try {
        replace_file(p, plugins_state_text(state));
    } catch (const Error& e) {
        throw Error::format("Failed to write state: {}", e.what());
    }
}

PluginTrustState get_plugin_trust_state() {
    return read_document(plugin_trust_state_path(), "plugin trust state", &parse_trust_state);
}

// Replaces the whole document with `state`, so whatever the caller left out is gone. The old text
// is parsed only to find out whether a copy has to be kept.
void set_plugin_trust_state(const PluginTrustState& state) {
    const fs::path p = plugin_trust_state_path();
    create_state_dir(p);
    StateLock lock(p.parent_path());
    // A document that is there but cannot be read is not replaced blindly; one that does not
    // parse is kept beside it first.
    std::optional<std::string> text;
    try {
        text = read_existing(p);
    } catch (const Error& e) {
        throw Error::format("Failed to read plugin trust state: {}", e.what());
    }
    if (text) {
        try {
            (void)parse_trust_state(*text);
        } catch (const std::exception&) {
            keep_unreadable(p);
        }
    }
    try {
        replace_file(p, trust_state_text(state));
    } catch (const Error& e) {
        throw Error::format("Failed to write plugin trust state: {}", e.what());
    }
}

void update_plugin_trust_state(const std::function<void(PluginTrustState&)>& change) {
    const fs::path p = plugin_trust_state_path();
    create_state_dir(p);
    StateLock lock(p.parent_path());
    std::optional<std::string> text;
    try {
        text = read_existing(p);
    } catch (const Error& e) {
        throw Error::format("Failed to read plugin trust state: {}", e.what());
    }
    PluginTrustState state;
    if (text) {
        try {
            state = parse_trust_state(*text);
        } catch (const std::exception& e) {
            // The new state builds on the old one, so going on from an empty state would drop the
            // approvals and install records of all plugins.
            throw Error::format("Failed to parse plugin trust state: {}", e.what());
        }
    }
    // Runs with the lock held, so it must not call a function that writes either document: the
    // mutex is not recursive. If it throws, nothing has been written and the document stays as it
    // was.
    change(state);
    try {
        replace_file(p, trust_state_text(state));
    } catch (const Error& e) {
        throw Error::format("Failed to write plugin trust state: {}", e.what());
    }
}

}  // namespace korvel::services::plugins
