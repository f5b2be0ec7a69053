/*
 * Compiles search patterns for RE2 and finds matches that begin on whole UTF-8 characters. A
 * non-literal pattern is first checked for group depth and for \C, then rewritten by one of two
 * translators, and the resulting text goes to RE2. The lighter translator swaps \d, \w and \s for
 * Unicode property classes that RE2 reads itself; the Perl one takes code point ranges from ICU,
 * writes them out in full and resolves the verbose flag on the way. Both leave most malformed
 * syntax in place, so that RE2 produces the error text. The ICU ranges sit in one process-wide
 * cache behind a mutex, while a compiled expression is held through a shared pointer to a const
 * engine.
 */
#include "utils/regex.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

namespace korvel::utils::regex {

namespace {
// These bodies carry no brackets, so the same text can be spliced into an open class or wrapped in
// "[...]" or "[^...]" on its own.
constexpr std::string_view kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kSpace = "\\t\\n\\v\\f\\r\\p{Z}\\x{85}";
}  // namespace

// Walks the pattern once, tracking only whether it is inside a bracket class. Outside one, \d
// becomes "[\p{Nd}]" and \D becomes "[^\p{Nd}]"; inside one, "[\d_]" becomes "[\p{Nd}_]".
std::string translate_unicode_classes(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char n = p[i + 1];
            std::string_view body;
            bool negated = false;
            switch (n) {
                case 'd':
                    body = kDigit;
                    break;
                case 'w':
                    body = kWord;
                    break;
                case 's':
                    body = kSpace;
                    break;
                case 'D':
                    body = kDigit;
                    negated = true;
                    break;
                case 'W':
                    body = kWord;
                    negated = true;
                    break;
                case 'S':
                    body = kSpace;
                    negated = true;
                    break;
                default:
                    break;
            }
            // RE2 has no nested classes, so a negated set cannot be spliced into an open one.
            // "[\D]" therefore passes through unchanged and keeps RE2's own ASCII meaning.
            if (!body.empty() && !(in_class && negated)) {
                if (in_class)
                    out += body;
                else
                    fmt::format_to(std::back_inserter(out), "[{}{}]", negated ? "^" : "", body);
            } else {
                out += c;
                out += n;
            }
            // Skipping the escaped character keeps "\[" and "\]" from changing in_class, and keeps
            // the "d" of an escaped backslash followed by "d" from being read as \d.
            ++i;
            // \Q…\E quotes everything up to \E.
            if (n == 'Q') {
                auto end = p.find("\\E", i + 1);
                size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i + 1, stop - i - 1));
                // The loop's own increment then lands on the first character after \E, or past the
                // end when the quote is never closed.
                i = stop - 1;
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            // A ']' (after an optional '^') right after the opening bracket is a member.
            if (i + 1 < p.size() && p[i + 1] == '^') out += p[++i];
            if (i + 1 < p.size() && p[i + 1] == ']') out += p[++i];
            continue;
        }
        // A POSIX name such as [:alpha:] is copied whole; otherwise the bracket in its ":]" would
        // end the class too early, and a \w after it in the same class would get brackets of its
        // own.
        if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            auto end = p.find(":]", i + 2);
            if (end != std::string_view::npos) {
                out.append(p.substr(i, end + 2 - i));
                i = end + 1;
                continue;
            }
        }
        if (in_class && c == ']') in_class = false;
        out += c;
    }
    return out;
}

// Every unescaped "(" outside a bracket class counts, whether or not it captures, and a ")" with
// nothing open is ignored. "(a(b))(c)" gives 2 and "[(]" gives 0.
int group_depth(std::string_view p) {
    int depth = 0, deepest = 0;
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') {
            ++i;
            continue;
        }
        if (in_class) {
            if (c == ']') in_class = false;
            continue;
        }
        if (c == '[') {
            in_class = true;
            if (i + 1 < p.size() && p[i + 1] == '^') ++i;
            // A "]" in first position is a member, so "[](]" is one class and its parenthesis is
            // not counted.
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

namespace {

// True when the pattern holds \C (any single byte), which can match part of a character and so
// give results that are not UTF-8; \Q…\E quotes are skipped.
bool has_any_byte_escape(std::string_view p) {
    for (size_t i = 0; i + 1 < p.size(); ++i) {
        if (p[i] != '\\') continue;
        char n = p[i + 1];
        if (n == 'C') return true;
        if (n == 'Q') {
            auto end = p.find("\\E", i + 2);
            if (end == std::string_view::npos) return false;
            // This is the "E" of \E; the loop increment moves past it.
            i = end + 1;
            continue;
        }
        // Steps over the escaped character, so an escaped backslash followed by a plain "C" is not
        // taken for \C.
        ++i;
    }
    return false;
}

}  // namespace

// A literal pattern goes to RE2 as it is, without the depth check, the \C check, translation or
// the multi-line prefix. Errors come back as text and RE2's own logging is off.
std::variant<Regex, std::string> Regex::compile(std::string_view pattern, const Options& o) {
    RE2::Options ro;
    ro.set_log_errors(false);
    ro.set_encoding(RE2::Options::EncodingUTF8);
    ro.set_case_sensitive(!o.case_insensitive);
    ro.set_literal(o.literal);
    ro.set_never_nl(o.never_newline);
    ro.set_max_mem(o.max_memory);
    // Outside POSIX syntax RE2 ignores its one-line option, which is why multi-line matching is
    // requested with a "(?m)" prefix further down.
    ro.set_posix_syntax(false);
    std::string text;
    if (o.literal) {
        text = std::string(pattern);
    } else {
        // Checked before translation and before RE2 parses anything. With the default limit, 1000
        // nested groups pass and 1001 are refused.
        if (group_depth(pattern) > o.max_nesting)
            return fmt::format("regex parse error: exceeds the nesting limit of {}", o.max_nesting);
        if (has_any_byte_escape(pattern)) return "regex parse error: invalid escape sequence: \\C";
        if (o.perl_dialect) {
            std::string error;
            if (!translate_perl_dialect(pattern, text, error)) return "regex parse error: " + error;
        } else {
            text = o.unicode_classes ? translate_unicode_classes(pattern) : std::string(pattern);
        }
        // Added after translation, so neither translator sees the prefix.
        if (o.multi_line) text = "(?m)" + text;
    }
    auto re = std::make_shared<const RE2>(text, ro);
    if (!re->ok()) return "regex parse error: " + re->error();
    Regex r;
    r.re_ = std::move(re);
    return r;
}

// Goes through find() so that a match beginning inside a character does not count here either.
bool Regex::search(std::string_view text) const {
    size_t offset = 0, length = 0;
    return find(text, offset, length);
}

bool Regex::find(std::string_view text, size_t& offset, size_t& length) const {
    // Matches begin on character boundaries: RE2 tries every byte offset, and an empty-width
    // assertion such as \B holds between the bytes of one character.
    re2::StringPiece whole(text.data(), text.size()), m;
    size_t pos = 0;
    // The whole text is passed with a start position, not a shortened view, so ^, \b and \B still
    // see the bytes before pos. For \B in "aéb" the hit at offset 2, between the two bytes of "é",
    // is rejected; pos becomes 3, nothing matches from there, and the result is false.
    while (re_->Match(whole, pos, text.size(), RE2::UNANCHORED, &m, 1)) {
        size_t start = static_cast<size_t>(m.data() - text.data());
        // Bytes of the form 10xxxxxx continue a character. An empty match at the very end has no
        // byte to test and is accepted.
        if (start >= text.size() || (static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) {
            offset = start;
            length = m.size();
            return true;
        }
        pos = start + 1;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return false;
}

}  // namespace korvel::utils::regex

// ---- the Perl dialect of user patterns ---------------------------------------------------------

#include <unicode/uniset.h>
#include <unicode/unistr.h>

#include <map>
#include <mutex>

namespace korvel::utils::regex {

namespace {

using Ranges = std::vector<std::pair<char32_t, char32_t>>;

// The set's code points without surrogates (which UTF-8 text cannot hold).
Ranges ranges_of(const icu::UnicodeSet& set) {
    icu::UnicodeSet s(set);
    // A range that spans the surrogates is split in two, one ending at D7FF and the next starting
    // at E000.
    s.remove(0xD800, 0xDFFF);
    Ranges out;
    for (int32_t i = 0; i < s.getRangeCount(); ++i)
        out.emplace_back(static_cast<char32_t>(s.getRangeStart(i)), static_cast<char32_t>(s.getRangeEnd(i)));
    return out;
}

// Ranges of an ICU set expression, cached per expression; null when ICU does not know it. Patterns
// come from users, so the cache is bounded (it starts over past 512 expressions).
std::shared_ptr<const Ranges> set_ranges(const std::string& expression, bool complement) {
    static std::mutex mu;
    static std::map<std::pair<std::string, bool>, std::shared_ptr<const Ranges>> cache;
    std::lock_guard lock(mu);
    // The complement flag is part of the key because a set and its complement are stored as
    // separate entries.
    auto key = std::make_pair(expression, complement);
    auto it = cache.find(key);
    if (it != cache.end()) return it->second;
    UErrorCode err = U_ZERO_ERROR;
    icu::UnicodeSet set(icu::UnicodeString::fromUTF8(expression), err);
    std::shared_ptr<const Ranges> r;
    if (U_SUCCESS(err)) {
        // The complement is taken before ranges_of() drops the surrogates; in the other order it
        // would bring them back.
        if (complement) set.complement();
        r = std::make_shared<const Ranges>(ranges_of(set));
    }
    // Clearing cannot invalidate ranges a caller still holds, since each result is a shared
    // pointer. Unknown expressions are stored too, as null, so asking again does not go back to
    // ICU.
    if (cache.size() >= 512) cache.clear();
    cache.emplace(std::move(key), r);
    return r;
}

// Expects a lower-case letter; anything other than 'd' or 's' gets the word set.
const char* class_expression(char which) {
    switch (which) {
        case 'd':
            return "[\\p{Nd}]";
        case 's':
            return "[\\p{White_Space}]";
        default:
            return "[\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}\\p{Join_Control}]";
    }
}

// Writes class members without brackets: 30 to 39 hex becomes "\x{30}-\x{39}" and a lone 5f
// becomes "\x{5f}". Hex escapes keep members such as "]" or "-" from being read as class syntax.
void append_ranges(std::string& out, const Ranges& ranges) {
    for (auto [a, b] : ranges) {
        if (a == b)
            fmt::format_to(std::back_inserter(out), "\\x{{{:x}}}", static_cast<uint32_t>(a));
        else
            fmt::format_to(std::back_inserter(out), "\\x{{{:x}}}-\\x{{{:x}}}", static_cast<uint32_t>(a),
                           static_cast<uint32_t>(b));
    }
}

bool is_space_byte(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Length of the UTF-8 character starting at p[i].
size_t char_length(std::string_view p, size_t i) {
    auto c = static_cast<unsigned char>(p[i]);
    size_t n = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    return std::min(n, p.size() - i);
}

// A single-pass rewriter for one pattern: the methods share the cursor i_, and each moves it past
// what it has handled. The position and flags are not reset, so an object serves one run() call.
class PerlTranslator {
public:
    explicit PerlTranslator(std::string_view p) : p_(p) {}

    bool run(std::string& out, std::string& error) {
        out.reserve(p_.size() + 32);
        while (i_ < p_.size()) {
            char c = p_[i_];
            if (verbose_ && is_space_byte(c)) {
                ++i_;
                continue;
            }
            // The comment stops before its newline, which the next turn drops as white space.
            if (verbose_ && c == '#') {
                while (i_ < p_.size() && p_[i_] != '\n') ++i_;
                continue;
            }
            if (c == '\\') {
                if (!escape(out, false, error)) return false;
                continue;
            }
            if (c == '[') {
                if (!bracket_class(out, error)) return false;
                continue;
            }
            if (c == '(') {
                group(out);
                continue;
            }
            if (c == ')') {
                if (!groups_.empty()) {
                    // Flags set inside a group end with it. In "(a(?x) b) c" the blank before "b"
                    // is dropped, this restores the outer flag, and the blank before "c" stays,
                    // giving "(ab) c".
                    verbose_ = groups_.back();
                    groups_.pop_back();
                }
                out += c;
                ++i_;
                continue;
            }
            size_t n = char_length(p_, i_);
            out.append(p_.substr(i_, n));
            i_ += n;
        }
        // The size is tested once, at the end. That is enough because emit_set() stops adding
        // ranges once the limit is passed.
        if (out.size() > kMaxTranslatedBytes) {
            error = "pattern too large - compile failed";
            return false;
        }
        return true;
    }

private:
    // Unicode classes are written out as ranges (about 15 KB for \w); a pattern whose translation
    // passes this is refused before RE2 parses it (RE2 would refuse its program as too large anyway,
    // after spending time on every class).
    static constexpr size_t kMaxTranslatedBytes = 1 << 20;

    // A backslash escape at i_; inside a bracket class when `in_class`.
    bool escape(std::string& out, bool in_class, std::string& error) {
        if (i_ + 1 >= p_.size()) {  // a trailing backslash: RE2 reports it
            out += '\\';
            ++i_;
            return true;
        }
        char n = p_[i_ + 1];
        switch (n) {
            case 'd':
            case 'w':
            case 's':
            case 'D':
            case 'W':
            case 'S': {
                // Setting this bit lowers an ASCII letter: 'D' becomes 'd', and the difference
                // marks the negated form.
                char lower = static_cast<char>(n | 0x20);
                bool negated = n != lower;
                emit_set(out, class_expression(lower), negated, in_class);
                i_ += 2;
                return true;
            }
            case 'p':
            case 'P': {
                bool negated = n == 'P';
                size_t start = i_ + 2;
                std::string name;
                size_t next;
                if (start < p_.size() && p_[start] == '{') {
                    size_t close = p_.find('}', start);
                    if (close == std::string_view::npos) {  // RE2 reports it
                        out.append(p_.substr(i_));
                        i_ = p_.size();
                        return true;
                    }
                    name = std::string(p_.substr(start + 1, close - start - 1));
                    next = close + 1;
                } else if (start < p_.size()) {
                    // Without braces the name is one character, so \pL looks up "L".
                    size_t len = char_length(p_, start);
                    name = std::string(p_.substr(start, len));
                    next = start + len;
                } else {
                    out += "\\p";
                    i_ = p_.size();
                    return true;
                }
                if (!name.empty() && name[0] == '^') {  // \p{^Greek} is \P{Greek}
                    negated = !negated;
                    name.erase(0, 1);
                }
                std::string expression = "[\\p{" + name + "}]";
                // Looking the name up here turns an unknown property into an error, and lets
                // emit_set() dereference the result without a null check.
                if (!set_ranges(expression, false)) {
                    error = fmt::format("Unicode property not found: {}", name);
                    return false;
                }
                emit_set(out, expression, negated, in_class);
                i_ = next;
                return true;
            }
            case 'Q': {  // literal up to \E, kept whole (verbose mode does not apply inside)
                size_t end = p_.find("\\E", i_ + 2);
                size_t stop = end == std::string_view::npos ? p_.size() : end + 2;
                out.append(p_.substr(i_, stop - i_));
                i_ = stop;
                return true;
            }
            default: {
                size_t len = char_length(p_, i_ + 1);
                if (n == ' ')
                    out += "\\x20";  // an escaped space (verbose mode)
                else if (n == '#')
                    out += "\\#";
                else
                    out.append(p_.substr(i_, 1 + len));
                i_ += 1 + len;
                return true;
            }
        }
    }

    // Inside a class a negated set is written as the ranges of its complement, which leaves the
    // other members alone: "[\D_]" stays one class. Outside, "[^...]" around the plain ranges does
    // the same job. The expression must be one that ICU accepts.
    void emit_set(std::string& out, const std::string& expression, bool negated, bool in_class) {
        if (out.size() > kMaxTranslatedBytes) return;  // run() reports it
        if (in_class) {
            append_ranges(out, *set_ranges(expression, negated));
            return;
        }
        out += negated ? "[^" : "[";
        append_ranges(out, *set_ranges(expression, false));
        out += ']';
    }

    bool bracket_class(std::string& out, std::string& error) {
        out += '[';
        ++i_;
        if (i_ < p_.size() && p_[i_] == '^') out += p_[i_++];
        // Right after the opening bracket or "^", a "]" is a member and must not end the class.
        if (i_ < p_.size() && p_[i_] == ']') out += p_[i_++];
        while (i_ < p_.size()) {
            char c = p_[i_];
            if (c == ']') {
                out += c;
                ++i_;
                return true;
            }
            if (verbose_ && is_space_byte(c)) {
                ++i_;
                continue;
            }
            if (c == '\\') {
                if (!escape(out, true, error)) return false;
                continue;
            }
            if (c == '[' && i_ + 1 < p_.size() && p_[i_ + 1] == ':') {
                auto end = p_.find(":]", i_ + 2);
                if (end != std::string_view::npos) {
                    out.append(p_.substr(i_, end + 2 - i_));
                    i_ = end + 2;
                    continue;
                }
            }
            size_t n = char_length(p_, i_);
            out.append(p_.substr(i_, n));
            i_ += n;
        }
        return true;  // unclosed: RE2 reports it
    }

    // "(" at i_: a group, or a flag group whose x flag is taken out (RE2 has none) and applied here.
    void group(std::string& out) {
        if (i_ + 1 < p_.size() && p_[i_ + 1] == '?') {
            size_t j = i_ + 2;
            std::string on, off;
            bool negative = false, flags = true;
            bool x_on = false, x_off = false;
            while (j < p_.size() && p_[j] != ')' && p_[j] != ':') {
                char f = p_[j];
                if (f == '-')
                    negative = true;
                else if (f == 'x')
                    (negative ? x_off : x_on) = true;
                else if (f == 'i' || f == 'm' || f == 's' || f == 'U')
                    (negative ? off : on) += f;
                else {
                    flags = false;
                    break;
                }
                ++j;
            }
            // The text is a flag group only if each character was a known flag or "-" and there
            // was at least one. "(?:" has none, and "(?P<" stops at "P", so both fall through to
            // the plain group below.
            if (flags && j < p_.size() && j > i_ + 2) {
                bool scoped = p_[j] == ':';
                // When x is not mentioned the current setting carries on, and when it is both set
                // and cleared the setting wins.
                bool x = x_on ? true : x_off ? false : verbose_;
                std::string f = on + (off.empty() ? "" : "-" + off);
                if (negative && off.empty() && !x_off) f += "-";  // keep RE2's own complaint about "(?-)"
                if (scoped) {
                    // Only the scoped form opens a group with a ")" still to come, so only it
                    // saves the flag. "(?x:a b)" becomes "(?:ab)", "(?ix)" becomes "(?i)", and a
                    // bare "(?x)" writes nothing.
                    groups_.push_back(verbose_);
                    out += f.empty() ? "(?:" : "(?" + f + ":";
                } else if (!f.empty()) {
                    out += "(?" + f + ")";
                }
                verbose_ = x;
                i_ = j + 1;
                return;
            }
        }
        // Saved for the matching ")" in run(), whatever kind of group this is.
        groups_.push_back(verbose_);
        // (?<name>…) is written (?P<name>…), the only form RE2 reads.
        if (p_.substr(i_).starts_with("(?<") && i_ + 3 < p_.size() && p_[i_ + 3] != '=' && p_[i_ + 3] != '!') {
            out += "(?P<";
            i_ += 3;
            return;
        }
        // Only the parenthesis is written; run() copies the rest, such as "?:", as ordinary
        // characters.
        out += '(';
        ++i_;
    }

    std::string_view p_;
    size_t i_ = 0;
    // Whether (?x) is in force at i_: white space and "#" comments are then dropped.
    bool verbose_ = false;
    std::vector<bool> groups_;  // the verbose flag in force where each open group began
};

}  // namespace

// On failure `out` may hold a partial translation, so use it only when the result is true.
bool translate_perl_dialect(std::string_view pattern, std::string& out, std::string& error) {
    out.clear();
    return PerlTranslator(pattern).run(out, error);
}

// Returns a copy, so the caller's ranges do not depend on the cache.
std::vector<std::pair<char32_t, char32_t>> perl_class_ranges(char which) {
    return *set_ranges(class_expression(which), false);
}

}  // namespace korvel::utils::regex
