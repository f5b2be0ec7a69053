/*
 * Keeps a disposable on-disk cache as generations: directories named by UUID, each with a fixed
 * set of namespace folders and a manifest, and one pointer file in the root that names the current
 * generation. A generation is first staged under its own id, where readers of the pointer do not
 * see it, then verified and published by replacing the pointer under an exclusive file lock.
 * Manifest and pointer are JSON envelopes whose checksum is recomputed from the decoded payload on
 * each read. Readers follow the pointer to the manifest and check both, and when that chain is
 * broken current_or_fresh starts a new generation.
 */
#include "artifact_cache/artifact_cache.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <uuid/uuid.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "services/atomic_text/atomic_text.hpp"
#include "utils/decode.hpp"

namespace korvel::artifact_cache {

namespace fs = std::filesystem;
using ojson = nlohmann::ordered_json;
using json = nlohmann::json;

namespace {

std::string os_text(int err) { return std::error_code(err, std::system_category()).message(); }

std::string opt_id(const std::optional<std::string>& id) { return id ? fmt::format("Some({})", *id) : "None"; }

// The own status of a path (no link followed); errno on failure.
int lstat_of(const fs::path& p, struct stat& st) { return ::lstat(p.c_str(), &st) == 0 ? 0 : errno; }

// "Owned" means that the path itself is a directory: lstat does not follow a link, so a link to a
// directory is refused. The user who owns it is not looked at.
void require_owned_dir(const fs::path& p, const char* what) {
    struct stat st;
    if (int e = lstat_of(p, st)) throw ArtifactCacheError::io("failed to inspect Artifact Cache directory", e);
    if (!S_ISDIR(st.st_mode))
        throw ArtifactCacheError::invalid(fmt::format("{} is not an owned directory: {}", what, p.string()));
}

// Unsigned integer field of the payload.
uint64_t read_uint(const json& obj, const char* key, uint64_t max) {
    auto it = obj.find(key);
    if (it == obj.end()) throw std::runtime_error(fmt::format("missing field `{}`", key));
    // Accepts a non-negative integer whether the JSON library holds it as signed or unsigned;
    // negative numbers and floating-point values such as 1.0 are refused.
    if (!it->is_number_unsigned() && !(it->is_number_integer() && it->get<int64_t>() >= 0))
        throw std::runtime_error(fmt::format("invalid type for `{}`, expected an unsigned integer", key));
    uint64_t v = it->get<uint64_t>();
    // Keeps the callers' narrowing casts exact: with a maximum of UINT32_MAX, 4294967296 is
    // refused here and does not become 0.
    if (v > max) throw std::runtime_error(fmt::format("invalid value for `{}`: out of range", key));
    return v;
}

// Brings the accepted spellings to one form, 36 characters in lower case with hyphens, so that ids
// can be compared as plain strings. Throws for anything else.
std::string canonical_uuid(const std::string& text) {
    uuid_t u;
    std::string t = text;
    if (t.size() == 32) {  // simple form
        // Cuts 32 digits into groups of 8, 4, 4, 4 and 12; the four hyphens bring the length to
        // the 36 that uuid_parse needs.
        t = t.substr(0, 8) + "-" + t.substr(8, 4) + "-" + t.substr(12, 4) + "-" + t.substr(16, 4) + "-" + t.substr(20);
    } else if (t.size() == 38 && t.front() == '{' && t.back() == '}') {
        // 38 characters are the 36 of the UUID and two braces.
        t = t.substr(1, 36);
    } else if (t.size() == 45 && (t.rfind("urn:uuid:", 0) == 0 || t.rfind("URN:UUID:", 0) == 0)) {
        // The prefix has 9 characters, 9 + 36 = 45. It must be wholly lower case or wholly upper
        // case.
        t = t.substr(9);
    }
    if (t.size() != 36 || uuid_parse(t.c_str(), u) != 0) throw std::runtime_error("invalid UUID");
    // 36 characters and the terminating zero.
    char out[37];
    uuid_unparse_lower(u, out);
    return out;
}

std::string read_id(const json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) throw std::runtime_error(fmt::format("missing field `{}`", key));
    if (!it->is_string()) throw std::runtime_error(fmt::format("invalid type for `{}`, expected a UUID string", key));
    try {
        return canonical_uuid(it->get<std::string>());
    } catch (const std::exception&) {
        // Replaces the general "invalid UUID" with a text that names the field.
        throw std::runtime_error(fmt::format("invalid value for `{}`: not a UUID", key));
    }
}

// Only types and ranges are checked here. The version number is judged later, by current().
CurrentGenerationPointer decode_pointer(const json& p) {
    if (!p.is_object()) throw std::runtime_error("payload is not an object");
    CurrentGenerationPointer out;
    out.format_version = static_cast<uint32_t>(read_uint(p, "formatVersion", UINT32_MAX));
    out.generation_id = read_id(p, "generationId");
    out.published_at_unix_ms = read_uint(p, "publishedAtUnixMs", UINT64_MAX);
    return out;
}

ArtifactGenerationManifest decode_manifest(const json& p) {
    if (!p.is_object()) throw std::runtime_error("payload is not an object");
    ArtifactGenerationManifest out;
    out.format_version = static_cast<uint32_t>(read_uint(p, "formatVersion", UINT32_MAX));
    out.generation_id = read_id(p, "generationId");
    out.created_at_unix_ms = read_uint(p, "createdAtUnixMs", UINT64_MAX);
    auto it = p.find("namespaces");
    if (it == p.end()) throw std::runtime_error("missing field `namespaces`");
    if (!it->is_array()) throw std::runtime_error("invalid type for `namespaces`, expected a sequence");
    // The order of the names is kept, because verify_generation compares the whole list.
    for (const auto& n : *it) {
        if (!n.is_string()) throw std::runtime_error("invalid type in `namespaces`, expected a string");
        out.namespaces.push_back(n.get<std::string>());
    }
    return out;
}

// The ordered JSON type keeps members in the order they are added, and the checksum is taken over
// that text. Reordering or renaming a member here would make documents already on disk fail their
// checksum.
ojson payload_json(const CurrentGenerationPointer& p) {
    ojson j;
    j["formatVersion"] = p.format_version;
    j["generationId"] = p.generation_id;
    j["publishedAtUnixMs"] = p.published_at_unix_ms;
    return j;
}

// The same rule on member order holds for the manifest.
ojson payload_json(const ArtifactGenerationManifest& m) {
    ojson j;
    j["formatVersion"] = m.format_version;
    j["generationId"] = m.generation_id;
    j["createdAtUnixMs"] = m.created_at_unix_ms;
    j["namespaces"] = m.namespaces;
    return j;
}

// Reads a checksummed document whose own status is a regular file: the decoded payload.
template <typename T, typename Decode>
T read_checksummed(const fs::path& path, Decode decode) {
    // Goes from file status to bytes, envelope, typed payload and checksum, and hands out the
    // payload only when all of them passed. T also selects the canonical_text overload that is
    // hashed at the end.
    struct stat st;
    if (int e = lstat_of(path, st))
        throw ArtifactCacheError::io("failed to inspect checksummed Artifact Cache document", e);
    // A link is refused here even when it leads to a regular file.
    if (!S_ISREG(st.st_mode))
        throw ArtifactCacheError::invalid(
            fmt::format("checksummed document is not an owned regular file: {}", path.string()));
    auto r = services::atomic_text::read_whole_file(path.string());
    if (!r.bytes) throw ArtifactCacheError::io("failed to read checksummed Artifact Cache document", r.error);
    T payload;
    std::string stored;
    try {
        // A key that occurs twice is refused, since the two readings of such a document could
        // differ.
        json env = decode::parse(*r.bytes, decode::Duplicates::Refuse);
        if (!env.is_object()) throw std::runtime_error("envelope is not an object");
        auto c = env.find("checksum");
        auto p = env.find("payload");
        if (p == env.end()) throw std::runtime_error("missing field `payload`");
        if (c == env.end()) throw std::runtime_error("missing field `checksum`");
        if (!c->is_string()) throw std::runtime_error("invalid type for `checksum`, expected a string");
        stored = c->get<std::string>();
        // Decoder exceptions fall into the handler below, which adds the path and makes them
        // Invalid errors.
        payload = decode(*p);
    } catch (const std::exception& e) {
        throw ArtifactCacheError::invalid(fmt::format("failed to decode {}: {}", path.string(), e.what()));
    }
    // The hash is taken over the decoded payload written out again, not over the file's bytes.
    // Indentation and members the decoder does not read therefore have no effect, while a changed
    // field value does.
    if (stored != checksum_of(canonical_text(payload)))
        throw ArtifactCacheError::invalid(fmt::format("checksum mismatch for {}", path.string()));
    return payload;
}

// Creates `path` exclusively with `bytes`, flushed.
void write_new_document(const fs::path& path, const std::string& bytes) {
    // An existing file or link at this path makes the call fail, so a document that is already
    // there is not overwritten.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) throw ArtifactCacheError::io("failed to create checksummed Artifact Cache document", errno);
    size_t off = 0;
    while (off < bytes.size()) {
        // write may take fewer bytes than asked. If 200 of 300 go out, off becomes 200 and the
        // next call offers the remaining 100.
        ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, because close may change errno.
            int e = errno;
            ::close(fd);
            throw ArtifactCacheError::io("failed to persist checksummed Artifact Cache document", e);
        }
        off += static_cast<size_t>(n);
    }
    // The content has to be on disk before the generation can be published, or a crash could leave
    // a pointer to an incomplete manifest.
    if (::fsync(fd) != 0) {
        int e = errno;
        ::close(fd);
        throw ArtifactCacheError::io("failed to persist checksummed Artifact Cache document", e);
    }
    ::close(fd);
}

// Holds the exclusive, non-waiting publication lock.
class PublishLock {
public:
    // The lock belongs to the open file, not to the file's existence: the lock file stays in the
    // root afterwards, and finding it there means nothing. The root must already exist, so
    // prepare_root comes first.
    explicit PublishLock(const fs::path& root) {
        fd_ = ::open((root / ".publish.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (fd_ < 0) throw ArtifactCacheError::io("failed to open artifact publication lock", errno);
        if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
            // A constructor that throws gets no destructor call, so the descriptor is closed by
            // hand, after errno is saved.
            int e = errno;
            ::close(fd_);
            // Kept apart from other failures because current_or_fresh reacts to it by looking for
            // the other publisher's result.
            if (e == EWOULDBLOCK) throw ArtifactCacheError::publisher_busy();
            throw ArtifactCacheError::io("failed to acquire artifact publication lock", e);
        }
    }
    // Closing the descriptor releases the flock.
    ~PublishLock() { ::close(fd_); }
    // A copy would close the same descriptor twice and end the lock early.
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;

private:
    int fd_ = -1;
};

// Both callers hold the PublishLock and have verified the generation by this point; nothing here
// checks either.
void write_pointer(const ArtifactCache& c, const std::string& id, uint64_t published_at_ms) {
    CurrentGenerationPointer p{1, id, published_at_ms};
    // The replace follows a link to the file it names: a link in the pointer's place is removed
    // first, so that the pointer never writes through it.
    struct stat st;
    if (::lstat(c.pointer_path().c_str(), &st) == 0 && !S_ISREG(st.st_mode)) ::unlink(c.pointer_path().c_str());
    try {
        services::atomic_text::atomic_replace(c.pointer_path().string(), envelope_text(p));
    } catch (const std::exception& e) {
        // A failed replace is reported as Invalid, not Io, with the cause in its text.
        throw ArtifactCacheError::invalid(fmt::format("failed to publish artifact generation pointer: {}", e.what()));
    }
    // Flushes the directory entry, so that the new pointer is more likely to survive a power loss.
    sync_directory(c.root);
}

}  // namespace

// This list is used in three ways: as folder names, as the manifest's expected content and, by
// position, as the names for ArtifactNamespace values. Changing a name or the order makes existing
// generations fail verification.
const std::vector<std::string>& namespace_contract() {
    static const std::vector<std::string> c = {"thumbnails", "metadata", "media-proxies", "provider-payloads"};
    return c;
}

// 0 to 3 match the four names of the contract; 4 and above give none.
std::optional<ArtifactNamespace> namespace_from_number(uint8_t n) {
    if (n > 3) return std::nullopt;
    return static_cast<ArtifactNamespace>(n);
}

// The value is used as an index without a range check, so a raw number should go through
// namespace_from_number first.
const std::string& namespace_name(ArtifactNamespace ns) { return namespace_contract()[static_cast<size_t>(ns)]; }

ArtifactCacheError ArtifactCacheError::generation_exists(const std::string& id) {
    return {Kind::GenerationExists, fmt::format("artifact generation already exists: {}", id)};
}
ArtifactCacheError ArtifactCacheError::generation_missing(const std::string& id) {
    return {Kind::GenerationMissing, fmt::format("artifact generation is missing: {}", id)};
}
// Ids are shown as "Some(id)" or "None", so publishing over nothing when A was expected reads
// "expected Some(A), found None".
ArtifactCacheError ArtifactCacheError::generation_changed(const std::optional<std::string>& expected,
                                                          const std::optional<std::string>& found) {
    return {Kind::GenerationChanged, fmt::format("artifact generation changed while publishing (expected {}, found {})",
                                                 opt_id(expected), opt_id(found))};
}
ArtifactCacheError ArtifactCacheError::publisher_busy() {
    return {Kind::PublisherBusy, "artifact generation publisher is busy"};
}
ArtifactCacheError ArtifactCacheError::invalid(const std::string& text) {
    return {Kind::Invalid, fmt::format("invalid Artifact Cache: {}", text)};
}
// Takes the error number as an argument, so callers have to save errno before any call that may
// change it.
ArtifactCacheError ArtifactCacheError::io(const std::string& context, int err) {
    return {Kind::Io, fmt::format("{}: {}", context, os_text(err))};
}

// The compact form without spaces or line breaks is the text that is hashed.
std::string canonical_text(const CurrentGenerationPointer& p) { return payload_json(p).dump(); }
std::string canonical_text(const ArtifactGenerationManifest& m) { return payload_json(m).dump(); }
std::string checksum_of(const std::string& canonical) { return services::atomic_text::revision(canonical); }

template <typename T>
std::string envelope_text(const T& payload) {
    ojson env;
    env["payload"] = payload_json(payload);
    env["checksum"] = checksum_of(canonical_text(payload));
    // The file is indented for reading; the checksum inside still belongs to the compact payload
    // text.
    return env.dump(2);
}
// The template's body is in a source file, so each payload type that other sources use has to be
// instantiated here.
template std::string envelope_text(const CurrentGenerationPointer&);
template std::string envelope_text(const ArtifactGenerationManifest&);

// Best effort: a directory that cannot be opened or flushed is passed over, because the files in
// it are already written.
void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// Gives the same lower-case form as canonical_uuid, so the id equals the one later read back from
// the manifest.
std::string new_generation_id() {
    uuid_t u;
    uuid_generate_random(u);
    char out[37];
    uuid_unparse_lower(u, out);
    return out;
}

uint64_t now_unix_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                  .count();
    // A clock set before 1970 gives 0, where the cast alone would make a huge number.
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// True for each spelling canonical_uuid accepts, so a name in braces passes as well; it does not
// show that the name is in canonical form.
bool parses_as_uuid(const std::string& name) {
    try {
        canonical_uuid(name);
        return true;
    } catch (...) {
        return false;
    }
}

// Can be called again at any time: what exists is kept and only checked.
void ArtifactCache::prepare_root() const {
    struct stat st;
    // stat follows links, so a link to a directory skips the creation here and is then refused by
    // the check below.
    if (::stat(root.c_str(), &st) != 0) {
        std::error_code ec;
        fs::create_directories(root, ec);
        if (ec) throw ArtifactCacheError::io("failed to create Artifact Cache root", ec.value());
    }
    require_owned_dir(root, "Artifact Cache root");
    // EEXIST is also what a plain file in this place gives, which is why the directory is
    // inspected afterwards.
    if (::mkdir(generations_dir().c_str(), 0777) != 0 && errno != EEXIST)
        throw ArtifactCacheError::io("failed to create artifact generations directory", errno);
    // Looks at the root again, in case it was exchanged between the first check and the mkdir.
    require_owned_dir(root, "Artifact Cache root");
    require_owned_dir(generations_dir(), "artifact generations directory");
}

fs::path ArtifactCache::generation_path(const std::string& id) const { return generations_dir() / id; }

// Builds a complete generation on disk without making it current. The id must be in canonical
// form: one with upper-case letters comes back in lower case from the manifest and fails the final
// verification.
ArtifactGenerationManifest ArtifactCache::stage_fresh(const std::string& id, uint64_t created_at_ms) const {
    prepare_root();
    const fs::path dir = generation_path(id);
    // mkdir succeeds for only one creator, so it reserves the id. It stays outside the try block
    // because the cleanup there would otherwise delete a generation that someone else made.
    if (::mkdir(dir.c_str(), 0777) != 0) {
        if (errno == EEXIST) throw ArtifactCacheError::generation_exists(id);
        throw ArtifactCacheError::io("failed to reserve artifact generation", errno);
    }
    try {
        for (const auto& ns : namespace_contract())
            if (::mkdir((dir / ns).c_str(), 0777) != 0)
                throw ArtifactCacheError::io("failed to create artifact namespace", errno);
        ArtifactGenerationManifest m{1, id, created_at_ms, namespace_contract()};
        // Written after the folders, so a manifest appears only once the layout it describes
        // exists.
        write_new_document(dir / "generation.json", envelope_text(m));
        sync_directory(dir);
        // Reads everything back from disk, so the caller gets what a later reader would see.
        return verify_generation(id);
    } catch (...) {
        // The error_code keeps a failed removal from hiding the exception that is thrown on.
        std::error_code ec;
        fs::remove_all(dir, ec);
        throw;
    }
}

std::optional<CurrentGenerationPointer> ArtifactCache::read_pointer() const {
    struct stat st;
    // A link without a target counts as no pointer and is removed by write_pointer. A link to an
    // existing file goes on to read_checksummed and is refused.
    if (::stat(pointer_path().c_str(), &st) != 0) return std::nullopt;
    return read_checksummed<CurrentGenerationPointer>(pointer_path(), decode_pointer);
}

// Checks the directory, the manifest and the namespace folders, in that order. The files inside
// the folders are not looked at.
ArtifactGenerationManifest ArtifactCache::verify_generation(const std::string& id) const {
    const fs::path dir = generation_path(id);
    struct stat st;
    if (int e = lstat_of(dir, st)) {
        // A missing generation has its own kind; the other failures of lstat are plain I/O errors.
        if (e == ENOENT) throw ArtifactCacheError::generation_missing(id);
        throw ArtifactCacheError::io("failed to inspect artifact generation", e);
    }
    if (!S_ISDIR(st.st_mode))
        throw ArtifactCacheError::invalid(fmt::format("generation {} is not an owned directory", id));
    auto m = read_checksummed<ArtifactGenerationManifest>(dir / "generation.json", decode_manifest);
    // The id inside must equal the directory's name, which catches a generation that was copied or
    // renamed.
    if (m.format_version != 1 || m.generation_id != id)
        throw ArtifactCacheError::invalid(fmt::format("generation {} has incompatible identity or format", id));
    if (m.namespaces != namespace_contract())
        throw ArtifactCacheError::invalid(fmt::format("generation {} has an unexpected namespace contract", id));
    for (const auto& ns : namespace_contract()) {
        if (int e = lstat_of(dir / ns, st)) throw ArtifactCacheError::io("failed to inspect artifact namespace", e);
        if (!S_ISDIR(st.st_mode))
            throw ArtifactCacheError::invalid(
                fmt::format("generation {} namespace {} is not an owned directory", id, ns));
    }
    return m;
}

// None means only that there is no pointer. A damaged pointer, or one that names a missing or
// damaged generation, throws.
std::optional<PublishedArtifactGeneration> ArtifactCache::current() const {
    auto p = read_pointer();
    if (!p) return std::nullopt;
    if (p->format_version != 1) throw ArtifactCacheError::invalid("current pointer has an incompatible format");
    auto m = verify_generation(p->generation_id);
    return PublishedArtifactGeneration{std::move(m), generation_path(p->generation_id)};
}

// Moves the pointer only if it still names what the caller expects; none for `expected` means that
// no pointer may exist yet. With A expected and B found, the call fails with GenerationChanged and
// B stays current.
PublishedArtifactGeneration ArtifactCache::publish(const std::string& id, const std::optional<std::string>& expected,
                                                   uint64_t published_at_ms) const {
    prepare_root();
    // Taken before the pointer is read and held until it is written, so no other publisher holding
    // this lock can come between comparison and write. The lock file lies in the root, so
    // prepare_root has to run first.
    PublishLock lock(root);
    auto m = verify_generation(id);
    auto p = read_pointer();
    if (p && (!expected || *expected != p->generation_id))
        throw ArtifactCacheError::generation_changed(expected, p->generation_id);
    if (!p && expected) throw ArtifactCacheError::generation_changed(expected, std::nullopt);
    write_pointer(*this, id, published_at_ms);
    return PublishedArtifactGeneration{std::move(m), generation_path(id)};
}

// Returns the current generation, or makes the first one, or replaces a broken one. `replaced` is
// set only in the last case and is otherwise left untouched. now_ms serves as both creation and
// publication time.
PublishedArtifactGeneration ArtifactCache::current_or_fresh(uint64_t now_ms,
                                                            std::optional<std::string>* replaced) const {
    std::string failure;
    try {
        if (auto c = current()) return *c;
        // No pointer yet: stage and publish the first generation.
        const std::string id = new_generation_id();
        stage_fresh(id, now_ms);
        // Expecting none makes this fail with GenerationChanged if another process has published
        // since the check above.
        return publish(id, std::nullopt, now_ms);
    } catch (const ArtifactCacheError& e) {
        if (e.kind() == ArtifactCacheError::Kind::PublisherBusy ||
            e.kind() == ArtifactCacheError::Kind::GenerationChanged) {
            // Another process published first: its generation is the one to use.
            if (auto c = current()) return *c;
        }
        // Copied out because the exception ends with this handler.
        failure = e.what();
    }
    // A damaged or mismatched pointer or manifest: the cache is disposable, so it starts afresh.
    const std::string id = new_generation_id();
    stage_fresh(id, now_ms);
    prepare_root();
    PublishLock lock(root);
    try {
        // Checked again under the lock; if the pointer works by now, that generation is returned
        // and the one just staged is not published. An error here is expected, as it is why this
        // path runs, and is dropped.
        if (auto c = current()) return *c;  // mended by another process meanwhile
    } catch (const ArtifactCacheError&) {}
    auto m = verify_generation(id);
    // Writes the pointer directly, because publish would read the damaged one first and throw
    // again.
    write_pointer(*this, id, now_ms);
    // Set after the pointer is written, so a caller sees the reason only for a replacement that
    // took place.
    if (replaced) *replaced = failure;
    return PublishedArtifactGeneration{std::move(m), generation_path(id)};
}

}  // namespace korvel::artifact_cache
