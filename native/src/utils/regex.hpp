#pragma once
// The one regular-expression engine for patterns that come from outside (search, formulas, link
// previews): RE2, which runs in linear time on every pattern and text, so no pattern can make a match
// take exponential time. RE2's \d, \w and \s are ASCII-only; `compile` rewrites them (outside and, for
// the positive forms, inside bracket classes) into Unicode property classes first, so that \w also
// matches "é" and \d the Arabic-Indic digits.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace re2 {
class RE2;
}

namespace korvel::utils::regex {

struct Options {
    bool case_insensitive = false;
    bool literal = false;               // every character matches itself
    bool never_newline = false;         // no match ever contains '\n' (line-oriented search)
    bool multi_line = false;            // ^ and $ match at line starts and ends
    bool unicode_classes = true;        // translate \d \w \s to Unicode classes
    std::int64_t max_memory = 8 << 20;  // RE2's budget for program and automata
    int max_nesting = 1000;             // deepest group nesting accepted
    // Patterns that users store (formulas): the Perl-style dialect with \d \w \s and \p{…} by the
    // Unicode definitions of ICU's data (negated forms inside bracket classes too), every property
    // name ICU knows, and the verbose flag (?x). Takes the place of `unicode_classes`.
    bool perl_dialect = false;
};

class Regex {
public:
    // The compiled expression, or the engine's error text.
    static std::variant<Regex, std::string> compile(std::string_view pattern, const Options& options = {});

    // True when the expression matches somewhere in `text` (not anchored).
    bool search(std::string_view text) const;
    // The first match in `text` that begins on a character boundary: its offset and length; false
    // when there is none. (\C, the one escape that could end a match inside a character, is refused
    // by `compile`.)
    bool find(std::string_view text, size_t& offset, size_t& length) const;

    const re2::RE2& engine() const { return *re_; }

private:
    std::shared_ptr<const re2::RE2> re_;
};

// The pattern with \d \w \s (and \D \W \S outside bracket classes) written as Unicode classes.
std::string translate_unicode_classes(std::string_view pattern);
// The Perl dialect written for RE2 (see Options::perl_dialect) into `out`; false with the reason in
// `error` when it cannot be (an unknown property name).
bool translate_perl_dialect(std::string_view pattern, std::string& out, std::string& error);
// The code point ranges of \d, \w or \s ('d', 'w', 's') in the Perl dialect.
std::vector<std::pair<char32_t, char32_t>> perl_class_ranges(char which);

// The deepest nesting of groups in a pattern (escapes and bracket classes skipped).
int group_depth(std::string_view pattern);

}  // namespace korvel::utils::regex
