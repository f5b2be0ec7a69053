/*
 * Compiles, caches and runs RE2 expressions for the formula text functions under fixed limits on
 * pattern size, program size and matching work. A pattern becomes bounded text, is looked up or
 * compiled into the PatternCache, and is then run by the matching functions. These share one loop
 * that makes a charged attempt at a time and hands each accepted match to a callback. The cache
 * also holds the running CPU total and the way to the step counter, so work adds up across calls
 * that share it. The output bound and the replacement itself each run the loop, so using both pays
 * for the matching twice.
 */
#include "services/workspace_formula/patterns.hpp"

#include <re2/re2.h>

#include <time.h>

#include <limits>
#include <vector>

#include "services/workspace_formula/evaluator.hpp"
#include "services/workspace_formula/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

// Clamps at the largest value instead of wrapping, because a wrapped sum would look small and slip
// under the limits it is compared with.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The division finds an overflow before the multiplication happens, and testing `a` first keeps it
// from dividing by zero.
uint64_t saturating_mul(uint64_t a, uint64_t b) {
    if (a != 0 && b > std::numeric_limits<uint64_t>::max() / a) return std::numeric_limits<uint64_t>::max();
    return a * b;
}

// Steps over the byte at `i` and the UTF-8 continuation bytes (10xxxxxx) after it: from 0 in a
// text starting with C3 A9 it returns 2. The caller must make sure that `i` is inside the text.
size_t next_scalar(std::string_view text, size_t i) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
    return i;
}

bool is_name_byte(char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string bounded_pattern(const FormulaValue& value, EvaluationMemoryBudget& budget) {
    std::string pattern = bounded_display_text(value, budget);
    if (pattern.size() > kMaxRegexPatternBytes)
        fail(code::kRegexLimit, fmt::format("Regular expression exceeds the {} byte limit", kMaxRegexPatternBytes));
    return pattern;
}

// The reference points into a std::map node, so later insertions leave it valid; erasing entries
// from the cache would not.
const utils::regex::Regex& compiled_regex(std::string_view pattern, EvaluationMemoryBudget& budget,
                                          PatternCache& cache) {
    if (auto it = cache.compiled.find(pattern); it != cache.compiled.end()) return it->second;
    // Charged only on a cache miss and ahead of the compilation, so a pattern used again costs
    // nothing more, while one that fails to compile has already been charged.
    budget.reserve(524288);
    budget.reserve(pattern.size() + 112);
    utils::regex::Options options;
    options.perl_dialect = true;
    options.max_memory = kFormulaRegexMemory;
    auto compiled = utils::regex::Regex::compile(pattern, options);
    if (auto* error = std::get_if<std::string>(&compiled))
        fail(code::kRegex, fmt::format("Invalid or too complex regular expression: {}", *error));
    auto& re = std::get<utils::regex::Regex>(compiled);
    // With 8 bytes per instruction the limit is 262,144 / 8 = 32,768 instructions; a program of
    // exactly that size still passes.
    if (static_cast<uint64_t>(re.engine().ProgramSize()) * kRegexInstructionBytes > kMaxRegexProgramBytes)
        fail(code::kRegex, "Invalid or too complex regular expression: pattern too large - compile failed");
    return cache.compiled.emplace(std::string(pattern), std::move(re)).first->second;
}

namespace {

[[noreturn]] void step_limit() {
    fail(code::kStepLimit, fmt::format("Formula exceeded the {} evaluation step limit", kMaxEvaluationSteps));
}

// Adds first and compares afterwards, so reaching the limit exactly is allowed and the step beyond
// it fails.
void charge_steps(PatternCache& cache, uint64_t n) {
    uint64_t& steps = cache.steps ? *cache.steps : cache.own_steps;
    steps = saturating_add(steps, n);
    if (steps > kMaxEvaluationSteps) step_limit();
}

// CPU time of the calling thread, not wall time, so waiting while other threads run does not count
// against the formula.
int64_t thread_cpu_nanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// The end of the text counts as a character boundary, so an empty match there is not rejected.
bool inside_character(std::string_view text, size_t i) {
    return i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80;
}

// One match attempt from `pos`, charged to `cache` (see PatternCache).
bool attempt(const re2::RE2& engine, std::string_view text, size_t pos, std::vector<re2::StringPiece>& groups,
             PatternCache& cache) {
    charge_steps(cache, 1);
    uint64_t remaining = text.size() - pos;
    uint64_t instructions = static_cast<uint64_t>(std::max(engine.ProgramSize(), 1));
    // With 131,072 bytes remaining, 4,608 instructions just pass and 4,609 fail. At the end of the
    // text the product is zero, so the last attempt always gets through this test.
    if (saturating_mul(remaining, saturating_mul(instructions, instructions)) > kMaxAttemptWork) step_limit();
    int64_t before = thread_cpu_nanoseconds();
    // RE2 gets the whole text and a start position, not a substring, so that assertions such as ^
    // and \b still see what comes before `pos`.
    bool found = engine.Match(re2::StringPiece(text.data(), text.size()), pos, text.size(), RE2::UNANCHORED,
                              groups.data(), static_cast<int>(groups.size()));
    cache.cpu_nanoseconds += thread_cpu_nanoseconds() - before;
    // A match from position 0 that ends at byte 5,000 scanned 5,000 bytes, which rounds up to 2
    // steps on top of the one charged at the start.
    uint64_t scanned =
        found ? static_cast<uint64_t>(groups[0].data() - text.data()) + groups[0].size() - pos : remaining;
    charge_steps(cache, (scanned + kRegexBytesPerStep - 1) / kRegexBytesPerStep);
    if (cache.cpu_nanoseconds > kRegexCpuNanoseconds) step_limit();
    return found;
}

// The matching loop; `groups` (at least one) receives each match's groups.
void match_loop(const re2::RE2& engine, std::string_view text, std::vector<re2::StringPiece>& groups,
                PatternCache& cache, const std::function<bool(size_t start, size_t end)>& visit) {
    size_t pos = 0;
    // Empty until a match has been visited, which tells "no match yet" from a match that ended at
    // 0; an empty match at the very start is therefore still reported.
    std::optional<size_t> last_end;
    // The end of the text is a valid start too, since an empty match can lie there.
    while (pos <= text.size()) {
        if (!attempt(engine, text, pos, groups, cache)) return;
        const re2::StringPiece& m = groups[0];
        size_t start = static_cast<size_t>(m.data() - text.data());
        size_t end = start + m.size();
        // With x* on "axb" the visits are (0,0), (1,2) and (3,3): the empty matches found again at
        // 0 and at 2 sit where the previous match ended, so the search moves one character on.
        // Without this step the loop would find the same empty match for ever.
        if (inside_character(text, start) || (start == end && last_end && start == *last_end)) {
            if (start >= text.size()) return;
            pos = next_scalar(text, start);
            continue;
        }
        if (!visit(start, end)) return;
        last_end = end;
        pos = end;
    }
}

}  // namespace

void for_each_match(const utils::regex::Regex& re, std::string_view text, PatternCache& cache,
                    const std::function<bool(size_t start, size_t end)>& visit) {
    // One group is enough for the whole match, which spares RE2 from locating the capture groups.
    std::vector<re2::StringPiece> groups(1);
    match_loop(re.engine(), text, groups, cache, visit);
}

uint64_t replacement_output_bound(const utils::regex::Regex& re, std::string_view text, std::string_view replacement,
                                  bool replace_all, PatternCache& cache) {
    uint64_t bound = text.size();
    // With a dollar sign, each replacement byte is taken to insert at most the whole text: "$1-$1"
    // over 10 bytes counts 5 * 10 = 50 per match. The minimum of 1 keeps literal bytes counted
    // when the text is empty.
    uint64_t per_match = replacement.find('$') == std::string_view::npos
                             ? replacement.size()
                             : saturating_mul(replacement.size(), std::max<uint64_t>(text.size(), 1));
    bool over = false;
    for_each_match(re, text, cache, [&](size_t start, size_t end) {
        // The subtraction cannot go below zero, because matches do not overlap and the bytes of
        // this one are still part of the bound.
        bound = saturating_add(bound - (end - start), per_match);
        if (bound > kMaxTextBytes) {
            over = true;
            return false;
        }
        return replace_all;
    });
    if (over) fail(text_limit_error());
    return bound;
}

namespace {

// Appends the expansion of `replacement` for one match (`groups[0]` the whole match).
void expand(std::string& out, std::string_view replacement, const re2::RE2& engine,
            const std::vector<re2::StringPiece>& groups) {
    // Digits alone select a group by number, anything else by name. An unknown name, a number out
    // of range or a group that took no part in the match inserts nothing.
    auto group_text = [&](std::string_view name) -> std::string_view {
        int index = -1;
        bool numeric = !name.empty();
        for (char c : name) numeric = numeric && c >= '0' && c <= '9';
        if (numeric) {
            uint64_t v = 0;
            for (char c : name) {
                v = v * 10 + static_cast<uint64_t>(c - '0');
                // Stopping here keeps a long run of digits from overflowing. With two capture
                // groups, "$12" reaches 12, is out of range and inserts nothing; it is not read as
                // $1 followed by a 2.
                if (v > groups.size()) break;
            }
            if (v < groups.size()) index = static_cast<int>(v);
        } else {
            const auto& named = engine.NamedCapturingGroups();
            if (auto it = named.find(std::string(name)); it != named.end()) index = it->second;
        }
        if (index < 0 || static_cast<size_t>(index) >= groups.size() || groups[index].data() == nullptr) return {};
        return std::string_view(groups[index].data(), groups[index].size());
    };
    size_t i = 0;
    while (i < replacement.size()) {
        char c = replacement[i];
        if (c != '$' || i + 1 >= replacement.size()) {
            out += c;
            ++i;
            continue;
        }
        char n = replacement[i + 1];
        if (n == '$') {
            out += '$';
            i += 2;
        } else if (n == '{') {
            size_t close = replacement.find('}', i + 2);
            if (close == std::string_view::npos || close == i + 2) {  // no name: the dollar sign stays
                out += '$';
                // Moves past the dollar sign only, so the brace is copied as ordinary text on the
                // next round.
                ++i;
                continue;
            }
            out += group_text(replacement.substr(i + 2, close - i - 2));
            i = close + 1;
        } else if (is_name_byte(n)) {
            // Takes the longest run of name bytes, so "$1abc" asks for a group called "1abc";
            // "${1}abc" is the way to put text right after a group.
            size_t j = i + 1;
            while (j < replacement.size() && is_name_byte(replacement[j])) ++j;
            out += group_text(replacement.substr(i + 1, j - i - 1));
            i = j;
        } else {
            out += '$';
            ++i;
        }
    }
}

}  // namespace

std::string replace_matches(const utils::regex::Regex& re, std::string_view text, std::string_view replacement,
                            bool replace_all, PatternCache& cache) {
    const re2::RE2& engine = re.engine();
    bool literal = replacement.find('$') == std::string_view::npos;
    // Capture groups are requested only when the replacement contains a dollar sign and may refer
    // to them.
    int ngroups = literal ? 1 : engine.NumberOfCapturingGroups() + 1;
    std::vector<re2::StringPiece> groups(static_cast<size_t>(ngroups));
    std::string out;
    size_t copied = 0;
    // The loop refills `groups` before each visit, so expand must use them within the callback.
    match_loop(engine, text, groups, cache, [&](size_t start, size_t end) {
        out.append(text.substr(copied, start - copied));
        if (literal)
            out.append(replacement);
        else
            expand(out, replacement, engine, groups);
        copied = end;
        return replace_all;
    });
    // Adds what follows the last replaced match; with no match at all, `copied` is still 0 and the
    // whole text comes back unchanged.
    out.append(text.substr(copied));
    return out;
}

}  // namespace korvel::services::workspace_formula
