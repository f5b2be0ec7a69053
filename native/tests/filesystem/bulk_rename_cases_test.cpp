// The bulk rename dialog's preview table against the plan check: the rows the dialog would rename
// pass `validate_plan` together, and every row it leaves out or unchanged is refused on its own (or,
// for rows that collide, together with its twins). The dialog's tests check the same table against
// its preview, so what the preview offers is what the rename does.
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include <nlohmann/json.hpp>

#include "filesystem/support.hpp"
#include "services/bulk_rename/bulk_rename.hpp"

using namespace korvel::services::bulk_rename;
using korvel::testing::TempDir;
using korvel::testing::write_file;
namespace fs = std::filesystem;

namespace {

const char* kSameDestination = "Another selected item has the same proposed destination";

nlohmann::json load_table() {
    const fs::path file =
        fs::path(__FILE__).parent_path() / "../../../ui/src/features/explorer/bulk-rename/bulk-rename-cases.json";
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    return nlohmann::json::parse(in);
}

}  // namespace

TEST(BulkRenameCases, PreviewTableAgreesWithThePlanCheck) {
    const auto table = load_table();
    ASSERT_GT(table.at("cases").size(), 10u);
    for (const auto& c : table.at("cases")) {
        const std::string title = c.at("title").get<std::string>();
        SCOPED_TRACE(title);
        TempDir root;
        // The dialog's own table places every item in a folder named "work".
        const fs::path dir = root / "work";
        fs::create_directories(dir);
        for (const auto& i : c.at("items")) {
            const fs::path p = dir / i.at("name").get<std::string>();
            if (i.value("isDir", false))
                fs::create_directories(p);
            else
                write_file(p, i.at("name").get<std::string>());
        }
        // A proposed name is joined as text, as the dialog does: "a/b" stays one text, "" ends in "/".
        auto entry_text = [&](const nlohmann::json& i) {
            return BulkRenamePath{dir.string() + "/" + i.at("name").get<std::string>(),
                                  dir.string() + "/" + i.at("proposed").get<std::string>()};
        };
        std::vector<BulkRenamePath> changed;
        std::vector<BulkRenamePath> colliding;
        for (const auto& i : c.at("items")) {
            const std::string status = i.at("status").get<std::string>();
            if (status == "changed") {
                changed.push_back(entry_text(i));
            } else if (status == "invalid" && i.value("message", "") == kSameDestination) {
                colliding.push_back(entry_text(i));
            } else {
                const auto v = validate_plan({entry_text(i)});
                EXPECT_TRUE(v.error.has_value()) << "accepted a row the dialog leaves out: " << i.at("name");
            }
        }
        if (!changed.empty()) {
            const auto v = validate_plan(changed);
            EXPECT_FALSE(v.error.has_value()) << v.error.value_or("");
        }
        if (!colliding.empty()) {
            const auto v = validate_plan(colliding);
            ASSERT_TRUE(v.error.has_value());
            EXPECT_NE(v.error->find("Duplicate destination path"), std::string::npos) << *v.error;
        }
    }
}
