/*
 * Reads, sets and clears the property values of a file, and answers each change as a cell delta.
 * Single and batch writes check the property's kind and the value first, then turn the value into
 * store intents and commit them together with the file's membership. The result is read back from
 * the store after the commit, so a delta shows what is stored and not what was asked for. Tags
 * take their own path, which resolves labels to option ids before the cell is written. A
 * process-wide version counter and a step hook are the only state shared between calls.
 */
#include "services/workspace/values_write.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <ctime>
#include <limits>
#include <mutex>
#include <set>

#include <fmt/format.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/cells.hpp"
#include "folder_store/structured/domain.hpp"
#include "folder_store/structured/relations.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/global_slots.hpp"
#include "utils/text.hpp"

namespace korvel::services::workspace::values {

namespace fs = std::filesystem;
namespace st = folder_store::structured;
using st::Uuid;

namespace {

// Process-wide, never stored: 0 at start, raised once per mutation result.
std::atomic<uint64_t> g_mutation_version{0};

// Guards `g_hook` for both replacing and copying it.
std::mutex g_hook_mutex;
// Called after the "member" and "tag" steps; an empty function means nobody listens.
std::function<void(std::string_view)> g_hook;

// Copies the hook under the lock and calls it after the lock is released. A hook may therefore
// call set_write_step_hook itself, which would deadlock if the mutex were still held. An exception
// from the hook reaches the writer and stops the steps that follow.
void step_done(std::string_view step) {
    std::function<void(std::string_view)> hook;
    {
        std::lock_guard lock(g_hook_mutex);
        hook = g_hook;
    }
    if (hook) hook(step);
}

// Store failures keep their text; anything else is already an answer.
template <typename F>
auto store_step(F&& f) {
    try {
        return f();
    } catch (const Error&) {
        // This handler stands before the general one so that an Error passes on unchanged and is
        // not mapped a second time.
        throw;
    } catch (const std::exception& e) {
        throw Error(folder_domain::map_store_err(e));
    }
}

// Makes a stored but empty value look the same as no value. Readers then get nothing, and
// mutation_result reports the operation as "clear".
std::optional<PropertyValue> non_empty(std::optional<PropertyValue> v) {
    if (v && v->is_empty()) return std::nullopt;
    return v;
}

uint64_t now_unix_us() {
    timespec ts{};
    // Zero stands for an unusable clock. The caller takes the larger of the clock and the next
    // number, so the version then simply counts up by one.
    if (::clock_gettime(CLOCK_REALTIME, &ts) != 0 || ts.tv_sec < 0) return 0;
    // Seconds and nanoseconds are both brought to microseconds: 2 s and 5000 ns give 2000005.
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

// One more than the last version, or the clock in microseconds when that is larger.
uint64_t raise_mutation_version() {
    // The clock is read once, outside the loop; a retry only has to take account of the newer
    // stored version. With 100 stored, a clock of 90 gives 101 and a clock of 500 gives 500.
    const uint64_t now = now_unix_us();
    uint64_t current = g_mutation_version.load(std::memory_order_seq_cst);
    for (;;) {
        // Stays at the maximum instead of wrapping to 0, which would make later versions look
        // older.
        const uint64_t candidate = current == std::numeric_limits<uint64_t>::max() ? current : current + 1;
        const uint64_t next = std::max(candidate, now);
        // When the exchange fails, `current` is refilled with the stored value, so the next round
        // computes from what another thread has just written. The weak form may also fail for no
        // reason, which the loop absorbs. Below the maximum, two calls never return the same
        // version.
        if (g_mutation_version.compare_exchange_weak(current, next, std::memory_order_seq_cst)) return next;
    }
}

// Callers run this before any member is created or intent built, so a refused write commits
// nothing.
void refuse_computed(PropertyType kind) {
    if (kind == PropertyType::Formula) throw Error("Formula properties are read-only");
    if (kind == PropertyType::Rollup) throw Error("Rollup properties are read-only");
}

// Builds the stored edge from a target. The target's workspace ID is required, since the edge
// names both the folder and the member it points to.
st::RelationEdgeWrite edge_from_target(const types::RelationTarget& target) {
    if (!target.target_workspace_id) throw Error("Relation target has no target Workspace ID");
    st::RelationEdgeWrite edge;
    edge.target_folder_id = global_slots::parse_id("Invalid target Workspace ID", *target.target_workspace_id);
    edge.target_member_id = global_slots::parse_id("Invalid relation target member ID", target.file_id);
    try {
        // The whole target is kept as JSON beside the two ids, so the edge carries its display
        // data with it.
        edge.display_snapshot_json = types::to_ordered(target).dump();
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to serialize relation display snapshot: {}", e.what()));
    }
    return edge;
}

// Covers the options and the scalar part only; relation targets go into an intent of their own. A
// malformed option id throws here, before anything is committed.
st::SetCell cell_set_intent(const Uuid& member, const Uuid& property, const PropertyValue& value) {
    st::SetCell cell;
    cell.member_id = member;
    cell.property_id = property;
    for (const auto& option : value.selected_options)
        cell.option_ids.push_back(global_slots::parse_id("Invalid option ID", option));
    cell.scalar = folder_domain::scalar_write_from_property_value(value);
    return cell;
}

// Edges keep the order of the value's targets, and one bad target throws for the whole list.
st::SetRelations relations_set_intent(const Uuid& member, const Uuid& property, const PropertyValue& value) {
    st::SetRelations relations;
    relations.member_id = member;
    relations.property_id = property;
    for (const auto& target : value.relations) relations.edges.push_back(edge_from_target(target));
    return relations;
}

// The intents of one item, in commit order, all checked and built before any is committed.
std::vector<st::StructuredDomainIntent> write_intents(folder_store::FolderStoreState& store, const Uuid& member,
                                                      std::string_view property_id, const PropertyValue* value) {
    std::vector<st::StructuredDomainIntent> out;
    if (const auto slot = global_slots::slot_from_property_id(property_id)) {
        // A slot value is always a single intent. A null `value` is passed on as an empty value
        // with the last argument true, which marks a clear.
        out.push_back(global_slots::global_slot_write_intent(store, member, *slot, value ? *value : PropertyValue{},
                                                             value == nullptr));
        return out;
    }
    const Uuid property = global_slots::parse_id("Invalid property ID", property_id);
    // A clear cannot tell from its arguments whether the cell holds a scalar or relations, so it
    // sends both: a cell marked as cleared and a relation list without edges.
    if (!value) {
        st::SetCell cell;
        cell.member_id = member;
        cell.property_id = property;
        cell.clear = true;
        out.push_back(std::move(cell));
        st::SetRelations relations;
        relations.member_id = member;
        relations.property_id = property;
        out.push_back(std::move(relations));
        return out;
    }
    out.push_back(cell_set_intent(member, property, *value));
    if (!value->relations.empty()) out.push_back(relations_set_intent(member, property, *value));
    return out;
}

// The member of the file at `path`, if it is one.
std::optional<Uuid> member_at(SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::string& path) {
    // No catalog entry is a normal answer of none, while an id that does not parse throws.
    const auto file_id = lookup_catalog_file_id(db, descriptor, path);
    if (!file_id) return std::nullopt;
    return global_slots::parse_id("Invalid member ID", *file_id);
}

// Commits the refresh of the member at `path` and the intents `make(member)` builds. A file that is an
// active member already has its id before anything is committed: the refresh and the intents are one
// transaction, so a write is stored whole or not at all and costs one commit. A file that becomes a
// member here is made in a commit of its own first; its intents follow in a second. Answers the
// member's id.
template <typename Make>
Uuid commit_with_member(SQLite::Database& db, const WorkspaceDescriptor& descriptor, const std::string& path,
                        const std::string& filename, Make&& make) {
    if (const auto member = member_at(db, descriptor, path)) {
        // The intents are built before the batch starts, so an invalid id or target throws with
        // nothing stored, not even the refresh.
        std::vector<st::StructuredDomainIntent> intents = make(*member);
        st::UpsertMember refresh = folder_domain::member_upsert_for(descriptor, path, filename);
        // Ties the upsert to the id just found, the same id the intents were built with.
        refresh.member_id = *member;
        // The refresh goes first, so the member's row is dealt with before the cells that refer to
        // it.
        intents.insert(intents.begin(), std::move(refresh));
        folder_domain::commit_batch_on(db, descriptor, std::move(intents));
        return *member;
    }
    // `make` needs the member's id, and a file that is not yet a member has none to give, so the
    // member is created and committed before the intents can be built.
    const Uuid member = folder_domain::ensure_member_on(db, descriptor, path, filename);
    step_done("member");
    std::vector<st::StructuredDomainIntent> intents = make(member);
    // A lone intent needs no batch, and an empty list commits nothing more.
    if (intents.size() == 1)
        folder_domain::commit_on_connection(db, std::move(intents.front()));
    else if (!intents.empty())
        folder_domain::commit_batch_on(db, descriptor, std::move(intents));
    return member;
}

std::string trim(std::string_view s) {
    // The cast matters: std::isspace has undefined behaviour for a negative char, which bytes of
    // UTF-8 text can be.
    auto space = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    // Copies the remaining view, so the result does not depend on the caller's string. Input made
    // only of spaces gives an empty string.
    return std::string(s);
}

using utils::text::ascii_lower;

}  // namespace

st::RelationEdgeWrite relation_edge_write(const types::RelationTarget& target) { return edge_from_target(target); }

// Replaces any earlier hook; passing an empty function turns the reporting off.
void set_write_step_hook(std::function<void(std::string_view step)> hook) {
    std::lock_guard lock(g_hook_mutex);
    g_hook = std::move(hook);
}

std::optional<std::string> lookup_catalog_file_id(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                  const std::string& path) {
    // A path that has no relative form under the workspace root cannot be a member, so the store
    // is not asked.
    const auto relative = db::member_relative_path(descriptor.root_path, path);
    if (!relative) return std::nullopt;
    const auto member =
        store_step([&] { return folder_store::get_structured_member_by_relative_path_on(db, *relative); });
    if (!member) return std::nullopt;
    return member->member_id.str();
}

std::string ensure_file_in_workspace_inner(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                           const std::string& path, const std::string& filename) {
    return folder_domain::ensure_member_on(db, descriptor, path, filename).str();
}

PropertyType property_type_with_conn(SQLite::Database& db, std::string_view property_id) {
    // Global slots have a fixed type and are answered from the id alone, without a database read.
    if (const auto slot = global_slots::slot_from_property_id(property_id)) {
        switch (*slot) {
            case global_slots::GlobalSlot::Tags:
                return PropertyType::Tags;
            case global_slots::GlobalSlot::Rating:
                return PropertyType::Rating;
            case global_slots::GlobalSlot::Calendar:
                return PropertyType::Calendar;
        }
    }
    // The one stored row alone: a write needs its kind, not the options and configuration of every
    // property. The schema stores every id in its canonical text, so an id written any other way names
    // no row. A row of a global slot's kind is known only by the slot's id, as in the listing.
    if (const auto kind = folder_store::stored_structured_property_kind_on(db, property_id)) {
        // The cast relies on PropertyType using the same numbers as the stored kinds, so the two
        // enumerations must be changed together.
        const auto type = static_cast<PropertyType>(kind->value());
        if (type != PropertyType::Tags && type != PropertyType::Rating && type != PropertyType::Calendar) return type;
    }
    throw Error(fmt::format("Property was not found: {}", property_id));
}

// Throws on the first broken rule and returns nothing on success. Kinds other than Calendar get
// only the general scalar bounds check; the rest of the function is for Calendar.
void validate_property_value_for_type(PropertyType kind, const PropertyValue& v) {
    if (kind != PropertyType::Calendar) {
        folder_domain::check_scalar_bounds(v);
        return;
    }
    if (v.value_text || v.value_number || v.value_boolean || !v.selected_options.empty() || !v.relations.empty())
        throw Error("Calendar values may only contain date fields");
    // A wholly empty value passes. Without a start, an end or a time flag is refused, and the flag
    // counts as soon as it is present, even when it is false.
    if (!v.value_date) {
        if (!v.value_date_end && !v.value_date_include_time) return;
        throw Error("Calendar end/time fields require a start");
    }
    // Equal start and end are allowed; only an earlier end is refused.
    if (v.value_date_end && *v.value_date_end < *v.value_date) throw Error("Calendar end must not precede its start");
    // Timed values may fall at any moment, so the whole-day check below is for untimed ones,
    // including those without a flag.
    if (v.value_date_include_time.value_or(false)) return;
    // The milliseconds of one day, 24 * 60 * 60 * 1000. A start of 172800000 is two whole days and
    // passes; 90000000 leaves 3600000, one hour, and is refused.
    constexpr int64_t kDay = 86400000;
    // A zero remainder is the same whichever way the division rounds.
    if (*v.value_date % kDay != 0 || (v.value_date_end && *v.value_date_end % kDay != 0))
        throw Error("Untimed Calendar dates must use canonical UTC civil dates");
}

namespace {

// The stored value of one member's cell, nothing when empty.
std::optional<PropertyValue> member_property_value(SQLite::Database& db, const Uuid& member,
                                                   std::string_view property_id) {
    if (const auto slot = global_slots::slot_from_property_id(property_id))
        return non_empty(store_step([&] { return global_slots::read_global_slot_value(db, member, *slot); }));
    // Parsed outside store_step, so a malformed id reports its own message and not a mapped store
    // failure.
    const Uuid property = global_slots::parse_id("Invalid property ID", property_id);
    // Both reads and the conversion share one wrapper, so a failure in any of them is reported in
    // the same way.
    return store_step([&] {
        const auto cell = folder_store::get_structured_cell_value_on(db, member, property);
        const auto relations = folder_store::list_structured_relations_for_cell_on(db, member, property);
        return non_empty(folder_domain::property_value_from_cell(cell, relations));
    });
}

// The answer of a write to the cell of the file at `path` as stored now: the cell of `member`, or
// none when the file is no member.
WorkspaceMutationResult mutation_result(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                        const std::string& path, const std::optional<Uuid>& member,
                                        std::string_view property_id, std::string_view operation) {
    types::WorkspaceCellDelta delta;
    // Raised on every call, so clearing a file that was never a member still gets a new version.
    delta.mutation_version = raise_mutation_version();
    if (member) {
        // Read from the store after the write, so any change made on the way in shows up in the
        // delta.
        delta.value = member_property_value(db, *member, property_id);
        delta.file_id = member->str();
    }
    delta.workspace_id = descriptor.workspace_id;
    delta.workspace_path = descriptor.root_path;
    delta.file_path = path;
    delta.property_id = std::string(property_id);
    // The stored state outranks the requested operation: a "set" that leaves no value behind is
    // reported as "clear".
    delta.operation = delta.value ? std::string(operation) : "clear";
    return WorkspaceMutationResult{std::move(delta), {}};
}

}  // namespace

std::optional<PropertyValue> get_file_property_value_inner(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                           const std::string& path, std::string_view property_id) {
    // Reading never creates a member; a file that is not one simply has no value.
    const auto member = member_at(db, descriptor, path);
    if (!member) return std::nullopt;
    return member_property_value(db, *member, property_id);
}

// Commits one intent at a time, so a value with relations takes two commits, unlike the single
// transaction of commit_with_member. The member must already exist, as only its id is passed in.
void write_property_value_rows(folder_store::FolderStoreState& store, SQLite::Database& db, std::string_view member_id,
                               std::string_view property_id, const PropertyValue& value) {
    const Uuid member = global_slots::parse_id("Invalid member ID", member_id);
    // Every intent is built (ids and relation targets checked) before the first commit, so a bad
    // relation target no longer leaves the cell half written.
    for (auto& intent : write_intents(store, member, property_id, &value))
        folder_domain::commit_on_connection(db, std::move(intent));
}

void clear_property_value_rows(folder_store::FolderStoreState& store, SQLite::Database& db, std::string_view member_id,
                               std::string_view property_id) {
    const Uuid member = global_slots::parse_id("Invalid member ID", member_id);
    // The null value selects the clearing intents: one for a global slot, two for any other
    // property, each in its own commit.
    for (auto& intent : write_intents(store, member, property_id, nullptr))
        folder_domain::commit_on_connection(db, std::move(intent));
}

WorkspaceMutationResult build_workspace_mutation_result_with_conn(SQLite::Database& db,
                                                                  const WorkspaceDescriptor& descriptor,
                                                                  const std::string& path, std::string_view property_id,
                                                                  std::string_view operation) {
    // Looks the member up again by path, for callers that do not hold its id.
    return mutation_result(db, descriptor, path, member_at(db, descriptor, path), property_id, operation);
}

WorkspaceMutationResult set_file_property_value_with_folder_store(
    folder_store::FolderStoreState& store, SQLite::Database& db, const WorkspaceDescriptor& descriptor,
    const std::string& path, const std::string& filename, std::string_view property_id, const PropertyValue& value) {
    // The order matters: an unknown property, a computed kind or an invalid value must throw
    // before commit_with_member can turn the file into a member.
    const PropertyType kind = property_type_with_conn(db, property_id);
    refuse_computed(kind);
    validate_property_value_for_type(kind, value);
    const Uuid member = commit_with_member(db, descriptor, path, filename,
                                           [&](const Uuid& m) { return write_intents(store, m, property_id, &value); });
    return mutation_result(db, descriptor, path, member, property_id, "set");
}

WorkspaceMutationResult clear_file_property_value_with_folder_store(folder_store::FolderStoreState& store,
                                                                    SQLite::Database& db,
                                                                    const WorkspaceDescriptor& descriptor,
                                                                    const std::string& path,
                                                                    std::string_view property_id) {
    refuse_computed(property_type_with_conn(db, property_id));
    // Looks the member up without creating one, since a file that is no member has nothing to
    // clear. The answer is then a delta with no value and no member id.
    const auto member = member_at(db, descriptor, path);
    if (member) clear_property_value_rows(store, db, member->str(), property_id);
    return mutation_result(db, descriptor, path, member, property_id, "clear");
}

WorkspaceBatchMutationResult set_file_property_values_atomic_with_folder_store(
    folder_store::FolderStoreState& store, SQLite::Database& db, const WorkspaceDescriptor& descriptor,
    const std::string& path, const std::string& filename,
    const std::vector<WorkspacePropertyValueMutation>& mutations) {
    // An empty list is refused because it would still refresh or create the member while changing
    // no value.
    if (mutations.empty()) throw Error("Atomic property mutation requires at least one value");
    std::set<std::string> seen;
    for (const auto& m : mutations) {
        // Two entries for one property would make the outcome depend on their order, so the second
        // is refused. This loop finishes for all items before the first commit, and one invalid
        // item stops the whole batch.
        if (!seen.insert(m.property_id).second)
            throw Error(fmt::format("Atomic property mutation repeats property {}", m.property_id));
        const PropertyType kind = property_type_with_conn(db, m.property_id);
        refuse_computed(kind);
        if (m.value) validate_property_value_for_type(kind, *m.value);
    }
    // One transaction: a failing intent rolls back every item.
    const Uuid member = commit_with_member(db, descriptor, path, filename, [&](const Uuid& id) {
        std::vector<st::StructuredDomainIntent> intents;
        for (const auto& m : mutations) {
            // A mutation without a value becomes a null pointer, which write_intents takes as a
            // clear. Sets and clears can therefore share one batch.
            auto item = write_intents(store, id, m.property_id, m.value ? &*m.value : nullptr);
            for (auto& intent : item) intents.push_back(std::move(intent));
        }
        // One flat list in the order of the mutations; commit_with_member puts the refresh ahead
        // of it when the member already exists.
        return intents;
    });
    // Built only after the commit. Each cell gets a version of its own, so three mutations in one
    // transaction answer with three rising versions.
    WorkspaceBatchMutationResult out;
    for (const auto& m : mutations)
        out.cells.push_back(
            mutation_result(db, descriptor, path, member, m.property_id, m.value ? "set" : "clear").cell);
    return out;
}

WorkspaceBatchMutationResult set_file_tags_atomic_with_folder_store(
    folder_store::FolderStoreState& store, SQLite::Database& db, const WorkspaceDescriptor& descriptor,
    const std::string& path, const std::string& filename, const std::vector<std::string>& labels) {
    // The labels to write, in their first order and spelling; `lowered` only detects repeats
    // without regard to case. The input " Work", "work", "" and "Home" gives "Work" and "Home".
    std::vector<std::string> kept;
    std::set<std::string> lowered;
    for (const auto& label : labels) {
        std::string t = trim(label);
        // The empty test runs first, so blank labels are skipped without entering the set.
        if (t.empty() || !lowered.insert(utils::to_lower(t)).second) continue;
        kept.push_back(std::move(t));
    }
    // The steps run one after another and not in one transaction: the member, then each tag, then
    // the cell. The hook is told after the member and after each tag.
    const std::string member = ensure_file_in_workspace_inner(db, descriptor, path, filename);
    step_done("member");
    PropertyValue value;
    for (const auto& label : kept) {
        // Labels have to become option ids first, because the cell stores ids. `store` is used for
        // the tags and `db` for the member and its cell.
        value.selected_options.push_back(ascii_lower(global_slots::ensure_profile_tag_id(store, label)));
        step_done("tag");
    }
    // Writes the full list even when no label was kept; the value is then empty, and the delta
    // below reports "clear" if nothing is stored afterwards.
    write_property_value_rows(store, db, member, "tags", value);
    WorkspaceBatchMutationResult out;
    out.cells.push_back(build_workspace_mutation_result_with_conn(db, descriptor, path, "tags", "set").cell);
    return out;
}

}  // namespace korvel::services::workspace::values
