// The rich-text family of the strict built-ins: style, link, unstyle, and the routines behind them.
#include <fmt/format.h>

#include <limits>

#include "services/workspace_formula/builtins.hpp"
#include "services/workspace_formula/link_url.hpp"
#include "services/workspace_formula/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

// Flat charge for one span record, added to the text bytes when one_span builds its span.
constexpr uint64_t kSpanBytes = 56;
constexpr std::string_view kBackground = "_background";

FormulaRichTextColor parse_rich_text_color(std::string_view word) {
    struct Row {
        std::string_view word;
        FormulaRichTextColor color;
    };
    static constexpr Row kColors[] = {
        {"default", FormulaRichTextColor::Default}, {"gray", FormulaRichTextColor::Gray},
        {"grey", FormulaRichTextColor::Gray},       {"brown", FormulaRichTextColor::Brown},
        {"orange", FormulaRichTextColor::Orange},   {"yellow", FormulaRichTextColor::Yellow},
        {"green", FormulaRichTextColor::Green},     {"blue", FormulaRichTextColor::Blue},
        {"purple", FormulaRichTextColor::Purple},   {"pink", FormulaRichTextColor::Pink},
        {"red", FormulaRichTextColor::Red}};
    // The match is exact and case-sensitive, so callers pass lower-cased words; an unlisted word,
    // the empty one included, reaches the fail below.
    for (const auto& r : kColors)
        if (r.word == word) return r.color;
    fail(code::kStyleToken, fmt::format("Unsupported Formula style token: {}", word));
}

FormulaRichTextStyle rich_text_style(StrictCall& c) {
    FormulaRichTextStyle style;
    // Argument 0 is the value being styled, so tokens start at 1. Flags accumulate, while a later
    // colour or background token replaces an earlier one.
    for (size_t i = 1; i < c.args.size(); ++i) {
        std::string token = bounded_display_text(c.args[i], c.budget);
        c.budget.reserve(token.size());
        for (char& ch : token)
            if (ch >= 'A' && ch <= 'Z') ch = char(ch - 'A' + 'a');
        if (token == "b" || token == "bold")
            style.bold = true;
        else if (token == "i" || token == "italic")
            style.italic = true;
        else if (token == "u" || token == "underline")
            style.underline = true;
        else if (token == "s" || token == "strike" || token == "strikethrough")
            style.strikethrough = true;
        else if (token == "c" || token == "code")
            style.code = true;
        else if (token.size() >= kBackground.size() && token.ends_with(kBackground)) {
            // The suffix is stripped repeatedly from a view, so "red_background_background" still
            // gives "red", and a bare "_background" leaves an empty word that fails as an
            // unsupported token.
            std::string_view word = token;
            while (word.ends_with(kBackground)) word.remove_suffix(kBackground.size());
            style.background = parse_rich_text_color(word);
        } else {
            style.color = parse_rich_text_color(token);
        }
    }
    return style;
}

FormulaRichTextStyle merge_rich_text_styles(const std::optional<FormulaRichTextStyle>& existing,
                                            const FormulaRichTextStyle& next) {
    // Flags can be switched on here but not off, and a colour is replaced just when the new style
    // names one: bold red merged with italic blue gives bold italic blue.
    FormulaRichTextStyle out = existing.value_or(FormulaRichTextStyle{});
    out.bold |= next.bold;
    out.italic |= next.italic;
    out.underline |= next.underline;
    out.strikethrough |= next.strikethrough;
    out.code |= next.code;
    if (next.color) out.color = next.color;
    if (next.background) out.background = next.background;
    return out;
}

// The single-span text of a value that has no spans yet (its display text for any other kind).
FormulaValue one_span(StrictCall& c, std::optional<FormulaRichTextStyle> style, std::optional<std::string> href) {
    FormulaValue& v = c.args[0];
    std::string text = v.kind == FormulaValueKind::Text ? v.text : bounded_display_text(v, c.budget);
    c.budget.reserve(static_cast<uint64_t>(text.size()) + kSpanBytes);
    FormulaRichTextSpan span{text, std::move(style), std::move(href)};
    return FormulaValue::of_text(std::move(text), {std::move(span)});
}

FormulaValue fn_style(StrictCall& c) {
    // Tokens are parsed before the value is touched, so a bad token fails the call with the spans
    // unchanged.
    FormulaRichTextStyle style = rich_text_style(c);
    FormulaValue& v = c.args[0];
    if (v.kind == FormulaValueKind::Text && !v.spans.empty()) {
        // Spans are changed in place and keep their links. The argument is then moved out, so
        // c.args[0] must not be read afterwards.
        for (auto& span : v.spans) span.style = merge_rich_text_styles(span.style, style);
        return std::move(v);
    }
    return one_span(c, style, std::nullopt);
}

FormulaValue fn_link(StrictCall& c) {
    std::string text = bounded_display_text(c.args[1], c.budget);
    // The charge is twice the text size plus 64, clamped to the maximum instead of wrapping; a
    // 100-byte link costs 264.
    uint64_t charge = text.size() > (std::numeric_limits<uint64_t>::max() - 64) / 2
                          ? std::numeric_limits<uint64_t>::max()
                          : 2 * static_cast<uint64_t>(text.size()) + 64;
    c.budget.reserve(charge);
    std::string href;
    if (auto err = sanitize_link(text, href)) fail(std::move(*err));
    FormulaValue& v = c.args[0];
    if (v.kind == FormulaValueKind::Text && !v.spans.empty()) {
        for (auto& span : v.spans) {
            // Each span gets its own copy of the address, charged before the copy is made: three
            // spans and a 20-byte href cost 60.
            c.budget.reserve(href.size());
            span.href = href;
        }
        return std::move(v);
    }
    return one_span(c, std::nullopt, std::move(href));
}

// Display text is built from the plain text without its spans, so both styles and links drop out.
FormulaValue fn_unstyle(StrictCall& c) { return text_value(bounded_display_text(c.args[0], c.budget)); }

}  // namespace

void register_rich_text_functions(StrictFunctionTable& t) {
    // Handlers index their arguments unchecked, so the minimum count must cover what they read;
    // style accepts further tokens without an upper count.
    t.add({"style", 2, std::nullopt, fn_style});
    t.add({"link", 2, 2, fn_link});
    t.add({"unstyle", 1, 1, fn_unstyle});
}

}  // namespace korvel::services::workspace_formula
