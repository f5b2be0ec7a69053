// One folder's presentation in the profile store: inspect, hide or show a header with a revision
// check, record a move or rename, and take or give back an observation of a registered Folder.
#include <chrono>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "utils/runtime.hpp"
#include "commands/registry.hpp"
#include "folder_store/state.hpp"
#include "lib/dispatch/table.hpp"
#include "platform/posix/posix.hpp"
#include "utils/error.hpp"

namespace korvel::commands {

namespace {

using folder_store::FolderStoreState;
using ojson = nlohmann::ordered_json;

using ipc::json_bytes;

// Whole milliseconds since the epoch, as the store stamps its rows.
uint64_t clock_ms() {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // system_clock is signed and may be set before 1970. A clock 1.5 s before the epoch is
    // reported as 1500000000ns.
    if (since.count() < 0) {
        const auto ago = std::chrono::duration_cast<std::chrono::nanoseconds>(-since).count();
        throw Error(fmt::format(
            "system clock is before the Unix epoch: second time provided was later than self by {}ns", ago));
    }
    // Split into whole seconds and the remaining nanoseconds, then joined as milliseconds.
    // 1700000000.123456789 s gives secs 1700000000 and nanos 123456789; nanos / 1000000 is 123, so
    // the result is 1700000000123. The fraction is cut off, not rounded.
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    // The sum is formed in 128 bits, so the multiplication by 1000 cannot wrap before the range
    // check below sees it.
    const unsigned __int128 ms =
        static_cast<unsigned __int128>(secs.count()) * 1000 + static_cast<unsigned __int128>(nanos / 1000000);
    if (ms > std::numeric_limits<uint64_t>::max()) throw Error("system timestamp does not fit in u64");
    return static_cast<uint64_t>(ms);
}

// "file" or "page" exactly.
folder_store::FolderHeaderMode header_mode(const std::string& mode) {
    // The comparison is case-sensitive and nothing is trimmed, so "File" or an empty text ends in
    // the error below.
    if (mode == "file") return folder_store::FolderHeaderMode::File;
    if (mode == "page") return folder_store::FolderHeaderMode::Page;
    // The message names one command and its argument, so another command that reused this helper
    // would report the wrong source.
    throw Error(
        fmt::format("invalid args `mode` for command `set_folder_header_hidden_cmd`: unknown variant `{}`, expected "
                    "`file` or `page`",
                    excerpt(mode)));
}

// The id in lower-case hyphenated form, or "Invalid Folder ID: {}".
std::string folder_id_of(const std::string& text) {
    try {
        return folder_store::structured::parse_uuid("Folder ID", text).str();
    } catch (const std::exception& e) {
        std::string why = e.what();
        // Strips the parser's own prefix so the reason is not introduced twice: "malformed Folder
        // ID: bad length" becomes "Invalid Folder ID: bad length". A message without the prefix is
        // kept whole.
        const std::string prefix = "malformed Folder ID: ";
        if (auto at = why.find(prefix); at != std::string::npos) why = why.substr(at + prefix.size());
        throw Error(fmt::format("Invalid Folder ID: {}", why));
    }
}

// The snapshot is read inside the blocking task and converted to JSON after it, back on the
// calling side.
ipc::Bytes inspect_folder_presentation_cmd(FolderStoreState& store, const std::string& path) {
    auto snapshot =
        runtime::run_blocking("Folder inspection task failed: {}", [&] { return store.inspect_folder(path); });
    return json_bytes(ojson(snapshot));
}

ipc::Bytes set_folder_header_hidden_cmd(FolderStoreState& store, const std::string& path, uint64_t expected_revision,
                                        const std::string& mode_text, bool hidden) {
    // The mode is checked and the clock read before the task is started, so a bad mode or an
    // unusable clock throws with nothing committed.
    const auto mode = header_mode(mode_text);
    const uint64_t now = clock_ms();
    auto commit = runtime::run_blocking("Folder commit task failed: {}", [&] {
        return store.commit_folder(path, expected_revision, mode, hidden, now);
    });
    // An empty commit result is not an error here: the caller receives JSON null and has to tell
    // it apart from a commit object.
    return json_bytes(commit ? ojson(*commit) : ojson(nullptr));
}

void relocate_folder_path_cmd(FolderStoreState& store, const std::string& old_path, const std::string& new_path) {
    const uint64_t now = clock_ms();
    runtime::run_blocking("Folder relocate task failed: {}", [&] {
        // The store takes a signed time. The clamp comes before the cast, because a value above
        // INT64_MAX would otherwise turn negative.
        store.relocate_folder_path(old_path, new_path, static_cast<int64_t>(std::min<uint64_t>(now, INT64_MAX)));
        return true;
    });
}

ipc::Bytes observe_folder_cmd(FolderStoreState& store, const std::string& folder_id_text) {
    // Normalised before the store sees it, so differently written forms of one id that the parser
    // accepts lead to the same folder.
    const std::string id = folder_id_of(folder_id_text);
    auto seen = runtime::run_blocking("Folder observe task failed: {}", [&] { return store.observe(id); });
    ojson members = ojson::array();
    for (const auto& m : seen.members)
        members.push_back({{"memberId", m.member_id.str()},
                           {"relativePath", m.relative_path},
                           {"basename", m.basename},
                           {"memberKind", std::string(folder_store::structured::member_kind_text(m.member_kind))},
                           {"lifecycle", std::string(folder_store::structured::lifecycle_text(m.lifecycle))}});
    // ordered_json keeps insertion order, so the order of these assignments is the order of the
    // keys in the reply.
    ojson out;
    out["folderId"] = seen.folder_id;
    out["normalizedPath"] = seen.normalized_path;
    out["displayPath"] = seen.display_path;
    out["folder"] = ojson(seen.folder);
    // A path on disk may hold bytes that are not UTF-8, which JSON text cannot carry, so the root
    // is converted with possible loss. Treat the reply's value as something to show, not as an
    // exact path. A folder without a storage root gives null.
    out["storageRoot"] =
        seen.storage_root ? ojson(platform::posix::lossy_utf8(seen.storage_root->string())) : ojson(nullptr);
    out["structuredRevision"] = seen.structured_revision ? ojson(*seen.structured_revision) : ojson(nullptr);
    out["profileRevision"] = seen.profile_revision;
    out["members"] = std::move(members);
    out["observeRefcount"] = seen.observe_refcount;
    return json_bytes(out);
}

// Counterpart of observe_folder_cmd. The id passes through the same folder_id_of, so a spelling
// accepted for observing names the same folder here, and a malformed one throws before the store
// is touched.
void release_folder_observe_cmd(FolderStoreState& store, const std::string& folder_id_text) {
    const std::string id = folder_id_of(folder_id_text);
    runtime::run_blocking("Folder observe release task failed: {}", [&] {
        store.release_observe(id);
        return true;
    });
}

}  // namespace

void register_folder_presentation_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    // Descriptors match the handler's parameters by position: the store first, then the arguments
    // in order.
    t.async("inspect_folder_presentation_cmd", &inspect_folder_presentation_cmd, state<FolderStoreState>("folderStore"),
            path("path"));
    t.async("set_folder_header_hidden_cmd", &set_folder_header_hidden_cmd, state<FolderStoreState>("folderStore"),
            path("path"), arg<uint64_t>("expectedRevision"), arg<std::string>("mode"), arg<bool>("hidden"));
    t.async("relocate_folder_path_cmd", &relocate_folder_path_cmd, state<FolderStoreState>("folderStore"),
            path("oldPath"), path("newPath"));
    t.async("observe_folder_cmd", &observe_folder_cmd, state<FolderStoreState>("folderStore"),
            arg<std::string>("folderId"));
    t.async("release_folder_observe_cmd", &release_folder_observe_cmd, state<FolderStoreState>("folderStore"),
            arg<std::string>("folderId"));
}

}  // namespace korvel::commands
