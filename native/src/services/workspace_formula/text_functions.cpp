// The text family of the strict built-ins: format, length, lower, upper, trim, replace, replaceAll,
// contains, startsWith, endsWith, repeat, substring, split, test, match.
#include <unicode/uchar.h>

#include <limits>

#include "utils/unicode_case.hpp"
#include "services/workspace_formula/builtins.hpp"
#include "services/workspace_formula/patterns.hpp"
#include "services/workspace_formula/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

// Saturates instead of wrapping, so an oversized product stays huge when it is compared with a
// limit or charged, and cannot pass as a small number.
uint64_t sat_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

FormulaError list_limit() {
    return FormulaError::make(std::string(code::kListLimit),
                              fmt::format("Formula list exceeds the {} item limit", kMaxListItems));
}

// Byte offsets of the scalar values of `text`, with text.size() at the end.
std::vector<size_t> scalar_offsets(std::string_view text) {
    // n scalar values give n + 1 entries, so scalar i spans offsets[i] to offsets[i + 1]. "aé"
    // gives 0, 1, 3, and empty text gives the single entry 0.
    std::vector<size_t> offsets;
    for (size_t i = 0; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) offsets.push_back(i);
    offsets.push_back(text.size());
    return offsets;
}

std::string display(StrictCall& c, size_t i) { return bounded_display_text(c.args[i], c.budget); }

FormulaValue fn_format(StrictCall& c) { return text_value(display(c, 0)); }

FormulaValue fn_length(StrictCall& c) {
    const FormulaValue& v = c.args[0];
    size_t n;
    // A list counts its items, not the characters of its display text. Text is counted in place
    // without a copy or a charge; the remaining kinds are measured by their display text, so true
    // has length 4.
    switch (v.kind) {
        case FormulaValueKind::Empty:
            n = 0;
            break;
        case FormulaValueKind::List:
            n = v.items.size();
            break;
        case FormulaValueKind::Text:
            n = scalar_count(v.text);
            break;
        default:
            n = scalar_count(display(c, 0));
            break;
    }
    return finite_number("length", static_cast<double>(n));
}

FormulaValue fn_lower(StrictCall& c) {
    std::string s = display(c, 0);
    // Case mapping can lengthen UTF-8 text, so three times the input size is charged before the
    // conversion runs.
    c.budget.reserve(sat_mul(3, s.size()));
    return text_value(utils::to_lower(s));
}

FormulaValue fn_upper(StrictCall& c) {
    std::string s = display(c, 0);
    c.budget.reserve(sat_mul(3, s.size()));
    return text_value(utils::to_upper(s));
}

// Decodes the scalar value starting at byte i and stores its byte length in `length`, which
// fn_trim uses to step forward. The index must be inside the text and on a lead byte, since the
// lead byte alone decides the length. Bytes E3 80 80 decode to U+3000 with length 3.
bool white_space_at(std::string_view s, size_t i, size_t& length) {
    auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    if (b < 0x80)
        cp = b, length = 1;
    else if (b < 0xE0)
        cp = b & 0x1F, length = 2;
    else if (b < 0xF0)
        cp = b & 0x0F, length = 3;
    else
        cp = b & 0x07, length = 4;
    for (size_t k = 1; k < length && i + k < s.size(); ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE);
}

FormulaValue fn_trim(StrictCall& c) {
    std::string s = display(c, 0);
    size_t start = 0, len = 0;
    while (start < s.size() && white_space_at(s, start, len)) start += len;
    size_t end = s.size();
    while (end > start) {
        // Walking backwards lands on a continuation byte for multi-byte characters, so k moves
        // back to the lead byte that white_space_at needs. Text made up of white space alone
        // leaves start equal to end, skips this loop and gives an empty result.
        size_t k = end - 1;
        while (k > start && (static_cast<unsigned char>(s[k]) & 0xC0) == 0x80) --k;
        if (!white_space_at(s, k, len)) break;
        end = k;
    }
    c.budget.reserve(end - start);
    return text_value(s.substr(start, end - start));
}

FormulaValue fn_repeat(StrictCall& c) {
    std::string s = display(c, 0);
    int64_t count = as_integer(c.args[1]);
    // The item limit also caps the count, which bounds the loop below even for an empty string,
    // where the total stays 0 and the text limit cannot trip.
    if (count > static_cast<int64_t>(kMaxListItems)) fail(list_limit());
    // Zero and negative counts give empty text rather than an error.
    if (count < 1) count = 0;
    uint64_t total = sat_mul(s.size(), static_cast<uint64_t>(count));
    if (total > kMaxTextBytes) fail(text_limit_error());
    // The size limit and the budget are both settled before any output memory is allocated.
    c.budget.reserve(total);
    std::string out;
    out.reserve(total);
    for (int64_t i = 0; i < count; ++i) out += s;
    return text_value(std::move(out));
}

FormulaValue fn_substring(StrictCall& c) {
    std::string s = display(c, 0);
    std::vector<size_t> offsets = scalar_offsets(s);
    size_t n = offsets.size() - 1;
    c.budget.reserve(sat_mul(4, n));
    // Positions count scalar values, not bytes, and resolve_position keeps them within 0 to n, so
    // both are valid indexes into offsets. For "héllo" with 1 and 3, the byte range is 1 to 4,
    // which is "él".
    size_t start = resolve_position(c.args[1], n);
    size_t end = c.args.size() > 2 ? resolve_position(c.args[2], n) : n;
    // Reversed positions are swapped, so 3 and 1 select the same text as 1 and 3.
    if (start > end) std::swap(start, end);
    size_t from = offsets[start], to = offsets[end];
    c.budget.reserve(to - from);
    return text_value(s.substr(from, to - from));
}

FormulaValue fn_split(StrictCall& c) {
    std::string text = display(c, 0);
    std::string sep = display(c, 1);
    std::vector<std::pair<size_t, size_t>> pieces;  // byte ranges
    // An empty separator would match at each position without advancing, so it is handled apart:
    // the text is cut into single scalar values, and empty text gives an empty list.
    if (sep.empty()) {
        std::vector<size_t> offsets = scalar_offsets(text);
        if (offsets.size() - 1 > kMaxListItems) fail(list_limit());
        for (size_t i = 0; i + 1 < offsets.size(); ++i) pieces.emplace_back(offsets[i], offsets[i + 1]);
    } else {
        size_t from = 0;
        while (true) {
            // Tested before a piece is added, so a list of exactly kMaxListItems pieces still
            // passes. Adjacent and trailing separators produce empty pieces: "a,,b" gives "a", ""
            // and "b", and empty text gives one empty piece.
            if (pieces.size() == kMaxListItems) fail(list_limit());
            size_t at = text.find(sep, from);
            if (at == std::string::npos) {
                pieces.emplace_back(from, text.size());
                break;
            }
            pieces.emplace_back(from, at);
            from = at + sep.size();
        }
    }
    // Pieces are held as byte ranges until here, so a flat 48 per item is charged before the list
    // is allocated, and each item's bytes before they are copied.
    c.budget.reserve(48 * static_cast<uint64_t>(pieces.size()));
    std::vector<FormulaValue> items;
    items.reserve(pieces.size());
    for (auto [a, b] : pieces) {
        c.budget.reserve(b - a);
        items.push_back(text_value(text.substr(a, b - a)));
    }
    return FormulaValue::of_list(std::move(items));
}

FormulaValue fn_contains(StrictCall& c) {
    // For a list this is a membership test by semantic_equal, not a search in its display text.
    // For other kinds, an empty search text is found everywhere and gives true.
    if (c.args[0].kind == FormulaValueKind::List) {
        for (const auto& item : c.args[0].items)
            if (semantic_equal(item, c.args[1])) return FormulaValue::of_boolean(true);
        return FormulaValue::of_boolean(false);
    }
    std::string text = display(c, 0);
    std::string search = display(c, 1);
    return FormulaValue::of_boolean(text.find(search) != std::string::npos);
}

FormulaValue fn_starts_with(StrictCall& c) {
    std::string text = display(c, 0);
    std::string prefix = display(c, 1);
    return FormulaValue::of_boolean(std::string_view(text).starts_with(prefix));
}

FormulaValue fn_ends_with(StrictCall& c) {
    std::string text = display(c, 0);
    std::string suffix = display(c, 1);
    return FormulaValue::of_boolean(std::string_view(text).ends_with(suffix));
}

FormulaValue fn_test(StrictCall& c) {
    std::string text = display(c, 0);
    std::string pattern = bounded_pattern(c.args[1], c.budget);
    const auto& re = compiled_regex(pattern, c.budget, c.patterns);
    bool found = false;
    // The callback returns false at the first match, because one match settles the answer.
    for_each_match(re, text, c.patterns, [&](size_t, size_t) {
        found = true;
        return false;
    });
    return FormulaValue::of_boolean(found);
}

FormulaValue fn_match(StrictCall& c) {
    std::string text = display(c, 0);
    std::string pattern = bounded_pattern(c.args[1], c.budget);
    const auto& re = compiled_regex(pattern, c.budget, c.patterns);
    std::vector<std::pair<size_t, size_t>> found;
    bool over = false;
    for_each_match(re, text, c.patterns, [&](size_t start, size_t end) {
        // The callback records the overflow and returns false; the error is raised after
        // for_each_match has returned. Exactly kMaxListItems matches are still accepted.
        if (found.size() == kMaxListItems) {
            over = true;
            return false;
        }
        found.emplace_back(start, end);
        return true;
    });
    if (over) fail(list_limit());
    c.budget.reserve(48 * static_cast<uint64_t>(found.size()));
    std::vector<FormulaValue> items;
    items.reserve(found.size());
    for (auto [a, b] : found) {
        c.budget.reserve(b - a);
        items.push_back(text_value(text.substr(a, b - a)));
    }
    return FormulaValue::of_list(std::move(items));
}

FormulaValue replace_common(StrictCall& c, bool all) {
    std::string text = display(c, 0);
    std::string pattern = bounded_pattern(c.args[1], c.budget);
    std::string replacement = display(c, 2);
    const auto& re = compiled_regex(pattern, c.budget, c.patterns);
    // The bound is computed from the same inputs as the replacement and charged first, so a budget
    // failure comes before the output is built.
    c.budget.reserve(replacement_output_bound(re, text, replacement, all, c.patterns));
    return text_value(replace_matches(re, text, replacement, all, c.patterns));
}

FormulaValue fn_replace(StrictCall& c) { return replace_common(c, false); }
FormulaValue fn_replace_all(StrictCall& c) { return replace_common(c, true); }

}  // namespace

void register_text_functions(StrictFunctionTable& t) {
    // The two numbers are the least and greatest argument counts. The handlers index c.args on the
    // strength of the minimum, and fn_substring alone tests for its optional third argument.
    t.add({"format", 1, 1, fn_format});
    t.add({"length", 1, 1, fn_length});
    t.add({"lower", 1, 1, fn_lower});
    t.add({"upper", 1, 1, fn_upper});
    t.add({"trim", 1, 1, fn_trim});
    t.add({"replace", 3, 3, fn_replace});
    t.add({"replaceAll", 3, 3, fn_replace_all});
    t.add({"contains", 2, 2, fn_contains});
    t.add({"startsWith", 2, 2, fn_starts_with});
    t.add({"endsWith", 2, 2, fn_ends_with});
    t.add({"repeat", 2, 2, fn_repeat});
    t.add({"substring", 2, 3, fn_substring});
    t.add({"split", 2, 2, fn_split});
    t.add({"test", 2, 2, fn_test});
    t.add({"match", 2, 2, fn_match});
}

}  // namespace korvel::services::workspace_formula
