// Key-value store files ("plugin:store|…"). Files are JSON objects, written through a temporary
// sibling and a rename. Relative paths live in the application's data folder.
#include "framework/services/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/error.hpp"
#include "utils/json_merge.hpp"
#include "utils/safe_file.hpp"

namespace korvel::framework::store {

namespace fs = std::filesystem;

// Works on the text alone and never touches the disk. An absolute path is only normalised; a
// relative one is joined to the data folder, so "a/../b.json" becomes data_dir/b.json. Paths that
// are empty or reduce to "." are refused.
fs::path resolve_path(const fs::path& data_dir, std::string_view path) {
    if (path.empty()) throw Error("the store path is empty");
    // System calls take paths as C strings and would stop at the NUL, opening a different file
    // from the one named here.
    if (path.find('\0') != std::string_view::npos) throw Error("the store path contains a NUL character");
    fs::path p(path);
    if (p.is_absolute()) return p.lexically_normal();
    fs::path rel = p.lexically_normal();
    if (rel.empty() || rel == ".") throw Error(fmt::format("the store path \"{}\" names no file", path));
    // Normalising a relative path leaves any remaining ".." at its front, so testing the first
    // component is enough: "a/../../b" becomes "../b" and is refused.
    auto first = *rel.begin();
    if (first == "..") throw Error(fmt::format("the store path \"{}\" leaves the application's data folder", path));
    return (data_dir / rel).lexically_normal();
}

namespace {

// Compares component by component, not by characters, so /data/app2 does not count as inside
// /data/app. Expects `file` to be canonical already; only `root` is resolved here. A root that
// cannot be resolved holds nothing.
bool inside(const fs::path& file, const fs::path& root) {
    std::error_code ec;
    const fs::path r = fs::weakly_canonical(root, ec);
    if (ec) return false;
    auto it = r.begin();
    for (auto f = file.begin(); it != r.end(); ++it, ++f)
        if (f == file.end() || *f != *it) return false;
    return true;
}

}  // namespace

// Judges the path with its symbolic links resolved, but returns the lexical form. The registry is
// keyed by that form, and "get_store" looks stores up with resolve_path alone, so returning the
// canonical path would make such lookups miss whenever a link is involved.
fs::path resolve_store_file(const fs::path& data_dir, const std::vector<fs::path>& roots, std::string_view path) {
    const fs::path lexical = resolve_path(data_dir, path);
    std::error_code ec;
    // The weak form accepts a path whose last parts do not exist yet, as for a store that has
    // never been saved.
    const fs::path file = fs::weakly_canonical(lexical, ec);
    if (!ec) {
        if (inside(file, data_dir)) return lexical;
        for (const auto& root : roots)
            if (inside(file, root)) return lexical;
    }
    throw Error(fmt::format("the store path \"{}\" is outside the folders a store may live in", excerpt(path)));
}

namespace {

// The object a store file holds; none when the file is missing or holds only white space.
std::optional<json> read_entries(const fs::path& file) {
    std::error_code ec;
    auto st = fs::status(file, ec);
    // Must come before the test of `ec`, because a missing file can set the error code too and is
    // no failure here.
    if (st.type() == fs::file_type::not_found) return std::nullopt;
    if (ec) throw Error(fmt::format("failed to read the store {}: {}", file.string(), ec.message()));
    // status follows links, so a link to a regular file passes. Folders and pipes stop here;
    // opening a pipe could block until a writer appears.
    if (st.type() != fs::file_type::regular)
        throw Error(fmt::format("failed to read the store {}: not a regular file", file.string()));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(fmt::format("failed to read the store {}: {}", file.string(), std::strerror(errno)));
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw Error(fmt::format("failed to read the store {}: read error", file.string()));
    std::string text = ss.str();
    // A blank file counts as missing, so defaults apply to it. A file holding "{}" is different:
    // it is a real, empty store and gets no defaults.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return std::nullopt;
    json v;
    try {
        v = decode::parse(text);
    } catch (const std::exception& e) {
        throw Error(fmt::format("failed to read the store {}: {}", file.string(), e.what()));
    }
    if (!v.is_object())
        throw Error(fmt::format("failed to read the store {}: the file does not hold a JSON object", file.string()));
    return v;
}

// Creates the folder of `file`; the lock of that folder is then taken by the caller.
void prepare_folder(const fs::path& file) {
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
}

// A bare file name has an empty parent path, so the current folder stands in for it.
fs::path lock_folder(const fs::path& file) { return file.has_parent_path() ? file.parent_path() : fs::path("."); }

// Writes `entries` with the folder's lock held by the caller.
void write_locked(const fs::path& file, const json& entries) {
    // The replace handler turns invalid UTF-8 in a string into the replacement character; the
    // default handler would throw and the save would fail.
    std::string text = entries.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    if (auto failure = utils::files::replace_file(file, text)) {
        const char* what = failure->step == "create"   ? "cannot create a temporary file"
                           : failure->step == "flush"  ? "cannot flush"
                           : failure->step == "rename" ? "cannot replace the file"
                                                       : "cannot write";
        throw Error(fmt::format("failed to save the store {}: {}: {}", file.string(), what, failure->message()));
    }
}

// Null means the key is absent, while a stored JSON null gives a non-null pointer. The pointer
// refers into `object` and must not be used after that object changes.
const json* member(const json& object, const std::string& key) {
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Two absent members are equal, but an absent one differs from a stored JSON null. The save relies
// on this to notice added and removed keys.
bool same(const json* a, const json* b) { return a == b || (a && b && *a == *b); }

}  // namespace

// The defaults replace a missing or blank file as a whole; they do not fill in single keys of an
// existing one.
json read_file(const fs::path& file, const json& defaults) { return read_entries(file).value_or(defaults); }

// Replaces the whole file without merging, unlike Store::save, so keys another process stored
// there are lost.
void write_file(const fs::path& file, const json& entries) {
    prepare_folder(file);
    utils::files::FolderLock lock(lock_folder(file));
    write_locked(file, entries);
}

Store::Store(fs::path file, json defaults) : file_(std::move(file)), defaults_(std::move(defaults)) {
    // Later code iterates over the defaults by key and copies them into the entries, so anything
    // but an object becomes an empty one.
    if (!defaults_.is_object()) defaults_ = json::object();
}

void Store::reload() {
    // Read before the mutex is taken: a slow disk does not hold up readers, and a bad file throws
    // with the entries in memory untouched. On success, unsaved changes are dropped.
    std::optional<json> held = read_entries(file_);
    std::lock_guard lock(mutex_);
    entries_ = held.value_or(defaults_);
    // Without a file this is an empty object, not the defaults, so the next save sees the defaults
    // as not yet stored.
    synced_ = held.value_or(json::object());
}

// Lock order is write_mutex_, then the folder's lock, with mutex_ held only for short copies
// before and after the file work, so get and set go on during a save. If reading or writing
// throws, entries_ and synced_ stay as they were and the next save tries the same changes again.
void Store::save() {
    // One writer of this process at a time; across processes the folder's lock orders the writers.
    // What this process changed since it last read or wrote the file goes on top of what the file
    // holds now, so a second process's keys (and the members it changed in object values) survive.
    std::lock_guard wl(write_mutex_);
    json mine, base;
    {
        std::lock_guard lock(mutex_);
        mine = entries_;
        base = synced_;
    }
    prepare_folder(file_);
    utils::files::FolderLock folder_lock(lock_folder(file_));
    // Read under the folder's lock, so no other holder of it can write between this read and the
    // replacement.
    json theirs = read_entries(file_).value_or(json::object());
    // Kept because the loop below alters `mine`; the settling step needs what entries_ held at the
    // start.
    const json snapshot = mine;
    // A default this process never saved yields to a value another process has stored since.
    for (auto it = defaults_.begin(); it != defaults_.end(); ++it)
        if (!base.contains(it.key()) && theirs.contains(it.key()) && same(member(mine, it.key()), &*it))
            mine[it.key()] = theirs[it.key()];
    json merged = utils::merge_three_way(base, mine, theirs, 2);
    write_locked(file_, merged);

    std::lock_guard lock(mutex_);
    // Entries changed while the file was written keep their new values (the next save takes them).
    auto settle = [&](const std::string& key) {
        // Example: the snapshot has count 1 and a set during the write makes it 2. The values
        // differ, so 2 stays in entries_ while synced_ records 1, and the next save sees a change.
        if (!same(member(entries_, key), member(snapshot, key))) return;
        if (const json* v = member(merged, key))
            entries_[key] = *v;
        else
            entries_.erase(key);
    };
    for (auto it = snapshot.begin(); it != snapshot.end(); ++it) settle(it.key());
    // Picks up keys that only the file had. They are absent from both entries_ and the snapshot,
    // which counts as equal, so they are adopted unless set in the meantime.
    for (auto it = merged.begin(); it != merged.end(); ++it)
        if (!snapshot.contains(it.key())) settle(it.key());
    // Comes last, since settle reads `merged` by reference.
    synced_ = std::move(merged);
}

// Returns a copy, which stays valid after the lock is released. No value means no such key; a
// stored null comes back as a JSON null.
std::optional<json> Store::get(const std::string& key) const {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(key);
    if (it == entries_.end()) return std::nullopt;
    return *it;
}
bool Store::has(const std::string& key) const {
    std::lock_guard lock(mutex_);
    return entries_.contains(key);
}
// Changes memory only; the file follows at the next save. The same holds for erase, clear and
// reset.
void Store::set(const std::string& key, json value) {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(value);
}
bool Store::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    return entries_.erase(key) > 0;
}
// synced_ is left alone, which lets the next save recognise the cleared keys as removed.
void Store::clear() {
    std::lock_guard lock(mutex_);
    entries_ = json::object();
}
void Store::reset() {
    std::lock_guard lock(mutex_);
    entries_ = defaults_;
}
// Walks the entries in the same order as values(), so positions match as long as nothing changes
// between the two calls.
std::vector<std::string> Store::keys() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) out.push_back(it.key());
    return out;
}
std::vector<json> Store::values() const {
    std::lock_guard lock(mutex_);
    std::vector<json> out;
    for (auto& v : entries_) out.push_back(v);
    return out;
}
std::vector<std::pair<std::string, json>> Store::entries() const {
    std::lock_guard lock(mutex_);
    std::vector<std::pair<std::string, json>> out;
    for (auto it = entries_.begin(); it != entries_.end(); ++it) out.emplace_back(it.key(), it.value());
    return out;
}
size_t Store::length() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

// Loading a file that is already open returns its existing id and ignores the new defaults. The
// lock is held during the read, so two simultaneous loads cannot create two stores for one file.
uint64_t Registry::load(const fs::path& file, const json& defaults) {
    std::lock_guard lock(mutex_);
    if (auto it = by_file_.find(file); it != by_file_.end()) return it->second;
    auto store = std::make_shared<Store>(file, defaults);
    store->reload();  // throws on a bad file: nothing is registered, the file stays as it is
    uint64_t rid = next_++;
    by_file_.emplace(file, rid);
    by_rid_.emplace(rid, std::move(store));
    return rid;
}

std::optional<uint64_t> Registry::find(const fs::path& file) const {
    std::lock_guard lock(mutex_);
    auto it = by_file_.find(file);
    if (it == by_file_.end()) return std::nullopt;
    return it->second;
}

// The shared pointer keeps the store alive for the caller once the registry's lock is released.
std::shared_ptr<Store> Registry::get(uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = by_rid_.find(rid);
    if (it == by_rid_.end()) throw Error(fmt::format("no store is open with the resource id {}", rid));
    return it->second;
}

}  // namespace korvel::framework::store

namespace korvel::framework::services {

Service store(std::vector<std::filesystem::path> roots, std::shared_ptr<store::Registry> stores) {
    namespace a = args;
    // A registry passed in is shared with its other holders; otherwise the service makes its own,
    // kept alive by the handlers that capture it.
    auto registry = stores ? std::move(stores) : std::make_shared<store::Registry>();
    auto target = [registry](const ipc::Request& r) { return registry->get(a::req<uint64_t>(r, "rid")); };

    Service s;
    s.name = "store";
    s.ops["plugin:store|load"] = [registry, roots](App& app, const ipc::Request& r) -> json {
        auto file = store::resolve_store_file(app.data_dir(), roots, a::req<std::string>(r, "path"));
        json defaults = json::object();
        if (auto options = a::opt<json>(r, "options")) {
            if (!options->is_object()) throw Error("the store options must be an object");
            // A null "defaults" counts as absent; any other non-object is refused before the file
            // is read.
            if (auto d = options->find("defaults"); d != options->end() && !d->is_null()) {
                if (!d->is_object()) throw Error("the store defaults must be an object");
                defaults = *d;
            }
        }
        return registry->load(file, defaults);
    };
    s.ops["plugin:store|get_store"] = [registry](App& app, const ipc::Request& r) -> json {
        // Only finds stores already loaded and opens nothing; an unopened path answers null
        // instead of failing.
        auto rid = registry->find(store::resolve_path(app.data_dir(), a::req<std::string>(r, "path")));
        return rid ? json(*rid) : json(nullptr);
    };
    s.ops["plugin:store|get"] = [target](App&, const ipc::Request& r) -> json {
        // A missing key and a stored null both answer null here; "has" tells them apart.
        return target(r)->get(a::req<std::string>(r, "key")).value_or(json(nullptr));
    };
    s.ops["plugin:store|has"] = [target](App&, const ipc::Request& r) -> json {
        return target(r)->has(a::req<std::string>(r, "key"));
    };
    s.ops["plugin:store|set"] = [target](App&, const ipc::Request& r) -> json {
        auto st = target(r);
        st->set(a::req<std::string>(r, "key"), a::req<json>(r, "value"));
        return nullptr;
    };
    s.ops["plugin:store|delete"] = [target](App&, const ipc::Request& r) -> json {
        return target(r)->erase(a::req<std::string>(r, "key"));
    };
    s.ops["plugin:store|clear"] = [target](App&, const ipc::Request& r) -> json {
        target(r)->clear();
        return nullptr;
    };
    s.ops["plugin:store|reset"] = [target](App&, const ipc::Request& r) -> json {
        target(r)->reset();
        return nullptr;
    };
    s.ops["plugin:store|keys"] = [target](App&, const ipc::Request& r) -> json { return target(r)->keys(); };
    s.ops["plugin:store|values"] = [target](App&, const ipc::Request& r) -> json { return target(r)->values(); };
    s.ops["plugin:store|entries"] = [target](App&, const ipc::Request& r) -> json {
        json out = json::array();
        // entries() returns its own vector, so the loop runs without the store's lock. Each entry
        // becomes a two-element array, [key, value].
        for (auto& [k, v] : target(r)->entries()) out.push_back(json::array({k, v}));
        return out;
    };
    s.ops["plugin:store|length"] = [target](App&, const ipc::Request& r) -> json { return target(r)->length(); };
    s.ops["plugin:store|reload"] = [target](App&, const ipc::Request& r) -> json {
        target(r)->reload();
        return nullptr;
    };
    s.ops["plugin:store|save"] = [target](App&, const ipc::Request& r) -> json {
        target(r)->save();
        return nullptr;
    };
    return s;
}

}  // namespace korvel::framework::services
