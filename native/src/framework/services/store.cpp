// Key-value store files ("plugin:store|…"). Files are JSON objects, written through a temporary
// sibling and a rename. Relative paths live in the application's data folder.
#include "framework/services/store.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"

namespace korvel::framework::store {

namespace fs = std::filesystem;

fs::path resolve_path(const fs::path& data_dir, std::string_view path) {
    if (path.empty()) throw Error("the store path is empty");
    if (path.find('\0') != std::string_view::npos) throw Error("the store path contains a NUL character");
    fs::path p(path);
    if (p.is_absolute()) return p.lexically_normal();
    fs::path rel = p.lexically_normal();
    if (rel.empty() || rel == ".") throw Error(fmt::format("the store path \"{}\" names no file", path));
    auto first = *rel.begin();
    if (first == "..") throw Error(fmt::format("the store path \"{}\" leaves the application's data folder", path));
    return (data_dir / rel).lexically_normal();
}

json read_file(const fs::path& file, const json& defaults) {
    std::error_code ec;
    auto st = fs::status(file, ec);
    if (st.type() == fs::file_type::not_found) return defaults;
    if (ec) throw Error(fmt::format("failed to read the store {}: {}", file.string(), ec.message()));
    if (st.type() != fs::file_type::regular)
        throw Error(fmt::format("failed to read the store {}: not a regular file", file.string()));
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(fmt::format("failed to read the store {}: {}", file.string(), std::strerror(errno)));
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw Error(fmt::format("failed to read the store {}: read error", file.string()));
    std::string text = ss.str();
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return defaults;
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

void write_file(const fs::path& file, const json& entries) {
    static std::atomic<unsigned> counter{0};
    std::error_code ec;
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), ec);
    std::string text = entries.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
    fs::path tmp = file.parent_path() /
                   fmt::format(".{}.{}-{}.tmp", file.filename().string(), ::getpid(), counter.fetch_add(1));
    auto fail = [&](const char* what) -> Error {
        int err = errno;
        fs::remove(tmp, ec);
        return Error(fmt::format("failed to save the store {}: {}: {}", file.string(), what, std::strerror(err)));
    };
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw fail("cannot create a temporary file");
    size_t off = 0;
    while (off < text.size()) {
        ssize_t n = ::write(fd, text.data() + off, text.size() - off);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw fail("cannot write");
        }
        off += (size_t)n;
    }
    if (::fsync(fd) != 0) {
        ::close(fd);
        throw fail("cannot flush");
    }
    ::close(fd);
    if (::rename(tmp.c_str(), file.c_str()) != 0) throw fail("cannot replace the file");
}

Store::Store(fs::path file, json defaults) : file_(std::move(file)), defaults_(std::move(defaults)) {
    if (!defaults_.is_object()) defaults_ = json::object();
}

void Store::reload() {
    json fresh = read_file(file_, defaults_);
    std::lock_guard lock(mutex_);
    entries_ = std::move(fresh);
}

void Store::save() {
    // One writer at a time, and the copy is taken under the writer's lock: the file always ends with
    // the newest entries.
    std::lock_guard wl(write_mutex_);
    json copy;
    {
        std::lock_guard lock(mutex_);
        copy = entries_;
    }
    write_file(file_, copy);
}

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
void Store::set(const std::string& key, json value) {
    std::lock_guard lock(mutex_);
    entries_[key] = std::move(value);
}
bool Store::erase(const std::string& key) {
    std::lock_guard lock(mutex_);
    return entries_.erase(key) > 0;
}
void Store::clear() {
    std::lock_guard lock(mutex_);
    entries_ = json::object();
}
void Store::reset() {
    std::lock_guard lock(mutex_);
    entries_ = defaults_;
}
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

std::shared_ptr<Store> Registry::get(uint64_t rid) const {
    std::lock_guard lock(mutex_);
    auto it = by_rid_.find(rid);
    if (it == by_rid_.end()) throw Error(fmt::format("no store is open with the resource id {}", rid));
    return it->second;
}

}  // namespace korvel::framework::store

namespace korvel::framework::services {

Service store() {
    namespace a = args;
    auto registry = std::make_shared<store::Registry>();
    auto target = [registry](const ipc::Request& r) { return registry->get(a::req<uint64_t>(r, "rid")); };

    Service s;
    s.name = "store";
    s.ops["plugin:store|load"] = [registry](App& app, const ipc::Request& r) -> json {
        auto file = store::resolve_path(app.data_dir(), a::req<std::string>(r, "path"));
        json defaults = json::object();
        if (auto options = a::opt<json>(r, "options")) {
            if (!options->is_object()) throw Error("the store options must be an object");
            if (auto d = options->find("defaults"); d != options->end() && !d->is_null()) {
                if (!d->is_object()) throw Error("the store defaults must be an object");
                defaults = *d;
            }
        }
        return registry->load(file, defaults);
    };
    s.ops["plugin:store|get_store"] = [registry](App& app, const ipc::Request& r) -> json {
        auto rid = registry->find(store::resolve_path(app.data_dir(), a::req<std::string>(r, "path")));
        return rid ? json(*rid) : json(nullptr);
    };
    s.ops["plugin:store|get"] = [target](App&, const ipc::Request& r) -> json {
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
