/*
 * Carries out the capture operations on the folder store: describing workspaces as destinations,
 * writing captured Markdown into a workspace root, and queuing a capture for the desktop
 * application. Folder ids are resolved through lookup_workspace, whose result gives the root path
 * that the other steps work on. write finishes the file first, then records it and its property
 * values within one workspace write access. open checks the path against the root, stores the
 * pending capture and only then calls the launcher. Failures that concern the whole operation
 * leave as exceptions.
 */
#include "capture_host/ops.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "capture_host/filename.hpp"
#include "capture_host/pending.hpp"
#include "folder_store/state.hpp"
#include "paths/paths.hpp"
#include "services/locations/os_open/handover.hpp"
#include "utils/error.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/values_write.hpp"
#include "utils/text.hpp"

extern char** environ;

namespace korvel::capture_host {

namespace fs = std::filesystem;
namespace types = services::workspace::types;
using types::PropertyType;

// The wire name and the writable flag are looked up by the enum's ordinal, so reordering
// PropertyType changes what the protocol functions receive. A definition without a config gets an
// empty option list.
protocol::PropertyWire property_wire(const types::PropertyDef& def) {
    const int ordinal = static_cast<int>(def.type);
    protocol::PropertyWire w{def.id,
                             def.display_name,
                             std::string(protocol::property_type_wire_name(ordinal)),
                             protocol::property_type_writable(ordinal),
                             {}};
    if (def.config)
        for (const auto& o : def.config->options) w.options.push_back({o.id, o.value});
    return w;
}

// Converts a client's value into a cell value for this definition, or returns nothing when the
// kind does not fit the property's type; write then skips the property. Only the fields of the
// matching kind are set.
std::optional<types::PropertyValue> cell_value_for(const types::PropertyDef& def, const protocol::WriteValue& value) {
    using K = protocol::WriteValue::Kind;
    const PropertyType t = def.type;
    types::PropertyValue v;
    switch (value.kind) {
        case K::Text:
            if (t != PropertyType::Text && t != PropertyType::Url) return std::nullopt;
            v.value_text = value.text;
            return v;
        case K::Number:
            if (t != PropertyType::Rating && t != PropertyType::Number) return std::nullopt;
            v.value_number = value.number;
            return v;
        case K::Boolean:
            if (t != PropertyType::Boolean) return std::nullopt;
            v.value_boolean = value.boolean;
            return v;
        case K::Date:
            if (t != PropertyType::Date && t != PropertyType::Calendar && t != PropertyType::Time) return std::nullopt;
            v.value_date = value.start;
            v.value_date_end = value.end;
            v.value_date_include_time = value.include_time;
            return v;
        case K::Options: {
            if (t != PropertyType::Select && t != PropertyType::MultiSelect && t != PropertyType::Tags &&
                t != PropertyType::Status)
                return std::nullopt;
            // With options a and b defined, the ids x, a, b become a, b. Tags and MultiSelect keep
            // both, Select and Status keep only a. When no id is known there is no value at all,
            // so the cell is not overwritten with an empty selection.
            for (const auto& id : value.ids) {
                const bool known =
                    def.config && std::any_of(def.config->options.begin(), def.config->options.end(),
                                              [&](const types::PropertyOption& o) { return o.id == id; });
                if (known) v.selected_options.push_back(id);
            }
            if (v.selected_options.empty()) return std::nullopt;
            if ((t == PropertyType::Select || t == PropertyType::Status) && v.selected_options.size() > 1)
                v.selected_options.resize(1);
            return v;
        }
    }
    return std::nullopt;
}

// Workspace access is initialised before the host is constructed, because the operations below ask
// the store for it.
CaptureHost CaptureHost::boot() {
    const fs::path home = paths::korvel_home();
    paths::ensure_portable_tree();
    auto store = folder_store::FolderStoreState::open_or_create(home);
    folder_store::workspace_access::init_workspace_access(*store);
    return CaptureHost(std::move(store), launch_desktop_application);
}

// The launcher may be empty; open then stores the pending capture and starts nothing.
CaptureHost::CaptureHost(std::shared_ptr<folder_store::FolderStoreState> store, Launcher launcher)
    : store_(std::move(store)), launcher_(std::move(launcher)) {}

namespace {

using utils::text::ascii_lower;

// Returns an empty list when the properties cannot be read, so a capture can still be written
// without them. This also swallows an exception from workspace_access, so a caller that must fail
// in that case has to ask for the access itself.
std::vector<types::PropertyDef> definitions_or_none(folder_store::FolderStoreState& store, const std::string& root) {
    try {
        return store.workspace_access()->properties_for_path(root);
    } catch (const std::exception&) {
        return {};
    }
}

}  // namespace

CaptureHost::Workspace CaptureHost::lookup_workspace(const std::string& folder_id) {
    // A registered folder whose root cannot be reached is still found: writing to it then says so.
    for (const auto& row : store_->list_structured_workspaces()) {
        // Only the stored id is lowercased, so folder_id must already be in lower case to match.
        if (ascii_lower(row.folder_id) != folder_id) continue;
        if (row.summary) return {row.summary->name, row.summary->icon, row.summary->root_path};
        // Without a summary the last part of the path serves as the name: /data/Notes gives Notes.
        return {fs::path(row.root_path).filename().string(), std::nullopt, row.root_path};
    }
    throw Error::format("Workspace Folder '{}' was not found", excerpt(folder_id));
}

protocol::DestinationWire CaptureHost::destination_for_folder_id(const std::string& folder_id) {
    const Workspace w = lookup_workspace(folder_id);
    (void)store_->workspace_access();  // "Workspace access is unavailable until Ready"
    protocol::DestinationWire d{folder_id, w.name, w.root_path, w.icon, {}};
    for (const auto& def : definitions_or_none(*store_, w.root_path)) d.properties.push_back(property_wire(def));
    return d;
}

std::vector<protocol::DestinationWire> CaptureHost::list_destinations() {
    std::vector<protocol::DestinationWire> out;
    for (const auto& row : store_->list_structured_workspaces()) {
        // lookup_workspace would find a row without a summary too, but such a folder is not
        // offered as a destination.
        if (!row.summary) continue;
        try {
            out.push_back(destination_for_folder_id(ascii_lower(row.summary->folder_id)));
        } catch (const std::exception&) {
            // A destination that cannot be built drops out of the list.
        }
    }
    return out;
}

protocol::WriteResult CaptureHost::write(const protocol::WritePayload& payload) {
    const Workspace w = lookup_workspace(payload.folder_id);
    std::error_code ec;
    // Needed because lookup_workspace also returns folders that cannot be reached. With the error
    // code the test gives false instead of throwing, so the client gets this message.
    if (!fs::is_directory(w.root_path, ec)) throw Error::format("Workspace Folder is unavailable: {}", w.root_path);
    const fs::path root = w.root_path;
    const std::string base = capture_filename(payload.title);

    // The name is claimed by the creation itself: a file that appears under the chosen name between
    // the test and the creation makes the next free name be taken instead, never an overwrite.
    std::string name;
    int fd = -1;
    // Only EEXIST leads to another round, in which the taken name is seen and the next one chosen.
    // After 32 lost races the loop gives up and the error below is thrown.
    for (int attempt = 0; attempt < 32 && fd < 0; ++attempt) {
        name = disambiguate_filename(root, base);
        // O_EXCL refuses an existing entry of any type, links included, and O_CLOEXEC keeps the
        // descriptor out of programs started later.
        fd = ::open((root / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0 && errno != EEXIST) throw Error::format("failed to write capture file: {}", std::strerror(errno));
    }
    if (fd < 0) throw Error::format("failed to write capture file: {}", std::strerror(EEXIST));
    const char* data = payload.markdown.data();
    size_t left = payload.markdown.size();
    // write may accept fewer bytes than offered, so the rest is offered again. Empty Markdown
    // skips the loop and leaves an empty file.
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close can change it; a return of 0 sets no errno, so EIO
            // stands in for it.
            const int e = n < 0 ? errno : EIO;
            ::close(fd);
            throw Error::format("failed to write capture file: {}", std::strerror(e));
        }
        data += n;
        left -= size_t(n);
    }
    // close can report a delayed write error, so its result decides too. It is not retried,
    // because on Linux the descriptor is released even when close fails.
    if (::close(fd) != 0) throw Error::format("failed to write capture file: {}", std::strerror(errno));
    const std::string path = (root / name).string();

    auto access = store_->workspace_access();
    const auto defs = definitions_or_none(*store_, w.root_path);
    // The pointers refer to elements of defs, which must stay unchanged until the write access
    // below has ended.
    std::map<std::string, const types::PropertyDef*> by_id;
    for (const auto& d : defs) by_id[d.id] = &d;
    auto& store = *store_;
    const std::string member = access->with_workspace_write_for_path(
        w.root_path, folder_store::workspace_access::WorkspaceChangeKind::Catalog,
        [&](SQLite::Database& db, const services::workspace::WorkspaceDescriptor& d) {
            // The file is recorded before its values are set, so its member id is returned even if
            // no property is accepted.
            std::string member_id = services::workspace::values::ensure_file_in_workspace_inner(db, d, path, name);
            for (const auto& p : payload.properties) {
                auto it = by_id.find(p.id);
                // A property that the workspace does not define, or that the protocol marks as not
                // writable, is skipped without an error, so a client with an outdated destination
                // still gets its capture saved.
                if (it == by_id.end() || !protocol::property_type_writable(static_cast<int>(it->second->type)))
                    continue;
                auto value = cell_value_for(*it->second, p.value);
                if (!value) continue;
                // Only Error is handled for a single value; an exception of another type leaves
                // the callback and fails the whole request.
                try {
                    (void)services::workspace::values::set_file_property_value_with_folder_store(store, db, d, path,
                                                                                                 name, p.id, *value);
                } catch (const Error&) {
                    // A refused value leaves its cell as it was; the capture goes on.
                }
            }
            return member_id;
        });
    return {payload.folder_id, member, name, path};
}

void CaptureHost::open(const protocol::OpenPayload& payload) {
    // Only a capture of a known Workspace Folder is shown: a file directly in its root, and the member
    // id, when given, must be that file's.
    const Workspace w = lookup_workspace(payload.folder_id);
    const fs::path file(payload.path);
    // For the root /n/Work, /n/Work/a.md passes, while /n/Work/sub/a.md and /n/Work/../a.md fail
    // because their parents differ from the root. /n/Work/.. does have the root as its parent, so
    // "." and ".." are refused by name. The comparison is textual and resolves no links.
    if (!file.is_absolute() || file.filename().empty() || file.parent_path() != fs::path(w.root_path) ||
        file.filename() == "." || file.filename() == "..")
        throw Error::format("{} is not a file of Workspace Folder '{}'", excerpt(payload.path), payload.folder_id);
    struct stat st;
    // lstat looks at the entry itself, so a link is refused even when it points to a regular file.
    if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw Error::format("{} is not a file of Workspace Folder '{}'", excerpt(payload.path), payload.folder_id);
    if (!payload.member_id.empty()) {
        auto access = store_->workspace_access();
        const auto found = access->with_workspace_read_for_path(
            w.root_path, [&](SQLite::Database& db, const services::workspace::WorkspaceDescriptor& d) {
                return services::workspace::values::lookup_catalog_file_id(db, d, payload.path);
            });
        if (!found || *found != payload.member_id)
            throw Error::format("member {} is not {}", excerpt(payload.member_id), excerpt(payload.path));
    }
    paths::ensure_portable_tree();
    // Stored before the launch, since the application looks for the pending capture when its
    // window comes forward and would otherwise find none.
    pending::write_pending(payload);
    if (launcher_) {
        try {
            launcher_();
        } catch (const std::exception& e) {
            throw Error::format("failed to launch Korvel: {}", e.what());
        }
    }
}

void launch_desktop_application() {
    // The Korvel running on this home tree takes it over (it shows the pending capture when its window
    // comes forward); a second app is started only when none runs.
    namespace ho = services::os_open::handover;
    // Any result other than Delivered goes on to start a new process.
    if (ho::hand_over_on_session_bus({}, std::chrono::milliseconds(5000)) == ho::BusHandOff::Delivered) return;
    std::error_code ec;
    // This link names the running executable whatever argv[0] or the working directory is, so the
    // application is started from the same binary.
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error(ec.message());
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
    // A session of its own keeps signals sent to the host's process group or terminal away from
    // the application.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    // The host's standard streams are the browser's pipe: the application must not hold them.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // File actions run in the order they were added: 0 to 2 are redirected first, then every
    // descriptor from 3 up is closed, so no store or pipe handle is inherited.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::string argv0 = exe.string();
    // No argument is passed on, so the new process does not start as another "--capture-host".
    char* argv[] = {argv0.data(), nullptr};
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno, so rc is what strerror gets.
    // The two objects are destroyed before the check, which releases them on failure as well.
    const int rc = ::posix_spawn(&pid, argv0.c_str(), &actions, &attr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) throw Error(std::strerror(rc));
    // Not waited for by the request; reaped whenever it ends.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
}

}  // namespace korvel::capture_host
