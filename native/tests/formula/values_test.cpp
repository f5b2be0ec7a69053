// Values, types, results and diagnostics: exact JSON forms, reading rules, equality, measuring.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "formula/support.hpp"
#include "services/workspace_formula/errors.hpp"

namespace {

using wf::FormulaValue;
using wf::FormulaValueType;
using Result = wf::FormulaEvaluationResult;

// The comparisons are on whole strings, so key order, number format and the choice of keys left
// out are all held fixed.
TEST(FormulaValues, ExactForms) {
    using T = wf::FormulaValueTypeKind;
    EXPECT_EQ(wf::to_json_text(FormulaValue::empty()), R"({"kind":"empty"})");
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_boolean(true)), R"({"kind":"boolean","value":true})");
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_text("abc")), R"({"kind":"text","value":"abc"})");
    // A missing end leaves no key at all, whereas includeTime is written even when false.
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_date(0, std::nullopt, false)),
              R"({"kind":"date","start":0,"includeTime":false})");
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_date(-5, 7, true)),
              R"({"kind":"date","start":-5,"end":7,"includeTime":true})");
    EXPECT_EQ(wf::to_json_text(FormulaValueType::list_of(FormulaValueType(T::Number))),
              R"({"kind":"list","element":{"kind":"number"}})");
    EXPECT_EQ(wf::to_json_text(Result::pending()), R"({"status":"pending"})");
    // An empty dependency list is still written, unlike a text's empty span list, which leaves no
    // key.
    EXPECT_EQ(
        wf::to_json_text(Result::ready(FormulaValue::of_number(2.5), FormulaValueType(T::Number), {})),
        R"({"status":"ready","value":{"kind":"number","value":2.5},"valueType":{"kind":"number"},"dependencies":[]})");
    // JSON has no NaN or infinity, so both become null, and the written form no longer tells them
    // apart.
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_number(std::nan(""))), R"({"kind":"number","value":null})");
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_number(-std::numeric_limits<double>::infinity())),
              R"({"kind":"number","value":null})");
    // Whole numbers keep a decimal point, 3 becoming 3.0, and an inner empty list still writes its
    // items key.
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_list({FormulaValue::of_number(3), FormulaValue::of_list({})})),
              R"({"kind":"list","items":[{"kind":"number","value":3.0},{"kind":"list","items":[]}]})");
    // styles: nothing set → {}, and a span without style writes none
    wf::FormulaRichTextSpan styled{"a", wf::FormulaRichTextStyle{}, std::nullopt};
    wf::FormulaRichTextSpan plain{"a", std::nullopt, std::nullopt};
    EXPECT_EQ(wf::to_json_text(FormulaValue::of_text("a", {styled, plain})),
              R"({"kind":"text","value":"a","spans":[{"text":"a","style":{}},{"text":"a"}]})");
    EXPECT_NE(styled, plain);
    // Set by position: five flags, then color, then background. Default is a color like the others
    // and is written as "default"; a color that is not set leaves no key.
    wf::FormulaRichTextStyle full{
        true, true, true, true, true, wf::FormulaRichTextColor::Red, wf::FormulaRichTextColor::Default};
    EXPECT_EQ(
        wf::to_json_text(wf::FormulaRichTextSpan{"x", full, "https://a"}),
        R"({"text":"x","style":{"bold":true,"italic":true,"underline":true,"strikethrough":true,"code":true,"color":"red","background":"default"},"href":"https://a"})");
    wf::FormulaDiagnostic d{"formula-type", wf::FormulaDiagnosticSeverity::Warning, "m", {1, 2}, std::nullopt};
    EXPECT_EQ(
        wf::to_json_text(Result::error("formula-type", "m", {d})),
        R"({"status":"error","code":"formula-type","message":"m","diagnostics":[{"code":"formula-type","severity":"warning","message":"m","span":{"start":1,"end":2}}]})");
}

TEST(FormulaValues, ReadingRoundTrips) {
    struct Case {
        std::string in, out;
    };
    // The reader takes more than the writer produces, so in and out often differ. The kind may
    // come last, null counts as absent, a key that the kind does not use is ignored, and 7 is read
    // as 7.0. An empty span list and a false style flag are dropped on writing.
    const std::vector<Case> values = {
        {R"({"kind":"text","value":"x"})", R"({"kind":"text","value":"x"})"},
        {R"({"value":"x","spans":[],"kind":"text"})", R"({"kind":"text","value":"x"})"},
        {R"({"kind":"date","start":1,"end":null,"includeTime":true})",
         R"({"kind":"date","start":1,"includeTime":true})"},
        {R"({"kind":"empty","value":[1,2]})", R"({"kind":"empty"})"},
        {R"({"kind":"number","value":7})", R"({"kind":"number","value":7.0})"},
        {R"({"kind":"text","value":"x","spans":[{"text":"x","style":{"color":null,"bold":false,"italic":true},"href":null}]})",
         R"({"kind":"text","value":"x","spans":[{"text":"x","style":{"italic":true}}]})"},
        {R"({"kind":"list","items":[{"kind":"boolean","value":false}]})",
         R"({"kind":"list","items":[{"kind":"boolean","value":false}]})"},
    };
    for (const auto& c : values) EXPECT_EQ(round_trip<FormulaValue>(c.in), c.out) << c.in;
    EXPECT_EQ(round_trip<Result>(R"({"status":"error","code":"c","message":"m"})"),
              R"({"status":"error","code":"c","message":"m"})");
    EXPECT_EQ(round_trip<Result>(R"({"status":"pending","value":3})"), R"({"status":"pending"})");
    EXPECT_EQ(round_trip<FormulaValueType>(R"({"kind":"date-range","element":5})"), R"({"kind":"date-range"})");
    // A diagnostic may also be an array in the order code, severity, message, span, suggestion.
    // The closing null is needed: ReaderTexts refuses four elements. Arrays are only read; both
    // the diagnostic and its span come out as objects.
    EXPECT_EQ(round_trip<wf::FormulaDiagnostic>(R"(["c","info","m",[0,1],null])"),
              R"({"code":"c","severity":"info","message":"m","span":{"start":0,"end":1}})");
    EXPECT_EQ(round_trip<wf::FormulaDiagnostic>(
                  R"({"code":"c","severity":"error","message":"m","span":[0,1],"suggestion":"s"})"),
              R"({"code":"c","severity":"error","message":"m","span":{"start":0,"end":1},"suggestion":"s"})");
    // a date with an end has its end; the value type of a range is the caller's (date-range)
    EXPECT_EQ(wf::read_json_text<FormulaValue>(R"({"kind":"date","start":1,"end":2,"includeTime":false})").end, 2);
}

TEST(FormulaValues, ReaderTexts) {
    // The message lists the names in this order, so reordering them in the reader breaks the
    // comparison.
    const std::string colors =
        "one of `default`, `gray`, `brown`, `orange`, `yellow`, `green`, `blue`, `purple`, `pink`, `red`";
    struct Case {
        // A function pointer lets each row choose the helper and the type to read, so one loop can
        // check failures of values, types, results and diagnostics.
        std::string (*run)(const std::string&);
        std::string in, want;
    };
    // The date rows tell two failures apart. 1.5 and "1" have the wrong type and are not
    // converted, while 9223372036854775808 is an integer one above the largest i64 and so is
    // reported as an invalid value. Variant names are matched exactly: Text and daterange are both
    // unknown.
    const std::vector<Case> cases = {
        {value_failure<FormulaValue>, "{}", "missing field `kind`"},
        {value_failure<FormulaValue>, R"("text")",
         "invalid type: string \"text\", expected internally tagged enum FormulaValue"},
        {value_failure<FormulaValue>, "null", "invalid type: null, expected internally tagged enum FormulaValue"},
        {value_failure<FormulaValue>, R"({"kind":"Text"})",
         "unknown variant `Text`, expected one of `empty`, `boolean`, `number`, `text`, `date`, `list`"},
        {value_failure<FormulaValue>, R"({"kind":"date","start":1.5,"includeTime":true})",
         "invalid type: floating point `1.5`, expected i64"},
        {value_failure<FormulaValue>, R"({"kind":"date","start":"1","includeTime":true})",
         "invalid type: string \"1\", expected i64"},
        {value_failure<FormulaValue>, R"({"kind":"date","start":9223372036854775808,"includeTime":true})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {value_failure<FormulaValue>, R"({"kind":"date","start":1})", "missing field `includeTime`"},
        {value_failure<FormulaValue>, R"({"kind":"boolean"})", "missing field `value`"},
        {value_failure<FormulaValue>, R"({"kind":"list"})", "missing field `items`"},
        {value_failure<FormulaValue>, R"({"kind":"text","value":"x","spans":[5]})",
         "invalid type: integer `5`, expected struct FormulaRichTextSpan"},
        {value_failure<FormulaValue>, R"({"kind":"text","value":"x","spans":[{"text":"x","style":true}]})",
         "invalid type: boolean `true`, expected struct FormulaRichTextStyle"},
        {value_failure<FormulaValue>, R"({"kind":"text","value":"x","spans":[{"text":"x","style":{"color":"teal"}}]})",
         "unknown variant `teal`, expected " + colors},
        {value_failure<FormulaValue>, R"({"kind":"text","value":"x","spans":[{}]})", "missing field `text`"},
        {text_failure_text<FormulaValue>, R"({"kind":"text","kind":"text","value":"x"})", "duplicate field `kind`"},
        {value_failure<FormulaValueType>, R"({"kind":"list"})", "missing field `element`"},
        {value_failure<FormulaValueType>, "3",
         "invalid type: integer `3`, expected internally tagged enum FormulaValueType"},
        {value_failure<FormulaValueType>, R"({"kind":"daterange"})",
         "unknown variant `daterange`, expected one of `unknown`, `empty`, `boolean`, `number`, `text`, `date`, "
         "`date-range`, `list`"},
        {value_failure<Result>, "{}", "missing field `status`"},
        {value_failure<Result>, "true",
         "invalid type: boolean `true`, expected internally tagged enum FormulaEvaluationResult"},
        {value_failure<Result>, R"({"status":"done"})",
         "unknown variant `done`, expected one of `ready`, `pending`, `error`"},
        {value_failure<Result>, R"({"status":"ready","value":{"kind":"empty"},"valueType":{"kind":"empty"}})",
         "missing field `dependencies`"},
        {value_failure<Result>, R"({"status":"error","message":"m"})", "missing field `code`"},
        {value_failure<wf::FormulaDiagnostic>, R"({"code":"c","severity":"fatal","message":"m","span":[0,0]})",
         "unknown variant `fatal`, expected one of `error`, `warning`, `info`"},
        {value_failure<wf::FormulaDiagnostic>, R"(["c","error","m",[0,0]])",
         "invalid length 4, expected struct FormulaDiagnostic with 5 elements"},
        {value_failure<wf::FormulaDiagnostic>, R"({"code":"c","severity":"error","message":"m"})",
         "missing field `span`"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.run(c.in), c.want) << c.in;
}

TEST(FormulaValues, Equality) {
    auto n = FormulaValue::of_number;
    EXPECT_EQ(n(0.0), n(-0.0));
    // Numbers compare as doubles do, so a NaN differs even from another NaN, while the two zeros
    // above are equal despite their signs.
    EXPECT_NE(n(std::nan("")), n(std::nan("")));
    EXPECT_NE(n(1), FormulaValue::of_text("1"));
    wf::FormulaRichTextStyle b;
    b.bold = true;
    wf::FormulaRichTextSpan bold{"x", b, std::nullopt};
    EXPECT_NE(FormulaValue::of_text("x"), FormulaValue::of_text("x", {bold}));
    EXPECT_EQ(FormulaValue::of_text("x", {bold}), FormulaValue::of_text("x", {bold}));
    EXPECT_NE(FormulaValue::of_date(1, std::nullopt, true), FormulaValue::of_date(1, std::nullopt, false));
    // A range that ends where it starts is not the same value as a date without an end.
    EXPECT_NE(FormulaValue::of_date(1, std::nullopt, true), FormulaValue::of_date(1, 1, true));
    EXPECT_EQ(FormulaValue::of_list({n(1), n(-0.0)}), FormulaValue::of_list({n(1), n(0)}));
    EXPECT_NE(FormulaValue::of_list({n(1)}), FormulaValue::of_list({n(1), n(1)}));
    using T = wf::FormulaValueTypeKind;
    auto lt = FormulaValueType::list_of(FormulaValueType::list_of(FormulaValueType(T::Text)));
    auto copy = lt;
    EXPECT_EQ(copy, lt);
    // Two levels down, to show that copying a type clones its nested elements. If copies shared
    // them, this write would change lt too and the last check would fail.
    copy.element->element->kind = T::Number;
    EXPECT_NE(copy, lt);
    EXPECT_EQ(lt.element->element->kind, T::Text);
}

TEST(FormulaValues, BoundedCountingWriter) {
    // Four bytes and then six fill the limit exactly, and that is still accepted. The refused byte
    // sets exceeded but is not added to written, which stays at 10.
    wf::BoundedCountingWriter w(10);
    EXPECT_TRUE(w.write("abcd"));
    EXPECT_TRUE(w.write("abcdef"));
    EXPECT_FALSE(w.write("x"));
    EXPECT_TRUE(w.exceeded);
    EXPECT_EQ(w.written, 10u);
    EXPECT_EQ(wf::BoundedCountingWriter::kRefused, "Formula output limit exceeded");

    auto size_of = [](const FormulaValue& v) {
        wf::BoundedCountingWriter sink(UINT64_MAX);
        wf::JsonOut out(sink);
        write_json(out, v);
        return sink.written;
    };
    // The 26 is the length of {"kind":"text","value":""}. The two-byte character below is written
    // as it is and adds 2; the quote becomes two bytes and the control character six, which adds
    // 8.
    EXPECT_EQ(size_of(FormulaValue::of_text("hello")), 5u + 26);
    EXPECT_EQ(size_of(FormulaValue::of_text("\xc3\xa9")), 2u + 26);
    EXPECT_EQ(size_of(FormulaValue::of_text("\"\x01")), 8u + 26);

    // A list of texts whose JSON form is the output bound passes; one byte more fails.
    const size_t item = 100;  // each item: {"kind":"text","value":"…"} = item + 26 bytes
    std::vector<FormulaValue> items;
    // The empty list form is 26 bytes. The total follows the JSON length by arithmetic, so the
    // list need not be written out after each item.
    size_t total = std::string(R"({"kind":"list","items":[]})").size();
    // Room for a comma is asked for with each item, though the first needs none. The loop stops
    // after 2063 items at 25 + 127 x 2063 = 262026 bytes, since 127 more would pass 262144.
    while (total + item + 26 + 1 <= wf::kMaxOutputBytes) {
        items.push_back(FormulaValue::of_text(std::string(item, 'a')));
        total += item + 26 + (items.size() > 1 ? 1 : 0);
    }
    // Of the 118 bytes left, one goes to the comma and 26 to the item's frame, so rest is 91. The
    // arithmetic is unsigned: a different item size must still leave at least 27 bytes, or rest
    // wraps round to a huge length.
    size_t rest = wf::kMaxOutputBytes - total - 1 - 26;
    items.push_back(FormulaValue::of_text(std::string(rest, 'b')));
    auto list = FormulaValue::of_list(items);
    EXPECT_EQ(size_of(list), wf::kMaxOutputBytes);
    // The list has 2064 items, more than ensure_list_length allows, and still passes, so this
    // check goes by bytes and not by items.
    EXPECT_FALSE(wf::ensure_output_size(list));
    list.items.back().text += "b";
    auto e = wf::ensure_output_size(list);
    ASSERT_TRUE(e);
    EXPECT_EQ(e->code, "formula-output-limit");
    EXPECT_EQ(e->message, "Formula output exceeds the 262144 byte limit");
}

TEST(FormulaErrors, ResultsAndLimits) {
    // An error without a span gives a result with no diagnostics key. Once a span is set, as
    // below, the result carries one diagnostic that repeats the code and message and adds the
    // position.
    auto plain = wf::FormulaError::result(wf::FormulaError::make("formula-type", "Expected a number; received text"));
    EXPECT_EQ(wf::to_json_text(plain),
              R"({"status":"error","code":"formula-type","message":"Expected a number; received text"})");
    wf::FormulaError spanned = wf::FormulaError::make("formula-division-by-zero", "Formula cannot divide by zero");
    spanned.span = wf::FormulaSourceSpan{2, 5};
    EXPECT_EQ(spanned.debug(),
              "FormulaError { code: \"formula-division-by-zero\", message: \"Formula cannot divide by zero\", span: "
              "Some(FormulaSourceSpan { start: 2, end: 5 }) }");
    EXPECT_EQ(
        wf::to_json_text(wf::FormulaError::result(spanned)),
        R"({"status":"error","code":"formula-division-by-zero","message":"Formula cannot divide by zero","diagnostics":[{"code":"formula-division-by-zero","severity":"error","message":"Formula cannot divide by zero","span":{"start":2,"end":5}}]})");

    EXPECT_FALSE(wf::ensure_text_length(131072));
    auto t = wf::ensure_text_length(131073);
    // Fatal, because the lines below dereference t, which is empty when the length is accepted.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->code, "formula-text-limit");
    EXPECT_EQ(t->message, "Formula text exceeds the 131072 byte limit");
    // The length check knows no source position, so its error starts without a span.
    EXPECT_FALSE(t->span);
    EXPECT_FALSE(wf::ensure_list_length(2048));
    auto l = wf::ensure_list_length(2049);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->code, "formula-list-limit");
    EXPECT_EQ(l->message, "Formula list exceeds the 2048 item limit");
    // Pins the number of codes: adding one to kAllCodes means changing this count, and the loop
    // below holds the new code to the common prefix.
    EXPECT_EQ(std::size(wf::kAllCodes), 32u);
    for (auto c : wf::kAllCodes) EXPECT_TRUE(c.starts_with("formula-")) << c;
}

}  // namespace
