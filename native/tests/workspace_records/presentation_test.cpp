// The presentation document: its strict reader, its byte-exact writer (checked against Python's json
// module), round trips that keep unlisted members, and its bounds (nesting, file size).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "folder_store/structured/presentation_document.hpp"
#include "support/temp_dir.hpp"

using namespace korvel::folder_store::structured;
using ordered_json = nlohmann::ordered_json;

namespace {

// Text in → the text written back, or "error: …".
std::string rewrite(std::string_view text) {
    // Reader and writer both run inside the try, so a refusal by either one comes back as text. A
    // case can then compare one string whether it expects a document or an error.
    try {
        return encode_presentation_document(parse_presentation_text(text));
    } catch (const std::exception& e) {
        return std::string("error: ") + e.what();
    }
}

// Joins the "error: " that rewrite adds to the fixed opening of a read error. Callers compare the
// result exactly, so a cause given here has to carry its line and column too.
std::string invalid(std::string_view cause) {
    return "error: Structured Folder presentation is invalid: " + std::string(cause);
}

// The line feed is added after the last line as well, so an expected document ends in exactly one,
// as the writer's text does.
std::string lines(std::initializer_list<std::string_view> ls) {
    std::string s;
    for (auto l : ls) (s += l) += '\n';
    return s;
}

// What doc("") becomes after a read and a write: folderHeader appears with both flags although the
// input lacks it, while the other sections are left out at their defaults.
const std::string kMinimal =
    lines({"{", R"(  "documentVersion": 1,)", R"(  "presentationRevision": 1,)", R"(  "folderHeader": {)",
           R"(    "fileHidden": false,)", R"(    "pageHidden": false)", "  }", "}"});

// The fixed opening takes 45 columns. With no members the closing brace is column 46; otherwise
// the comma is column 46 and the members start at column 47, which is the base for the columns in
// the expected errors.
std::string doc(std::string_view members) {
    return std::string(R"({"documentVersion":1,"presentationRevision":1)") + (members.empty() ? "" : ",") +
           std::string(members) + "}";
}

// A file that cannot be opened gives an empty string here and no error, so a caller that needs the
// file has to notice the empty result itself.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces any earlier content. The stream closes on return, so the bytes can be read straight
// afterwards, by this process or by the Python one.
void write_file(const std::filesystem::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary);
    out << bytes;
}

// Python's json module lays out each compact document (one per line) with indent=2 and
// ensure_ascii=False; the answers come back one JSON string per line.
std::vector<std::string> python_layout(const std::vector<std::string>& compact) {
    korvel::testing::TempDir dir("korvel-presentation");
    // One document per line works because compact JSON writes a line feed inside a string as an
    // escape, so a raw one can only be the separator.
    std::string in;
    for (const auto& c : compact) (in += c) += '\n';
    write_file(dir / "in.jsonl", in);
    // The script dumps twice. The first pass makes the indented layout plus the final line feed;
    // the second turns that multi-line text into a JSON string with its line feeds escaped, so it
    // fits on one line of the output. Iterating over the file does not split at U+2028, which the
    // random strings contain unescaped.
    write_file(dir / "layout.py",
               "import json, sys\n"
               "with open(sys.argv[1], encoding='utf-8') as f, open(sys.argv[2], 'w', encoding='utf-8') as out:\n"
               "    for line in f:\n"
               "        text = json.dumps(json.loads(line), indent=2, ensure_ascii=False) + '\\n'\n"
               "        out.write(json.dumps(text) + '\\n')\n");
    // The single quotes keep a temporary path with spaces in it as one argument.
    const std::string cmd = "/usr/bin/python3 '" + (dir / "layout.py").string() + "' '" + (dir / "in.jsonl").string() +
                            "' '" + (dir / "out.jsonl").string() + "'";
    // ASSERT_EQ needs a function returning void, so this one records the failure and carries on. A
    // failed run then gives too few answers, which the caller's size check catches before it
    // indexes them.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    std::vector<std::string> out;
    std::istringstream s(read_file(dir / "out.jsonl"));
    // Parsing the line as a JSON string undoes the second dump and gives back the indented text
    // with its real line feeds.
    for (std::string line; std::getline(s, line);) out.push_back(nlohmann::json::parse(line).get<std::string>());
    return out;
}

// The document's members in written order, compact.
std::string compact(const std::string& pretty) { return ordered_json::parse(pretty).dump(); }

// ---- random documents ----

class Generator {
public:
    // The seed fixes the stream of random bits, so a failing document comes up again on the next
    // run with the same standard library. The distributions may map those bits differently in
    // another library.
    explicit Generator(uint32_t seed) : rng_(seed) {}

    // Builds a document that must survive a write and a read unchanged, so it avoids values the
    // format cannot tell apart or refuses. The draws share one stream: adding or moving one
    // changes what follows it, including later documents.
    StructuredPresentationDocument document() {
        StructuredPresentationDocument d;
        // Half the documents carry version 1 and the rest draw from the whole u32 range, because
        // the reader accepts other versions, as the table's version 2 case shows.
        d.document_version = coin() ? 1 : pick<uint32_t>(0, 4294967295u);
        // The upper bound is INT64_MAX although the type is unsigned, because the reader refuses a
        // revision of 2^63 or more and the round trip would fail.
        d.presentation_revision = coin() ? pick<uint64_t>(0, 1000) : pick<uint64_t>(0, INT64_MAX);
        if (coin()) d.folder_display.name = text();
        if (coin()) d.folder_display.icon = text();
        // Goes through present because a null iconColor reads back as absent, and the document
        // would no longer equal itself.
        if (coin()) d.folder_display.icon_color = present(3);
        if (coin(4)) d.folder_display.extra = extra();
        d.folder_header.file_hidden = coin();
        d.folder_header.page_hidden = coin();
        if (coin(4)) d.folder_header.extra = extra();
        for (int i = pick(0, 3); i > 0; --i) d.page.property_order.push_back(text());
        // Keys can repeat or be empty. A repeated key overwrites the earlier entry, so the map may
        // hold fewer entries than were drawn.
        for (int i = pick(0, 3); i > 0; --i) d.page.property_visibility[text()] = value(2);
        d.page.compact_properties = coin(3);
        d.page.full_width = coin(3);
        if (coin(4)) d.page.extra = extra();
        if (coin()) d.folder_defaults = view_state();
        for (int i = pick(0, 3); i > 0; --i) {
            SavedViewPresentation v;
            // Nothing keeps ids unique or non-empty, so the round trip also has to hold for views
            // that share an id.
            v.id = text();
            v.name = text();
            if (coin()) v.icon = text();
            v.state = view_state();
            d.saved_views.push_back(std::move(v));
        }
        if (coin(3)) d.extra = extra();
        return d;
    }

private:
    // True once in one_in draws on average: coin(4) draws 0 to 3 and is true for 0 alone, and
    // coin() is an even chance.
    bool coin(int one_in = 2) { return std::uniform_int_distribution<int>(0, one_in - 1)(rng_) == 0; }
    template <typename T = int>
    T pick(T lo, T hi) {
        // Both bounds are included, so a loop that starts at pick(0, 3) runs zero to three times,
        // and the last index of a list must be given as its size minus one.
        return std::uniform_int_distribution<T>(lo, hi)(rng_);
    }
    std::string text() {
        // Covers the short escapes, control characters without one, and DEL and U+2028, which are
        // written raw. The NUL is built by count because a literal converted to a string would
        // stop at it. Each piece is whole UTF-8, so any joining of them is too; the writer refuses
        // text that is not.
        static const std::vector<std::string> pieces = {
            "a",    "Z",    "0",    " ", "\"", "\\", "/",      "\n",   "\t", "\r", "\b", "\f", std::string(1, '\0'),
            "\x01", "\x1f", "\x7f", "é", "€",  "😀",  "\u2028", "name", "{",  "]",  ":",  ","};
        std::string s;
        for (int i = pick(0, 6); i > 0; --i) s += pieces[pick<size_t>(0, pieces.size() - 1)];
        return s;
    }
    // Doubles in the range where Python and this writer choose the same notation.
    double number() {
        // Rounding half of the draws gives whole doubles such as 120.0, which must keep their ".0"
        // in the text to match Python and to stay floating point when read back.
        double d = std::uniform_real_distribution<double>(-1e6, 1e6)(rng_);
        return coin() ? std::round(d) : d;
    }
    // Depth is how many containers may still be nested. At 0 the draw stops at case 5, so only
    // scalars come out and the recursion ends; value(2) gives at most a container in a container
    // of scalars.
    nlohmann::json value(int depth) {
        switch (pick(0, depth > 0 ? 8 : 5)) {
            case 0:
                return nullptr;
            case 1:
                return coin();
            case 2:
                // A non-negative number drawn here may read back as unsigned. The JSON library
                // compares signed and unsigned integers by value, so the documents still count as
                // equal.
                return pick<int64_t>(INT64_MIN, INT64_MAX);
            case 3:
                // Reaches above INT64_MAX, which free values may do although the revision may not.
                return pick<uint64_t>(0, UINT64_MAX);
            case 4:
                return number();
            case 5:
                return text();
            case 6:
            case 7: {
                // Two of the nine cases lead here, so arrays come up twice as often as objects.
                nlohmann::json a = nlohmann::json::array();
                for (int i = pick(0, 3); i > 0; --i) a.push_back(value(depth - 1));
                return a;
            }
            default: {
                nlohmann::json o = nlohmann::json::object();
                for (int i = pick(0, 3); i > 0; --i) o[text()] = value(depth - 1);
                return o;
            }
        }
    }
    // An optional free member holds a value; null would mean it is absent.
    nlohmann::json present(int depth) {
        // Only a null at the top is replaced. Nulls deeper inside an array or object are ordinary
        // values and stay.
        nlohmann::json v = value(depth);
        return v.is_null() ? nlohmann::json(false) : v;
    }
    Extra extra() {
        Extra e;
        // The "x-" prefix keeps an unlisted name from matching a listed one: text() can yield
        // "name", which would then be read as the display name. Null is allowed here, since an
        // unlisted member that is null is kept.
        for (int i = pick(1, 3); i > 0; --i) e["x-" + text()] = value(2);
        return e;
    }
    template <typename T>
    void maybe(std::optional<T>& out, T v) {
        // The value is drawn before this coin, so it uses up random numbers even when dropped. T
        // is deduced from both arguments, so the value must have exactly the optional's type,
        // hence pick<int64_t> for the anchor date.
        if (coin()) out = std::move(v);
    }
    ViewStatePresentation view_state() {
        ViewStatePresentation s;
        maybe(s.view_mode, text());
        maybe(s.sort_by, text());
        maybe(s.sort_direction, text());
        maybe(s.sort_criteria, present(3));
        maybe(s.filter_group, present(4));
        maybe(s.group_by_property, text());
        maybe(s.group_direction, text());
        maybe(s.boards_column_property, text());
        maybe(s.calendar_date_source, text());
        maybe(s.calendar_scope, text());
        maybe(s.calendar_anchor_date, pick<int64_t>(INT64_MIN, INT64_MAX));
        maybe(s.calendar_unscheduled_panel_open, coin());
        if (coin()) {
            // Set before the loop so that a count of zero leaves a list that is present but empty.
            // The format keeps that apart from an absent list, and the round trip checks it.
            s.collapsed_groups.emplace();
            for (int i = pick(0, 2); i > 0; --i) s.collapsed_groups->push_back(text());
        }
        maybe(s.filter_scope, text());
        maybe(s.show_files, coin());
        // Unlike the collapsed groups this list is not optional: empty is its default and is left
        // out of the text.
        for (int i = pick(0, 2); i > 0; --i) s.column_config.push_back(value(2));
        s.calculation_row_visible = coin();
        // The number is finite. A NaN would be written as null, and it does not even equal itself,
        // so the comparison could not hold.
        maybe(s.item_size, number());
        s.compact_rows = coin();
        maybe(s.view_option_overrides, present(3));
        maybe(s.display_as_overrides, present(2));
        if (coin(4)) s.extra = extra();
        return s;
    }

    std::mt19937 rng_;
};

}  // namespace

// Each input goes through the reader and then the writer, and the whole result is compared, so a
// case pins the layout or the exact message with its position.
TEST(PresentationDocument, ReadingAndWritingTable) {
    // For a wrong or repeated value the column is that of its last character. In the repeated page
    // case the members start at column 47, the second key at 57 and its value fills 64 and 65, so
    // 65 is reported. A missing member is reported at the closing brace of its object: "{}" gives
    // column 2. Input that ends too early is reported one past its end, so the empty text gives
    // column 1.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {doc(""), kMinimal},
        {"{}", invalid("missing field `documentVersion` at line 1 column 2")},
        {R"({"documentVersion":1})", invalid("missing field `presentationRevision` at line 1 column 21")},
        {"", invalid("syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at "
                     "line 1 column 1")},
        {" \n\t ", invalid("syntax error while parsing value - unexpected end of input; expected '[', '{', or a "
                           "literal at line 2 column 3")},
        {doc("") + " \r\n\t", kMinimal},
        {doc("") + " x", invalid("syntax error while parsing value - invalid literal; last read: '1} x'; expected end "
                                 "of input at line 1 column 48")},
        {"\xEF\xBB\xBF" + doc(""), invalid("unexpected byte order mark at line 1 column 1")},
        {"[]", invalid("invalid type: sequence, expected struct StructuredPresentationDocument at line 1 column 2")},
        // defaults vanish; a present empty collapsedGroups stays; null is absent
        {doc(R"("page":{"propertyOrder":[],"fullWidth":false},"folderDefaults":{"compactRows":false,"columnConfig":[],"sortBy":null},"savedViews":[])"),
         kMinimal},
        {doc(R"("folderDefaults":{"collapsedGroups":[]})"),
         lines({"{", R"(  "documentVersion": 1,)", R"(  "presentationRevision": 1,)", R"(  "folderHeader": {)",
                R"(    "fileHidden": false,)", R"(    "pageHidden": false)", "  },", R"(  "folderDefaults": {)",
                R"(    "collapsedGroups": [])", "  }", "}"})},
        {doc(R"("folderDefaults":{"mine":null})"),
         lines({"{", R"(  "documentVersion": 1,)", R"(  "presentationRevision": 1,)", R"(  "folderHeader": {)",
                R"(    "fileHidden": false,)", R"(    "pageHidden": false)", "  },", R"(  "folderDefaults": {)",
                R"(    "mine": null)", "  }", "}"})},
        {doc(R"("page":{"fullWidth":true})"),
         lines({"{", R"(  "documentVersion": 1,)", R"(  "presentationRevision": 1,)", R"(  "folderHeader": {)",
                R"(    "fileHidden": false,)", R"(    "pageHidden": false)", "  },", R"(  "page": {)",
                R"(    "fullWidth": true)", "  }", "}"})},
        {doc(R"("zeta":1,"savedViews":[{"id":"v","name":"n","pinned":true,"displayAsOverrides":{},"icon":"i"}],"alpha":[])"),
         lines({"{", R"(  "documentVersion": 1,)", R"(  "presentationRevision": 1,)", R"(  "folderHeader": {)",
                R"(    "fileHidden": false,)", R"(    "pageHidden": false)", "  },", R"(  "savedViews": [)", "    {",
                R"(      "id": "v",)", R"(      "name": "n",)", R"(      "icon": "i",)",
                R"(      "displayAsOverrides": {},)", R"(      "pinned": true)", "    }", "  ],", R"(  "alpha": [],)",
                R"(  "zeta": 1)", "}"})},
        {doc(R"("folderDefaults":{"filterGroup":{"logic":"and","children":[{"b":1,"a":2}]},"itemSize":120,"calendarAnchorDate":-5})"),
         lines({"{",
                R"(  "documentVersion": 1,)",
                R"(  "presentationRevision": 1,)",
                R"(  "folderHeader": {)",
                R"(    "fileHidden": false,)",
                R"(    "pageHidden": false)",
                "  },",
                R"(  "folderDefaults": {)",
                R"(    "filterGroup": {)",
                R"(      "children": [)",
                "        {",
                R"(          "a": 2,)",
                R"(          "b": 1)",
                "        }",
                "      ],",
                R"(      "logic": "and")",
                "    },",
                R"(    "calendarAnchorDate": -5,)",
                R"(    "itemSize": 120.0)",
                "  }",
                "}"})},
        // repeated members: listed ones refused, unlisted and free ones keep their last value
        {doc(R"("page":{},"page":{})"), invalid("duplicate field `page` at line 1 column 65")},
        {doc(R"("savedViews":[{"id":"v","name":"n","sortBy":"a","sortBy":"b"}])"),
         invalid("duplicate field `sortBy` at line 1 column 106")},
        {doc(R"("savedViews":[{"id":"v","id":"w","name":"n"}])"), invalid("duplicate field `id` at line 1 column 78")},
        {doc(R"("page":{"propertyVisibility":{"a":1,"a":2}},"x":1,"x":[2])"),
         lines({"{", R"(  "documentVersion": 1,)", R"(  "presentationRevision": 1,)", R"(  "folderHeader": {)",
                R"(    "fileHidden": false,)", R"(    "pageHidden": false)", "  },", R"(  "page": {)",
                R"(    "propertyVisibility": {)", R"(      "a": 2)", "    }", "  },", R"(  "x": [)", "    2", "  ]",
                "}"})},
        // required members of a saved view: id, then name, before its view state is looked at
        {doc(R"("savedViews":[{"sortBy":5,"id":"v"}])"), invalid("missing field `name` at line 1 column 81")},
        {doc(R"("savedViews":[{"name":"n"}])"), invalid("missing field `id` at line 1 column 72")},
        {doc(R"("savedViews":[{"id":"v","name":"n","sortBy":5}])"),
         invalid("invalid type: integer `5`, expected a string at line 1 column 91")},
        // integers and their ranges
        {R"({"documentVersion":2,"presentationRevision":9223372036854775807})",
         lines({"{", R"(  "documentVersion": 2,)", R"(  "presentationRevision": 9223372036854775807,)",
                R"(  "folderHeader": {)", R"(    "fileHidden": false,)", R"(    "pageHidden": false)", "  }", "}"})},
        // the revision is kept in SQLite too: 2^63 and above cannot be
        {R"({"documentVersion":1,"presentationRevision":9223372036854775808})",
         invalid("invalid value: integer `9223372036854775808`, expected a revision of at most 9223372036854775807 at "
                 "line 1 column 63")},
        {R"({"documentVersion":1,"presentationRevision":18446744073709551615})",
         invalid("invalid value: integer `18446744073709551615`, expected a revision of at most 9223372036854775807 at "
                 "line 1 column 64")},
        {R"({"documentVersion":4294967296,"presentationRevision":1})",
         invalid("invalid value: integer `4294967296`, expected u32 at line 1 column 29")},
        {R"({"documentVersion":-1,"presentationRevision":1})",
         invalid("invalid value: integer `-1`, expected u32 at line 1 column 21")},
        {R"({"documentVersion":1.0,"presentationRevision":1})",
         invalid("invalid type: floating point `1.0`, expected u32 at line 1 column 22")},
        {R"({"documentVersion":1,"presentationRevision":-1})",
         invalid("invalid value: integer `-1`, expected u64 at line 1 column 46")},
        {R"({"documentVersion":1e0,"presentationRevision":1})",
         invalid("invalid type: floating point `1.0`, expected u32 at line 1 column 22")},
        {doc(R"("folderDefaults":{"calendarAnchorDate":1.5})"),
         invalid("invalid type: floating point `1.5`, expected i64 at line 1 column 88")},
        {doc(R"("folderDefaults":{"calendarAnchorDate":9223372036854775808})"),
         invalid("invalid value: integer `9223372036854775808`, expected i64 at line 1 column 104")},
        // nested records must be objects; null is refused where there is no default of none
        {doc(R"("folderDefaults":[])"),
         invalid("invalid type: sequence, expected struct ViewStatePresentation at line 1 column 65")},
        {doc(R"("page":null)"), invalid("invalid type: null, expected struct PagePresentation at line 1 column 57")},
        {doc(R"("folderHeader":{"fileHidden":null})"),
         invalid("invalid type: null, expected a boolean at line 1 column 79")},
        {doc(R"("savedViews":null)"), invalid("invalid type: null, expected a sequence at line 1 column 63")},
        {doc(R"("savedViews":[[]])"),
         invalid("invalid type: sequence, expected struct SavedViewPresentation at line 1 column 62")},
        {doc(R"("page":{"propertyOrder":[1]})"),
         invalid("invalid type: integer `1`, expected a string at line 1 column 72")},
        {doc(R"("page":{"propertyVisibility":[]})"),
         invalid("invalid type: sequence, expected a map at line 1 column 77")},
        {doc(R"("folderDisplay":{"iconColor":null,"name":"N"})"),
         lines({"{", R"(  "documentVersion": 1,)", R"(  "presentationRevision": 1,)", R"(  "folderDisplay": {)",
                R"(    "name": "N")", "  },", R"(  "folderHeader": {)", R"(    "fileHidden": false,)",
                R"(    "pageHidden": false)", "  }", "}"})},
        {doc(R"("folderDisplay":{"name":"\ud800"})"),
         invalid("syntax error while parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
                 "U+DC00..U+DFFF; last read: '\"\\ud800\"' at line 1 column 78")},
    };
    // The input is printed with a mismatch because the cases have no names; EXPECT lets the
    // remaining ones run.
    for (const auto& [in, out] : cases) EXPECT_EQ(rewrite(in), out) << in;
}

TEST(PresentationDocument, StringsAndNumbersAsThisFileWritesThem) {
    StructuredPresentationDocument d;
    d.presentation_revision = 3;
    // The NUL is added as a single char, since a string made from a literal would end there and
    // drop the rest.
    d.folder_display.name = std::string("q\" b\\ /\b\f\n\r\t") + '\0' + "\x01\x1f\x7f é€😀\u2028";
    d.folder_defaults.item_size = std::nan("");
    d.saved_views.push_back({"v", "n", std::nullopt, {}});
    d.saved_views[0].state.item_size = 0.1;
    // The lowest i64 has no positive counterpart, so a writer that negated it before printing the
    // digits would overflow.
    d.saved_views[0].state.calendar_anchor_date = INT64_MIN;
    const std::string text = encode_presentation_document(d);
    // The raw string holds the escapes as they must appear in the file, backslashes included. DEL,
    // the non-ASCII characters and U+2028 stand in ordinary literals because they are expected as
    // raw bytes, as is the unescaped slash.
    EXPECT_NE(text.find(R"("name": "q\" b\\ /\b\f\n\r\t\u0000\u0001\u001f)"
                        "\x7f"
                        " é€😀\u2028\""),
              std::string::npos)
        << text;
    EXPECT_NE(text.find(R"("itemSize": null)"), std::string::npos);
    // The JSON library would hold a NaN as a number and turn it into null only when dumping, so
    // the value form has to make it null itself.
    EXPECT_TRUE(d.to_json()["folderDefaults"]["itemSize"].is_null());
    EXPECT_NE(text.find(R"("itemSize": 0.1)"), std::string::npos);
    EXPECT_NE(text.find(R"("calendarAnchorDate": -9223372036854775808)"), std::string::npos);
    // The name contains a carriage return and a line feed, so finding neither a raw return nor a
    // space before a line end shows that they were escaped and that the layout leaves no trailing
    // spaces.
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_EQ(text.find(" \n"), std::string::npos);
    // A text that is not UTF-8 cannot be written.
    d.folder_display.name = "\xFF";
    try {
        (void)encode_presentation_document(d);
        // FAIL records the failure and returns from the test without throwing, so the handler
        // below cannot mistake it for the expected error.
        FAIL() << "encoded";
    } catch (const StructuredFolderStoreError& e) {
        EXPECT_EQ(e.kind(), StructuredFolderStoreError::Kind::InvalidData);
        EXPECT_STREQ(e.what(), "failed to encode Structured Folder presentation: invalid UTF-8 byte at index 0: 0xFF");
    }
}

// Hand-written documents: unlisted members at every level survive, the text of a document this writer
// produced comes back byte for byte, and the value form reads back into the same document.
TEST(PresentationDocument, HandWrittenRoundTrips) {
    // Members are out of order and split over lines, and the document, both folder records, the
    // page, the defaults and the saved view each carry an unlisted member. The property order
    // repeats "p2" to show that the list is not made unique.
    const std::string loose =
        R"({"zz":{"k":[1,{"y":null,"x":true}]},"savedViews":[{"name":"Board","futureFlag":[1,2],"id":"v1",
      "viewMode":"boards","columnConfig":[{"id":"name","visible":true,"width":200,"order":0,"source":"user"}],
      "sortCriteria":[{"property":"size","order":"desc"}],"collapsedGroups":["a"],"showFiles":false,"itemSize":1.5}],
      "folderHeader":{"pageHidden":true,"note":"kept"},"presentationRevision":42,"documentVersion":1,
      "folderDisplay":{"icon":"star","iconColor":{"token":"blue","kind":"theme"},"badge":7},
      "page":{"propertyVisibility":{"p2":"hidden","p1":"always"},"propertyOrder":["p2","p1","p2"],"compactProperties":true,"layoutHint":"wide"},
      "folderDefaults":{"viewMode":"details","groupDirection":"desc","calculationRowVisible":true,"density":"cozy"}})";
    // Listed members come in the writer's own order and the unlisted ones follow. Inside free
    // values the keys are sorted, so "kind" comes before "token" although the input has them the
    // other way round.
    const std::string expected = lines({
        "{",
        R"(  "documentVersion": 1,)",
        R"(  "presentationRevision": 42,)",
        R"(  "folderDisplay": {)",
        R"(    "icon": "star",)",
        R"(    "iconColor": {)",
        R"(      "kind": "theme",)",
        R"(      "token": "blue")",
        "    },",
        R"(    "badge": 7)",
        "  },",
        R"(  "folderHeader": {)",
        R"(    "fileHidden": false,)",
        R"(    "pageHidden": true,)",
        R"(    "note": "kept")",
        "  },",
        R"(  "page": {)",
        R"(    "propertyOrder": [)",
        R"(      "p2",)",
        R"(      "p1",)",
        R"(      "p2")",
        "    ],",
        R"(    "propertyVisibility": {)",
        R"(      "p1": "always",)",
        R"(      "p2": "hidden")",
        "    },",
        R"(    "compactProperties": true,)",
        R"(    "layoutHint": "wide")",
        "  },",
        R"(  "folderDefaults": {)",
        R"(    "viewMode": "details",)",
        R"(    "groupDirection": "desc",)",
        R"(    "calculationRowVisible": true,)",
        R"(    "density": "cozy")",
        "  },",
        R"(  "savedViews": [)",
        "    {",
        R"(      "id": "v1",)",
        R"(      "name": "Board",)",
        R"(      "viewMode": "boards",)",
        R"(      "sortCriteria": [)",
        "        {",
        R"(          "order": "desc",)",
        R"(          "property": "size")",
        "        }",
        "      ],",
        R"(      "collapsedGroups": [)",
        R"(        "a")",
        "      ],",
        R"(      "showFiles": false,)",
        R"(      "columnConfig": [)",
        "        {",
        R"(          "id": "name",)",
        R"(          "order": 0,)",
        R"(          "source": "user",)",
        R"(          "visible": true,)",
        R"(          "width": 200)",
        "        }",
        "      ],",
        R"(      "itemSize": 1.5,)",
        R"(      "futureFlag": [)",
        "        1,",
        "        2",
        "      ]",
        "    }",
        "  ],",
        R"(  "zz": {)",
        R"(    "k": [)",
        "      1,",
        "      {",
        R"(        "x": true,)",
        R"(        "y": null)",
        "      }",
        "    ]",
        "  }",
        "}",
    });
    const auto d = parse_presentation_text(loose);
    EXPECT_EQ(d.folder_header.extra.at("note"), "kept");
    // A saved view's state has no object of its own in the text: its members sit beside id and
    // name. An unlisted member of the view therefore ends up in the state's extra.
    EXPECT_EQ(d.saved_views.at(0).state.extra.at("futureFlag"), nlohmann::json::array({1, 2}));
    const std::string text = encode_presentation_document(d);
    EXPECT_EQ(text, expected);
    // Written text is a fixed point: reading it and writing it again changes no byte.
    EXPECT_EQ(rewrite(text), text);

    // The value form: members sorted; read back, the same document.
    const nlohmann::json v = d.to_json();
    // The value form is the library's sorted object, so its keys come out alphabetically and not
    // in the order of the text: folderDefaults stands before folderDisplay, and
    // presentationRevision only sixth.
    std::vector<std::string> keys;
    for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"documentVersion", "folderDefaults", "folderDisplay", "folderHeader",
                                              "page", "presentationRevision", "savedViews", "zz"}));
    EXPECT_EQ(StructuredPresentationDocument::from_json(v), d);

    for (const nlohmann::json& bad : {nlohmann::json::array(), nlohmann::json("x"), nlohmann::json(1)}) {
        try {
            (void)StructuredPresentationDocument::from_json(bad);
            ADD_FAILURE() << bad;
        } catch (const StructuredFolderStoreError& e) {
            // Searching backwards from position 0 can match only at the start, so this tests the
            // prefix and leaves the rest, which depends on the type given, open.
            EXPECT_EQ(std::string(e.what()).rfind("Structured Folder presentation is invalid: invalid type: ", 0), 0u)
                << e.what();
        }
    }
    try {
        (void)StructuredPresentationDocument::from_json(nlohmann::json::parse(R"({"documentVersion":1})"));
        ADD_FAILURE();
    } catch (const StructuredFolderStoreError& e) {
        // A value has no text behind it, so the message is the reader's without a line and column.
        EXPECT_STREQ(e.what(), "Structured Folder presentation is invalid: missing field `presentationRevision`");
    }
}

// The writer's layout, escapes and numbers are what Python's json module produces with indent=2 (and
// ensure_ascii=False: this file keeps every non-ASCII character as its UTF-8 bytes), plus the final
// line feed; random documents also read back into themselves and write the same bytes again.
TEST(PresentationDocument, WriterAgreesWithPythonAndRandomRoundTrips) {
    Generator g(20261219);
    // The two lists run in step: entry i of compacts is the same document as entry i of texts, and
    // Python's answers come back in that order.
    std::vector<std::string> texts, compacts;
    for (int i = 0; i < 300; ++i) {
        const StructuredPresentationDocument d = g.document();
        const std::string text = encode_presentation_document(d);
        const StructuredPresentationDocument back = parse_presentation_text(text);
        // The checks stop at the first failing document, so the message shows one text and no
        // later step works on a document that already went wrong.
        ASSERT_EQ(back, d) << text;
        ASSERT_EQ(encode_presentation_document(back), text);
        ASSERT_EQ(StructuredPresentationDocument::from_json(d.to_json()), d) << text;
        texts.push_back(text);
        // The compact form is taken from the written text through the ordered parser, so it keeps
        // the writer's member order. Python keeps that order too; sorted keys would make the
        // layouts differ for no good reason.
        compacts.push_back(compact(text));
    }
    texts.push_back(kMinimal);
    compacts.push_back(compact(kMinimal));
    // Python runs once for the 301 documents together, which is far cheaper than a process for
    // each.
    const auto python = python_layout(compacts);
    // Must stop the test on a mismatch, because the loop below indexes both lists with the same i.
    ASSERT_EQ(python.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(texts[i], python[i]) << i;
}

TEST(PresentationDocument, NestingIsBoundedForEveryReaderAndTheWriter) {
    // 127 levels (the document's own object is level 1) read; 128 do not.
    auto nested = [](int levels) {
        // The object counts as level 1, so the loops add one array fewer than asked: nested(127)
        // holds 126 arrays.
        std::string s = R"({"documentVersion":1,"presentationRevision":1,"x":)";
        for (int i = 1; i < levels; ++i) s += "[";
        for (int i = 1; i < levels; ++i) s += "]";
        return s + "}";
    };
    const auto d127 = parse_presentation_text(nested(127));
    EXPECT_EQ(rewrite(encode_presentation_document(d127)), encode_presentation_document(d127));
    // The text before the first bracket takes 50 columns and nested(128) adds 127 arrays, so the
    // bracket that opens level 128 is at column 50 + 127 = 177. The reader stops there, before the
    // matching closers.
    EXPECT_EQ(rewrite(nested(128)), invalid("recursion limit exceeded at line 1 column 177"));

    // A 100,000-deep filter tree in the text fails with the read error, not a stack overflow.
    std::string deep = R"({"documentVersion":1,"presentationRevision":1,"folderDefaults":{"filterGroup":{"children":[)";
    // Each step opens an object and its children array, two levels, so the text goes 200,000
    // levels deeper than its start. The closers below balance it, leaving depth as the sole reason
    // to refuse it.
    for (int i = 0; i < 100000; ++i) deep += R"({"type":"group","id":"g","logic":"and","children":[)";
    for (int i = 0; i < 100000; ++i) deep += "]}";
    deep += "]}}}";
    EXPECT_EQ(rewrite(deep).rfind(invalid("recursion limit exceeded at line 1 column "), 0), 0u);

    // The same as a value.
    nlohmann::json chain = nlohmann::json::array();
    for (int i = 0; i < 100000; ++i) {
        nlohmann::json node = nlohmann::json::object();
        // Built from the inside out by moving, so each step costs the same however deep the chain
        // is. Copying would walk the whole chain again, recursing through its levels.
        node["children"] = std::move(chain);
        chain = nlohmann::json::array();
        chain.push_back(std::move(node));
    }
    nlohmann::json value = nlohmann::json::parse(R"({"documentVersion":1,"presentationRevision":1})");
    // Moved for the same reason: copying a chain this deep recurses and could itself exhaust the
    // stack before the reader is tested.
    value["folderDefaults"]["filterGroup"] = std::move(chain);
    try {
        (void)StructuredPresentationDocument::from_json(value);
        FAIL() << "read";
    } catch (const StructuredFolderStoreError& e) {
        EXPECT_STREQ(e.what(), "Structured Folder presentation is invalid: recursion limit exceeded");
    }

    // The writer refuses a value its reader would refuse, so it never publishes an unreadable file.
    StructuredPresentationDocument d;
    // This first array is thrown away: the pass with i = 0 makes the innermost empty array and
    // each later pass wraps it once, so 124 passes give exactly 124 levels.
    nlohmann::json v = nlohmann::json::array();
    for (int i = 0; i < 124; ++i) {  // saved view at level 3: its member at 4, 124 arrays reach 127
        nlohmann::json outer = nlohmann::json::array();
        if (i > 0) outer.push_back(std::move(v));
        v = std::move(outer);
    }
    d.saved_views.push_back({"v", "n", std::nullopt, {}});
    d.saved_views[0].state.filter_group = v;
    const std::string ok = encode_presentation_document(d);
    EXPECT_EQ(rewrite(ok), ok);
    nlohmann::json deeper = nlohmann::json::array();
    // One more wrapping brings the member to 125 arrays and the document to level 128. push_back
    // is sure to add a level, whereas braces around a single JSON value may be taken as a plain
    // copy.
    deeper.push_back(v);
    d.saved_views[0].state.filter_group = deeper;
    // The plus turns each lambda into an ordinary function pointer. That gives both the same type,
    // which the list needs, and lets one loop hold the text and the value form to the same limit.
    for (auto* f : {+[](const StructuredPresentationDocument& x) { (void)encode_presentation_document(x); },
                    +[](const StructuredPresentationDocument& x) { (void)x.to_json(); }}) {
        try {
            f(d);
            ADD_FAILURE() << "encoded";
        } catch (const StructuredFolderStoreError& e) {
            EXPECT_STREQ(e.what(), "failed to encode Structured Folder presentation: recursion limit exceeded");
        }
    }
}

TEST(PresentationDocument, FileReadIsCappedAndTakesOnlyRegularFiles) {
    korvel::testing::TempDir dir("korvel-presentation");
    const auto file = dir / "presentation.json";
    // A missing file is an ordinary result, an empty optional, and not an error like the refusals
    // below.
    EXPECT_EQ(read_presentation_file(file), std::nullopt);
    write_file(file, kMinimal);
    EXPECT_EQ(read_presentation_file(file), kMinimal);

    // Returns the error text, or "read" if the file was accepted, so an unexpected success shows
    // up as a plain mismatch.
    auto refused = [&](const std::filesystem::path& p) {
        try {
            (void)read_presentation_file(p);
            return std::string("read");
        } catch (const StructuredFolderStoreError& e) {
            return std::string(e.what());
        }
    };
    // One byte over the cap is refused before it is read; the parser refuses such bytes too.
    std::string big(kMaxPresentationBytes + 1, ' ');
    write_file(file, big);
    EXPECT_EQ(refused(file), "Structured Folder presentation is invalid: presentation.json is larger than 8 MiB");
    EXPECT_EQ(rewrite(big), invalid("presentation.json is larger than 8 MiB"));
    big.resize(kMaxPresentationBytes);
    write_file(file, big);
    // The cap itself is allowed. Reading does not parse, so a file of nothing but spaces comes
    // back whole.
    EXPECT_EQ(read_presentation_file(file)->size(), kMaxPresentationBytes);

    const auto link = dir / "link.json";
    std::filesystem::create_symlink(file, link);
    // The link points at the file that was just read successfully, so it is refused for being a
    // link and not for what it leads to.
    EXPECT_EQ(refused(link), "presentation.json must be a regular file inside its bundle");
    std::filesystem::create_directory(dir / "dir.json");
    EXPECT_EQ(refused(dir / "dir.json"), "presentation.json must be a regular file inside its bundle");
    // Opening a FIFO for reading normally waits for a writer, and none exists here. The reader has
    // to refuse it without waiting, or this test would hang.
    ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
    EXPECT_EQ(refused(dir / "fifo.json"), "presentation.json must be a regular file inside its bundle");
    write_file(dir / "locked.json", kMinimal);
    ::chmod((dir / "locked.json").c_str(), 0);
    // Root can read a file whatever its mode, so the refusal can be expected only when the test
    // runs as another user.
    if (::geteuid() != 0) {
        EXPECT_EQ(refused(dir / "locked.json"), "failed to read Structured Folder presentation: Permission denied");
    }
}
