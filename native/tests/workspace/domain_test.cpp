// The folder-domain layer on real bundles: each intent committed through the services shown as the
// bundle's rows before and after (read with the sqlite3 tool), the mappings between stored rows and
// wire records, and the member upsert.
#include <cmath>

#include <gtest/gtest.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/cells.hpp"
#include "folder_store/structured/relations.hpp"
#include "services/workspace/folder_domain.hpp"
#include "workspace/helpers.hpp"

using namespace wstest;
namespace st = korvel::folder_store::structured;
namespace fd = korvel::services::workspace::folder_domain;
namespace types = korvel::services::workspace::types;

namespace {

// Members initialise in declaration order, and the order matters: d is made from h, then conn and
// db from d. Destruction runs backwards, so the connection closes before h is torn down.
struct Bundle {
    Home h;
    ws::WorkspaceDescriptor d = h.local("w");
    SQLite::Database conn = ws::db::open_workspace_connection(d);
    fs::path db = fs::path(d.storage_root) / "metadata.db";

    // Reads through the database file and not through conn, so a test sees what a commit left on
    // disk, not state held by the connection.
    std::string rows(const std::string& q) { return sql(db, q); }
    // The file is written before the member is ensured, so the row records a file that exists, one
    // byte long. The returned id is what cells and relations are keyed by.
    st::Uuid member(const std::string& name) {
        testutil::write_file(h.root / "w" / name, "x");
        return fd::ensure_member_on(conn, d, h.root / "w" / name, name);
    }
    // Commits a property whose name and display name are the same text and returns its id. Without
    // a definition, definition_json stays NULL.
    st::Uuid property(const std::string& name, st::PropertyKind kind, std::vector<st::NewOption> options = {},
                      std::optional<std::string> definition = std::nullopt) {
        st::CreateProperty c;
        c.property_id = st::Uuid::random();
        c.name = c.display_name = name;
        c.property_kind = kind;
        c.options = std::move(options);
        c.definition_json = std::move(definition);
        // The id is copied out first because c is moved into the commit on the next line and must
        // not be read afterwards.
        const st::Uuid id = c.property_id;
        fd::commit_on_connection(conn, std::move(c));
        return id;
    }
};

types::PropertyValue value_of(const std::string& json) {
    return korvel::decode::from_json<types::PropertyValue>(nlohmann::json::parse(json));
}

}  // namespace

// A value written as one cell: the scalar row it leaves (kind|text|integer|real|boolean|start|end|
// include_time) and the value it reads back as.
TEST(FolderDomain, CellValuesAsStoredRowsAndReadBack) {
    Bundle b;
    const auto m = b.member("a.txt");
    const auto p = b.property("Any", st::PropertyKind::Text);
    const std::string select = fmt::format(
        "SELECT value_kind, text_value, integer_value, real_value, boolean_value, unix_ms_value, unix_ms_end_value, "
        "include_time FROM member_scalar_values WHERE member_id = '{}' AND property_id = '{}';",
        m.str(), p.str());
    // The row has eight columns, hence seven bars, and NULL prints as nothing. Whole numbers go to
    // the integer column, so 3.0 gives 3 and -0.0 loses its sign, while 1e300 is whole but stays
    // real. 9223372036854775808 is one past the largest signed 64-bit integer and is stored as
    // 9223372036854775807, which reads back as the same double. Text wins over a number given
    // beside it, even when empty.
    struct Case {
        std::string value, row, read_back;
    } cases[] = {
        {R"({"valueNumber":3.0})", "integer||3|||||", R"({"valueNumber":3.0})"},
        {R"({"valueNumber":3.5})", "real|||3.5||||", R"({"valueNumber":3.5})"},
        {R"({"valueNumber":1e300})", "real|||1.0e+300||||", R"({"valueNumber":1e300})"},
        {R"({"valueNumber":-0.0})", "integer||0|||||", R"({"valueNumber":0.0})"},
        {R"({"valueNumber":9223372036854775808.0})", "integer||9223372036854775807|||||",
         R"({"valueNumber":9.223372036854776e18})"},
        {R"({"valueText":"","valueNumber":5})", "text|||||||", R"({"valueText":""})"},
        {R"({"valueDate":1000,"valueDateIncludeTime":true})", "unix-ms|||||1000||1",
         R"({"valueDate":1000,"valueDateIncludeTime":true})"},
        {R"({"valueDate":1000,"valueDateEnd":1000})", "unix-ms-range|||||1000|1000|0",
         R"({"valueDate":1000,"valueDateEnd":1000,"valueDateIncludeTime":false})"},
        {R"({"valueBoolean":false})", "boolean||||0|||", R"({"valueBoolean":false})"},
        {R"({})", "", "{}"},
    };
    // The cases share one cell, so each commit replaces the value before it. The order matters at
    // the end: the empty object comes after a stored boolean, and its empty row shows that the
    // cell was cleared.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto v = value_of(c.value);
        fd::commit_on_connection(b.conn, st::SetCell{m, p, fd::scalar_write_from_property_value(v), {}, false});
        EXPECT_EQ(b.rows(select), c.row);
        const auto cell = korvel::folder_store::get_structured_cell_value_on(b.conn, m, p);
        // The comparison is between parsed JSON values, where nlohmann treats 3 and 3.0 as equal,
        // so the test does not depend on how a number is spelled.
        EXPECT_EQ(types::to_value(fd::property_value_from_cell(cell, {})), nlohmann::json::parse(c.read_back));
    }
    // JSON has no way to write NaN, so the value is set on the struct directly. It yields no
    // scalar write instead of a real that cannot be compared.
    types::PropertyValue nan;
    nan.value_number = std::nan("");
    EXPECT_EQ(fd::scalar_write_from_property_value(nan), std::nullopt);
    // A range that ends before it starts is refused, never taken for an empty value (a clear).
    EXPECT_EQ(wstest::error_of(
                  [] { fd::scalar_write_from_property_value(value_of(R"({"valueDate":2000,"valueDateEnd":1000})")); }),
              "scalar date range ends before it starts");
}

TEST(FolderDomain, PropertiesAndOptionsAsStoredRowsAndAsDefinitions) {
    Bundle b;
    // A text property with neither options nor definition: its definition column is NULL, and
    // reading it back gives no config at all, not an empty one.
    const auto plain = b.property("Plain", st::PropertyKind::Text);
    EXPECT_EQ(b.rows("SELECT name, property_kind, definition_json IS NULL FROM properties;"), "Plain|text|1");
    auto defs = korvel::folder_store::list_structured_properties_on(b.conn);
    EXPECT_EQ(fd::property_def_from_record(b.conn, defs[0]).config, std::nullopt);

    // Options carried by the creation: their rows, presentation JSON compact and left out when empty.
    types::PropertyOption red{"6B6F7276-0000-4000-8000-0000000000AA", "Red",
                              types::OptionColor{types::OptionColor::Theme{types::OptionThemeColor::Red}}, "star", 9};
    // The two ids are spelled differently on purpose, upper case above and braces here; both are
    // stored in plain lower case. The sort orders 9 and 0 are not kept either: display_order comes
    // from the position in the list, giving 0 and 1.
    types::PropertyOption bare{"{6b6f7276-0000-4000-8000-0000000000bb}", "Bare", std::nullopt, std::nullopt, 0};
    // The definition lists an option of its own: only option rows count.
    const auto sel = b.property("Pick", st::PropertyKind::Select, {fd::new_option(red), fd::new_option(bare)},
                                R"({"options":[{"id":"x","value":"ghost","sortOrder":0}],"displayAs":"chip"})");
    EXPECT_EQ(b.rows(fmt::format("SELECT option_id, label, presentation_json, display_order FROM property_options "
                                 "WHERE property_id = '{}' ORDER BY display_order;",
                                 sel.str())),
              "6b6f7276-0000-4000-8000-0000000000aa|Red|{\"color\":{\"kind\":\"theme\",\"token\":\"red\"},\"icon\":"
              "\"star\"}|0\n"
              "6b6f7276-0000-4000-8000-0000000000bb|Bare||1");
    // The records are a snapshot, so they are listed again after each change to the rows. The new
    // property comes second, after Plain.
    defs = korvel::folder_store::list_structured_properties_on(b.conn);
    const auto def = fd::property_def_from_record(b.conn, defs[1]);
    // The config is put together from two sources: the options and their sortOrder from the option
    // rows, displayAs from the stored definition. The definition's own "ghost" option does not
    // appear.
    EXPECT_EQ(
        types::to_text(def.config.value()),
        R"({"options":[{"id":"6b6f7276-0000-4000-8000-0000000000aa","value":"Red","color":{"kind":"theme","token":"red"},)"
        R"("icon":"star","sortOrder":0},{"id":"6b6f7276-0000-4000-8000-0000000000bb","value":"Bare","sortOrder":1}],"displayAs":"chip"})");
    EXPECT_EQ(def.type, types::PropertyType::Select);

    // An order beyond 32 bits, a colour that is not one, a definition that does not read.
    b.rows(
        fmt::format("UPDATE properties SET display_order = 3000000000 WHERE property_id = '{}';"
                    "UPDATE property_options SET presentation_json = '{{\"color\":\"red\",\"icon\":\"star\"}}' "
                    "WHERE label = 'Red';",
                    sel.str()));
    defs = korvel::folder_store::list_structured_properties_on(b.conn);
    const auto moved = fd::property_def_from_record(b.conn, defs.back());
    // 3000000000 does not fit a signed 32-bit integer and is held at its maximum, 2147483647,
    // instead of wrapping to a negative order.
    EXPECT_EQ(moved.sort_order, 2147483647);
    // The colour is a bare string where an object with a kind is expected. The presentation is
    // dropped as a whole, so the icon beside it is lost too, but the option itself stays.
    EXPECT_EQ(moved.config->options[0].color, std::nullopt);
    EXPECT_EQ(moved.config->options[0].icon, std::nullopt);
    // displayAs must be text, so the number 7 makes the definition undecodable. Unlike a bad
    // option presentation, this raises an error, and the error names the property.
    b.rows(fmt::format("UPDATE properties SET definition_json = '{{\"displayAs\":7}}' WHERE property_id = '{}';",
                       plain.str()));
    defs = korvel::folder_store::list_structured_properties_on(b.conn);
    EXPECT_TRUE(error_of([&] {
                    fd::property_def_from_record(b.conn, defs[0]);
                }).starts_with("Failed to decode config for property " + plain.str() + ": "));

    EXPECT_TRUE(error_of([&] {
                    fd::new_option({"nope", "x", std::nullopt, std::nullopt, 0});
                }).starts_with("Invalid property option ID nope: "));
    // Options live in rows of their own, so a config holding nothing else needs no definition.
    // Once displayAs is set, a definition is written, still without the options.
    types::PropertyConfig only_options;
    only_options.options.push_back(red);
    EXPECT_EQ(fd::definition_json_from_config(only_options), std::nullopt);
    only_options.display_as = "chip";
    EXPECT_EQ(fd::definition_json_from_config(only_options), R"({"displayAs":"chip"})");
    EXPECT_EQ(fd::option_presentation_json(std::nullopt, std::nullopt), std::nullopt);
}

TEST(FolderDomain, RelationRowsReadBackWithTheirStoredTargetIds) {
    Bundle b;
    const auto m = b.member("a.txt");
    const auto rel = b.property("Links", st::PropertyKind::Relation);
    // A random id, so no member of this bundle has it. The commit stores the edge all the same.
    const auto target = st::Uuid::random();
    st::SetRelations set{m, rel, {}};
    // The snapshot's fileId differs from the target id on purpose, to show which of the two is
    // used when reading back.
    set.edges.push_back({st::Uuid::parse("id", b.d.workspace_id), target,
                         R"({"workspacePath":"/w","fileId":"stale","filePath":"/w/b","filename":"b"})", std::nullopt,
                         std::nullopt});
    fd::commit_on_connection(b.conn, set);
    EXPECT_EQ(b.rows("SELECT target_member_id, entity_revision FROM relations;"), target.str() + "|1");
    const auto rows = korvel::folder_store::list_structured_relations_for_cell_on(b.conn, m, rel);
    const auto v = fd::property_value_from_cell({}, rows);
    ASSERT_EQ(v.relations.size(), 1u);
    // The id comes from the row's target column and replaces the snapshot's "stale", while the
    // filename below is taken from the snapshot.
    EXPECT_EQ(v.relations[0].file_id, target.str());
    EXPECT_EQ(v.relations[0].target_workspace_id, b.d.workspace_id);
    EXPECT_EQ(v.relations[0].filename, "b");
    // A snapshot that does not read is left out of the cell, and refused on its own.
    auto bad = rows[0];
    // An unclosed bracket is not valid JSON. The cell reader skips such a relation so that the
    // others can still be shown; converting the single record throws.
    bad.display_snapshot_json = "[";
    EXPECT_TRUE(fd::property_value_from_cell({}, {bad}).relations.empty());
    EXPECT_TRUE(
        error_of([&] { fd::relation_target_from_record(bad); }).starts_with("Invalid relation display snapshot: "));
}

TEST(FolderDomain, EnsureMemberRecordsTheFileAsStatSeesItAndRefusesPathsOutsideTheRoot) {
    Bundle b;
    const std::string select =
        "SELECT relative_path, basename, member_kind, lifecycle, observed_size, platform_identity "
        "FROM members ORDER BY relative_path;";
    EXPECT_EQ(b.rows(select), "");
    testutil::write_file(b.h.root / "w/sub/a.txt", "hello");
    // A link to a folder is recorded under its own path but with the kind, size and identity of
    // the folder it leads to, which is why the expected size comes from stat -L.
    fs::create_directory_symlink(b.h.root / "w/sub", b.h.root / "w/to-sub");
    const auto a = fd::ensure_member_on(b.conn, b.d, b.h.root / "w/sub/a.txt", "a.txt");
    fd::ensure_member_on(b.conn, b.d, b.h.root / "w/to-sub", "to-sub");
    // This file was never written. The member is still created as an active file, with size and
    // identity left empty.
    fd::ensure_member_on(b.conn, b.d, b.h.root / "w/later.txt", "later.txt");
    EXPECT_EQ(b.rows(select),
              "later.txt|later.txt|file|active||\n"
              "sub/a.txt|a.txt|file|active|5|" +
                  stat_identity(b.h.root / "w/sub/a.txt") +
                  "\n"
                  "to-sub|to-sub|directory|active|" +
                  run("stat -L -c %s " + quote(b.h.root / "w/to-sub")) + "|" + stat_identity(b.h.root / "w/to-sub"));
    // The same path again refreshes the one member.
    testutil::write_file(b.h.root / "w/sub/a.txt", "hello world");
    // The same id must come back, since cells and relations refer to it; only the observed facts
    // change, here the size from 5 to 11 bytes.
    EXPECT_EQ(fd::ensure_member_on(b.conn, b.d, b.h.root / "w/sub/a.txt", "a.txt"), a);
    EXPECT_EQ(b.rows("SELECT observed_size FROM members WHERE relative_path = 'sub/a.txt';"), "11");

    testutil::write_file(b.h.root / "outside.txt", "");
    // Three ways to miss the root: a sibling file, the root itself, which has no relative path of
    // its own, and a path that begins with the root but leaves it through "..".
    for (const fs::path& p : {b.h.root / "outside.txt", b.h.root / "w", b.h.root / "w/../outside.txt"})
        EXPECT_EQ(error_of([&] { fd::ensure_member_on(b.conn, b.d, p, "x"); }),
                  "File is outside the resolved Workspace root")
            << p;
    // Still the three members from before, so the refused calls left no row behind.
    EXPECT_EQ(b.rows("SELECT count(*) FROM members;"), "3");
}

TEST(FolderDomain, CommitNeedsABundleDatabase) {
    // An in-memory database has no file on disk, so there is no bundle folder to find from the
    // connection.
    SQLite::Database mem(":memory:", SQLite::OPEN_READWRITE);
    EXPECT_EQ(error_of([&] { fd::commit_on_connection(mem, st::EnableGlobalSlot{st::GlobalSlot::Tags}); }),
              "Structured Folder database has no bundle root");
    Bundle b;
    // Enabling a slot creates an ordinary property row. A second attempt is refused instead of
    // being ignored or adding a duplicate.
    fd::commit_on(b.conn, b.d, st::EnableGlobalSlot{st::GlobalSlot::Rating});
    EXPECT_EQ(b.rows("SELECT name, property_kind FROM properties;"), "rating|rating");
    EXPECT_EQ(error_of([&] { fd::commit_on(b.conn, b.d, st::EnableGlobalSlot{st::GlobalSlot::Rating}); }),
              "invalid profile store: this Workspace Folder already has a Rating property");
}
