#include "services/search/matchers.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <re2/re2.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "services/filesystem/entry.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"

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

using utils::append_utf8;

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
        case Token::Literal:
            return t.ch == c;
        case Token::Any:
            return true;
        case Token::Class: {
            bool in = false;
            for (const auto& r : t.ranges)
                if (c >= r.lo && c <= r.hi) {
                    in = true;
                    break;
                }
            return in != t.negated;
        }
        case Token::Star:
            break;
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
        case SearchMode::Regex:
            return regex_->search(name);
    }
    return false;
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

// UTF-16 text (after its mark) turned into UTF-8 block by block; unpaired surrogates and a last odd
// byte become U+FFFD.
class Utf16Decoder {
public:
    explicit Utf16Decoder(bool big_endian) : big_(big_endian) {}

    void feed(std::string_view b, std::string& out) {
        out.clear();
        size_t i = 0;
        if (odd_ && !b.empty()) {
            unit(char32_t(big_ ? (byte_ << 8) | (unsigned char)b[0] : ((unsigned char)b[0] << 8) | byte_), out);
            odd_ = false;
            i = 1;
        }
        for (; i + 1 < b.size(); i += 2) {
            unsigned char x = (unsigned char)b[i], y = (unsigned char)b[i + 1];
            unit(big_ ? char32_t((x << 8) | y) : char32_t((y << 8) | x), out);
        }
        if (i < b.size()) {
            odd_ = true;
            byte_ = (unsigned char)b[i];
        }
    }

    void finish(std::string& out) {
        out.clear();
        if (high_) append_utf8(out, 0xFFFD);
        if (odd_) append_utf8(out, 0xFFFD);
        high_ = 0;
        odd_ = false;
    }

private:
    void unit(char32_t u, std::string& out) {
        if (high_) {
            if (u >= 0xDC00 && u <= 0xDFFF) {
                append_utf8(out, 0x10000 + ((high_ - 0xD800) << 10) + (u - 0xDC00));
                high_ = 0;
                return;
            }
            append_utf8(out, 0xFFFD);
            high_ = 0;
        }
        if (u >= 0xD800 && u <= 0xDBFF)
            high_ = u;
        else
            append_utf8(out, u >= 0xDC00 && u <= 0xDFFF ? 0xFFFD : u);
    }

    bool big_;
    bool odd_ = false;
    unsigned char byte_ = 0;
    char32_t high_ = 0;
};

// Lines up to this length are searched whole; a longer line is searched in windows of this size
// that overlap by half, so every match of up to half a window is found and memory stays bounded.
constexpr size_t kLineWindow = 4 << 20;
// The first bytes of a long line kept for its preview (at least 241 characters of any text).
constexpr size_t kPreviewHead = 1024;

// The line-oriented scan of one file's text, fed in blocks.
class LineScanner {
public:
    LineScanner(const ContentMatcher& m, std::string& carry) : m_(m), carry_(carry) { carry_.clear(); }

    // Searches what `block` completes; true once a match is found (then `preview()` is its record).
    bool feed(std::string_view block) {
        if (long_) {
            const void* nl = std::memchr(block.data(), '\n', block.size());
            size_t n = nl ? size_t(static_cast<const char*>(nl) - block.data()) : block.size();
            long_part(block.substr(0, n));
            if (!nl) return false;
            if (found_ || search_window(true)) return finish_long();
            long_ = false;
            ++line_;
            carry_.clear();
            block.remove_prefix(n + 1);
        }
        const void* last = memrchr(block.data(), '\n', block.size());
        if (last) {
            size_t k = size_t(static_cast<const char*>(last) - block.data()) + 1;
            std::string_view lines = block.substr(0, k);
            if (!carry_.empty()) {
                carry_.append(lines);
                lines = carry_;
            }
            if (search_lines(lines, line_, m_, preview_)) return true;
            line_ += count_lines(lines);
            carry_.assign(block.substr(k));
        } else {
            carry_.append(block);
        }
        if (carry_.size() > kLineWindow) start_long();
        return false;
    }

    // The end of the text: searches its last line.
    bool finish() {
        if (long_) {
            if (found_ || search_window(true)) return finish_long();
            return false;
        }
        return !carry_.empty() && search_lines(carry_, line_, m_, preview_);
    }

    const SearchPreview& preview() const { return preview_; }
    // A long line matched and its end is not read yet: the record of what was read of it.
    bool matched() const { return long_ && found_; }
    const SearchPreview& settle() {
        finish_long();
        return preview_;
    }

private:
    // The current line grew past one window: from here on only its head, its length, the run of CRs
    // at its end and a window of its tail are kept.
    void start_long() {
        long_ = true;
        found_ = false;
        head_.assign(carry_, 0, kPreviewHead);
        length_ = 0;
        trailing_cr_ = 0;
        std::string window;
        window.swap(carry_);
        carry_.reserve(kLineWindow + 1);
        context_ = 0;
        long_part(window);
    }

    void long_part(std::string_view part) {
        if (part.empty()) return;
        length_ += part.size();
        size_t k = part.find_last_not_of('\r');
        trailing_cr_ = k == std::string_view::npos ? trailing_cr_ + part.size() : part.size() - k - 1;
        if (found_) return;
        while (!part.empty()) {
            size_t take = std::min(part.size(), kLineWindow + context_ - carry_.size());
            carry_.append(part.substr(0, take));
            part.remove_prefix(take);
            if (carry_.size() >= kLineWindow + context_ && search_window(false)) {
                found_ = true;
                return;
            }
        }
    }

    // Searches the window (after its one byte of left context, if any). Before the line's end the
    // last byte is only right context, and half the window is kept to overlap the next one.
    bool search_window(bool line_end) {
        std::string_view w = carry_;
        size_t end = line_end ? w.size() : w.size() - 1;
        bool hit = false;
        if (end > context_) {
            re2::StringPiece whole(w.data(), w.size()), m;
            hit = m_.regex.engine().Match(whole, context_, end, RE2::UNANCHORED, nullptr, 0);
        }
        if (!line_end && !hit) {
            size_t keep = kLineWindow / 2 + 1;
            carry_.erase(0, carry_.size() - keep);
            context_ = 1;
        }
        return hit;
    }

    bool finish_long() {
        uint64_t content = length_ - trailing_cr_;
        preview_.line = line_;
        if (content <= head_.size())
            preview_.text = preview_text(std::string_view(head_).substr(0, size_t(content)));
        else
            preview_.text = cut_preview(head_);
        return true;
    }

    // The head of a line longer than itself: its first 240 characters and "…".
    static std::string cut_preview(std::string_view head) {
        std::string text = filesystem::lossy_text(head);
        size_t count = 0, i = 0;
        while (i < text.size() && count < 240) {
            decode_at(text, i);
            ++count;
        }
        text.resize(i);
        return text + "\u2026";
    }

    const ContentMatcher& m_;
    std::string& carry_;  // the unfinished last line, or in a long line its window
    std::uint64_t line_ = 1;
    SearchPreview preview_;
    bool long_ = false, found_ = false;
    std::string head_;
    std::uint64_t length_ = 0, trailing_cr_ = 0;
    size_t context_ = 0;
};

}  // namespace

Outcome content_preview_for_fd(int fd, const ContentMatcher& m, ContentSearcher& s, bool regular) {
    if (!s.block) s.block = std::make_unique<char[]>(kContentBlock);
    LineScanner scan(m, s.buffer);
    std::optional<Utf16Decoder> utf16;
    std::string decoded;
    bool first = true;
    for (;;) {
        ssize_t n;
        do n = ::read(fd, s.block.get(), kContentBlock);
        while (n < 0 && errno == EINTR);
        if (n < 0) return filesystem::os_error_text(errno);
        std::string_view block(s.block.get(), static_cast<size_t>(n));
        if (first) {
            first = false;
            auto b0 = block.size() > 0 ? (unsigned char)block[0] : 0,
                 b1 = block.size() > 1 ? (unsigned char)block[1] : 0;
            if ((b0 == 0xFF && b1 == 0xFE) || (b0 == 0xFE && b1 == 0xFF)) {
                utf16.emplace(b0 == 0xFE);
                block.remove_prefix(2);
            } else if (block.size() >= 3 && b0 == 0xEF && b1 == 0xBB && (unsigned char)block[2] == 0xBF) {
                block.remove_prefix(3);
            }
        }
        // A short read of a regular file is its end: no further read needed.
        bool eof = n == 0 || (regular && static_cast<size_t>(n) < kContentBlock);
        std::string_view text = block;
        if (utf16) {
            utf16->feed(block, decoded);
            if (eof) {
                std::string rest;
                utf16->finish(rest);
                decoded += rest;
            }
            text = decoded;
        }
        if (std::memchr(text.data(), '\0', text.size())) {
            if (scan.matched()) return scan.settle();
            return std::monostate{};
        }
        if (scan.feed(text) || (eof && scan.finish())) return scan.preview();
        if (eof) return std::monostate{};
    }
}

Outcome content_preview_for_file(const std::string& path, const ContentMatcher& m, ContentSearcher& s) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return filesystem::os_error_text(errno);
    struct stat st;
    bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    auto out = content_preview_for_fd(fd, m, s, regular);
    ::close(fd);
    return out;
}

}  // namespace korvel::services::search
