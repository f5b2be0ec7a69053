// Rollup cells read through the access runtime's exact cells on real Workspace Folders in a temporary
// home: every calculation over members of a second workspace with numbers, dates, texts, booleans,
// options, relations and a global slot; cells without targets; a related member gone from its
// workspace; a relation back into the same workspace; a target named by its folder path; and a target
// workspace that cannot be reached.
#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "formula/formula_text.hpp"
#include "services/workspace_formula/records.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"
#include "folder_store/member_catalog_reconciler/reconcile.hpp"
#include "services/workspace/relations.hpp"
#include "services/workspace/values_rollups.hpp"
#include "services/workspace/global_slots.hpp"
#include "services/workspace/values_write.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace st = korvel::folder_store::structured;
namespace types = korvel::services::workspace::types;
namespace wf = korvel::services::workspace_formula;
using types::PropertyType;
using SW = st::ScalarWrite;

// Fixture for the tests below. Its helpers build properties, members, cells and relations through
// the real services, mostly answering ids as strings, so that a test can feed one result into the
// next call.
struct Rollups : wstest::Home {
    // The initializer runs after the base Home is constructed, so `*store` already exists. The
    // runtime has to be initialized on the store before it is fetched from it; every helper below
    // goes through this pointer.
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    static std::string path(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return (fs::path(d.root_path) / name).string();
    }

    // Runs `f` inside one write on the workspace found by its root path and passes on whatever `f`
    // returns, which is how the helpers get new ids out. `kind` tells the runtime what sort of
    // change is being made.
    template <typename F>
    auto write(const ws::WorkspaceDescriptor& d, wa::WorkspaceChangeKind kind, F&& f) {
        return access->with_workspace_write_for_path(
            d.root_path, kind, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& desc) { return f(db, desc); });
    }
    // Answers the new property's id. That id, not the name, is what cells, relations and rollups
    // refer to.
    std::string property(const ws::WorkspaceDescriptor& d, PropertyType type, const std::string& name,
                         std::optional<types::PropertyConfig> config = std::nullopt) {
        return write(d, wa::WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const auto&) {
            return ws::properties::create_property_with_conn(db, name, name, type, config).id;
        });
    }
    std::string option(const ws::WorkspaceDescriptor& d, const std::string& prop, const std::string& label) {
        return write(d, wa::WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const auto&) {
            return ws::properties::add_property_option_with_conn(db, prop, label, std::nullopt, std::nullopt,
                                                                 std::nullopt)
                .id;
        });
    }
    // Sets exactly one of the two target fields: the folder path when `by_path` is true, otherwise
    // the workspace id. This lets a test cover either way of finding the target without the other
    // one helping.
    std::string relation(const ws::WorkspaceDescriptor& d, const std::string& name,
                         const ws::WorkspaceDescriptor& target, bool by_path = false) {
        types::PropertyConfig c;
        if (by_path)
            c.target_collection = target.root_path;
        else
            c.target_workspace_id = target.workspace_id;
        return property(d, PropertyType::Relation, name, c);
    }
    // An unset source or calculation stays unset in the config, so the evaluator's defaults can be
    // tested. The counter gives each rollup of a fixture its own name: r1, r2 and so on.
    std::string rollup(const ws::WorkspaceDescriptor& d, const std::string& relation_id,
                       std::optional<std::string> source, std::optional<std::string> calculation) {
        types::PropertyConfig c;
        c.rollup_relation_property_id = relation_id;
        c.rollup_source_property_id = std::move(source);
        c.rollup_calculation = std::move(calculation);
        return property(d, PropertyType::Rollup, "r" + std::to_string(++rollups_made), c);
    }
    // The file (made on disk) as a member; answers its id.
    std::string member(const ws::WorkspaceDescriptor& d, const std::string& name) {
        // The file has to be on disk before the catalog write that makes it a member. Its content
        // is just its own name.
        testutil::write_file(path(d, name), name);
        return write(d, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
            return ws::values::ensure_file_in_workspace_inner(db, desc, path(d, name), name);
        });
    }
    // Writes one cell. Scalar properties pass `scalar`; option properties pass std::nullopt and a
    // list of option ids, whose order is kept as given.
    void set(const ws::WorkspaceDescriptor& d, const std::string& m, const std::string& prop, std::optional<SW> scalar,
             std::vector<std::string> options = {}) {
        write(d, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
            st::SetCell c;
            c.member_id = st::Uuid::parse("member", m);
            c.property_id = st::Uuid::parse("property", prop);
            c.scalar = std::move(scalar);
            for (const auto& o : options) c.option_ids.push_back(st::Uuid::parse("option", o));
            ws::folder_domain::commit_on(db, desc, std::move(c));
        });
    }
    // Relates the file `file` of `d` to the named files of `target` through `prop`.
    void relate(const ws::WorkspaceDescriptor& d, const std::string& file, const std::string& prop,
                const ws::WorkspaceDescriptor& target, const std::vector<std::string>& names) {
        // Each entry pairs a resolved target with the id of the workspace it lives in, since the
        // source workspace may be a different one.
        std::vector<std::pair<types::RelationTarget, std::optional<std::string>>> targets;
        for (const auto& n : names) {
            // Targets are resolved by reads on the target workspace that finish before the write
            // on `d` begins. For a relation back into the same workspace this keeps the read from
            // being nested inside the write.
            auto t =
                access->with_workspace_read_for_path(target.root_path, [&](SQLite::Database& db, const auto& desc) {
                    return ws::relations::relation_source_target_with_conn(db, desc, path(target, n), n);
                });
            targets.emplace_back(t, target.workspace_id);
        }
        write(d, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
            return ws::relations::set_file_relations_with_conn(db, desc, path(d, file), file, prop, targets);
        });
    }
    // The cells' values as JSON text ("null" for none), in key order.
    std::vector<std::string> read(const ws::WorkspaceDescriptor& d, const std::vector<wa::WorkspaceCellKey>& keys) {
        // Reads all keys in one call. Callers match the results to their keys by position.
        const auto r = access->exact_cells({d.workspace_id, keys, wa::WorkspaceCellDemand::Presentation, 1});
        std::vector<std::string> out;
        // A cell with no value gives "null", which differs from a value with no fields set, whose
        // text is "{}".
        for (const auto& c : r.cells) out.push_back(c.value ? types::to_text(*c.value) : "null");
        return out;
    }
    std::string read(const ws::WorkspaceDescriptor& d, const std::string& m, const std::string& prop) {
        return read(d, {{m, prop}}).at(0);
    }
    // The related files' names in the order the relation cell lists them.
    std::vector<std::string> order(const ws::WorkspaceDescriptor& d, const std::string& file, const std::string& prop) {
        std::vector<std::string> out;
        access->with_workspace_read_for_path(d.root_path, [&](SQLite::Database& db, const auto& desc) {
            for (const auto& t : ws::relations::get_file_relations_with_conn(db, desc, path(d, file), prop))
                out.push_back(t.filename);
        });
        return out;
    }

    // Incremented before use, so the first rollup is named r1.
    int rollups_made = 0;
};

// The value of a rollup that cannot be computed. It is a present value, so the tests can tell it
// from an empty cell, which reads as "null".
const std::string kUnavailable = R"({"rollupUnavailable":true})";

// Builds the expected text of a rollup that shows values. An empty list gives "null", because such
// a cell has no value at all when nothing is there to show.
std::string shown(const std::vector<std::string>& texts) {
    types::PropertyValue v;
    v.rollup_values = texts;
    return texts.empty() ? "null" : types::to_text(v);
}

// Texts in the relation cell's order: `per_file` gives each file's texts.
std::string shown_in(const std::vector<std::string>& order,
                     const std::map<std::string, std::vector<std::string>>& per_file) {
    std::vector<std::string> texts;
    // Files without an entry in `per_file` add nothing. With the order y.txt, x.txt and the texts
    // 1 for x.txt and 2.5 for y.txt, the result lists 2.5, then 1.
    for (const auto& f : order)
        if (auto it = per_file.find(f); it != per_file.end())
            texts.insert(texts.end(), it->second.begin(), it->second.end());
    return shown(texts);
}

}  // namespace

// A rollup in workspace A over a relation into workspace B: every calculation over B's members.
TEST(WorkspaceRollups, CalculationsOverRelatedMembersOfAnotherWorkspace) {
    Rollups h;
    const auto a = h.local("a");
    // Workspace B is a portable one; its database is opened directly further down through
    // `storage_root`.
    const auto b = h.portable("b");
    const std::string x = h.member(b, "x.txt"), y = h.member(b, "y.txt"), z = h.member(b, "z.txt");
    const std::string num = h.property(b, PropertyType::Number, "num");
    const std::string date = h.property(b, PropertyType::Date, "date");
    const std::string text = h.property(b, PropertyType::Text, "text");
    const std::string flag = h.property(b, PropertyType::Boolean, "flag");
    const std::string sel = h.property(b, PropertyType::MultiSelect, "sel");
    // The order of creation matters: Alpha, Beta, Gamma is the option order the shown values are
    // expected to follow.
    const std::string opt_a = h.option(b, sel, "Alpha"), opt_b = h.option(b, sel, "Beta"),
                      opt_c = h.option(b, sel, "Gamma");
    const std::string links = h.relation(b, "links", b);
    // The id is not kept because the row below names this source by its slot, "rating". The
    // "calendar" row is the counterpart, with no such property created in B.
    h.property(b, PropertyType::Rating, "rating");
    // A formula with a declared number result. Even so, a rollup over it is expected to be
    // unavailable rather than a sum.
    auto definition = formula_text::parse_definition("1");
    definition.output_type = wf::read_json_text<wf::FormulaValueType>(R"({"kind":"number"})");
    const std::string formula =
        h.property(b, PropertyType::Formula, "f",
                   types::PropertyConfig::from_text("{\"formula\":" + wf::to_json_text(definition) + "}"));
    // A rollup used as the source of another rollup, which is also expected to be unavailable.
    const std::string inner_rollup = h.rollup(b, links, std::nullopt, "count-related");

    // z.txt gets no number. The sum is 1 + 2.5 = 3.5, the average divides by the two filled cells
    // (1.75, not 1.17), and count-empty is 1.
    h.set(b, x, num, SW{SW::Integer{1}});
    h.set(b, y, num, SW{SW::Real{2.5}});
    h.set(b, x, date, SW{SW::Date{3000, std::nullopt, false}});
    // A range with an end. Rollups use its start: "latest" is 3000 from x.txt, not 9000, and the
    // shown text for y.txt is 1000.
    h.set(b, y, date, SW{SW::Date{1000, 9000, true}});
    h.set(b, x, text, SW{SW::Text{"same"}});
    h.set(b, y, text, SW{SW::Text{""}});  // an empty text is an empty cell
    h.set(b, z, text, SW{SW::Text{"same"}});
    h.set(b, x, flag, SW{SW::Boolean{true}});
    // False is a stored value, not an empty cell, so it is shown as "No"; z.txt, with no boolean,
    // shows nothing.
    h.set(b, y, flag, SW{SW::Boolean{false}});
    h.set(b, x, sel, std::nullopt, {opt_b, opt_a});  // chosen B then A: shown in the options' order
    h.set(b, y, sel, std::nullopt, {opt_c});
    h.relate(b, "x.txt", links, b, {"y.txt"});
    h.access->with_workspace_write_for_path(
        b.root_path, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto&) {
            // The rating is written through the global slot service instead of `set`. Only x.txt
            // has one, so the sum over three members is 4.0.
            types::PropertyValue four;
            four.value_number = 4;
            ws::global_slots::write_global_slot_value(*h.store, db, st::Uuid::parse("member", x),
                                                      st::GlobalSlot::Rating, four, false);
        });

    // lonely.txt never gets a relation, which makes it the cell without targets in every row.
    const std::string m = h.member(a, "m.txt"), lonely = h.member(a, "lonely.txt");
    const std::string rel = h.relation(a, "rel", b);
    h.relate(a, "m.txt", rel, b, {"x.txt", "y.txt", "z.txt"});
    // The order of the relation cell is read back instead of assumed to be x, y, z. Expectations
    // whose texts differ by file are built from it.
    const auto o = h.order(a, "m.txt", rel);
    ASSERT_EQ(o.size(), 3u);

    // One rollup configuration with the expected text of both cells that use it.
    struct Row {
        std::optional<std::string> source;
        std::optional<std::string> calculation;
        std::string related;  // m's cell: three targets
        std::string none;     // lonely's cell: no targets
    };
    // With no targets, sums and counts answer 0.0, while averages, extremes, dates and shown
    // values have no value.
    const std::string zero = R"({"valueNumber":0.0})";
    // In the last rows the source cannot be read, yet lonely's cell still answers zero or "null":
    // with no targets the source is not needed. "count-related" never needs it either, so even
    // "not-an-id" gives 3.0.
    const std::vector<Row> rows = {
        {std::nullopt, std::nullopt, shown(o), "null"},  // the names, shown
        {std::nullopt, "count-related", R"({"valueNumber":3.0})", zero},
        {num, "sum", R"({"valueNumber":3.5})", zero},
        {num, "average", R"({"valueNumber":1.75})", "null"},
        {num, "min", R"({"valueNumber":1.0})", "null"},
        {num, "max", R"({"valueNumber":2.5})", "null"},
        {num, "show-values", shown_in(o, {{"x.txt", {"1"}}, {"y.txt", {"2.5"}}}), "null"},
        {num, "count-values", R"({"valueNumber":2.0})", zero},
        {num, "count-not-empty", R"({"valueNumber":2.0})", zero},
        {num, "count-empty", R"({"valueNumber":1.0})", zero},
        {text, "count-values", R"({"valueNumber":2.0})", zero},
        {text, "count-empty", R"({"valueNumber":1.0})", zero},
        {text, "count-unique", R"({"valueNumber":1.0})", zero},
        {text, "show-values", shown({"same", "same"}), "null"},
        {text, "show-unique-values", shown({"same"}), "null"},
        {text, "median", shown({"same", "same"}), "null"},  // an unknown name shows the values
        {text, "Sum", shown({"same", "same"}), "null"},     // names are compared exactly
        {date, "earliest", R"({"valueDate":1000})", "null"},
        {date, "latest", R"({"valueDate":3000})", "null"},
        {date, "show-values", shown_in(o, {{"x.txt", {"3000"}}, {"y.txt", {"1000"}}}), "null"},
        {text, "earliest", "null", "null"},  // texts are never read as dates
        {flag, "show-values", shown_in(o, {{"x.txt", {"Yes"}}, {"y.txt", {"No"}}}), "null"},
        {links, "show-values", shown({"y.txt"}), "null"},
        {"rating", "sum", R"({"valueNumber":4.0})", zero},
        {"name", "count-unique", R"({"valueNumber":3.0})", zero},
        {formula, "sum", kUnavailable, zero},
        {inner_rollup, "show-values", kUnavailable, "null"},
        {"12345678-1234-4234-8234-123456789abc", "sum", kUnavailable, zero},  // not a property of B
        {"calendar", "sum", kUnavailable, zero},                              // a slot B has not enabled
        {"not-an-id", "count-related", R"({"valueNumber":3.0})", zero},       // nothing read
    };
    // Two keys per row, m first and then lonely, so row i has its results at 2i and 2i + 1.
    std::vector<wa::WorkspaceCellKey> keys;
    for (const auto& row : rows) {
        const std::string r = h.rollup(a, rel, row.source, row.calculation);
        keys.push_back({m, r});
        keys.push_back({lonely, r});
    }
    const auto got = h.read(a, keys);
    for (size_t i = 0; i < rows.size(); ++i) {
        // Names the failing row by its source and calculation, with "-" for one that is unset.
        SCOPED_TRACE(rows[i].source.value_or("-") + " " + rows[i].calculation.value_or("-"));
        EXPECT_EQ(got[2 * i], rows[i].related);
        EXPECT_EQ(got[2 * i + 1], rows[i].none);
    }

    // Options come in the source property's option order, each once for the unique values; a stored
    // option that the source property does not offer (one of another property, put there with sqlite3)
    // contributes nothing.
    const std::string other = h.property(b, PropertyType::Select, "other");
    const std::string stray = h.option(b, other, "Stray");
    // Written straight into B's database, next to the Gamma that y.txt already holds in this cell.
    // The expected lists below contain no "Stray".
    wstest::sql(fs::path(b.storage_root) / "metadata.db",
                "INSERT INTO member_option_values (member_id, property_id, option_id) VALUES ('" + y + "','" + sel +
                    "','" + stray + "')");
    // Makes a fresh rollup over the multi-select and answers both forms of its result: the options
    // as "id=label" and the plain texts. It dereferences the cell's value, so it suits only
    // calculations that give one here.
    const auto option_ids = [&](const std::string& calculation) {
        const std::string r = h.rollup(a, rel, sel, calculation);
        const auto cells = h.access->exact_cells({a.workspace_id, {{m, r}}, wa::WorkspaceCellDemand::Presentation, 1});
        std::vector<std::string> ids;
        for (const auto& opt : cells.cells.at(0).value->rollup_options) ids.push_back(opt.id + "=" + opt.value);
        return std::pair{ids, cells.cells.at(0).value->rollup_values};
    };
    std::vector<std::string> ids, labels;
    for (const auto& f : o) {
        // x.txt is expected as Alpha, Beta although its cell was written as Beta, Alpha. z.txt has
        // no options yet and adds nothing.
        if (f == "x.txt") {
            ids.insert(ids.end(), {opt_a + "=Alpha", opt_b + "=Beta"});
            labels.insert(labels.end(), {"Alpha", "Beta"});
        }
        if (f == "y.txt") {
            ids.push_back(opt_c + "=Gamma");
            labels.push_back("Gamma");
        }
    }
    EXPECT_EQ(option_ids("show-values"), std::pair(ids, labels));
    // Set only after the "show-values" check, whose expected lists leave z.txt out. The cells now
    // hold Alpha, Beta, Gamma and Alpha again, so three unique entries remain.
    h.set(b, z, sel, std::nullopt, {opt_a});
    const auto unique = option_ids("show-unique-values");
    EXPECT_EQ(unique.first.size(), 3u);  // Alpha once
    EXPECT_EQ(unique.second.size(), 3u);

    // A related file gone from B makes the whole cell unavailable; the count of targets stays.
    const std::string sum = h.rollup(a, rel, num, "sum"), count = h.rollup(a, rel, std::nullopt, "count-related");
    // Removing the file is not enough by itself: the reconcile step that follows brings B's
    // catalog in line with the disk.
    fs::remove(Rollups::path(b, "z.txt"));
    h.write(b, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const auto& desc) {
        korvel::folder_store::member_catalog_reconciler::reconcile_on_connection(db, desc);
    });
    // z.txt never had a number, yet its loss still makes the sum unavailable; the rollup does not
    // fall back to 3.5 from the other two. The count comes from the relation's targets, which are
    // still three.
    EXPECT_EQ(h.read(a, {{m, sum}, {m, count}}), (std::vector<std::string>{kUnavailable, R"({"valueNumber":3.0})"}));
}

// A relation back into the same workspace, and a target named by its folder path.
TEST(WorkspaceRollups, SameWorkspaceAndTargetByPath) {
    Rollups h;
    const auto a = h.local("a");
    const auto b = h.local("b");
    // Both workspaces get a number property called "n". The rollups tell them apart by id and by
    // the workspace the relation points to.
    const std::string num_a = h.property(a, PropertyType::Number, "n");
    const std::string p = h.member(a, "p.txt"), q = h.member(a, "q.txt"), r = h.member(a, "r.txt");
    // An integer and a negative real are added together: 5 + (-1.25) = 3.75.
    h.set(a, q, num_a, SW{SW::Integer{5}});
    h.set(a, r, num_a, SW{SW::Real{-1.25}});
    const std::string self = h.relation(a, "self", a);
    h.relate(a, "p.txt", self, a, {"q.txt", "r.txt"});
    // The source "name" is not a property created here; it yields the related files' names, in the
    // relation's order.
    const std::string sum = h.rollup(a, self, num_a, "sum"), names = h.rollup(a, self, "name", "show-unique-values");

    const std::string num_b = h.property(b, PropertyType::Number, "n");
    const std::string bx = h.member(b, "bx.txt");
    h.set(b, bx, num_b, SW{SW::Integer{7}});
    // This relation's config holds only B's folder path, so the rollup has to find B from that.
    const std::string by_path = h.relation(a, "by-path", b, true);
    h.relate(a, "q.txt", by_path, b, {"bx.txt"});
    const std::string max = h.rollup(a, by_path, num_b, "max");

    // q.txt is a target of `self` but has no targets of its own there, so its sum is 0.0. Its
    // "max" goes through the other relation into B, and the integer 7 comes back as 7.0.
    EXPECT_EQ(
        h.read(a, {{p, sum}, {p, names}, {q, max}, {q, sum}}),
        (std::vector<std::string>{R"({"valueNumber":3.75})",
                                  shown_in(h.order(a, "p.txt", self), {{"q.txt", {"q.txt"}}, {"r.txt", {"r.txt"}}}),
                                  R"({"valueNumber":7.0})", R"({"valueNumber":0.0})"}));
}

// A target workspace that cannot be reached: its cells are unavailable, "count-related" and cells
// without targets are still answered, and the source workspace's other cells read as before.
TEST(WorkspaceRollups, UnreachableTargetWorkspace) {
    Rollups h;
    const auto a = h.local("a");
    const auto b = h.portable("b");
    const std::string num = h.property(b, PropertyType::Number, "n");
    std::vector<std::string> files;
    for (int i = 0; i < 5; ++i) {
        files.push_back("f" + std::to_string(i) + ".txt");
        // The members hold 0 to 4, so the sum over all five is 10.
        h.set(b, h.member(b, files.back()), num, SW{SW::Integer{i}});
    }
    const std::string m = h.member(a, "m.txt"), lonely = h.member(a, "lonely.txt");
    // A plain cell of A that does not depend on B, to show that one unreachable target does not
    // spoil the rest of a read.
    const std::string text = h.property(a, PropertyType::Text, "t");
    h.set(a, m, text, SW{SW::Text{"kept"}});
    const std::string rel = h.relation(a, "rel", b);
    h.relate(a, "m.txt", rel, b, files);
    const std::string sum = h.rollup(a, rel, num, "sum"), count = h.rollup(a, rel, std::nullopt, "count-related");
    // Read once while B is still reachable. This proves the setup works, so the unavailable result
    // below comes from the move, and it shows that the earlier 10.0 is not served again.
    EXPECT_EQ(h.read(a, m, sum), R"({"valueNumber":10.0})");

    fs::rename(b.root_path, h.root / "b-away");  // the folder, and its portable bundle with it
    // One read mixes all four cases. Only m's sum needs B's members; the count uses the five
    // stored targets, and lonely's sum has nothing to look up.
    EXPECT_EQ(h.read(a, {{m, sum}, {m, count}, {lonely, sum}, {m, text}}),
              (std::vector<std::string>{kUnavailable, R"({"valueNumber":5.0})", R"({"valueNumber":0.0})",
                                        R"({"valueText":"kept"})"}));
}

// Evaluation alone, without a connection: what needs none is answered, the rest is unavailable.
TEST(WorkspaceRollups, EvaluationWithoutConnection) {
    types::RelationTarget t{
        "/w", "0badc0de-0000-4000-8000-000000000000", "12345678-1234-4234-8234-123456789abc", "/w/x", "x", false};
    // Both trailing arguments are null, so the evaluator has no connection to read members
    // through.
    auto eval = [](std::optional<types::PropertyConfig> c, std::vector<types::RelationTarget> targets) {
        return types::to_text(ws::values::evaluate_rollup_with_conn(c, targets, nullptr, nullptr));
    };
    types::PropertyConfig c;
    // Without a config the result is unavailable even when there are no targets, unlike the
    // default config on the next line.
    EXPECT_EQ(eval(std::nullopt, {}), kUnavailable);
    EXPECT_EQ(eval(c, {}), "{}");  // show-values of nothing: an empty value
    // The default config shows values, and with a target present that takes a connection.
    EXPECT_EQ(eval(c, {t}), kUnavailable);
    c.rollup_calculation = "count-related";
    // The same target listed twice counts as two: the count is the length of the list, with no
    // merging of duplicates.
    EXPECT_EQ(eval(c, {t, t}), R"({"valueNumber":2.0})");
}
