// Exact cell reads through the workspace access runtime against the sqlite3 tool: a registered local
// Workspace Folder of 2,000 members with five stored properties each (text, number, select, and the
// Tags and Rating slots), all 10,000 cells read by one exact cell request, against one sqlite3 query
// returning the same stored values. Prints both, the ratio, and fails above 3; then a Formula column
// over the same members (2,000 formula cells in one request), printed per cell. Run by hand
// (make bench-workspace-cells).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "folder_store/state.hpp"
#include "folder_store/structured/domain.hpp"
#include "formula/formula_text.hpp"
#include "support/temp_dir.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/descriptors.hpp"
#include "services/workspace/folder_domain.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/values_read.hpp"
#include "services/workspace_formula/json_out.hpp"

namespace fs = std::filesystem;
namespace st = korvel::folder_store::structured;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace types = korvel::services::workspace::types;
using Clock = std::chrono::steady_clock;

namespace {

// Elapsed time comes from steady_clock, so a change of the system time during a run cannot distort
// it.
double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Runs f the given number of times and returns the shortest time in seconds. Taking the minimum
// drops runs that other load slowed down. Anything a caller puts inside f is timed, so setup
// belongs outside it.
template <typename F>
double best_of(int runs, F&& f) {
    // A starting value larger than any real run, so the first run replaces it. With zero runs it
    // would be returned as it stands.
    double best = 1e9;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = Clock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

// The stored configuration of a Formula property: prop(number) * 2 + 1.
std::string formula_config_json(const std::string& number) {
    namespace wf = korvel::services::workspace_formula;
    // The id goes between single quotes in the formula text, so it must not contain a quote
    // itself. For an id "ab" the text is prop('ab') * 2 + 1.
    wf::FormulaDefinition definition = formula_text::parse_definition("prop('" + number + "') * 2 + 1");
    // The output type is set by hand after parsing and before serializing, so the stored JSON
    // carries Number.
    definition.output_type = wf::FormulaValueType(wf::FormulaValueTypeKind::Number);
    // to_json_text already returns JSON text, so the outer object is joined as a string and not
    // escaped again.
    return "{\"formula\":" + wf::to_json_text(definition) + "}";
}

}  // namespace

// Exit codes: 0 when the ratio is at most 3, 1 when it is above, 2 when cells are missing or a
// timed sqlite3 run fails.
int main() {
    constexpr int kMembers = 2'000;
    korvel::testing::TempDir dir("korvel-bench-cells");
    const fs::path root = fs::canonical(dir.path());
    auto state = korvel::folder_store::FolderStoreState::open_or_create(root / "home");
    const fs::path folder = root / "work";
    fs::create_directories(folder);
    state->create_structured_local_with_id(folder.string(), std::nullopt, {}, std::nullopt,
                                           ws::lifecycle::now_unix_ms());
    // Comes before workspace_access(), which hands out the runtime used for every read and write
    // below.
    korvel::folder_store::workspace_access::init_workspace_access(*state);
    auto access = state->workspace_access();
    const std::string path = folder.string();
    const ws::WorkspaceDescriptor d = access->descriptor_for_path(path);
    // The profile's id serves as the origin of the tag capsules written below.
    const st::Uuid origin = st::Uuid::parse("profile", state->profile_state().profile_id);

    std::vector<std::string> members;
    std::string text, number, select;
    access->with_workspace_write_for_path(path, wa::WorkspaceChangeKind::All, [&](SQLite::Database& db, const auto&) {
        // One transaction around all member inserts, with the write lock taken at the start. It
        // covers the members only: the COMMIT comes before the properties are created and the
        // cells are written.
        db.exec("BEGIN IMMEDIATE");
        for (int i = 0; i < kMembers; ++i) {
            st::UpsertMember m;
            // Spreads the members over 20 directories of 100 files. Member 41 becomes
            // dir01/file00041.txt.
            m.relative_path = fmt::format("dir{:02}/file{:05}.txt", i % 20, i);
            m.basename = fmt::format("file{:05}.txt", i);
            // The ids are kept in insertion order, so members[i] is the file numbered i when the
            // values are written.
            members.push_back(st::domain::apply_intent(db, std::move(m), 1000).member_id->str());
        }
        // Finalized once for the whole batch, naming only the first member as affected. This reads
        // members[0], so at least one member must have been inserted.
        st::domain::finalize_commit(db, st::domain::member_affected(st::Uuid::parse("m", members[0]), "catalog"),
                                    std::nullopt, std::nullopt, 1000);
        db.exec("COMMIT");
        using PT = types::PropertyType;
        // The three ids go to variables outside the callback, because the cell keys and the
        // formula need them.
        text = ws::properties::create_property_with_conn(db, "text", "Text", PT::Text, std::nullopt).id;
        number = ws::properties::create_property_with_conn(db, "number", "Number", PT::Number, std::nullopt).id;
        select = ws::properties::create_property_with_conn(db, "select", "Select", PT::Select, std::nullopt).id;
        std::vector<std::string> options;
        // The order of the labels fixes the option indexes: 0 is Red, 1 is Green, 2 is Blue.
        for (const char* label : {"Red", "Green", "Blue"})
            options.push_back(ws::properties::add_property_option_with_conn(db, select, label, std::nullopt,
                                                                            std::nullopt, std::nullopt)
                                  .id);
        // The ids returned for tags and rating are not kept: their values are written through the
        // global slot intents, and their cells are requested under the literal ids "tags" and
        // "rating".
        ws::properties::create_property_with_conn(db, "tags", "Tags", PT::Tags, std::nullopt);
        ws::properties::create_property_with_conn(db, "rating", "Rating", PT::Rating, std::nullopt);
        // Must follow the creation of the Number property, since its configuration contains that
        // property's id.
        ws::properties::create_property_with_conn(db, "f", "F", PT::Formula,
                                                  types::PropertyConfig::from_text(formula_config_json(number)));
        std::vector<st::TagCapsuleWrite> capsules;
        // The tag ids end in 1 to 4. The pattern leaves room for one digit, so more than nine tags
        // would need a different format.
        for (int t = 0; t < 4; ++t)
            capsules.push_back({st::Uuid::parse("tag", fmt::format("00000000-0000-4000-8000-00000000000{}", t + 1)),
                                origin, 1, fmt::format("tag{}", t), std::nullopt, std::nullopt});
        std::vector<st::StructuredDomainIntent> intents;
        // Five intents for each member, one for each stored property, so 10,000 in all.
        for (int i = 0; i < kMembers; ++i) {
            const st::Uuid m = st::Uuid::parse("member", members[i]);
            intents.push_back(st::SetCell{m,
                                          st::Uuid::parse("p", text),
                                          st::ScalarWrite{st::ScalarWrite::Text{fmt::format("text {}", i)}},
                                          {},
                                          false});
            // Member 3 gets 1.5, so its formula cell should give 1.5 * 2 + 1 = 4.
            intents.push_back(st::SetCell{
                m, st::Uuid::parse("p", number), st::ScalarWrite{st::ScalarWrite::Real{i * 0.5}}, {}, false});
            // A select cell has no scalar; its value is the list holding one option id. Member 4
            // gets options[1], Green.
            intents.push_back(st::SetCell{
                m, st::Uuid::parse("p", select), std::nullopt, {st::Uuid::parse("o", options[i % 3])}, false});
            // Two neighbouring tags of the four, wrapping at the end: member 3 gets tags 3 and 0.
            // The two always differ, and the ids and capsules are given in the same order.
            intents.push_back(st::SetGlobalTags{
                m, {capsules[i % 4].tag_id, capsules[(i + 1) % 4].tag_id}, {capsules[i % 4], capsules[(i + 1) % 4]}});
            // Ratings run from 1 to 5: member 4 gets 5 and member 5 gets 1 again.
            intents.push_back(st::SetGlobalScalar{m, st::GlobalSlot::Rating,
                                                  st::ScalarWrite{st::ScalarWrite::Integer{i % 5 + 1}}, false});
        }
        // All the intents go in one batch, on the connection that the write callback was given.
        ws::folder_domain::commit_batch_on(db, d, std::move(intents));
    });

    std::vector<wa::WorkspaceCellKey> stored, formula;
    for (const auto& m : members) {
        for (const std::string& p : {text, number, select, std::string("tags"), std::string("rating")})
            stored.push_back({m, p});
        // The property id stays empty here and is filled in once the snapshot has shown the
        // formula column's id.
        formula.push_back({m, ""});
    }
    // Opened after the write, so that it lists the new properties. Its property list is also
    // passed to the stored reader below.
    const auto snapshot = access->open_snapshot({path, std::nullopt});
    std::string formula_id;
    // Only one Formula property was created, so the match is unique.
    for (const auto& p : snapshot.properties)
        if (p.type == types::PropertyType::Formula) formula_id = p.id;
    for (auto& k : formula) k.property_id = formula_id;

    // Check once that every stored cell came back, and every formula cell is ready.
    const auto check = access->exact_cells({d.workspace_id, stored, wa::WorkspaceCellDemand::Presentation, 1});
    // An incomplete answer could look fast, so nothing is timed until both requests have passed
    // this check.
    size_t with_value = 0;
    for (const auto& c : check.cells) with_value += c.value ? 1 : 0;
    const auto fcheck = access->exact_cells({d.workspace_id, formula, wa::WorkspaceCellDemand::Presentation, 1});
    size_t ready = 0;
    // The tests short-circuit from left to right, so a cell without a value or a formula result
    // counts as not ready and is never dereferenced. A missing status also counts as not ready.
    for (const auto& c : fcheck.cells)
        ready +=
            c.value && c.value->formula_result && c.value->formula_result->value.value("status", "") == "ready" ? 1 : 0;
    if (with_value != stored.size() || ready != formula.size()) {
        std::fprintf(stderr, "cells missing: %zu of %zu stored, %zu of %zu formula cells ready\n", with_value,
                     stored.size(), ready, formula.size());
        return 2;
    }

    const double korvel_s = best_of(5, [&] {
        (void)access->exact_cells({d.workspace_id, stored, wa::WorkspaceCellDemand::Presentation, 1});
    });
    // Where the time goes: the stored reader alone on the connection, and its slot and stored halves.
    auto reader_only = [&](const std::vector<wa::WorkspaceCellKey>& keys) {
        // Calls the cell reader directly instead of exact_cells. The read wrapper is inside the
        // timed function, so its cost is included.
        return best_of(5, [&] {
            access->with_workspace_read(d.workspace_id, [&](SQLite::Database& db, const auto&) {
                (void)ws::values::get_workspace_cells_exact_with_conn(db, snapshot.properties, keys);
            });
        });
    };
    // Splits the 10,000 keys into 4,000 slot keys and 6,000 property keys. Each half is timed as
    // its own request, so the two times need not add up to that of the full one.
    std::vector<wa::WorkspaceCellKey> slot_keys, property_keys;
    for (const auto& k : stored)
        (k.property_id == "tags" || k.property_id == "rating" ? slot_keys : property_keys).push_back(k);
    const double reader_s = reader_only(stored), slot_s = reader_only(slot_keys),
                 property_s = reader_only(property_keys);
    const double formula_s = best_of(5, [&] {
        (void)access->exact_cells({d.workspace_id, formula, wa::WorkspaceCellDemand::Presentation, 1});
    });

    // sqlite3: one query returning the same stored values (scalars of the three properties and the
    // rating slot, and every option and tag assignment), read to /dev/null.
    const std::string query =
        "SELECT member_id, coalesce(property_id, global_slot), value_kind, text_value, integer_value, real_value FROM "
        "member_scalar_values "
        "UNION ALL SELECT member_id, coalesce(property_id, global_slot), 'option', coalesce(option_id, tag_id), NULL, "
        "NULL "
        "FROM member_option_values ORDER BY 1, 2, 4;";
    // The shell sees the SQL in double quotes, so its single-quoted literal passes through. The
    // timing includes starting the shell and the sqlite3 process.
    const std::string cmd = fmt::format("sqlite3 -batch -readonly '{}' \"{}\" > /dev/null",
                                        (fs::path(d.storage_root) / "metadata.db").string(), query);
    // Drops the final semicolon, which would be a syntax error inside the parentheses. Expect more
    // rows than cells, since a member's two tags are two assignments.
    const std::string count_cmd =
        fmt::format("sqlite3 -batch -readonly '{}' \"SELECT count(*) FROM ({})\"",
                    (fs::path(d.storage_root) / "metadata.db").string(), query.substr(0, query.size() - 1));
    // The child process writes to the same stdout, so buffered text is flushed first to keep the
    // output in order.
    std::fflush(stdout);
    const int rc = std::system((count_cmd + " | sed 's/^/sqlite3 rows: /'").c_str());
    const double sqlite_s = best_of(5, [&] {
        // Stops at once on failure, as a command that failed early would otherwise count as a very
        // fast run.
        if (std::system(cmd.c_str()) != 0) std::exit(2);
    });
    (void)rc;

    const double ratio = korvel_s / sqlite_s;
    std::printf("%d members x 5 stored properties (text, number, select, tags, rating) = %zu cells\n", kMembers,
                stored.size());
    // Times are held in seconds: 0.02 s for 10,000 cells prints as 20 ms and 2 us per cell.
    std::printf("korvel exact_cells, one request:   %.2f ms (%.2f us per cell)\n", korvel_s * 1e3,
                korvel_s * 1e6 / stored.size());
    std::printf("sqlite3 CLI, one query:            %.2f ms\n", sqlite_s * 1e3);
    std::printf("ratio: %.2f (target <= 3)\n", ratio);
    std::printf(
        "  the stored reader alone on the connection: %.2f ms (a request of only the slot cells %.2f ms, of only the "
        "property cells %.2f ms)\n",
        reader_s * 1e3, slot_s * 1e3, property_s * 1e3);
    std::printf("formula column (prop(number) * 2 + 1), %zu cells in one request: %.2f ms, %.2f us per cell\n",
                formula.size(), formula_s * 1e3, formula_s * 1e6 / formula.size());
    // Only the stored-cell ratio decides the result; the reader and formula times are informative.
    return ratio <= 3.0 ? 0 : 1;
}
