#include "utils/regex.hpp"

#include <re2/re2.h>

#include <fmt/format.h>

namespace korvel::utils::regex {

namespace {
constexpr std::string_view kWord = "\\p{L}\\p{M}\\p{Nd}\\p{Pc}";
constexpr std::string_view kDigit = "\\p{Nd}";
constexpr std::string_view kSpace = "\\t\\n\\v\\f\\r\\p{Z}\\x{85}";
}  // namespace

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
                case 'd': body = kDigit; break;
                case 'w': body = kWord; break;
                case 's': body = kSpace; break;
                case 'D': body = kDigit; negated = true; break;
                case 'W': body = kWord; negated = true; break;
                case 'S': body = kSpace; negated = true; break;
                default: break;
            }
            if (!body.empty() && !(in_class && negated)) {
                if (in_class) out += body;
                else fmt::format_to(std::back_inserter(out), "[{}{}]", negated ? "^" : "", body);
            } else {
                out += c;
                out += n;
            }
            ++i;
            // \Q…\E quotes everything up to \E.
            if (n == 'Q') {
                auto end = p.find("\\E", i + 1);
                size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i + 1, stop - i - 1));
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

int group_depth(std::string_view p) {
    int depth = 0, deepest = 0;
    bool in_class = false;
    for (size_t i = 0; i < p.size(); ++i) {
        char c = p[i];
        if (c == '\\') { ++i; continue; }
        if (in_class) { if (c == ']') in_class = false; continue; }
        if (c == '[') {
            in_class = true;
            if (i + 1 < p.size() && p[i + 1] == '^') ++i;
            if (i + 1 < p.size() && p[i + 1] == ']') ++i;
        } else if (c == '(') {
            deepest = std::max(deepest, ++depth);
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return deepest;
}

std::variant<Regex, std::string> Regex::compile(std::string_view pattern, const Options& o) {
    RE2::Options ro;
    ro.set_log_errors(false);
    ro.set_encoding(RE2::Options::EncodingUTF8);
    ro.set_case_sensitive(!o.case_insensitive);
    ro.set_literal(o.literal);
    ro.set_never_nl(o.never_newline);
    ro.set_max_mem(o.max_memory);
    ro.set_posix_syntax(false);
    std::string text;
    if (o.literal) {
        text = std::string(pattern);
    } else {
        if (group_depth(pattern) > o.max_nesting)
            return fmt::format("regex parse error: exceeds the nesting limit of {}", o.max_nesting);
        text = o.unicode_classes ? translate_unicode_classes(pattern) : std::string(pattern);
        if (o.multi_line) text = "(?m)" + text;
    }
    auto re = std::make_shared<const RE2>(text, ro);
    if (!re->ok()) return "regex parse error: " + re->error();
    Regex r;
    r.re_ = std::move(re);
    return r;
}

bool Regex::search(std::string_view text) const {
    return re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, nullptr, 0);
}

bool Regex::find(std::string_view text, size_t& offset, size_t& length) const {
    re2::StringPiece m;
    if (!re_->Match(re2::StringPiece(text.data(), text.size()), 0, text.size(), RE2::UNANCHORED, &m, 1)) return false;
    offset = static_cast<size_t>(m.data() - text.data());
    length = m.size();
    return true;
}

}  // namespace korvel::utils::regex
