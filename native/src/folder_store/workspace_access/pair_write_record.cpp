/*
 * Keeps a JSON record on disk while a two-way relation write is under way, so that a write cut
 * short can be completed later. Constructing a PairWriteRecord takes the folder lock and writes
 * the record; settled() removes the file and then gives up the lock. settle_pair_writes takes the
 * same lock, goes through the records left behind in name order and brings the counterpart cells
 * into line with what the edited cell holds in its own workspace.
 */
#include "folder_store/workspace_access/pair_write_record.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/store.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/relations.hpp"
#include "utils/clock.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/safe_file.hpp"
#include "utils/uuid.hpp"

namespace korvel::folder_store::workspace_access {

namespace fs = std::filesystem;
namespace st = folder_store::structured;
using json = nlohmann::json;
using services::workspace::types::RelationTarget;

namespace {

constexpr std::string_view kSuffix = ".json";

// So that a record's name survives a power cut as well as its bytes.
void sync_folder(const fs::path& dir) {
    // Best effort: a folder that cannot be opened is skipped, and the result of fsync is ignored.
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::fsync(fd);
    ::close(fd);
}

fs::path home_of(folder_store::FolderStoreState& store) {
    return store.with_store([](folder_store::FolderStore& s) { return s.home; });
}

std::string to_text(const PairWrite& w) {
    json j = {{"workspaceId", w.workspace_id},
              {"propertyId", w.property_id},
              {"counterpartWorkspaceId", w.counterpart_workspace_id},
              {"counterpartPropertyId", w.counterpart_property_id},
              {"source", json::parse(services::workspace::types::to_ordered(w.source).dump())},
              {"touched", w.touched}};
    return j.dump() + "\n";
}

// A missing key or a value of the wrong type throws, which settle_pair_writes takes as an
// unreadable record.
PairWrite from_text(const std::string& text) {
    const json j = decode::parse(text);
    PairWrite w;
    w.workspace_id = j.at("workspaceId").get<std::string>();
    w.property_id = j.at("propertyId").get<std::string>();
    w.counterpart_workspace_id = j.at("counterpartWorkspaceId").get<std::string>();
    w.counterpart_property_id = j.at("counterpartPropertyId").get<std::string>();
    w.source = RelationTarget::from_text(j.at("source").dump());
    w.touched = j.at("touched").get<std::vector<std::string>>();
    return w;
}

// The registered root of a workspace id now: none when it is not registered any more.
std::optional<std::string> root_of(folder_store::FolderStoreState& store, const std::string& workspace_id) {
    return store.structured_root_for_id(workspace_id);
}

// The root was looked up by id before the folder was opened, and another workspace may have taken
// its place since. Throwing here keeps the record and prevents a write to the wrong workspace.
void check_id(const WorkspaceDescriptor& d, const std::string& id) {
    if (d.workspace_id != id) throw Error::format("the root now holds another Workspace Folder ({})", d.root_path);
}

// One record: false when it must stay for a later start.
bool settle(folder_store::FolderStoreState& store, WorkspaceAccess& access, const PairWrite& w) {
    const auto here = root_of(store, w.workspace_id);
    const auto there = root_of(store, w.counterpart_workspace_id);
    // With either side no longer registered there is no pair left to bring into line, so true lets
    // the record go.
    if (!here || !there) {
        log::info("Two-way Relation write of a Workspace Folder no longer registered: its record goes");
        return true;
    }
    std::error_code ec;
    // An unreachable folder may come back, for example after it is mounted again, so the record
    // stays.
    if (!fs::is_directory(*here, ec) || !fs::is_directory(*there, ec)) {
        log::warn("Two-way Relation write left unsettled: {} or {} is out of reach", *here, *there);
        return false;
    }
    // The edited cell's targets in the counterpart workspace, as stored.
    const std::set<std::string> held =
        access.with_workspace_read_for_path(*here, [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
            check_id(d, w.workspace_id);
            std::set<std::string> out;
            const auto member = st::Uuid::parse("source member ID", w.source.file_id);
            const auto property = st::Uuid::parse("relation property ID", w.property_id);
            for (const auto& edge : folder_store::list_structured_relations_for_cell_on(db, member, property))
                if (edge.target_folder_id.str() == w.counterpart_workspace_id) out.insert(edge.target_member_id.str());
            return out;
        });
    // Each touched cell of the counterpart gains or loses its edge back as the cell holds it or not.
    std::vector<RelationTarget> without, with;
    // With touched cells a and b and stored targets b and c, a goes to `without` and b to `with`;
    // c was not touched and is left alone.
    for (const auto& id : w.touched) {
        RelationTarget t;
        t.file_id = id;
        t.target_workspace_id = w.counterpart_workspace_id;
        (held.count(id) ? with : without).push_back(std::move(t));
    }
    access.with_workspace_write_for_path(*there, WorkspaceChangeKind::Catalog,
                                         [&](SQLite::Database& db, const WorkspaceDescriptor& d) {
                                             check_id(d, w.counterpart_workspace_id);
                                             (void)services::workspace::relations::sync_reciprocal_relations_with_conn(
                                                 db, d, w.counterpart_property_id, w.source, without, with);
                                         });
    return true;
}

}  // namespace

fs::path pair_write_records_dir(const fs::path& home) { return home / "state" / "relation-writes"; }

// Either the record is on disk when this returns, or it throws and the lock is released, so the
// caller can refrain from a write that has no record.
PairWriteRecord::PairWriteRecord(folder_store::FolderStoreState& store, const PairWrite& write) {
    const fs::path dir = pair_write_records_dir(home_of(store));
    try {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec) throw Error(ec.message());
        lock_ = std::make_unique<utils::files::FolderLock>(dir);
        // Named by time first, so that the records left behind are settled in the order they were made.
        const fs::path file = dir / fmt::format("{:013}-{}{}", utils::now_unix_ms(), utils::new_uuid_v4(), kSuffix);
        if (const auto failed = utils::files::replace_file(file, to_text(write)))
            throw Error(fmt::format("{}: {}", failed->step, failed->message()));
        sync_folder(dir);
        file_ = file;
    } catch (const std::exception& e) {
        lock_.reset();
        throw Error::format("Two-way Relation write could not be recorded: {}", e.what());
    }
}

// Does not remove the file: a record destroyed without settled() stays on disk for
// settle_pair_writes, and only the lock is released.
PairWriteRecord::~PairWriteRecord() = default;

// A second call returns at once because the path has been cleared. The file goes before the lock
// does, so whoever takes the lock next does not find a finished write's record. If the removal
// fails, the record is merely settled again later from the stored edges.
void PairWriteRecord::settled() noexcept {
    if (file_.empty()) return;
    std::error_code ec;
    fs::remove(file_, ec);
    if (ec) log::warn("Two-way Relation write record {} could not be removed: {}", file_.string(), ec.message());
    file_.clear();
    lock_.reset();
}

// Returns how many records settle() finished, including those dropped for an unregistered
// workspace but not the unreadable ones. Each record has its own try block, so one that fails
// stays behind without stopping the rest.
std::size_t settle_pair_writes(folder_store::FolderStoreState& store, WorkspaceAccess& access) noexcept {
    std::size_t count = 0;
    try {
        const fs::path dir = pair_write_records_dir(home_of(store));
        std::error_code ec;
        if (!fs::is_directory(dir, ec)) return 0;
        utils::files::FolderLock lock(dir);
        // A record whose rename never came was made for a write that had not begun.
        (void)utils::files::remove_stale_temps(dir, [](std::string_view target) { return target.ends_with(kSuffix); });
        // The paths are gathered before any file is removed, because removing entries during a
        // directory iteration leaves it unspecified what the iteration still reports. It also
        // allows sorting, which the iteration order does not provide.
        std::vector<fs::path> records;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file(ec) && entry.path().filename().string().ends_with(kSuffix))
                records.push_back(entry.path());
        std::sort(records.begin(), records.end());
        for (const auto& file : records) {
            bool done = false;
            try {
                std::string text;
                if (const int err = utils::files::read_whole(file, text))
                    throw Error(std::system_category().message(err));
                PairWrite w;
                try {
                    w = from_text(text);
                } catch (const std::exception& e) {
                    log::warn("Two-way Relation write record {} is unreadable and goes: {}", file.string(), e.what());
                    // An unreadable record could never be settled, so it is removed without being
                    // counted.
                    done = true;
                }
                if (!done) {
                    done = settle(store, access, w);
                    if (done) ++count;
                }
            } catch (const std::exception& e) {
                log::warn("Two-way Relation write record {} left unsettled: {}", file.string(), e.what());
            }
            if (done) {
                fs::remove(file, ec);
                if (ec)
                    log::warn("Two-way Relation write record {} could not be removed: {}", file.string(), ec.message());
            }
        }
        // One sync after the loop covers all the removals.
        if (!records.empty()) sync_folder(dir);
    } catch (const std::exception& e) {
        log::warn("Two-way Relation write records were not settled: {}", e.what());
    }
    return count;
}

}  // namespace korvel::folder_store::workspace_access
