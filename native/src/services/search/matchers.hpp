#pragma once
// Name patterns (`CompiledPattern`: simple substring, glob, regular expression) and the line-oriented
// content search of one file, which yields the first matching line.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "services/search/query.hpp"
#include "utils/regex.hpp"

namespace korvel::services::search {

// A glob over one file name: `*` (any run of characters, a leading dot and '/' included), `?` (one
// character), `[…]` classes with ranges and `!`/`^` negation, and `\` escaping the next character.
class Glob {
public:
    // The glob, or the parse error's text.
    static std::variant<Glob, std::string> parse(std::string_view pattern);
    bool matches(std::string_view name) const;

private:
    struct Range {
        char32_t lo, hi;
    };
    struct Token {
        enum Kind { Literal, Any, Star, Class } kind;
        char32_t ch = 0;
        bool negated = false;
        std::vector<Range> ranges;
    };
    std::vector<Token> tokens_;
    bool single_token_match(const Token& t, char32_t c) const;
};

class CompiledPattern {
public:
    static std::variant<CompiledPattern, std::string> compile(std::string_view text, SearchMode mode,
                                                              bool case_sensitive);
    bool matches(std::string_view name) const;

private:
    SearchMode mode_ = SearchMode::Simple;
    bool case_sensitive_ = false;
    std::string needle_;
    std::optional<Glob> glob_;
    std::optional<utils::regex::Regex> regex_;
};

// The content matcher: a line-oriented regular expression (never across '\n').
struct ContentMatcher {
    utils::regex::Regex regex;
};

struct TextMatchers {
    std::optional<CompiledPattern> name;
    std::optional<ContentMatcher> content;
};

// Reusable read buffer of one search pass.
struct ContentSearcher {
    std::unique_ptr<char[]> block;  // one read block, allocated once
    std::string buffer;
};

// The first matching line of the file, nothing when none matches (or the match lies at or after the
// block holding its first NUL byte), or the error text when the file cannot be opened or read.
// The file is read in blocks (UTF-16 text transcoded block by block) and memory stays bounded: a
// line longer than 4 MiB is searched in windows overlapping by half (a match of up to 2 MiB within
// it is always found), keeping only its first bytes for the preview.
std::variant<std::monostate, SearchPreview, std::string> content_preview_for_file(const std::string& path,
                                                                                  const ContentMatcher& matcher,
                                                                                  ContentSearcher& searcher);
// The same on bytes held in memory (tests and the descriptor-relative walk).
// `regular`: the descriptor is a regular file, so a short read is its end.
std::variant<std::monostate, SearchPreview, std::string> content_preview_for_fd(int fd, const ContentMatcher& matcher,
                                                                                ContentSearcher& searcher,
                                                                                bool regular = false);

// The preview text of a matched line: trailing LFs then CRs removed, cut to 240 characters + "…".
std::string preview_text(std::string_view line);

inline constexpr size_t kContentBlock = 64 * 1024;

}  // namespace korvel::services::search
