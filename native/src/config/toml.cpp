/*
 * Reads TOML text into a tree of tables and values that also keeps the layout around each item,
 * lets callers edit that tree, and prints it back as text. The parser gives every header and value
 * line a rising position and every table body a section id. Edits take numbers far above the
 * parsed ones, so what they add sorts last unless it takes over the place of what it replaces. The
 * printer gathers lines by section id, sorts sections and lines by position, and writes the kept
 * text where there is some and a default spelling where there is none. At the end, a read-only
 * node view offers the same tree to the decoder.
 */
#include "config/toml.hpp"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <fmt/format.h>

#include "utils/utf8.hpp"

namespace korvel::config::toml {

namespace {

// Items added after parsing sort after every parsed one (a text never has 2^40 lines), in the order
// they were added. Section ids only need to be unique.
std::atomic<uint64_t> g_next_position{uint64_t{1} << 40};
// Starts at 1 because section id 0 stands for "no body yet", which `ensure_body`, `parse_header`
// and `insert` test for.
std::atomic<uint64_t> g_next_section{1};

// Relaxed order is enough: the counter only has to hand out distinct, rising numbers and publishes
// no other data between threads.
uint64_t new_position() { return g_next_position.fetch_add(1, std::memory_order_relaxed); }
uint64_t new_section() { return g_next_section.fetch_add(1, std::memory_order_relaxed); }

// Besides keys, `parse_value` uses this to see where a word ends, so that `truely` is not read as
// `true` with something left over.
bool is_bare_key_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }

using utils::append_utf8;

// Names the character at a byte offset for an error message. The offset may be at or past the end.
// The length of a multi-byte character comes from its first byte (0xC3 gives 2, 0xE2 gives 3, 0xF0
// gives 4), which relies on `run` having checked the UTF-8 first.
std::string show_char(std::string_view s, size_t at) {
    if (at >= s.size()) return "the end of the text";
    auto c = static_cast<unsigned char>(s[at]);
    if (c == '\n') return "a newline";
    if (c >= 0x21 && c < 0x7F) return fmt::format("`{}`", static_cast<char>(c));
    if (c < 0x80) return fmt::format("U+{:04X}", c);
    return fmt::format("`{}`", s.substr(at, (c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2)));
}

// The month must already be known to lie in 1 to 12, as it indexes the array. 2000 is a leap year
// by the 400 rule, while 1900 divides by 100 but not by 400 and keeps 28 days in February.
int days_in_month(int year, int month) {
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) return 29;
    return days[month - 1];
}

// Digits with single underscores between them; the digits alone into `out`.
bool digits_with_underscores(std::string_view s, bool (*is_d)(char), std::string& out) {
    // Testing both ends first is what keeps `s[i - 1]` and `s[i + 1]` in range below, since an
    // underscore can then only stand inside. `1_000` gives `1000`; `_1`, `1_` and `1__0` fail. On
    // failure `out` may already hold some digits.
    if (s.empty() || !is_d(s.front()) || !is_d(s.back())) return false;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '_') {
            if (!is_d(s[i + 1]) || !is_d(s[i - 1])) return false;
            continue;
        }
        if (!is_d(s[i])) return false;
        out += s[i];
    }
    return true;
}

bool dec(char c) { return c >= '0' && c <= '9'; }
// Takes both cases, for hexadecimal integers as well as for the digits of unicode escapes.
bool hex(char c) { return dec(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool oct(char c) { return c >= '0' && c <= '7'; }
bool bin(char c) { return c == '0' || c == '1'; }

}  // namespace

// --- values and tables ----------------------------------------------------------------------------

Value::Value() = default;
// Written out because `table_` is a unique pointer: an inline table is copied whole, so the copy
// shares nothing with its source. A field added to Value has to be added here too, or copies lose
// it.
Value::Value(const Value& o)
    : decor(o.decor),
      repr(o.repr),
      location(o.location),
      array_trailing(o.array_trailing),
      array_trailing_comma(o.array_trailing_comma),
      kind_(o.kind_),
      str_(o.str_),
      int_(o.int_),
      float_(o.float_),
      bool_(o.bool_),
      items_(o.items_),
      table_(o.table_ ? std::make_unique<Table>(*o.table_) : nullptr) {}
// Leaves the source's kind as it was but its table pointer null, so a moved-from inline table must
// be assigned again before its table is read.
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value& o) {
    if (this != &o) {
        // Copies first and then moves the copy in. If copying throws, this value is unchanged, and
        // `o` may be a part of this very value (one of its own items) without being destroyed
        // before it is read.
        Value copy(o);
        *this = std::move(copy);
    }
    return *this;
}
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

Value Value::string(std::string s) {
    Value v;
    v.kind_ = ValueKind::String;
    v.str_ = std::move(s);
    return v;
}
Value Value::integer(int64_t i) {
    Value v;
    v.kind_ = ValueKind::Integer;
    v.int_ = i;
    return v;
}
Value Value::floating(double d) {
    Value v;
    v.kind_ = ValueKind::Float;
    v.float_ = d;
    return v;
}
Value Value::boolean(bool b) {
    Value v;
    v.kind_ = ValueKind::Boolean;
    v.bool_ = b;
    return v;
}
Value Value::array() {
    Value v;
    v.kind_ = ValueKind::Array;
    return v;
}
// The section id lets `insert` recognise dotted keys within the same braces: `{ a.b = 1, a.c = 2
// }` may extend `a`, as both keys carry this id.
Value Value::inline_table() {
    Value v;
    v.kind_ = ValueKind::InlineTable;
    v.table_ = std::make_unique<Table>(TableKind::Inline);
    v.table_->section = new_section();
    return v;
}

// These four kinds keep their checked text in `str_`; no calendar value is computed from it.
bool Value::is_datetime() const {
    return kind_ == ValueKind::OffsetDateTime || kind_ == ValueKind::LocalDateTime || kind_ == ValueKind::LocalDate ||
           kind_ == ValueKind::LocalTime;
}

Table::Table(TableKind k) : kind(k) {}
// A copy keeps the position and section id of its source. Where the copy is to stand beside the
// source in one document it needs fresh ones, as `to_standard_table` gives.
Table::Table(const Table&) = default;
Table::Table(Table&&) noexcept = default;
Table& Table::operator=(const Table&) = default;
Table& Table::operator=(Table&&) noexcept = default;
Table::~Table() = default;

// Walks the entries in order, so the cost grows with the table; the parser uses `KeyIndex`
// instead. The pointer leads into `entries`, so a later append or remove can leave it dangling.
Entry* Table::find(std::string_view key) {
    for (auto& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

const Entry* Table::find(std::string_view key) const {
    for (const auto& e : entries)
        if (e.key == key) return &e;
    return nullptr;
}

void Table::ensure_body() {
    // With only `[a.b]` in the text, `a` is implicit and has no line of its own. Its first value
    // needs an `[a]` header, which gets a new position and so prints after the parsed sections. A
    // nonzero section means dotted keys already gave the table a body to write into, and it stays
    // as it is.
    if (kind == TableKind::Implicit && section == 0) {
        kind = TableKind::Header;
        position = new_position();
        section = new_section();
    }
}

void Table::make_header() {
    // Root, header and inline tables are left untouched; only tables without a header line of
    // their own are turned into one.
    if (kind != TableKind::Dotted && kind != TableKind::Implicit) return;
    kind = TableKind::Header;
    position = new_position();
    section = new_section();
    // Dotted tables below it keep writing their lines into its body.
    for (auto& e : entries)
        if (e.item.is_table() && e.item.table().kind == TableKind::Dotted) {
            e.item.table().section = section;
        }
}

// The key must not be in the table yet, as nothing here looks for it. The new position puts the
// line after the parsed lines of its section. The returned reference holds until the entries
// change again.
Value& Table::append_value(std::string key, Value v) {
    ensure_body();
    Entry e;
    e.key = std::move(key);
    e.item = std::move(v);
    e.position = new_position();
    entries.push_back(std::move(e));
    return entries.back().item.value();
}

// Needs no `ensure_body`: a table below an implicit one prints its full path in its own header.
// The entry's position stays unset because sections are ordered by the table's position.
Table& Table::append_table(std::string key) {
    Table t(TableKind::Header);
    t.position = new_position();
    t.section = new_section();
    Entry e;
    e.key = std::move(key);
    e.item = std::move(t);
    entries.push_back(std::move(e));
    return entries.back().item.table();
}

namespace {

// The first line (lowest position) among the lines a dotted table holds, directly or below.
const Entry* first_line(const Table& t) {
    const Entry* best = nullptr;
    for (const auto& e : t.entries) {
        const Entry* cand = nullptr;
        if (e.item.is_value())
            cand = &e;
        else if (e.item.is_table() && e.item.table().kind == TableKind::Dotted)
            cand = first_line(e.item.table());
        if (cand && (!best || cand->position < best->position)) best = cand;
    }
    return best;
}

// The prefix is the text between the previous item and the key. `"\n# note\n"` holds whole lines
// and is passed on; `"  "` is only the indentation of the old line, and an unset result lets the
// printer choose the spacing.
std::optional<std::string> prefix_for_header(const std::optional<std::string>& line_prefix) {
    // Lines above a value go with it to its header; bare indentation does not.
    if (!line_prefix || line_prefix->find('\n') == std::string::npos) return std::nullopt;
    return line_prefix;
}

}  // namespace

// `e` must be an entry of this table. The old item decides where the new line goes and which
// comment lines above it survive.
Value& Table::replace_with_value(Entry& e, Value v) {
    if (e.item.is_value()) {
        // Value for value, only the text between the kept spaces changes: with 8080 put in, `port
        // = 80 # web` becomes `port = 8080 # web`. The decor has to be taken before the assignment
        // destroys the old value; key text, prefix and line ending stay in the entry.
        v.decor = e.item.value().decor;
        e.item = std::move(v);
        return e.item.value();
    }
    // What stood here was a table, which may have had only headers below this one. A value needs a
    // body to be written in.
    ensure_body();
    std::optional<std::string> prefix;
    uint64_t position = 0;
    if (e.item.is_table()) {
        const Table& old = e.item.table();
        // Only the comment lines above the header are taken over. Its position is not: that orders
        // sections, and the value now belongs among the lines of this table's body.
        if (old.kind == TableKind::Header) {
            prefix = old.header_prefix;
        } else if (const Entry* first = first_line(old); first && old.kind == TableKind::Dotted) {
            prefix = first->prefix;
            // The dotted lines already stood in a body, so the new line can take the place of the
            // first of them.
            position = first->position;
        }
    } else if (!e.item.array_of_tables().tables.empty()) {
        prefix = e.item.array_of_tables().tables.front().header_prefix;
    }
    e.prefix = std::move(prefix);
    // Text kept from an old line would print a stale spelling of the key, so the printer is made
    // to build it from the path.
    e.key_text.reset();
    e.line_end.reset();
    // Zero means that no place was inherited; parsed positions start at 1.
    e.position = position ? position : new_position();
    e.item = std::move(v);
    return e.item.value();
}

// The counterpart of `replace_with_value`. The result is an empty header table for the caller to
// fill, and its reference holds until the parent's entries change.
Table& Table::replace_with_table(Entry& e) {
    // The new table's header takes the place of what stood under the key.
    Table t(TableKind::Header);
    t.section = new_section();
    t.position = 0;
    if (e.item.is_value()) {
        t.header_prefix = prefix_for_header(e.prefix);
        // Headers and value lines draw on one counter, so a line's position is also a place among
        // sections. A value at 3 in a section at 1, with the next header at 5, gives a section
        // printed between the two.
        t.position = e.position;
    } else if (e.item.is_table()) {
        const Table& old = e.item.table();
        if (old.kind == TableKind::Header) {
            t.header_prefix = old.header_prefix;
            // One header takes the place of another, so both the comments above it and its rank
            // among the sections carry over.
            t.position = old.position;
        } else if (const Entry* first = first_line(old)) {
            t.header_prefix = prefix_for_header(first->prefix);
            t.position = first->position;
        }
    } else if (!e.item.array_of_tables().tables.empty()) {
        const Table& first = e.item.array_of_tables().tables.front();
        t.header_prefix = first.header_prefix;
        t.position = first.position;
    }
    if (t.position == 0) t.position = new_position();
    // These three belong to a value line. A table prints from its own header fields, so leftovers
    // would only mislead a later replacement.
    e.prefix.reset();
    e.key_text.reset();
    e.line_end.reset();
    e.item = std::move(t);
    return e.item.table();
}

// Comment lines above the item go with it, as they are stored in the entry's prefix or in the
// table's header prefix. False means the key was not there.
bool Table::remove(std::string_view key) {
    auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
    if (it == entries.end()) return false;
    entries.erase(it);
    return true;
}

// The printer finds the body for a value through the section id of its table, so the root needs
// one like any other.
Document::Document() : root(TableKind::Root) { root.section = new_section(); }

namespace {

// Recursive because a dotted key such as `a.b.c` makes dotted tables inside dotted tables, and
// each of them carries the section id of the body it is written in.
void resection_dotted(Table& t, uint64_t section) {
    for (auto& e : t.entries) {
        if (e.item.is_table() && e.item.table().kind == TableKind::Dotted) {
            e.item.table().section = section;
            resection_dotted(e.item.table(), section);
        }
    }
}

}  // namespace

// Turns `{ a = 1, b.c = 2 }` into a table whose header is followed by the lines `a` and `b.c`. The
// argument must hold an inline table and is not changed. The lines keep their order, while the
// table itself gets a new position and so sorts after the parsed sections until the caller places
// it.
Table to_standard_table(const Value& inline_table) {
    Table t = inline_table.table();
    t.kind = TableKind::Header;
    t.position = new_position();
    t.section = new_section();
    t.inline_trailing.clear();
    // The copied dotted tables still carry the id of the braces; without this their lines would
    // not be found under the new header.
    resection_dotted(t, t.section);
    return t;
}

// --- parsing -------------------------------------------------------------------------------------

namespace {

// The keys of a table being parsed, by name, so that every lookup while reading takes constant time
// (a table's own `find` walks its entries). Each key leads to its entry's place in the table and,
// for a table under it, that table's keys; for an array of tables, those of its last element.
struct KeyIndex {
    struct Slot {
        // An index and not a pointer, because the table's entries can move in memory as more are
        // added.
        size_t entry;
        std::unique_ptr<KeyIndex> child;
    };
    std::unordered_map<std::string, Slot> keys;

    // The entry under `name`, or nothing; `child` gets the keys of the table under it.
    Entry* find(Table& t, const std::string& name, KeyIndex** child = nullptr) {
        // When the name is missing, `child` is left untouched. The callers rely on this: they pass
        // the address of the very pointer they search through, and need it still to name the
        // parent for the `add` that follows.
        auto it = keys.find(name);
        if (it == keys.end()) return nullptr;
        if (child) {
            if (!it->second.child) it->second.child = std::make_unique<KeyIndex>();
            *child = it->second.child.get();
        }
        return &t.entries[it->second.entry];
    }
    Entry& add(Table& t, Entry e, KeyIndex** child = nullptr) {
        // The size is read before the push, so it is the index the new entry will get. The name
        // must not be present yet: `emplace` would keep the old slot while the entry was still
        // added to the table.
        auto [it, _] = keys.emplace(e.key, Slot{t.entries.size(), child ? std::make_unique<KeyIndex>() : nullptr});
        if (child) *child = it->second.child.get();
        t.entries.push_back(std::move(e));
        return t.entries.back();
    }
    // A new element of the array of tables under `name`: its keys start empty.
    KeyIndex* new_element(const std::string& name) {
        // `at` throws for an unknown name, so the array must have been added first. Dropping the
        // old keys means that later lookups see only the newest element. Pointers to the old child
        // are dead after this.
        auto& slot = keys.at(name);
        slot.child = std::make_unique<KeyIndex>();
        return slot.child.get();
    }
};

// Characters (not continuation bytes) in s[a, b).
uint32_t chars_between(std::string_view s, size_t a, size_t b) {
    // Continuation bytes have the form 10xxxxxx, so `é` (0xC3 0xA9) counts once.
    uint32_t n = 0;
    for (size_t k = a; k < b; ++k)
        if ((static_cast<unsigned char>(s[k]) & 0xC0) != 0x80) ++n;
    return n;
}

}  // namespace

// A recursive-descent reader with one cursor, `i_`, good for a single `run`. Each parse method
// starts with the cursor on its first character and leaves it just past what it took; a syntax
// error throws and ends the whole parse. The text is only viewed, so it must outlive the parser,
// while the document gets copies.
class Parser {
public:
    explicit Parser(std::string_view text) : s_(text) {
        // Holds the offset of the first byte of each line: `a\nb` gives 0 and 2. `loc` searches
        // this list.
        line_starts_.push_back(0);
        for (size_t i = 0; i < s_.size(); ++i)
            if (s_[i] == '\n') line_starts_.push_back(i + 1);
    }

    Document run() {
        // Comes before anything else, as later code cuts characters by their first byte and copies
        // strings byte by byte without checking them again.
        if (auto bad = utils::invalid_utf8_at(s_)) error(*bad, "invalid UTF-8");
        if (s_.substr(0, 3) == "\xEF\xBB\xBF") {
            doc_.leading = std::string(s_.substr(0, 3));
            i_ = 3;
        }
        // The first line ending decides what newly written lines end with; lines that were read
        // keep their own.
        if (auto nl = s_.find('\n'); nl != std::string_view::npos && nl > 0 && s_[nl - 1] == '\r')
            doc_.newline = "\r\n";
        current_ = &doc_.root;
        current_index_ = &root_index_;
        current_section_ = doc_.root.section;
        current_depth_ = 0;
        // Start of the text not yet given to an item. Blank lines and comments only move the
        // cursor, so they gather here and become the prefix of the next header or key, or the
        // document's trailing text when none follows.
        size_t pending = i_;
        while (true) {
            skip_ws();
            if (eof()) break;
            char c = s_[i_];
            if (c == '#') {
                skip_comment();
                continue;
            }
            if (c == '\n') {
                ++i_;
                continue;
            }
            if (c == '\r') {
                expect_newline();
                continue;
            }
            std::string prefix(s_.substr(pending, i_ - pending));
            if (c == '[')
                parse_header(std::move(prefix));
            else
                parse_keyval_line(std::move(prefix));
            pending = i_;
        }
        doc_.trailing = std::string(s_.substr(pending));
        // The explicit move is needed: `doc_` is a member, and a plain return would copy the whole
        // tree.
        return std::move(doc_);
    }

private:
    // One part of a dotted key: its decoded name and the offset where it starts, for error places.
    struct Seg {
        std::string name;
        size_t at;
    };

    [[noreturn]] void error(size_t at, std::string_view what) const {
        Location l = loc(at);
        throw ParseError(fmt::format("{} at line {} column {}", what, l.line, l.column));
    }

    // The column is counted from the last place asked for when it lies on the same line (the places
    // asked for follow the reading), so a long line is not counted again for each of its values.
    Location loc(size_t at) const {
        at = std::min(at, s_.size());
        auto it = std::upper_bound(line_starts_.begin(), line_starts_.end(), at);
        size_t line = static_cast<size_t>(it - line_starts_.begin());
        uint32_t col;
        if (line == last_line_ && at >= last_at_)
            col = last_col_ + chars_between(s_, last_at_, at);
        else if (line == last_line_)
            col = last_col_ - chars_between(s_, at, last_at_);
        else
            col = 1 + chars_between(s_, line_starts_[line - 1], at);
        last_line_ = line;
        last_at_ = at;
        last_col_ = col;
        return Location{static_cast<uint32_t>(line), col};
    }

    bool eof() const { return i_ >= s_.size(); }
    // Gives a NUL past the end, which lets callers compare without testing for it. A NUL byte in
    // the text looks the same, so where the difference matters `eof` has to be asked.
    char peek(size_t k = 0) const { return i_ + k < s_.size() ? s_[i_ + k] : '\0'; }
    bool starts(std::string_view p) const { return s_.substr(i_, p.size()) == p; }

    void skip_ws() {
        while (!eof() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
    }

    void expect_newline() {
        if (peek() == '\n') {
            ++i_;
        } else if (peek() == '\r' && peek(1) == '\n') {
            i_ += 2;
        } else if (peek() == '\r') {
            error(i_, "carriage return without a line feed");
        } else {
            error(i_, fmt::format("expected a newline, found {}", show_char(s_, i_)));
        }
    }

    // From `#` to the end of the line (the line ending not included).
    void skip_comment() {
        ++i_;
        // Stops before the line ending, so that `line_end` can record whether it was `\n` or
        // `\r\n`.
        while (!eof()) {
            auto c = static_cast<unsigned char>(s_[i_]);
            if (c == '\n') return;
            if (c == '\r') {
                if (peek(1) == '\n') return;
                error(i_, "carriage return without a line feed");
            }
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                error(i_, fmt::format("control character {} in a comment", show_char(s_, i_)));
            ++i_;
        }
    }

    // Spaces, comments and line endings (between the values of an array).
    void skip_ws_comments_newlines() {
        while (!eof()) {
            char c = s_[i_];
            if (c == ' ' || c == '\t' || c == '\n')
                ++i_;
            else if (c == '\r')
                expect_newline();
            else if (c == '#')
                skip_comment();
            else
                return;
        }
    }

    // After a key/value or a header: spaces, a comment, then the line ending (or the end).
    void line_end(std::string& suffix, std::string& end, std::string_view after) {
        // Keeps the spaces and comment as `suffix` and the ending as `end`. An empty `end` marks a
        // last line without a newline; the printer later looks at this to know that a newline is
        // due before anything it adds.
        size_t st = i_;
        skip_ws();
        if (peek() == '#') skip_comment();
        suffix = std::string(s_.substr(st, i_ - st));
        if (eof()) {
            end.clear();
        } else if (peek() == '\n') {
            end = "\n";
            ++i_;
        } else if (peek() == '\r' && peek(1) == '\n') {
            end = "\r\n";
            i_ += 2;
        } else if (peek() == '\r') {
            error(i_, "carriage return without a line feed");
        } else {
            error(i_, fmt::format("expected a newline after {}, found {}", after, show_char(s_, i_)));
        }
    }

    std::string parse_simple_key() {
        char c = peek();
        if (c == '"') {
            // Has to be tested before reading a basic string, which would take the first two
            // quotes as an empty key and fail at the third with a less helpful message.
            if (starts("\"\"\"")) error(i_, "a multi-line string cannot be a key");
            return parse_basic_string();
        }
        if (c == '\'') {
            if (starts("'''")) error(i_, "a multi-line string cannot be a key");
            return parse_literal_string();
        }
        // Digits alone are a valid bare key, so `3.14 = 1` names the key `14` in a table `3`.
        size_t st = i_;
        while (!eof() && is_bare_key_char(s_[i_])) ++i_;
        if (i_ == st) error(i_, fmt::format("expected a key, found {}", show_char(s_, i_)));
        return std::string(s_.substr(st, i_ - st));
    }

    // A key, dotted or not, and the spaces after it.
    std::vector<Seg> parse_key() {
        std::vector<Seg> segs;
        for (;;) {
            size_t at = i_;
            segs.push_back({parse_simple_key(), at});
            // Each part makes one more table level, so a long dotted key nests as deeply as
            // brackets do. The limit bounds the recursion of the walks over the tree.
            if (segs.size() > static_cast<size_t>(decode::kMaxDepth)) error(at, "key nested too deeply");
            skip_ws();
            if (peek() != '.') break;
            ++i_;
            skip_ws();
        }
        return segs;
    }

    // `upto` is inclusive and may lie past the end, so passing the size of the path gives the full
    // name. Parts that need quotes are shown with them, which keeps a dot inside a name apart from
    // a separator.
    static std::string dotted_name(const std::vector<Seg>& path, size_t upto) {
        std::string out;
        for (size_t k = 0; k <= upto && k < path.size(); ++k) {
            if (k) out += '.';
            out += key_repr(path[k].name);
        }
        return out;
    }

    // Reads the whole line first, then walks to the table it names, creates or claims it, and
    // makes it the place where the following key lines go.
    void parse_header(std::string prefix) {
        size_t at = i_;
        bool aot = peek(1) == '[';
        i_ += aot ? 2 : 1;
        // Starts right after the brackets, so `[ a . b ]` keeps its inner spaces when printed
        // again.
        size_t kstart = i_;
        skip_ws();
        auto path = parse_key();
        std::string key_text(s_.substr(kstart, i_ - kstart));
        if (aot) {
            if (!starts("]]"))
                error(i_, fmt::format("expected `]]` after the table name, found {}", show_char(s_, i_)));
            i_ += 2;
        } else {
            if (peek() != ']') error(i_, fmt::format("expected `]` after the table name, found {}", show_char(s_, i_)));
            ++i_;
        }
        std::string suffix, end;
        line_end(suffix, end, "a table header");

        Table* t = &doc_.root;
        KeyIndex* x = &root_index_;
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            Entry* e = x->find(*t, path[k].name, &x);
            if (!e) {
                // `[a.b]` without an `[a]` so far creates `a` as implicit, with section 0. This
                // leaves it open for one later `[a]`.
                Table implicit(TableKind::Implicit);
                implicit.location = loc(at);
                Entry ne;
                ne.key = path[k].name;
                ne.item = std::move(implicit);
                ne.location = loc(path[k].at);
                t = &x->add(*t, std::move(ne), &x).item.table();
            } else if (e->item.is_table()) {
                t = &e->item.table();
            } else if (e->item.is_array_of_tables()) {
                // After `[[a]]`, a header `[a.b]` belongs to the latest element of `a`. There is
                // always one, since the array is created only together with its first element.
                t = &e->item.array_of_tables().tables.back();
            } else {
                error(path[k].at, fmt::format("cannot define table `{}`: `{}` is a value",
                                              excerpt(dotted_name(path, path.size())), excerpt(dotted_name(path, k))));
            }
        }
        const Seg& last = path.back();
        std::string full = dotted_name(path, path.size());
        // Kept apart because the next lookup turns `x` to the keys below the last name, while
        // adding that name needs the keys of its parent.
        KeyIndex* parent = x;
        Entry* e = parent->find(*t, last.name, &x);
        Table* target = nullptr;
        if (aot) {
            Table el(TableKind::Header);
            if (!e) {
                Entry ne;
                ne.key = last.name;
                ne.item = ArrayOfTables{};
                ne.location = loc(last.at);
                e = &parent->add(*t, std::move(ne), &x);
            } else if (!e->item.is_array_of_tables()) {
                error(last.at,
                      fmt::format("cannot define array of tables `{}`: the key is already defined", excerpt(full)));
            }
            auto& tables = e->item.array_of_tables().tables;
            tables.push_back(std::move(el));
            target = &tables.back();
            // Replaces the keys of the element before it, so `x` is set anew here; otherwise it
            // would point at freed keys, and a key used in one element would count as a duplicate
            // in the next.
            x = parent->new_element(last.name);
        } else {
            if (!e) {
                Entry ne;
                ne.key = last.name;
                ne.item = Table(TableKind::Header);
                ne.location = loc(last.at);
                target = &parent->add(*t, std::move(ne), &x).item.table();
            } else if (e->item.is_table() && e->item.table().kind == TableKind::Implicit &&
                       e->item.table().section == 0) {
                // `[a.b]` followed by `[a]` is allowed: the implicit table gets its header late.
                // It works once, because the section set below is no longer 0 and a second `[a]`
                // ends in the error.
                target = &e->item.table();
                target->kind = TableKind::Header;
            } else {
                error(last.at, fmt::format("table `{}` is defined twice", excerpt(full)));
            }
        }
        target->header_prefix = std::move(prefix);
        target->header_key = std::move(key_text);
        target->header_suffix = std::move(suffix);
        target->header_line_end = std::move(end);
        target->array_element = aot;
        // The same counter numbers value lines, so positions of headers and lines can be compared
        // with each other.
        target->position = ++positions_;
        target->section = new_section();
        target->location = loc(at);
        // The pointer stays good until the next header, because the lines in between only add
        // entries inside this table and not beside it.
        current_ = target;
        current_index_ = x;
        current_section_ = target->section;
        current_depth_ = path.size();
    }

    // Puts a value under a (dotted) key in `base`, making the dotted tables on the way.
    Entry& insert(Table& base, KeyIndex& index, uint64_t section, const std::vector<Seg>& path, Value v) {
        // Serves both the body of a section and the inside of an inline table; `section` tells
        // which of them the line belongs to.
        Table* t = &base;
        KeyIndex* x = &index;
        for (size_t k = 0; k + 1 < path.size(); ++k) {
            Entry* e = x->find(*t, path[k].name, &x);
            if (!e) {
                Table dotted(TableKind::Dotted);
                // Marks where the dotted table was defined. `a.b = 1` and `a.c = 2` in one body
                // share the id and may both add to `a`.
                dotted.section = section;
                dotted.location = loc(path[k].at);
                Entry ne;
                ne.key = path[k].name;
                ne.item = std::move(dotted);
                ne.location = loc(path[k].at);
                t = &x->add(*t, std::move(ne), &x).item.table();
                continue;
            }
            if (e->item.is_table()) {
                Table& c = e->item.table();
                // A table known so far only from a deeper header is claimed by this body. From
                // then on it counts as defined here, and a later header of its own is refused as a
                // second definition.
                if (c.kind == TableKind::Implicit && c.section == 0) c.section = section;
                if ((c.kind == TableKind::Dotted || c.kind == TableKind::Implicit) && c.section == section) {
                    t = &c;
                    continue;
                }
                // Reached for a table with its own header, or for one that dotted keys made in
                // another section. Its lines would otherwise be spread over two bodies.
                error(path[k].at, fmt::format("cannot add keys to table `{}` here: it is defined elsewhere",
                                              excerpt(dotted_name(path, k))));
            }
            if (e->item.is_array_of_tables())
                error(path[k].at, fmt::format("cannot add keys to array of tables `{}` with a dotted key",
                                              excerpt(dotted_name(path, k))));
            error(path[k].at, fmt::format("cannot add keys to `{}`: it is a value", excerpt(dotted_name(path, k))));
        }
        const Seg& last = path.back();
        if (x->find(*t, last.name))
            error(last.at, fmt::format("duplicate key `{}`", excerpt(dotted_name(path, path.size()))));
        Entry ne;
        ne.key = last.name;
        ne.item = std::move(v);
        ne.location = loc(path.front().at);
        // Taken once the value has been read, so entries inside an inline value have lower numbers
        // than the line that holds them. That does no harm, as positions inside braces are
        // compared only with each other.
        ne.position = ++positions_;
        return x->add(*t, std::move(ne));
    }

    void parse_keyval_line(std::string prefix) {
        size_t kstart = i_;
        auto path = parse_key();
        if (peek() != '=') error(i_, fmt::format("expected `=` after the key, found {}", show_char(s_, i_)));
        // Includes the spaces before `=`, so keys aligned in columns stay aligned.
        std::string key_text(s_.substr(kstart, i_ - kstart));
        ++i_;
        size_t vp = i_;
        skip_ws();
        std::string vprefix(s_.substr(vp, i_ - vp));
        // Depth counts from the root: the header's parts plus the key's parts. A value at `x.y`
        // under `[a.b]` starts at 4, and each bracket or brace around it adds one.
        Value v = parse_value(current_depth_ + path.size());
        std::string suffix, end;
        line_end(suffix, end, "a value");
        v.decor.prefix = std::move(vprefix);
        v.decor.suffix = std::move(suffix);
        // The reference is used at once; the next line added to the same table could move the
        // entry.
        Entry& e = insert(*current_, *current_index_, current_section_, path, std::move(v));
        e.prefix = std::move(prefix);
        e.key_text = std::move(key_text);
        e.line_end = std::move(end);
    }

    Value parse_value(size_t depth) {
        size_t at = i_;
        Location where = loc(at);
        Value v;
        char c = peek();
        if (c == '"') {
            v = Value::string(starts("\"\"\"") ? parse_ml_basic_string() : parse_basic_string());
        } else if (c == '\'') {
            v = Value::string(starts("'''") ? parse_ml_literal_string() : parse_literal_string());
        } else if (c == '[') {
            v = parse_array(depth + 1);
        } else if (c == '{') {
            v = parse_inline_table(depth + 1);
        } else if (starts("true") && !is_bare_key_char(peek(4))) {
            i_ += 4;
            v = Value::boolean(true);
        } else if (starts("false") && !is_bare_key_char(peek(5))) {
            i_ += 5;
            v = Value::boolean(false);
        } else {
            v = parse_bare_value();
        }
        // Scalars keep their spelling, so `0xFF` or `1_000` prints as it was written. Arrays and
        // inline tables keep none, because their parts hold their own text and may be edited one
        // by one.
        if (v.kind_ != ValueKind::Array && v.kind_ != ValueKind::InlineTable)
            v.repr = std::string(s_.substr(at, i_ - at));
        // Set last, as each branch above assigns a whole new value and would overwrite it.
        v.location = where;
        return v;
    }

    // Wide on purpose: it gathers anything that could belong to a number, date or word, and
    // `classify` judges the whole token, so an error can show all of it.
    static bool token_char(char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || is_digit(c) || c == '+' || c == '-' || c == '_' ||
               c == '.' || c == ':';
    }

    Value parse_bare_value() {
        size_t st = i_;
        while (!eof() && token_char(s_[i_])) ++i_;
        // A date, a space and a time make one date-time.
        if (i_ - st == 10 && s_[st + 4] == '-' && s_[st + 7] == '-' && peek() == ' ' && is_digit(peek(1)) &&
            is_digit(peek(2)) && peek(3) == ':') {
            // The look-ahead for two digits and a colon is what tells `2024-01-02 07:30:00` from a
            // date followed by a space and a comment.
            ++i_;
            while (!eof() && token_char(s_[i_])) ++i_;
        }
        std::string_view tok = s_.substr(st, i_ - st);
        if (tok.empty()) {
            if (eof() || peek() == '\n' || peek() == '\r' || peek() == '#') error(st, "expected a value");
            error(st, fmt::format("expected a value, found {}", show_char(s_, st)));
        }
        return classify(tok, st);
    }

    // Decides the type by the shape of the token, with the order doing part of the work: words
    // first, then dates and times by their fixed digit places, then prefixed integers, and what is
    // left must be a decimal integer or a float.
    Value classify(std::string_view tok, size_t at) {
        // inf and nan, with an optional sign
        {
            std::string_view body = tok;
            bool neg = false;
            if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
                neg = body[0] == '-';
                body.remove_prefix(1);
            }
            if (body == "inf")
                return Value::floating(neg ? -std::numeric_limits<double>::infinity()
                                           : std::numeric_limits<double>::infinity());
            if (body == "nan")
                return Value::floating(neg ? -std::numeric_limits<double>::quiet_NaN()
                                           : std::numeric_limits<double>::quiet_NaN());
        }
        if (tok.size() >= 5 && is_digit(tok[0]) && is_digit(tok[1]) && is_digit(tok[2]) && is_digit(tok[3]) &&
            tok[4] == '-')
            return parse_datetime(tok, at);
        if (tok.size() >= 3 && is_digit(tok[0]) && is_digit(tok[1]) && tok[2] == ':') {
            size_t k = 0;
            if (!parse_time(tok, k) || k != tok.size()) error(at, fmt::format("invalid time `{}`", excerpt(tok)));
            Value v;
            v.kind_ = ValueKind::LocalTime;
            v.str_ = std::string(tok);
            return v;
        }
        // A sign in front of a prefix does not get here: `+0xFF` falls through to the decimal
        // branch and fails there on the `x`.
        if (tok.size() > 2 && tok[0] == '0' && (tok[1] == 'x' || tok[1] == 'o' || tok[1] == 'b')) {
            int base = tok[1] == 'x' ? 16 : tok[1] == 'o' ? 8 : 2;
            std::string digits;
            if (!digits_with_underscores(tok.substr(2), base == 16 ? hex : base == 8 ? oct : bin, digits))
                error(at, fmt::format("invalid integer `{}`", excerpt(tok)));
            uint64_t u = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u, base);
            // Prefixed integers are never negative, so 0x7FFFFFFFFFFFFFFF is the largest accepted,
            // and one more is an error and does not wrap.
            if (r.ec != std::errc() || u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                error(at, fmt::format("integer `{}` is out of range", excerpt(tok)));
            return Value::integer(static_cast<int64_t>(u));
        }
        std::string_view body = tok;
        bool neg = false;
        if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
            neg = body[0] == '-';
            body.remove_prefix(1);
        }
        if (body.empty() || !is_digit(body[0])) error(at, fmt::format("invalid value `{}`", excerpt(tok)));
        size_t epos = body.find_first_of("eE");
        size_t dpos = body.find('.');
        if (epos == std::string_view::npos && dpos == std::string_view::npos) {
            std::string digits;
            // Checked on the digits without underscores, so `0_7` is refused like `07`, while a
            // single `0` passes.
            if (!digits_with_underscores(body, dec, digits) || (digits.size() > 1 && digits[0] == '0'))
                error(at, fmt::format("invalid integer `{}`", excerpt(tok)));
            uint64_t u = 0;
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), u);
            // The negative side reaches one further: 9223372036854775808 is accepted only after a
            // minus.
            uint64_t limit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + (neg ? 1 : 0);
            if (r.ec != std::errc() || u > limit) error(at, fmt::format("integer `{}` is out of range", excerpt(tok)));
            // The lowest value is returned directly because its magnitude does not fit a signed
            // 64-bit integer and could not be negated after a cast.
            if (neg) return Value::integer(u == limit ? std::numeric_limits<int64_t>::min() : -static_cast<int64_t>(u));
            return Value::integer(static_cast<int64_t>(u));
        }
        // A float: integer part, then a fraction, an exponent or both.
        std::string clean = neg ? "-" : "";
        std::string_view mant = epos == std::string_view::npos ? body : body.substr(0, epos);
        // A dot counts only when it stands before the exponent. In `1e5.2` it lies outside the
        // mantissa, so the exponent text `5.2` is what fails.
        std::string_view ipart = dpos != std::string_view::npos && dpos < mant.size() ? mant.substr(0, dpos) : mant;
        std::string digits;
        if (!digits_with_underscores(ipart, dec, digits) || (digits.size() > 1 && digits[0] == '0'))
            error(at, fmt::format("invalid float `{}`", excerpt(tok)));
        clean += digits;
        // A fraction needs at least one digit, so `1.` is an error. `+1_0.5e+3` is rebuilt as
        // `10.5e+3`: underscores and a leading plus are dropped, as `from_chars` takes neither.
        if (ipart.size() < mant.size()) {
            std::string frac;
            if (!digits_with_underscores(mant.substr(ipart.size() + 1), dec, frac))
                error(at, fmt::format("invalid float `{}`", excerpt(tok)));
            clean += '.';
            clean += frac;
        }
        bool negative_exponent = false;
        if (epos != std::string_view::npos) {
            std::string_view ex = body.substr(epos + 1);
            clean += 'e';
            if (!ex.empty() && (ex[0] == '+' || ex[0] == '-')) {
                negative_exponent = ex[0] == '-';
                clean += ex[0];
                ex.remove_prefix(1);
            }
            std::string ed;
            if (!digits_with_underscores(ex, dec, ed)) error(at, fmt::format("invalid float `{}`", excerpt(tok)));
            clean += ed;
        }
        double d = 0;
        auto r = std::from_chars(clean.data(), clean.data() + clean.size(), d);
        if (r.ec == std::errc::result_out_of_range) {
            d = negative_exponent ? 0.0 : std::numeric_limits<double>::infinity();
            if (neg) d = -d;
        } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
            error(at, fmt::format("invalid float `{}`", excerpt(tok)));
        }
        return Value::floating(d);
    }

    // Reads two digits without checking; callers test them with `digits_at` beforehand.
    static int two(std::string_view s, size_t k) { return (s[k] - '0') * 10 + (s[k + 1] - '0'); }
    static bool digits_at(std::string_view s, size_t k, size_t n) {
        if (k + n > s.size()) return false;
        for (size_t j = k; j < k + n; ++j)
            if (!is_digit(s[j])) return false;
        return true;
    }

    // HH:MM:SS[.fraction] at k; k moves past it.
    static bool parse_time(std::string_view s, size_t& k) {
        // Each index is tested against the length before it is read, so a cut-off `07:3` gives
        // false and does not read past the end.
        if (!digits_at(s, k, 2) || k + 2 >= s.size() || s[k + 2] != ':' || !digits_at(s, k + 3, 2) ||
            k + 5 >= s.size() || s[k + 5] != ':' || !digits_at(s, k + 6, 2))
            return false;
        int h = two(s, k), m = two(s, k + 3), sec = two(s, k + 6);
        // Second 60 is let through for leap seconds.
        if (h > 23 || m > 59 || sec > 60) return false;
        k += 8;
        if (k < s.size() && s[k] == '.') {
            size_t st = ++k;
            while (k < s.size() && is_digit(s[k])) ++k;
            // A dot must be followed by a digit. `k` has moved by then, so its value counts only
            // when the result is true.
            if (k == st) return false;
        }
        return true;
    }

    Value parse_datetime(std::string_view tok, size_t at) {
        // Does not return, because `error` throws. The code after each call depends on that, for
        // instance before indexing the month table.
        auto bad = [&] { error(at, fmt::format("invalid date-time `{}`", excerpt(tok))); };
        if (!digits_at(tok, 0, 4) || tok.size() < 10 || tok[4] != '-' || !digits_at(tok, 5, 2) || tok[7] != '-' ||
            !digits_at(tok, 8, 2))
            bad();
        int year = (tok[0] - '0') * 1000 + (tok[1] - '0') * 100 + two(tok, 2);
        int month = two(tok, 5), day = two(tok, 8);
        if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month)) bad();
        Value v;
        v.str_ = std::string(tok);
        if (tok.size() == 10) {
            v.kind_ = ValueKind::LocalDate;
            return v;
        }
        if (tok[10] != 'T' && tok[10] != 't' && tok[10] != ' ') bad();
        size_t k = 11;
        if (!parse_time(tok, k)) bad();
        // What follows the time picks the kind: nothing makes it local, while `Z` or an offset
        // such as `+05:30` ties it to UTC. The offset must be exactly six characters and end the
        // token.
        if (k == tok.size()) {
            v.kind_ = ValueKind::LocalDateTime;
            return v;
        }
        if (tok[k] == 'Z' || tok[k] == 'z') {
            if (k + 1 != tok.size()) bad();
        } else if (tok[k] == '+' || tok[k] == '-') {
            if (k + 6 != tok.size() || !digits_at(tok, k + 1, 2) || tok[k + 3] != ':' || !digits_at(tok, k + 4, 2) ||
                two(tok, k + 1) > 23 || two(tok, k + 4) > 59)
                bad();
        } else {
            bad();
        }
        v.kind_ = ValueKind::OffsetDateTime;
        return v;
    }

    // Called with the cursor on the backslash, and moves past the whole escape. Errors point at
    // the backslash, which is why its place is saved first.
    void escape(std::string& out, bool multiline) {
        size_t at = i_;
        ++i_;  // the backslash
        if (eof()) error(at, "unterminated string");
        char c = s_[i_];
        switch (c) {
            case 'b':
                out += '\b';
                ++i_;
                return;
            case 't':
                out += '\t';
                ++i_;
                return;
            case 'n':
                out += '\n';
                ++i_;
                return;
            case 'f':
                out += '\f';
                ++i_;
                return;
            case 'r':
                out += '\r';
                ++i_;
                return;
            case '"':
                out += '"';
                ++i_;
                return;
            case '\\':
                out += '\\';
                ++i_;
                return;
            case 'u':
            case 'U': {
                size_t n = c == 'u' ? 4 : 8;
                ++i_;
                uint32_t cp = 0;
                for (size_t k = 0; k < n; ++k) {
                    char h = peek(k);
                    if (!hex(h)) error(at, "invalid unicode escape");
                    // Setting bit 0x20 makes a letter lower case, so `A` and `a` both give 10.
                    // Eight digits just fill the 32 bits, so the sum cannot overflow.
                    cp = cp * 16 + static_cast<uint32_t>(is_digit(h) ? h - '0' : (h | 0x20) - 'a' + 10);
                }
                // Surrogates and numbers above 0x10FFFF have no UTF-8 form, so a pair of surrogate
                // escapes is an error and is not joined into one character.
                if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
                    error(at, fmt::format("unicode escape for U+{:X} is not a scalar value", cp));
                i_ += n;
                append_utf8(out, cp);
                return;
            }
            default:
                break;
        }
        if (multiline && (c == ' ' || c == '\t' || c == '\n' || c == '\r')) {
            // A backslash that ends a line trims the line ending and the white space after it.
            skip_ws();
            if (peek() != '\n' && peek() != '\r')
                error(at, "invalid escape: only white space may follow a line-ending backslash");
            // Takes any number of blank lines as well: `one \` followed by an empty line and `
            // two` gives `one two`, where the space before the backslash stays.
            while (!eof() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) {
                if (peek() == '\r')
                    expect_newline();
                else
                    ++i_;
            }
            return;
        }
        if (static_cast<unsigned char>(c) > 0x20 && static_cast<unsigned char>(c) < 0x7F)
            error(at, fmt::format("invalid escape sequence `\\{}`", c));
        error(at, "invalid escape sequence");
    }

    // Only looks; the caller copies the byte and moves on. In a multi-line string both bytes of a
    // `\r\n` pass one after the other, so the value keeps the line ending of the file. Bytes from
    // 0x80 up pass, as the UTF-8 was checked at the start.
    void check_string_char(size_t at, bool multiline) {
        auto c = static_cast<unsigned char>(s_[at]);
        if (c == '\n' || c == '\r') {
            if (!multiline) error(at, "newline in a single-line string");
            if (c == '\r' && (at + 1 >= s_.size() || s_[at + 1] != '\n'))
                error(at, "carriage return without a line feed");
            return;
        }
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            error(at, fmt::format("control character {} in a string", show_char(s_, at)));
    }

    std::string parse_basic_string() {
        // Remembers the opening quote, so that an unterminated string is reported where it began
        // and not at the end of the text.
        size_t st = i_++;
        std::string out;
        while (true) {
            if (eof()) error(st, "unterminated string");
            char c = s_[i_];
            if (c == '"') {
                ++i_;
                return out;
            }
            if (c == '\\') {
                escape(out, false);
                continue;
            }
            check_string_char(i_, false);
            out += c;
            ++i_;
        }
    }

    // Has no escapes: a backslash is an ordinary character, and a single quote cannot occur in the
    // value.
    std::string parse_literal_string() {
        size_t st = i_++;
        std::string out;
        while (true) {
            if (eof()) error(st, "unterminated string");
            char c = s_[i_];
            if (c == '\'') {
                ++i_;
                return out;
            }
            check_string_char(i_, false);
            out += c;
            ++i_;
        }
    }

    // A line ending right after the opening quotes is not part of the value, so the text may begin
    // on its own line. Only the first one is dropped.
    void skip_first_newline() {
        if (peek() == '\n')
            ++i_;
        else if (peek() == '\r' && peek(1) == '\n')
            i_ += 2;
    }

    // At a run of closing quotes: true when it closes the string (up to two quotes join the text).
    bool closing_run(char q, std::string& out) {
        // The run is counted whole before deciding. Two quotes are plain text; three close the
        // string; five close it and leave two in the text; a sixth is an error, reported at its
        // own place.
        size_t n = 0;
        while (peek(n) == q) ++n;
        if (n < 3) {
            out.append(n, q);
            i_ += n;
            return false;
        }
        if (n > 5) error(i_ + 5, "too many quotes at the end of a multi-line string");
        out.append(n - 3, q);
        i_ += n;
        return true;
    }

    std::string parse_ml_basic_string() {
        size_t st = i_;
        i_ += 3;
        skip_first_newline();
        std::string out;
        while (true) {
            if (eof()) error(st, "unterminated multi-line string");
            char c = s_[i_];
            if (c == '"') {
                if (closing_run('"', out)) return out;
                continue;
            }
            // Going through `escape` here takes an escaped quote out of the count, so it never
            // becomes part of a closing run.
            if (c == '\\') {
                escape(out, true);
                continue;
            }
            check_string_char(i_, true);
            out += c;
            ++i_;
        }
    }

    std::string parse_ml_literal_string() {
        size_t st = i_;
        i_ += 3;
        skip_first_newline();
        std::string out;
        while (true) {
            if (eof()) error(st, "unterminated multi-line string");
            char c = s_[i_];
            if (c == '\'') {
                if (closing_run('\'', out)) return out;
                continue;
            }
            check_string_char(i_, true);
            out += c;
            ++i_;
        }
    }

    Value parse_array(size_t depth) {
        size_t st = i_;
        // Checked before the items are read, so that deeply nested brackets end in an error and do
        // not use up the stack.
        if (depth > static_cast<size_t>(decode::kMaxDepth)) error(st, "values nested too deeply");
        ++i_;
        Value arr = Value::array();
        while (true) {
            size_t ws = i_;
            skip_ws_comments_newlines();
            std::string pre(s_.substr(ws, i_ - ws));
            if (peek() == ']') {
                arr.array_trailing = std::move(pre);
                // A `]` at the top of the loop follows either the opening bracket or a comma, so
                // having items means there was a trailing comma: `[1, 2, ]` sets it, `[ ]` does
                // not.
                arr.array_trailing_comma = !arr.items_.empty();
                ++i_;
                return arr;
            }
            if (eof()) error(st, "unterminated array");
            Value v = parse_value(depth);
            v.decor.prefix = std::move(pre);
            size_t ss = i_;
            skip_ws_comments_newlines();
            // Line breaks and comments between an item and its comma belong to the item, so they
            // move or vanish together with it.
            v.decor.suffix = std::string(s_.substr(ss, i_ - ss));
            arr.items_.push_back(std::move(v));
            if (peek() == ',') {
                ++i_;
                continue;
            }
            if (peek() == ']') {
                ++i_;
                return arr;
            }
            if (eof()) error(st, "unterminated array");
            error(i_, fmt::format("expected `,` or `]` in an array, found {}", show_char(s_, i_)));
        }
    }

    Value parse_inline_table(size_t depth) {
        size_t st = i_;
        if (depth > static_cast<size_t>(decode::kMaxDepth)) error(st, "values nested too deeply");
        ++i_;
        Value v = Value::inline_table();
        Table& t = v.table();
        t.location = loc(st);
        // Lives only as long as the braces are read. Nothing can be added afterwards: to the rest
        // of the parser an inline table is a value, and `insert` refuses keys below it.
        KeyIndex keys;
        size_t ws = i_;
        skip_ws();
        if (peek() == '}') {
            t.inline_trailing = std::string(s_.substr(ws, i_ - ws));
            ++i_;
            return v;
        }
        // Goes back over the spaces so that they become part of the first key's text, as they do
        // for the keys after each comma.
        i_ = ws;
        while (true) {
            size_t kstart = i_;
            skip_ws();
            if (peek() == '\n' || peek() == '\r') error(i_, "newline in an inline table");
            auto path = parse_key();
            if (peek() != '=') error(i_, fmt::format("expected `=` after the key, found {}", show_char(s_, i_)));
            std::string key_text(s_.substr(kstart, i_ - kstart));
            ++i_;
            size_t vp = i_;
            skip_ws();
            std::string vprefix(s_.substr(vp, i_ - vp));
            // The key's own parts add levels inside the braces, less the one already counted for
            // the table itself.
            Value val = parse_value(depth + path.size() - 1);
            size_t ss = i_;
            skip_ws();
            val.decor.prefix = std::move(vprefix);
            val.decor.suffix = std::string(s_.substr(ss, i_ - ss));
            Entry& e = insert(t, keys, t.section, path, std::move(val));
            e.key_text = std::move(key_text);
            if (peek() == ',') {
                ++i_;
                size_t after = i_;
                skip_ws();
                // Looks past the comma only to give this error its own message; the spaces are
                // then read again as part of the next key.
                if (peek() == '}') error(i_, "trailing comma in an inline table");
                i_ = after;
                continue;
            }
            if (peek() == '}') {
                ++i_;
                return v;
            }
            if (eof()) error(st, "unterminated inline table");
            if (peek() == '\n' || peek() == '\r') error(i_, "newline in an inline table");
            error(i_, fmt::format("expected `,` or `}}` in an inline table, found {}", show_char(s_, i_)));
        }
    }

    std::string_view s_;
    size_t i_ = 0;
    std::vector<size_t> line_starts_;
    uint64_t positions_ = 0;
    Document doc_;
    Table* current_ = nullptr;
    KeyIndex root_index_;
    KeyIndex* current_index_ = nullptr;
    uint64_t current_section_ = 0;
    mutable size_t last_line_ = 0, last_at_ = 0;
    mutable uint32_t last_col_ = 1;
    size_t current_depth_ = 0;
};

// Throws ParseError on the first fault. The document copies everything it keeps, so the text may
// go away afterwards.
Document parse(std::string_view text) { return Parser(text).run(); }

// --- printing ------------------------------------------------------------------------------------

std::string key_repr(std::string_view key) {
    // The test for an empty key is needed because `all_of` is true for no characters; an empty
    // name has to be written in quotes. A name like `a.b` is quoted too, or it would read back as
    // two keys.
    if (!key.empty() && std::all_of(key.begin(), key.end(), is_bare_key_char)) return std::string(key);
    return value_repr(Value::string(std::string(key)));
}

namespace {

std::string basic_string(std::string_view s) {
    std::string out = "\"";
    for (char ch : s) {
        // The unsigned form matters: where char is signed, the bytes of non-ASCII text are
        // negative and would be taken for control characters.
        auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\r':
                out += "\\r";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += fmt::format("\\u{:04X}", c);
                else
                    out += ch;
        }
    }
    out += '"';
    return out;
}

// Gives a form that fits on one line. `say "hi"` prints in single quotes; text that also holds a
// single quote, or any control character, goes to the escaped form.
std::string string_repr(std::string_view s) {
    // A literal string reads better for text with quotes or backslashes and nothing it cannot hold.
    bool plain = std::none_of(s.begin(), s.end(), [](char ch) {
        auto c = static_cast<unsigned char>(ch);
        return c < 0x20 || c == 0x7F || ch == '\'';
    });
    if (plain && s.find_first_of("\"\\") != std::string_view::npos) return fmt::format("'{}'", s);
    return basic_string(s);
}

std::string float_repr(double d) {
    if (std::isnan(d)) return std::signbit(d) ? "-nan" : "nan";
    if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
    std::string s = fmt::format("{}", d);
    // Without a dot or an exponent the number would read back as an integer: 3.0 formats as `3`
    // and becomes `3.0`, while `1e+300` stays.
    if (s.find_first_of(".eE") == std::string::npos) s += ".0";
    return s;
}

// Works in two passes: `walk` collects every value line under its section without writing, then
// sections and lines are written by position. It keeps pointers into the document, which must stay
// unchanged and alive meanwhile.
class Printer {
public:
    explicit Printer(const Document& doc) : doc_(doc) {}

    std::string run() {
        out_ = doc_.leading;
        std::vector<const std::string*> path;
        // The root body is always section 0 and is written first, since lines that follow a header
        // would be read as part of that header's table.
        sections_.push_back(Section{0, &doc_.root, {}, {}});
        by_id_[doc_.root.section] = 0;
        walk(doc_.root, path, 0);
        print_leaves(sections_[0]);
        std::vector<size_t> order;
        for (size_t k = 1; k < sections_.size(); ++k) order.push_back(k);
        // The tree holds tables of one parent together, the file need not. For `[a.x]`, `[b]`,
        // `[a.y]` the tree has both children of `a` side by side, and positions bring `[b]` back
        // between them.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return sections_[a].table->position < sections_[b].table->position;
        });
        for (size_t k : order) {
            print_header(sections_[k]);
            print_leaves(sections_[k]);
        }
        out_ += doc_.trailing;
        return std::move(out_);
    }

    void value_body(const Value& v) {
        switch (v.kind()) {
            case ValueKind::Array: {
                out_ += '[';
                const auto& items = v.items();
                for (size_t k = 0; k < items.size(); ++k) {
                    // Commas are written between items and are not part of their text, so items
                    // can be added or removed without touching their neighbours.
                    if (k) out_ += ',';
                    value(items[k], k ? " " : "", "");
                }
                if (v.array_trailing_comma) out_ += ',';
                out_ += v.array_trailing;
                out_ += ']';
                return;
            }
            case ValueKind::InlineTable: {
                out_ += '{';
                std::vector<Leaf> leaves;
                std::vector<const std::string*> path;
                // Inline tables made by dotted keys are flattened into their values, then sorted,
                // so `{ a.x = 1, b = 2, a.y = 3 }` keeps its order.
                collect_inline(v.table(), path, leaves);
                if (leaves.empty()) out_ += v.table().inline_trailing;
                std::stable_sort(leaves.begin(), leaves.end(),
                                 [](const Leaf& a, const Leaf& b) { return a.entry->position < b.entry->position; });
                for (size_t k = 0; k < leaves.size(); ++k) {
                    if (k) out_ += ',';
                    const Entry& e = *leaves[k].entry;
                    // With the default spaces, a table built by the program prints as `{ a = 1, b
                    // = 2 }`: the key brings a space on both sides, the value one in front, and
                    // the last value one behind.
                    out_ += e.key_text ? *e.key_text : " " + join(leaves[k].path, 0) + " ";
                    out_ += '=';
                    value(e.item.value(), " ", k + 1 == leaves.size() ? " " : "");
                }
                out_ += '}';
                return;
            }
            default:
                // The kept spelling wins over the stored value, so a changed value has to be a new
                // one without `repr`, as the factory functions return.
                if (v.repr)
                    out_ += *v.repr;
                else
                    out_ += value_repr(v);
        }
    }

    std::string take() { return std::move(out_); }

private:
    struct Leaf {
        const Entry* entry;
        std::vector<const std::string*> path;  // from the root (bodies) or from the inline table
    };
    struct Section {
        // How many leading parts of a path the header already states. A value at `a.b.c` under
        // `[a]` has depth 1 there and prints as `b.c`.
        size_t depth;
        const Table* table;
        std::vector<const std::string*> path;
        std::vector<Leaf> leaves;
    };

    static std::string join(const std::vector<const std::string*>& path, size_t from) {
        std::string s;
        for (size_t k = from; k < path.size(); ++k) {
            if (k > from) s += '.';
            s += key_repr(*path[k]);
        }
        return s;
    }

    void walk(const Table& t, std::vector<const std::string*>& path, size_t enclosing) {
        for (const auto& e : t.entries) {
            path.push_back(&e.key);
            if (e.item.is_value()) {
                auto it = by_id_.find(t.section);
                // A dotted table finds the body it was written in by its section id. An id that no
                // section carries, such as 0, falls back to the nearest header above. Indexes are
                // used because `sections_` may grow during the walk.
                size_t sec = it != by_id_.end() ? it->second : enclosing;
                sections_[sec].leaves.push_back(Leaf{&e, path});
            } else if (e.item.is_table()) {
                const Table& c = e.item.table();
                size_t next = enclosing;
                // Dotted and implicit tables have no header line, so what lies below them stays
                // with the enclosing section.
                if (c.kind == TableKind::Header) next = add_section(c, path);
                walk(c, path, next);
            } else {
                for (const auto& el : e.item.array_of_tables().tables) {
                    size_t next = add_section(el, path);
                    walk(el, path, next);
                }
            }
            path.pop_back();
        }
    }

    size_t add_section(const Table& t, const std::vector<const std::string*>& path) {
        sections_.push_back(Section{path.size(), &t, path, {}});
        by_id_[t.section] = sections_.size() - 1;
        return sections_.size() - 1;
    }

    static void collect_inline(const Table& t, std::vector<const std::string*>& path, std::vector<Leaf>& out) {
        for (const auto& e : t.entries) {
            path.push_back(&e.key);
            if (e.item.is_value())
                out.push_back(Leaf{&e, path});
            else if (e.item.is_table())
                collect_inline(e.item.table(), path, out);
            path.pop_back();
        }
    }

    // Supplies the newline that the file's last line lacked, and only when something follows it. A
    // file ending in `a = 1` without a newline stays that way if nothing is added after it.
    void begin_line() {
        if (need_newline_) {
            out_ += doc_.newline;
            need_newline_ = false;
        }
    }

    void print_header(const Section& s) {
        begin_line();
        const Table& t = *s.table;
        // A parsed header has a prefix even if it is empty, so an unset one means a new header.
        // That gets one blank line above it, unless it opens the output.
        if (t.header_prefix) {
            // A line added above a header that had no blank line before it gets one.
            const std::string& p = *t.header_prefix;
            if (last_was_new_ && p.rfind('\n', 0) != 0 && p.rfind("\r\n", 0) != 0) out_ += doc_.newline;
            out_ += p;
        } else if (!out_.empty()) {
            out_ += doc_.newline;
        }
        last_was_new_ = false;
        out_ += t.array_element ? "[[" : "[";
        out_ += t.header_key ? *t.header_key : join(s.path, 0);
        out_ += t.array_element ? "]]" : "]";
        out_ += t.header_suffix;
        const std::string& end = t.header_line_end ? *t.header_line_end : doc_.newline;
        out_ += end;
        need_newline_ = end.empty();
    }

    void print_leaves(Section& s) {
        // New lines come last in their section because of their high positions. Parsed ones need
        // sorting as well, since dotted keys of one table may have had other lines between them.
        std::stable_sort(s.leaves.begin(), s.leaves.end(),
                         [](const Leaf& a, const Leaf& b) { return a.entry->position < b.entry->position; });
        for (const Leaf& l : s.leaves) {
            begin_line();
            const Entry& e = *l.entry;
            if (e.prefix) out_ += *e.prefix;
            out_ += e.key_text ? *e.key_text : join(l.path, s.depth) + " ";
            out_ += '=';
            value(e.item.value(), " ", "");
            const std::string& end = e.line_end ? *e.line_end : doc_.newline;
            out_ += end;
            need_newline_ = end.empty();
            // A line with neither kept prefix nor kept key text was added by the program; the next
            // header looks at this to decide about a blank line.
            last_was_new_ = !e.prefix && !e.key_text;
        }
    }

    void value(const Value& v, std::string_view default_prefix, std::string_view default_suffix) {
        // An empty kept prefix differs from an unset one: `a=1` keeps its tight form, and only new
        // values get the default space.
        out_ += v.decor.prefix ? std::string_view(*v.decor.prefix) : default_prefix;
        value_body(v);
        out_ += v.decor.suffix ? std::string_view(*v.decor.suffix) : default_suffix;
    }

    const Document& doc_;
    std::string out_;
    bool need_newline_ = false;
    bool last_was_new_ = false;
    std::vector<Section> sections_;
    std::unordered_map<uint64_t, size_t> by_id_;
};

}  // namespace

// Ignores a kept spelling for scalars, so a value read from `0xFF` gives `255`. Items inside
// arrays and inline tables go through the printer and keep theirs.
std::string value_repr(const Value& v) {
    switch (v.kind()) {
        case ValueKind::String:
            return string_repr(v.as_string());
        case ValueKind::Integer:
            return std::to_string(v.as_integer());
        case ValueKind::Float:
            return float_repr(v.as_float());
        case ValueKind::Boolean:
            return v.as_bool() ? "true" : "false";
        case ValueKind::OffsetDateTime:
        case ValueKind::LocalDateTime:
        case ValueKind::LocalDate:
        case ValueKind::LocalTime:
            return v.as_string();
        case ValueKind::Array:
        case ValueKind::InlineTable: {
            // The printer needs some document to refer to, but writing a single value takes
            // nothing from it. It is declared first so that it outlives the printer.
            Document empty;
            Printer p(empty);
            p.value_body(v);
            return p.take();
        }
    }
    return {};
}

// Leaves the document as it is: sorting is done on lists of pointers to its entries, not on the
// entries themselves.
std::string print(const Document& doc) { return Printer(doc).run(); }

// --- the decoder's view --------------------------------------------------------------------------

TomlNode TomlNode::of(const Item& item) {
    if (item.is_value()) return TomlNode(item.value());
    if (item.is_table()) return TomlNode(item.table());
    return TomlNode(item.array_of_tables());
}

decode::Node::Kind TomlNode::kind() const {
    // Tables with headers and inline tables both show as objects, and both forms of array as
    // arrays, so the decoder treats the two spellings alike. `value_` is read only when the other
    // two pointers are null, so one of the three has to be set.
    if (table_) return Kind::Object;
    if (aot_) return Kind::Array;
    switch (value_->kind()) {
        case ValueKind::String:
            return Kind::String;
        case ValueKind::Integer:
            return Kind::Integer;
        case ValueKind::Float:
            return Kind::Float;
        case ValueKind::Boolean:
            return Kind::Boolean;
        case ValueKind::Array:
            return Kind::Array;
        case ValueKind::InlineTable:
            return Kind::Object;
        default:
            return Kind::DateTime;
    }
}

size_t TomlNode::size() const {
    if (table_) return table_->entries.size();
    if (aot_) return aot_->tables.size();
    if (value_->kind() == ValueKind::Array) return value_->items().size();
    if (value_->kind() == ValueKind::InlineTable) return value_->table().entries.size();
    return 0;
}

// Each node handed to `f` is a temporary and ends with the call, so the callback must not keep its
// address. For anything that is not an array nothing is called.
void TomlNode::elements(decode::FnRef<void(const decode::Node&)> f) const {
    if (aot_) {
        for (const auto& t : aot_->tables) f(TomlNode(t));
    } else if (value_ && value_->kind() == ValueKind::Array) {
        for (const auto& v : value_->items()) f(TomlNode(v));
    }
}

void TomlNode::entries(decode::FnRef<void(std::string_view, const decode::Node&)> f) const {
    const Table* t =
        table_ ? table_ : (value_ && value_->kind() == ValueKind::InlineTable ? &value_->table() : nullptr);
    if (!t) return;
    // Goes in the order the entries were added to the table, which with dotted keys can differ
    // from the order of the lines in the file.
    for (const auto& e : t->entries) f(e.key, TomlNode::of(e.item));
}

std::optional<Location> TomlNode::location() const {
    Location l;
    if (table_)
        l = table_->location;
    else if (aot_)
        l = aot_->tables.empty() ? Location{} : aot_->tables.front().location;
    else
        l = value_->location;
    if (l.line == 0) return std::nullopt;
    return l;
}

}  // namespace korvel::config::toml
