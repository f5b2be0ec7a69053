#include "services/search/matchers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"

namespace korvel::services::search {

namespace {

char32_t decode_at(std::string_view s, size_t& i) {
    unsigned char c = (unsigned char)s[i];
    int len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
    if (i + len > s.size()) len = 1;
    if (len == 1) {
        ++i;
        return c;
    }
    char32_t v = len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (int k = 1; k < len; ++k) v = (v << 6) | ((unsigned char)s[i + k] & 0x3F);
    i += len;
    return v;
}

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

}  // namespace

// --- glob ----------------------------------------------------------------------------------------

std::variant<Glob, std::string> Glob::parse(std::string_view p) {
    Glob g;
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '*') {
            ++i;
            if (g.tokens_.empty() || g.tokens_.back().kind != Token::Star) g.tokens_.push_back({Token::Star});
        } else if (c == '?') {
            ++i;
            g.tokens_.push_back({Token::Any});
        } else if (c == '\\') {
            ++i;
            if (i >= p.size()) return std::string("dangling '\\'");
            g.tokens_.push_back({Token::Literal, decode_at(p, i)});
        } else if (c == '[') {
            size_t start = i++;
            Token t{Token::Class};
            if (i < p.size() && (p[i] == '!' || p[i] == '^')) {
                t.negated = true;
                ++i;
            }
            bool first = true, closed = false;
            while (i < p.size()) {
                if (p[i] == ']' && !first) {
                    closed = true;
                    ++i;
                    break;
                }
                first = false;
                char32_t lo = decode_at(p, i);
                char32_t hi = lo;
                if (i + 1 < p.size() && p[i] == '-' && p[i + 1] != ']') {
                    ++i;
                    hi = decode_at(p, i);
                    if (hi < lo) return "invalid range '" + std::string(p.substr(start, i - start)) + "'";
                }
                t.ranges.push_back({lo, hi});
            }
            if (!closed) return std::string("unclosed character class; missing ']'");
            g.tokens_.push_back(std::move(t));
        } else {
            g.tokens_.push_back({Token::Literal, decode_at(p, i)});
        }
    }
    return g;
}

bool Glob::single_token_match(const Token& t, char32_t c) const {
    switch (t.kind) {
        case Token::Literal: return t.ch == c;
        case Token::Any: return true;
        case Token::Class: {
            bool in = false;
            for (const auto& r : t.ranges)
                if (c >= r.lo && c <= r.hi) { in = true; break; }
            return in != t.negated;
        }
        case Token::Star: break;
    }
    return false;
}

bool Glob::matches(std::string_view name) const {
    // Iterative matching with one backtrack point (the last star): linear in practice, O(n·m) at worst.
    std::vector<char32_t> s;
    s.reserve(name.size());
    for (size_t i = 0; i < name.size();) s.push_back(decode_at(name, i));
    size_t ti = 0, si = 0, star_t = SIZE_MAX, star_s = 0;
    while (si < s.size()) {
        if (ti < tokens_.size() && tokens_[ti].kind == Token::Star) {
            star_t = ti++;
            star_s = si;
        } else if (ti < tokens_.size() && single_token_match(tokens_[ti], s[si])) {
            ++ti;
            ++si;
        } else if (star_t != SIZE_MAX) {
            ti = star_t + 1;
            si = ++star_s;
        } else {
            return false;
        }
    }
    while (ti < tokens_.size() && tokens_[ti].kind == Token::Star) ++ti;
    return ti == tokens_.size();
}

// --- name patterns -------------------------------------------------------------------------------

std::variant<CompiledPattern, std::string> CompiledPattern::compile(std::string_view text, SearchMode mode,
                                                                    bool case_sensitive) {
    CompiledPattern c;
    c.mode_ = mode;
    c.case_sensitive_ = case_sensitive;
    switch (mode) {
        case SearchMode::Simple:
            c.needle_ = case_sensitive ? std::string(text) : utils::to_lower(text);
            break;
        case SearchMode::Glob: {
            auto g = Glob::parse(case_sensitive ? std::string(text) : utils::to_lower(text));
            if (auto* err = std::get_if<std::string>(&g)) return "Invalid glob pattern: " + *err;
            c.glob_ = std::move(std::get<Glob>(g));
            break;
        }
        case SearchMode::Regex: {
            utils::regex::Options o;
            o.case_insensitive = !case_sensitive;
            auto r = utils::regex::Regex::compile(text, o);
            if (auto* err = std::get_if<std::string>(&r)) return "Invalid regex pattern: " + *err;
            c.regex_ = std::move(std::get<utils::regex::Regex>(r));
            break;
        }
    }
    return c;
}

bool CompiledPattern::matches(std::string_view name) const {
    switch (mode_) {
        case SearchMode::Simple: {
            if (case_sensitive_) return name.find(needle_) != std::string_view::npos;
            thread_local std::string lower;
            utils::to_lower_into(name, lower);
            return lower.find(needle_) != std::string::npos;
        }
        case SearchMode::Glob: {
            if (case_sensitive_) return glob_->matches(name);
            thread_local std::string lower;
            utils::to_lower_into(name, lower);
            return glob_->matches(lower);
        }
        case SearchMode::Regex: return regex_->search(name);
    }
    return false;
}

TextMatchers compile_text_matchers(const SearchQuery& q, bool has_text) {
    TextMatchers m;
    if (!has_text) return m;
    if (q.target == SearchTarget::Content) {
        utils::regex::Options o;
        o.literal = q.mode == SearchMode::Simple;
        o.case_insensitive = !q.case_sensitive;
        o.never_newline = true;
        o.multi_line = true;
        o.max_memory = std::int64_t(100) << 20;
        o.max_nesting = 250;
        auto r = utils::regex::Regex::compile(q.text, o);
        if (auto* err = std::get_if<std::string>(&r)) throw Error(*err);
        m.content = ContentMatcher{std::move(std::get<utils::regex::Regex>(r))};
        return m;
    }
    auto p = CompiledPattern::compile(q.text, q.mode, q.case_sensitive);
    if (auto* err = std::get_if<std::string>(&p)) throw Error(*err);
    m.name = std::move(std::get<CompiledPattern>(p));
    return m;
}

// --- content -------------------------------------------------------------------------------------

std::string preview_text(std::string_view line) {
    while (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    std::string text = filesystem::lossy_text(line);
    size_t count = 0, i = 0;
    while (i < text.size() && count < 240) {
        decode_at(text, i);
        ++count;
    }
    if (i < text.size()) {
        text.resize(i);
        text += "\u2026";
    }
    return text;
}

namespace {

using Outcome = std::variant<std::monostate, SearchPreview, std::string>;

// Searches the complete lines of `text` (which starts at line `first_line`); on a match fills `out`.
bool search_lines(std::string_view text, std::uint64_t first_line, const ContentMatcher& m, SearchPreview& out) {
    size_t off = 0, len = 0;
    if (!m.regex.find(text, off, len)) return false;
    size_t start = off;
    while (start > 0 && text[start - 1] != '\n') --start;
    const void* nl = std::memchr(text.data() + off, '\n', text.size() - off);
    size_t end = nl ? static_cast<const char*>(nl) - text.data() + 1 : text.size();
    std::uint64_t line = first_line;
    for (const char* p = text.data(); (p = static_cast<const char*>(std::memchr(p, '\n', text.data() + start - p)));
         ++p)
        ++line;
    out.line = line;
    out.text = preview_text(text.substr(start, end - start));
    return true;
}

std::uint64_t count_lines(std::string_view s) {
    std::uint64_t n = 0;
    for (const char* p = s.data(); (p = static_cast<const char*>(std::memchr(p, '\n', s.data() + s.size() - p))); ++p)
        ++n;
    return n;
}

// UTF-16 text (after its mark) as UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::string_view b, bool big_endian) {
    std::string out;
    out.reserve(b.size());
    auto unit = [&](size_t i) -> char32_t {
        unsigned char x = (unsigned char)b[i], y = (unsigned char)b[i + 1];
        return big_endian ? char32_t((x << 8) | y) : char32_t((y << 8) | x);
    };
    size_t i = 0;
    for (; i + 1 < b.size(); i += 2) {
        char32_t u = unit(i);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
            char32_t v = unit(i + 2);
            if (v >= 0xDC00 && v <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00));
                i += 2;
                continue;
            }
        }
        if (u >= 0xD800 && u <= 0xDFFF) u = 0xFFFD;
        append_utf8(out, u);
    }
    if (i < b.size()) append_utf8(out, 0xFFFD);
    return out;
}

Outcome search_whole_text(std::string_view text, const ContentMatcher& m) {
    // Blocks of the transcoded text, the NUL rule applied as for raw bytes.
    std::uint64_t line = 1;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = std::min(text.size(), pos + kContentBlock);
        if (std::memchr(text.data() + pos, '\0', end - pos)) return std::monostate{};
        pos = end;
    }
    SearchPreview p;
    if (search_lines(text, line, m, p)) return p;
    return std::monostate{};
}

}  // namespace

Outcome content_preview_for_fd(int fd, const ContentMatcher& m, ContentSearcher& s, bool regular) {
    if (!s.block) s.block = std::make_unique<char[]>(kContentBlock);
    std::string& carry = s.buffer;  // the unfinished last line of the blocks read so far
    carry.clear();
    std::uint64_t line = 1;  // line number of the first byte not yet searched
    bool first = true;
    for (;;) {
        ssize_t n;
        do n = ::read(fd, s.block.get(), kContentBlock);
        while (n < 0 && errno == EINTR);
        if (n < 0) return filesystem::os_error_text(errno);
        std::string_view block(s.block.get(), static_cast<size_t>(n));
        if (first) {
            first = false;
            auto b0 = block.size() > 0 ? (unsigned char)block[0] : 0, b1 = block.size() > 1 ? (unsigned char)block[1] : 0;
            if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
                std::string all(block.substr(2));
                for (;;) {
                    ssize_t k = ::read(fd, s.block.get(), kContentBlock);
                    if (k < 0 && errno == EINTR) continue;
                    if (k < 0) return filesystem::os_error_text(errno);
                    if (k == 0) break;
                    all.append(s.block.get(), static_cast<size_t>(k));
                }
                return search_whole_text(utf16_to_utf8(all, b0 == 0xFE), m);
            }
            if (block.size() >= 3 && b0 == 0xEF && b1 == 0xBB && (unsigned char)block[2] == 0xBF) block.remove_prefix(3);
        }
        if (n == 0) {
            // End of file: the last line has no terminator.
            SearchPreview p;
            if (!carry.empty() && search_lines(carry, line, m, p)) return p;
            return std::monostate{};
        }
        if (std::memchr(block.data(), '\0', block.size())) return std::monostate{};
        // A short read of a regular file is its end: no further read needed.
        bool eof = regular && static_cast<size_t>(n) < kContentBlock;
        std::string_view text = block;
        if (!carry.empty()) {
            carry.append(block);
            text = carry;
        }
        SearchPreview p;
        if (eof) {
            if (search_lines(text, line, m, p)) return p;
            return std::monostate{};
        }
        size_t last_nl = text.rfind('\n');
        if (last_nl == std::string_view::npos) {
            if (carry.empty()) carry.assign(block);
            continue;  // one long line so far
        }
        std::string_view lines = text.substr(0, last_nl + 1);
        if (search_lines(lines, line, m, p)) return p;
        line += count_lines(lines);
        if (carry.empty()) carry.assign(text.substr(last_nl + 1));
        else carry.erase(0, last_nl + 1);
    }
}

Outcome content_preview_for_file(const std::string& path, const ContentMatcher& m, ContentSearcher& s) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return filesystem::os_error_text(errno);
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto out = content_preview_for_fd(fd, m, s, regular);
    ::close(fd);
    return out;
}

}  // namespace korvel::services::search
