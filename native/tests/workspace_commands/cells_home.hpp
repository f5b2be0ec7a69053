/*
 * Gives a test short calls along three routes into one folder: set-up goes straight to the write
 * frames and the store, cell reads and writes go through the command dispatcher and come back as a
 * Reply, and member lookups query the database with SQL. A file made on disk is not yet a member;
 * a cell write makes it one, so the usual order is property, file, set, then member_id. Expected
 * notices are built as exact text, so the order of their fields counts.
 */
#pragma once
// A command home with one Workspace Folder "work" and the steps the cell command tests share: files on
// disk, properties and options made through the runtime's write frames, Formula definitions, profile
// tags, and the JSON texts of the answers the cell commands give.
#include <string>

#include <gtest/gtest.h>

#include "folder_store/helpers.hpp"
#include "folder_store/profile_globals.hpp"
#include "formula/formula_text.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "workspace_commands/command_home.hpp"
#include "services/workspace_formula/json_out.hpp"

namespace wscmd {

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
namespace types = korvel::services::workspace::types;
namespace closures = korvel::folder_store::workspace_access::closures;
using types::PropertyType;
using Kind = korvel::services::workspace_formula::FormulaValueTypeKind;

// The base is built before d, so local() has its home by the time the folder is made.
struct CellsHome : CommandHome {
    ws::WorkspaceDescriptor d = local("work");

    // Makes root/name on disk and answers its absolute path.
    std::string file(const std::string& name) {
        // Pass a relative name: joining an absolute one would drop the root. Missing parent
        // directories are made next, so sub/a.txt works too.
        const auto p = fs::path(d.root_path) / name;
        fs::create_directories(p.parent_path());
        testutil::write_file(p, "x");
        return p.string();
    }
    // One text serves as both name and display name. No id is passed in, so keep the returned one:
    // cells and formula texts address the property by it.
    std::string property(PropertyType type, const std::string& name,
                         std::optional<types::PropertyConfig> config = std::nullopt) {
        return closures::create_property(*access, d.root_path, std::nullopt, name, name, type, config).id;
    }
    std::string option(const std::string& property, const std::string& label) {
        return closures::add_property_option(*access, d.root_path, property, label, std::nullopt, std::nullopt,
                                             std::nullopt)
            .id;
    }
    // A Formula property of `source` (its dependencies as the formula text names them).
    std::string formula(const std::string& name, const std::string& source, Kind kind = Kind::Number) {
        namespace wf = korvel::services::workspace_formula;
        // The source names its inputs by property id, as in prop('<id>') * 2, so the inputs have
        // to be created first.
        wf::FormulaDefinition definition = formula_text::parse_definition(source);
        // The output type comes from kind and is not worked out from the source here, so a formula
        // that yields something other than a number needs its kind passed.
        definition.output_type = wf::FormulaValueType(kind);
        return property(PropertyType::Formula, name,
                        types::PropertyConfig::from_text("{\"formula\":" + wf::to_json_text(definition) + "}"));
    }
    // The tag is written as originating in the store's own current profile.
    void tag(const std::string& id, const std::string& label) {
        korvel::folder_store::profile_globals::GlobalTagWrite w;
        w.tag_id = id;
        w.label = label;
        w.origin_profile_id = store->profile_state().profile_id;
        store->upsert_global_tag(w, 2000);
    }
    // Takes the path relative to the root, as given to file(), not the absolute path file()
    // answers. It is pasted between SQL quotes, so it must hold no apostrophe.
    std::string member_id(const std::string& relative) {
        return q(d, "SELECT member_id FROM members WHERE relative_path='" + relative + "'");
    }
    // The count comes back as text: compare it with "1", not 1.
    std::string member_count() { return q(d, "SELECT count(*) FROM members"); }

    // {"workspaceId",...,"mutationVersion"} of one notice, as the commands send it.
    std::string delta(const std::string& file_id, const std::string& file_path, const std::string& property_id,
                      const std::string& operation, const std::string& value, uint64_t version) const {
        // The value goes in unquoted and must already be JSON, while the other texts are quoted
        // without escaping, so ids and paths must not hold quotes or backslashes.
        return R"({"workspaceId":")" + d.workspace_id + R"(","workspacePath":")" + d.root_path + R"(","fileId":")" +
               file_id + R"(","filePath":")" + file_path + R"(","propertyId":")" + property_id + R"(","operation":")" +
               operation + R"(","value":)" + value + R"(,"mutationVersion":)" + std::to_string(version) + "}";
    }
    std::string pending(const std::string& file_id, const std::string& file_path, const std::string& property_id,
                        uint64_t version) const {
        return delta(file_id, file_path, property_id, "pending", R"({"formulaResult":{"status":"pending"}})", version);
    }

    // The filename is the last part of the path, so /w/sub/a.txt sends a.txt. A refusal comes back
    // in the Reply, so callers check ok themselves.
    Reply set(const std::string& path, const std::string& property_id, const json& value) {
        return call("set_file_property_value_cmd", {{"workspacePath", d.root_path},
                                                    {"filePath", path},
                                                    {"filename", fs::path(path).filename().string()},
                                                    {"propertyId", property_id},
                                                    {"value", value}});
    }
    Reply get(const std::string& path, const std::string& property_id) {
        return call("get_file_property_value_cmd",
                    {{"workspacePath", d.root_path}, {"filePath", path}, {"propertyId", property_id}});
    }
    // The demand is fixed and the revision is merely echoed in the answer. Tests of malformed
    // requests build their own, since this one fills in every field.
    Reply cells(const json& keys, uint64_t revision = 1) {
        return call("get_workspace_cells_cmd", {{"request",
                                                 {{"workspaceId", d.workspace_id},
                                                  {"cells", keys},
                                                  {"demand", "presentation"},
                                                  {"requestRevision", revision}}}});
    }
    // The value of one exact cell, as JSON text.
    std::string exact(const std::string& file_id, const std::string& property_id) {
        // One key is sent, so the answer is cell 0. On a refusal the test is marked failed and the
        // error text is returned, which avoids indexing an answer that has no cells.
        auto r = cells(json::array({{{"fileId", file_id}, {"propertyId", property_id}}}));
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? r.value["cells"][0]["value"].dump() : r.text;
    }
};

}  // namespace wscmd
