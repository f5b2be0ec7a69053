// The query record, the filter tree (reading and evaluation, dates by local day) and file categories.
#include <cstdlib>
#include <ctime>

#include <gtest/gtest.h>

#include "services/search_filter/filter.hpp"
#include "services/search/query.hpp"
#include "utils/mime.hpp"

using namespace korvel::services::search;
using namespace korvel::services::search_filter;
using korvel::services::filesystem::FileEntry;
using json = nlohmann::json;

namespace {

// Runs the body with TZ set, restoring the zone afterwards.
struct Zone {
    std::string old;
    bool had;
    explicit Zone(const char* tz) {
        const char* o = std::getenv("TZ");
        had = o != nullptr;
        if (o) old = o;
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    ~Zone() {
        if (had)
            ::setenv("TZ", old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }
};

json base_query() {
    return {{"text", "x"},
            {"target", "filename"},
            {"mode", "simple"},
            {"caseSensitive", false},
            {"scope", {{"kind", "home"}}},
            {"includeHidden", false},
            {"includeSystem", false},
            {"respectGitignore", true},
            {"maxResults", 1000}};
}

std::string read_error(const json& q) {
    try {
        korvel::decode::from_json<SearchQuery>(q);
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "";
}

FilterGroup group(const json& j) { return korvel::decode::from_json<FilterGroup>(j); }

bool passes(const json& tree, const FileEntry& e, const MemberGpFacts* facts = nullptr) {
    return evaluate_search_group(group(tree), e, facts);
}

json cond(const std::string& prop, const std::string& op, json value = nullptr, json unit = nullptr) {
    json c = {{"type", "condition"}, {"property", prop}, {"operator", op}};
    if (!value.is_null()) c["value"] = value;
    if (!unit.is_null()) c["sizeUnit"] = unit;
    return c;
}
json tree(std::initializer_list<json> children, const char* logic = "and") {
    json arr = json::array();
    for (const auto& c : children) arr.push_back(c);
    return {{"logic", logic}, {"children", arr}};
}

FileEntry file(const std::string& name, std::uint64_t size = 0, std::optional<std::uint64_t> modified = std::nullopt) {
    FileEntry e;
    e.name = name;
    e.path = "/t/" + name;
    e.is_file = true;
    e.size = size;
    e.modified = modified;
    return e;
}

std::int64_t local_ms(int y, int mo, int d, int h, int mi) {
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&tm)) * 1000;
}

}  // namespace

TEST(SearchQueryRecord, ReadsDefaultsAndRefusesBadInput) {
    auto q = korvel::decode::from_json<SearchQuery>(base_query());
    EXPECT_EQ(q.date_field, DateField::Modified);
    EXPECT_FALSE(q.date_from_ms);
    EXPECT_TRUE(q.filter_group.children.empty());
    EXPECT_EQ(q.filter_group.logic, FilterLogic::And);

    auto with = [](std::function<void(json&)> f) {
        json q = base_query();
        f(q);
        return read_error(q);
    };
    EXPECT_EQ(with([](json& q) { q.erase("maxResults"); }), "missing field `maxResults`");
    EXPECT_EQ(with([](json& q) { q["mode"] = "Regex"; }),
              "unknown variant `Regex`, expected one of `simple`, `glob`, `regex`");
    EXPECT_EQ(with([](json& q) { q["target"] = "name"; }), "unknown variant `name`, expected `filename` or `content`");
    EXPECT_EQ(with([](json& q) { q["filterGroup"] = nullptr; }), "invalid type: null, expected struct FilterGroup");
    EXPECT_EQ(with([](json& q) { q["scope"] = "home"; }),
              "invalid type: string \"home\", expected internally tagged enum SearchScope");
    EXPECT_EQ(with([](json& q) { q["scope"] = {{"kind", "path"}, {"path", "/tmp"}}; }), "missing field `recursive`");
    EXPECT_EQ(with([](json& q) { q["scope"] = {{"path", "/tmp"}}; }), "missing field `kind`");
    EXPECT_NE(with([](json& q) { q["maxResults"] = -1; }), "");
    EXPECT_NE(with([](json& q) { q["dateFromMs"] = 1.5; }), "");
    EXPECT_EQ(with([](json& q) {
                  q["dateFromMs"] = -1000;
                  q["extra"] = 1;
                  q["scope"] = {{"kind", "home"}, {"path", "/x"}, {"recursive", 3}};
              }),
              "");
    EXPECT_EQ(with([](json& q) {
                  q["filterGroup"] = {{"children", {{{"property", "name"}}}}};
              }),
              "missing field `type`");
    EXPECT_EQ(with([](json& q) {
                  q["filterGroup"] = {{"children", {1}}};
              }),
              "invalid type: integer `1`, expected internally tagged enum FilterNode");
    EXPECT_EQ(with([](json& q) {
                  q["filterGroup"] = {{"logic", "xor"}};
              }),
              "unknown variant `xor`, expected `and` or `or`");
    EXPECT_EQ(with([](json& q) {
                  q["filterGroup"] = tree({cond("name", "is", {{"a", 1}})});
              }),
              "data did not match any variant of untagged enum FilterValue");
    EXPECT_EQ(with([](json& q) {
                  q["filterGroup"] = tree({cond("name", "is", json::array({"a", 2}))});
              }),
              "data did not match any variant of untagged enum FilterValue");
    EXPECT_EQ(with([](json& q) {
                  q["filterGroup"] = tree({{{"type", "condition"}, {"property", "name"}}});
              }),
              "missing field `operator`");
}

TEST(SearchFilters, GroupsAndTexts) {
    FileEntry r = file("Report.PDF");
    EXPECT_TRUE(passes(tree({}), r));
    EXPECT_TRUE(passes(tree({{{"type", "group"}, {"logic", "or"}}}), r));
    json failing_or = {
        {"type", "group"}, {"logic", "or"}, {"children", {cond("name", "equals", "x"), cond("name", "equals", "y")}}};
    EXPECT_FALSE(passes(tree({failing_or}), r));
    EXPECT_TRUE(passes(tree({cond("name", "contains")}), r));
    EXPECT_TRUE(passes(tree({cond("name", "equals", "report.pdf")}), r));
    EXPECT_TRUE(passes(tree({cond("name", "starts_with", "REP"), cond("name", "ends_with", ".pdf")}), r));
    EXPECT_FALSE(passes(tree({cond("name", "not_contains", "port")}), r));
    EXPECT_TRUE(passes(tree({cond("name", "matches", "zzz")}), r));  // unknown operator passes
    EXPECT_FALSE(passes(tree({cond("Name", "contains", "r")}), r));  // unknown property fails
    EXPECT_TRUE(passes(tree({cond("name", "is_empty")}), file("\u3000 ")));

    struct Ext {
        const char* name;
        bool dir;
        const char* ext;
    } exts[] = {{"archive.tar.gz", false, "gz"}, {".profile", false, "profile"}, {"README", false, ""},
                {"notes.", false, ""},           {"photos.d", true, ""},         {"A.JPG", false, "jpg"}};
    for (const auto& x : exts) {
        FileEntry e = file(x.name);
        e.is_dir = x.dir;
        e.is_file = !x.dir;
        EXPECT_TRUE(passes(tree({cond("extension", "equals", x.ext)}), e)) << x.name;
        if (!*x.ext) {
            EXPECT_TRUE(passes(tree({cond("extension", "is_empty")}), e)) << x.name;
        }
    }
    FileEntry folder = file("shots.png");
    folder.is_dir = true;
    EXPECT_TRUE(passes(tree({cond("type", "is", "Folder")}), folder));
    EXPECT_TRUE(passes(tree({cond("type", "is", "image")}), file("x.png")));
}

TEST(SearchFilters, SizesAndGlobalProperties) {
    FileEntry e = file("a", 1536);
    EXPECT_TRUE(passes(tree({cond("size", "gte", 1.5, "KB")}), e));
    EXPECT_FALSE(passes(tree({cond("size", "gte", 1.5, "kb")}), e));
    EXPECT_FALSE(passes(tree({cond("size", "gte", 1.5)}), e));
    EXPECT_EQ(size_to_bytes(std::string("GB"), 1), 1073741824.0);
    EXPECT_EQ(size_to_bytes(std::string("TB"), 1), 1048576.0);

    // Without facts every global condition fails, also is_empty.
    EXPECT_FALSE(passes(tree({cond("tags", "is_empty")}), e));
    MemberGpFacts f;
    f.enabled_slots = {GlobalSlot::Tags, GlobalSlot::Rating};
    EXPECT_TRUE(passes(tree({cond("tags", "is_empty")}), e, &f));
    f.tags = {"0f8fad5b-d9cb-469f-a165-70867728950e"};
    EXPECT_TRUE(passes(tree({cond("tags", "contains", "0F8FAD5B-D9CB-469F-A165-70867728950E")}), e, &f));
    EXPECT_TRUE(passes(tree({cond("tags", "contains", json::array({"zz"}))}), e, &f));
    EXPECT_TRUE(passes(tree({cond("rating", "gte", 3)}), e, &f));  // no rating: passes
    f.rating = 2;
    EXPECT_FALSE(passes(tree({cond("rating", "gte", 3)}), e, &f));
    EXPECT_FALSE(passes(tree({cond("calendar", "is_empty")}), e, &f));  // slot not enabled

    EXPECT_TRUE(nodes_have_global_property(
        group(tree({{{"type", "group"}, {"children", {cond("rating", "eq", 1)}}}})).children));
    EXPECT_FALSE(nodes_have_global_property(group(tree({cond("name", "is", "x")})).children));
}

TEST(SearchFilters, DatesByLocalDay) {
    for (const char* tz : {"UTC", "America/New_York", "Asia/Kolkata", "Pacific/Kiritimati"}) {
        Zone z(tz);
        std::int64_t picked = local_ms(2024, 3, 10, 0, 0);
        FileEntry late_prev = file("a", 0, local_ms(2024, 3, 9, 23, 59));
        FileEntry early = file("b", 0, local_ms(2024, 3, 10, 0, 1));
        FileEntry late = file("c", 0, local_ms(2024, 3, 10, 22, 0));
        EXPECT_TRUE(passes(tree({cond("modified", "is", picked)}), early)) << tz;
        EXPECT_TRUE(passes(tree({cond("modified", "is", picked)}), late)) << tz;
        EXPECT_FALSE(passes(tree({cond("modified", "is", picked)}), late_prev)) << tz;
        EXPECT_TRUE(passes(tree({cond("modified", "is_before", picked)}), late_prev)) << tz;
        EXPECT_FALSE(passes(tree({cond("modified", "is_before", picked)}), early)) << tz;
        EXPECT_TRUE(passes(tree({cond("modified", "is_on_or_after", picked)}), late)) << tz;
        EXPECT_TRUE(passes(tree({cond("modified", "is", "2024-03-10")}), late_prev)) << tz;  // text operand
        // No creation time: passes comparisons and is_empty, fails is_not_empty.
        EXPECT_TRUE(passes(tree({cond("created", "is_after", picked)}), early));
        EXPECT_FALSE(passes(tree({cond("created", "is_not_empty")}), early));
        // A date-only calendar value (UTC midnight of its date) is the local day it names.
        MemberGpFacts f;
        f.enabled_slots = {GlobalSlot::Calendar};
        f.calendar = 1710028800000;  // 2024-03-10T00:00:00Z
        EXPECT_TRUE(passes(tree({cond("calendar", "is", picked)}), early, &f)) << tz;
        f.calendar_include_time = true;
        f.calendar = local_ms(2024, 3, 10, 15, 0);
        EXPECT_TRUE(passes(tree({cond("calendar", "is", picked)}), early, &f)) << tz;
        // "size is" compares days too.
        EXPECT_TRUE(passes(tree({cond("size", "is", 1000.0, "B")}), file("s", 5)));
    }
    // Midnight that does not exist (a clock change at midnight): the day start is none.
    Zone z("America/Sao_Paulo");
    std::int64_t noon = local_ms(2018, 11, 4, 12, 0);  // clocks went from 00:00 to 01:00 that day
    EXPECT_FALSE(day_start_local_ms(noon));
}

TEST(FileCategories, Table) {
    using korvel::utils::mime::file_kind_label;
    struct C {
        const char* path;
        const char* label;
    } cases[] = {{"Photo.JPG", "Image"},
                 {"photo.jpeg", "Image"},
                 {"IMG_0001.CR3", "Image"},
                 {"/a/scan.DNG", "Image"},
                 {"clip.ogg", "Video"},
                 {"clip.oga", "Audio"},
                 {"x.ogg_audio", "Audio"},
                 {"README.md", "Document"},
                 {"data.csv", "Document"},
                 {"book.epub", "Document"},
                 {"notes.txt", "Plain text"},
                 {"server.log", "Plain text"},
                 {"config.toml", "Code"},
                 {"backup.tar.gz", "Archive"},
                 {"backup.gzip", "Archive"},
                 {"image.dmg", "Archive"},
                 {"Makefile", "Unknown"},
                 {".bashrc", "Unknown"},
                 {"name.", "Unknown"},
                 {"a.xyz", "Unknown"},
                 {"a.\xff\xfe", "Unknown"},
                 {"/dir/pics.png/", "Image"},
                 {"/", "Unknown"}};
    for (const auto& c : cases) EXPECT_EQ(file_kind_label(c.path, false), c.label) << c.path;
    EXPECT_EQ(file_kind_label("pics.png", true), "Folder");
    EXPECT_LT(korvel::utils::mime::MimeCategory::Audio, korvel::utils::mime::MimeCategory::Document);
}
