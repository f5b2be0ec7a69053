// The Formula property update and the Rollup configuration check, through the access runtime on real
// Workspace Folders: stored rows read back with sqlite3, revisions and the cached snapshot after
// success and after every refusal, and the rollup rules as a table over two related workspaces.
#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "formula/formula_text.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace_formula/records.hpp"
#include "services/workspace_access_ops/formula_properties.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"

namespace {

namespace fs = std::filesystem;
namespace wa = korvel::folder_store::workspace_access;
namespace ws = korvel::services::workspace;
namespace wf = korvel::services::workspace_formula;
namespace types = korvel::services::workspace::types;
namespace fp = korvel::services::workspace_access_ops::formula_properties;
using types::PropertyConfig;
using types::PropertyType;
using wa::WorkspaceChangeKind;
// The output type most formulas here carry; every expression in these tests gives a number.
const std::string kNumber = R"({"kind":"number"})";

// Builds a formula configuration by way of its JSON text: the source is parsed, the output type is
// filled in from the caller's argument instead of being worked out from the expression, and the
// result is wrapped as {"formula":...} and read back by from_text.
PropertyConfig formula(const std::string& source, const std::string& type = kNumber) {
    auto d = formula_text::parse_definition(source);
    d.output_type = wf::read_json_text<wf::FormulaValueType>(type);
    return PropertyConfig::from_text("{\"formula\":" + wf::to_json_text(d) + "}");
}

// Members are initialised in order after the Home base, so the store exists before `d` registers a
// folder in it, and `d` exists before the runtime is set up.
struct Ws : wstest::Home {
    ws::WorkspaceDescriptor d = local("work");
    // The runtime has to be initialised on the store before workspace_access() is asked for it,
    // hence the lambda run in place.
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();

    // Takes the workspace as an argument so that a test can also fill one other than `d`. The
    // display name is derived, "f" giving "f shown", which the no-change case below relies on.
    std::string property(const ws::WorkspaceDescriptor& in, const std::string& name, PropertyType type,
                         std::optional<PropertyConfig> config = {}) {
        return access->with_workspace_write_for_path(
            in.root_path, WorkspaceChangeKind::Properties, [&](SQLite::Database& db, const auto&) {
                return ws::properties::create_property_with_conn(db, name, name + " shown", type, config).id;
            });
    }
    // Reads the database of `d` with the sqlite3 tool and not through the runtime, so a check sees
    // what was stored and not what is cached.
    std::string q(const std::string& text) const { return wstest::sql(fs::path(d.storage_root) / "metadata.db", text); }
    // A NULL column would turn the whole concatenation into NULL, so ifnull puts '-' in its place.
    // A formula without an icon reads "f shown|-|{...}".
    std::string row(const std::string& id) const {
        return q(
            "SELECT display_name || '|' || ifnull(icon, '-') || '|' || ifnull(definition_json, '-') FROM properties "
            "WHERE property_id = '" +
            id + "'");
    }
    wa::WorkspaceOpenSnapshot open() { return access->open_snapshot({d.root_path, std::nullopt}); }
    // True only when the formula semantics changed: a new name or icon is written but returns
    // false. A refusal arrives as an exception.
    bool update(const fp::FormulaPropertyUpdate& u) {
        return fp::update_formula_property(*access, *store, d.root_path, u);
    }
};

}  // namespace

TEST(FormulaPropertyUpdate, WritesTheClosureAndReportsWhatChanged) {
    Ws h;
    // The properties form a chain, g reading f and f reading a. They are created in that order
    // because each expression contains the id of the one before.
    const std::string a = h.property(h.d, "a", PropertyType::Number);
    const std::string f = h.property(h.d, "f", PropertyType::Formula, formula("prop('" + a + "') + 1"));
    const std::string g = h.property(h.d, "g", PropertyType::Formula, formula("prop('" + f + "') * 2"));
    const PropertyConfig stored_f = formula("prop('" + a + "') + 1");

    // A changed expression: stored, the semantics changed, properties revision raised.
    auto before = h.open();
    const PropertyConfig plus_two = formula("prop('" + a + "') + 2");
    // Only f is listed although g reads it. Adding g to the closure is what the stale case below
    // is refused for.
    EXPECT_TRUE(h.update({f, std::nullopt, {}, {{f, plus_two}}}));
    auto after = h.open();
    EXPECT_GT(after.revisions.properties, before.revisions.properties);
    for (const auto& p : after.properties)
        if (p.id == f) {
            // This comes from the cached snapshot; the row check after the loop looks at the
            // database.
            EXPECT_EQ(p.config->formula, plus_two.formula);
        }
    EXPECT_NE(h.row(f).find("\"formula\""), std::string::npos);

    // The same display name and the same configuration: nothing changed, only the snapshot revision.
    before = after;
    // "f shown" is the name f was created with and there is no icon to clear, so every part of the
    // call matches what is stored.
    EXPECT_FALSE(h.update({f, std::string("f shown"), ws::properties::IconUpdate::clear(), {{f, plus_two}}}));
    after = h.open();
    EXPECT_EQ(after.revisions.properties, before.revisions.properties);
    EXPECT_EQ(after.revisions.snapshot, before.revisions.snapshot + 1);

    // An icon where there was none counts as a change, but not as a semantic one.
    before = after;
    EXPECT_FALSE(h.update({f, std::string("Renamed"), ws::properties::IconUpdate::set("star"), {{f, plus_two}}}));
    after = h.open();
    // Name and icon change in one call and raise the revision once, not twice.
    EXPECT_EQ(after.revisions.properties, before.revisions.properties + 1);
    // "Renamed|star|" is 13 characters, so the definition after it is left out of the comparison.
    EXPECT_EQ(h.row(f).substr(0, 13), "Renamed|star|");

    // Refusals leave the rows, the revisions and the cached snapshot as they were, the display name
    // given in the same call included.
    const std::string rows = h.row(f) + "\n" + h.row(g);
    // The unknown id also comes without a configuration, yet the error is "not found", so
    // existence is checked first. The cyclic case makes f read g while g still reads f.
    struct Case {
        fp::FormulaPropertyUpdate update;
        std::string error;
    } cases[] = {
        {{"00000000-0000-4000-8000-000000000001", std::string("X"), {}, {}},
         "Formula property was not found: 00000000-0000-4000-8000-000000000001"},
        {{f, std::string("Cyclic"), {}, {{f, formula("prop('" + g + "') + 1")}}}, "cycle"},
        {{f, std::string("Stale"), {}, {{f, plus_two}, {g, formula("prop('" + f + "') * 2")}}},
         "Formula update closure is stale or invalid (missing: none; unexpected: " + g + ")"},
        {{f, std::string("Missing"), {}, {}}, "Formula update is missing the edited property configuration"},
        {{f, std::string(""), {}, {{f, plus_two}}}, "Failed to update Formula display name: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.error);
        // Taken anew for each case, so a failure in one does not spill into the next.
        const auto snapshot = h.open();
        // An update that is wrongly accepted gives "", which matches none of the expected texts.
        const std::string e = wstest::error_or_empty([&] { h.update(c.update); });
        if (c.error == "cycle")
            EXPECT_NE(e.find("cycle"), std::string::npos) << e;
        else
            EXPECT_EQ(e.substr(0, c.error.size()), c.error);
        EXPECT_EQ(h.row(f) + "\n" + h.row(g), rows);
        // The snapshot revision is compared too: an accepted call raises it even when nothing
        // changed, a refused one must not.
        EXPECT_EQ(h.open().revisions, snapshot.revisions);
    }
    (void)stored_f;
}

TEST(RollupConfigCheck, Rules) {
    Ws h;
    const auto other = h.local("other");
    // One property of each kind in the target workspace: a formula or a rollup as source makes a
    // chain, a text does not.
    const std::string other_formula = h.property(other, "of", PropertyType::Formula, formula("1"));
    const std::string other_rollup = h.property(other, "or", PropertyType::Rollup, std::nullopt);
    const std::string other_text = h.property(other, "ot", PropertyType::Text);
    // Four relation configurations: target by id, target by root path, an id that no workspace
    // has, and a configuration that names no target at all.
    PropertyConfig by_id, by_path, unregistered, nowhere;
    by_id.target_workspace_id = other.workspace_id;
    by_path.target_collection = other.root_path;
    unregistered.target_workspace_id = "00000000-0000-4000-8000-0000000000ff";
    nowhere.display_as = "list";
    const std::string rel = h.property(h.d, "rel", PropertyType::Relation, by_id);
    const std::string rel_path = h.property(h.d, "relp", PropertyType::Relation, by_path);
    const std::string rel_gone = h.property(h.d, "relg", PropertyType::Relation, unregistered);
    // No configuration at all, unlike `nowhere`, which has one without a target. The table expects
    // different results for the two.
    const std::string rel_bare = h.property(h.d, "relb", PropertyType::Relation, std::nullopt);
    const std::string rel_nowhere = h.property(h.d, "reln", PropertyType::Relation, nowhere);
    const std::string text = h.property(h.d, "t", PropertyType::Text);

    // Either id can be left out, so the table can stop the check at each stage.
    auto rollup = [](std::optional<std::string> relation, std::optional<std::string> source) {
        PropertyConfig c;
        c.rollup_relation_property_id = std::move(relation);
        c.rollup_source_property_id = std::move(source);
        return std::optional<PropertyConfig>(c);
    };
    // The rows follow the order of the checks: property type, configuration, relation id, its
    // existence and kind, then the source. An unregistered target or an unknown source id is
    // accepted; only a source found to be a formula or rollup is refused as a chain.
    struct Case {
        PropertyType type;
        std::optional<PropertyConfig> config;
        std::string error;
    } cases[] = {
        {PropertyType::Text, std::nullopt, ""},
        {PropertyType::Formula, rollup("nope", "x"), ""},
        {PropertyType::Rollup, std::nullopt, "Rollup configuration is required"},
        {PropertyType::Rollup, PropertyConfig{}, "Rollup requires a source Relation property"},
        {PropertyType::Rollup, rollup("nope", std::nullopt), "Rollup source Relation property was not found"},
        {PropertyType::Rollup, rollup(text, std::nullopt), "Rollup source must be a Relation property"},
        {PropertyType::Rollup, rollup(rel_bare, std::nullopt), ""},
        {PropertyType::Rollup, rollup(rel_bare, "name"), ""},
        {PropertyType::Rollup, rollup(rel_bare, other_text), "Rollup source Relation has no target Workspace"},
        {PropertyType::Rollup, rollup(rel_nowhere, other_formula), ""},
        {PropertyType::Rollup, rollup(rel, other_formula), "Rollup chains are not supported"},
        {PropertyType::Rollup, rollup(rel, other_rollup), "Rollup chains are not supported"},
        {PropertyType::Rollup, rollup(rel, other_text), ""},
        {PropertyType::Rollup, rollup(rel, "00000000-0000-4000-8000-000000000001"), ""},
        {PropertyType::Rollup, rollup(rel_path, other_formula), "Rollup chains are not supported"},
        {PropertyType::Rollup, rollup(rel_gone, other_formula), ""},
    };
    const auto before = h.open().revisions;
    for (size_t i = 0; i < std::size(cases); ++i) {
        // The index identifies the row, counted from 0: a failure at 10 is the formula source
        // reached through `rel`.
        SCOPED_TRACE(i);
        EXPECT_EQ(wstest::error_or_empty([&] {
                      fp::validate_rollup_config_for_path(*h.access, h.d.root_path, cases[i].type, cases[i].config);
                  }),
                  cases[i].error);
    }
    // The check only reads, so none of the runs above may raise a revision.
    EXPECT_EQ(h.open().revisions, before);
    // A relation back into the same workspace is checked without deadlock.
    PropertyConfig self;
    self.target_workspace_id = h.d.workspace_id;
    // Created after the revision comparison, because creating a property is itself a write.
    const std::string rel_self = h.property(h.d, "rels", PropertyType::Relation, self);
    const std::string own_formula = h.property(h.d, "own", PropertyType::Formula, formula("2"));
    // Expecting the chain error, not just a return, shows that the source was really looked up in
    // the same workspace; a target that is skipped would give "".
    EXPECT_EQ(wstest::error_or_empty([&] {
                  fp::validate_rollup_config_for_path(*h.access, h.d.root_path, PropertyType::Rollup,
                                                      rollup(rel_self, own_formula));
              }),
              "Rollup chains are not supported");
}
