/*
 * Turns a presentation document into JSON and back, and loads its file from disk. Text goes
 * through a size, byte-order-mark and depth check before it is parsed, while a JSON value gets the
 * depth check alone; both then end in `read_document`, which fills the records from tables of key
 * and reader. Writing runs through one `Builder` template, instantiated for the ordered file text
 * and for the sorted JSON value. Reader and writer share the nesting limit and the list of a
 * view's own keys, so a change to either side has to keep the other in step. The only state is in
 * the records themselves; failures leave as `StructuredFolderStoreError`.
 */
#include "folder_store/structured/presentation_document.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "utils/decode.hpp"

namespace korvel::folder_store::structured {

using decode::Node;
using ordered_json = nlohmann::ordered_json;

namespace {

// The document's own object is level 1; an array or object at this level or deeper is refused, by the
// reader of the text and value alike, and the writer never produces one.
constexpr int kRefusedLevel = decode::kMaxDepth;

// Both templates are formatted at run time with one argument, so each must keep exactly one `{}`.
// The cause is passed as that argument, so braces inside it are not interpreted.
constexpr std::string_view kInvalid = "Structured Folder presentation is invalid: {}";
constexpr std::string_view kEncodeFailed = "failed to encode Structured Folder presentation: {}";

// ---- reading ----

struct Member {
    // One row of a reading table. `read` usually holds a reference to a field of the record being
    // filled, so the table must not outlive that record. `seen` serves both the duplicate check
    // and `require`.
    std::string_view key;
    std::function<void(const Node&)> read;
    bool seen = false;
};

// Wraps the typed reader in one `std::function` type, so that a table can mix fields of different
// types.
template <typename T>
std::function<void(const Node&)> into(T& out) {
    return decode::into(out);
}

// Reads the members of an object in the order it holds them: a listed key sets its member (a second
// occurrence fails with "duplicate field `{}`"), `skip` keys are left alone, every other key goes to
// `extra`, the last occurrence winning.
void read_members(const Node& v, std::vector<Member>& members, Extra* extra,
                  const std::function<bool(std::string_view)>& skip = {}) {
    v.entries([&](std::string_view key, const Node& value) {
        for (auto& m : members) {
            if (m.key != key) continue;
            if (m.seen) decode::fail(value, fmt::format("duplicate field `{}`", key));
            m.seen = true;
            m.read(value);
            return;
        }
        // Asked only after the table had no match, so `skip` cannot hide a listed key.
        if (skip && skip(key)) return;
        // With `{"x":1,"x":2}` and no listed `x`, `extra` ends up with 2. When `extra` is null,
        // unlisted keys are dropped.
        if (extra) extra->insert_or_assign(std::string(key), decode::from_node<json>(value));
    });
}

// Must run after `read_members` on the same table, because it reads the `seen` flags set there.
// The first missing key in the order of `keys` is the one reported. A key that has no row in the
// table passes unnoticed, so the spellings must match.
void require(const Node& v, const std::vector<Member>& members, std::initializer_list<std::string_view> keys) {
    for (auto key : keys)
        for (const auto& m : members)
            if (m.key == key && !m.seen) decode::fail(v, fmt::format("missing field `{}`", key));
}

void expect_object(const Node& v, std::string_view expected) {
    if (v.kind() != Node::Kind::Object) decode::invalid_type(v, expected);
}

// No member is required here, so an empty object reads as a default record. The same holds for the
// header, page and view-state readers.
FolderDisplayPresentation read_display(const Node& v) {
    expect_object(v, "struct FolderDisplayPresentation");
    FolderDisplayPresentation d;
    std::vector<Member> m = {{"name", into(d.name)}, {"icon", into(d.icon)}, {"iconColor", into(d.icon_color)}};
    read_members(v, m, &d.extra);
    return d;
}

StructuredFolderHeaderPresentation read_header(const Node& v) {
    expect_object(v, "struct StructuredFolderHeaderPresentation");
    StructuredFolderHeaderPresentation h;
    std::vector<Member> m = {{"fileHidden", into(h.file_hidden)}, {"pageHidden", into(h.page_hidden)}};
    read_members(v, m, &h.extra);
    return h;
}

PagePresentation read_page(const Node& v) {
    expect_object(v, "struct PagePresentation");
    PagePresentation p;
    std::vector<Member> m = {{"propertyOrder", into(p.property_order)},
                             {"propertyVisibility", into(p.property_visibility)},
                             {"compactProperties", into(p.compact_properties)},
                             {"fullWidth", into(p.full_width)}};
    read_members(v, m, &p.extra);
    return p;
}

// The one reading table for view state, used for the folder defaults and for saved views, so both
// accept the same keys. The rows point into `s`, which must stay in place until reading is done. A
// new field needs a row here, a line in `Builder::view_state` and a term in `is_empty`.
std::vector<Member> view_state_members(ViewStatePresentation& s) {
    return {{"viewMode", into(s.view_mode)},
            {"sortBy", into(s.sort_by)},
            {"sortDirection", into(s.sort_direction)},
            {"sortCriteria", into(s.sort_criteria)},
            {"filterGroup", into(s.filter_group)},
            {"groupByProperty", into(s.group_by_property)},
            {"groupDirection", into(s.group_direction)},
            {"boardsColumnProperty", into(s.boards_column_property)},
            {"calendarDateSource", into(s.calendar_date_source)},
            {"calendarScope", into(s.calendar_scope)},
            {"calendarAnchorDate", into(s.calendar_anchor_date)},
            {"calendarUnscheduledPanelOpen", into(s.calendar_unscheduled_panel_open)},
            {"collapsedGroups", into(s.collapsed_groups)},
            {"filterScope", into(s.filter_scope)},
            {"showFiles", into(s.show_files)},
            {"columnConfig", into(s.column_config)},
            {"calculationRowVisible", into(s.calculation_row_visible)},
            {"itemSize", into(s.item_size)},
            {"compactRows", into(s.compact_rows)},
            {"viewOptionOverrides", into(s.view_option_overrides)},
            {"displayAsOverrides", into(s.display_as_overrides)}};
}

ViewStatePresentation read_view_state(const Node& v) {
    expect_object(v, "struct ViewStatePresentation");
    ViewStatePresentation s;
    auto m = view_state_members(s);
    read_members(v, m, &s.extra);
    return s;
}

// The keys that belong to a saved view itself. The folder defaults have no such keys, so an `id`
// found there is an unlisted member and is kept in `extra`.
bool is_view_key(std::string_view k) { return k == "id" || k == "name" || k == "icon"; }

// In two stages: the view's own id, name and icon first (so a missing name is reported before any
// view-state member is looked at), then every other member as its view state.
SavedViewPresentation read_saved_view(const Node& v) {
    expect_object(v, "struct SavedViewPresentation");
    SavedViewPresentation view;
    std::vector<Member> own = {{"id", into(view.id)}, {"name", into(view.name)}, {"icon", into(view.icon)}};
    // The null `extra` lets this pass ignore the view-state and unlisted keys; the second pass
    // over the same object collects them.
    read_members(v, own, nullptr);
    require(v, own, {"id", "name"});
    auto m = view_state_members(view.state);
    read_members(v, m, &view.state.extra, is_view_key);
    return view;
}

// An absent section keeps its defaults; the version and the revision are the two required members.
// The section lambdas capture `doc` by reference, so the table is used and dropped within this
// function.
StructuredPresentationDocument read_document(const Node& v) {
    expect_object(v, "struct StructuredPresentationDocument");
    StructuredPresentationDocument doc;
    std::vector<Member> m = {
        {"documentVersion", into(doc.document_version)},
        {"presentationRevision",
         [&](const Node& n) {
             // Read as unsigned first and then bounded: 9223372036854775807 is accepted,
             // 9223372036854775808 is refused.
             doc.presentation_revision = decode::from_node<uint64_t>(n);
             // The revision is kept in SQLite beside the file, as a signed 64-bit integer.
             if (doc.presentation_revision > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))
                 decode::invalid_value(n, "a revision of at most 9223372036854775807");
         }},
        {"folderDisplay", [&](const Node& n) { doc.folder_display = read_display(n); }},
        {"folderHeader", [&](const Node& n) { doc.folder_header = read_header(n); }},
        {"page", [&](const Node& n) { doc.page = read_page(n); }},
        {"folderDefaults", [&](const Node& n) { doc.folder_defaults = read_view_state(n); }},
        {"savedViews",
         [&](const Node& n) {
             if (n.kind() != Node::Kind::Array) decode::invalid_type(n, "a sequence");
             doc.saved_views.clear();
             n.elements([&](const Node& e) { doc.saved_views.push_back(read_saved_view(e)); });
         }},
    };
    read_members(v, m, &doc.extra);
    // Comes last, so an error inside a member that is present is reported before a missing version
    // or revision.
    require(v, m, {"documentVersion", "presentationRevision"});
    return doc;
}

// Whether a value holds an array or object at `kRefusedLevel` or deeper, `level` being the level of
// `root` itself. Iterative: a value handed in may be nested arbitrarily deep.
template <typename J>
bool too_deep(const J& root, int level) {
    // Points into the value being examined, which must not change during the walk.
    struct Frame {
        const J* v;
        int level;
    };
    std::vector<Frame> stack{{&root, level}};
    while (!stack.empty()) {
        Frame f = stack.back();
        stack.pop_back();
        // Only the root can be a scalar here, since children are filtered before they are pushed.
        // A scalar never counts as a level.
        if (!f.v->is_structured()) continue;
        // The deepest accepted container is at `kRefusedLevel - 1`. The test happens when a frame
        // is popped, so a refused container is not descended into.
        if (f.level >= kRefusedLevel) return true;
        for (const auto& e : *f.v)
            if (e.is_structured()) stack.push_back({&e, f.level + 1});
    }
    return false;
}

struct LineColumn {
    size_t line = 1, column = 1;
};

LineColumn line_column(std::string_view text, size_t offset) {
    LineColumn lc;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        auto c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            ++lc.line;
            lc.column = 1;
        } else if ((c & 0xC0) != 0x80) {
            ++lc.column;
        }
    }
    return lc;
}

// The offset of the first bracket that opens a container at `kRefusedLevel`, if any.
std::optional<size_t> first_too_deep(std::string_view text) {
    // Works on the raw text, so excessive nesting is found before the parser runs. It does not
    // check that brackets match or that strings are closed; that is left to the parser. Bytes of
    // multi-byte UTF-8 characters are all above 0x7F and cannot be mistaken for brackets or
    // quotes.
    int level = 0;
    bool in_string = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            // Incremented before the test, so the outermost bracket is level 1, the same count
            // `too_deep` uses for a whole document.
            if (++level >= kRefusedLevel) return i;
        } else if (c == ']' || c == '}') {
            --level;
        }
    }
    return std::nullopt;
}

// Being `[[noreturn]]`, it lets the callers end a catch block with it and return nothing there.
[[noreturn]] void invalid(std::string_view cause) {
    throw StructuredFolderStoreError::invalid_data(fmt::format(fmt::runtime(kInvalid), cause));
}

[[noreturn]] void encode_failed(std::string_view cause) {
    throw StructuredFolderStoreError::invalid_data(fmt::format(fmt::runtime(kEncodeFailed), cause));
}

// The limit of 8 * 1024 * 1024 bytes prints as 8 MiB. The division drops any remainder, so a limit
// that is not a whole number of MiB would be misquoted.
std::string too_large_text() {
    return fmt::format("presentation.json is larger than {} MiB", kMaxPresentationBytes / (1024 * 1024));
}

// ---- writing ----

// Builds the document as `J`: an ordered value (members in declared order, for the file text) or a
// plain one (members sorted, the JSON value form). `level` is the level of the object being built.
template <typename J>
class Builder {
public:
    // For the ordered form, the order of these assignments is the order of members in the file, so
    // moving a line changes the text. Empty sections are left out and read back as the same
    // defaults; `folderHeader` is always written.
    J document(const StructuredPresentationDocument& d) {
        J j = J::object();
        j["documentVersion"] = d.document_version;
        j["presentationRevision"] = d.presentation_revision;
        if (!d.folder_display.is_empty()) j["folderDisplay"] = display(d.folder_display);
        j["folderHeader"] = header(d.folder_header);
        if (!d.page.is_empty()) j["page"] = page(d.page);
        if (!d.folder_defaults.is_empty()) {
            J s = J::object();
            // Levels are counted by hand: the document is 1, so the defaults object is 2. A saved
            // view is 3, because the `savedViews` array takes level 2.
            view_state(s, d.folder_defaults, 2);
            j["folderDefaults"] = std::move(s);
        }
        if (!d.saved_views.empty()) {
            J a = J::array();
            for (const auto& v : d.saved_views) a.push_back(saved_view(v));
            j["savedViews"] = std::move(a);
        }
        // Has to follow all listed members, because `extra` decides by looking at what the object
        // already contains.
        extra(j, d.extra, 1);
        return j;
    }

private:
    // A free value as a member of an object at `level`.
    static J free(const json& v, int level) {
        // The value sits one level below its object. Refusing it here keeps the writer from
        // producing a text that `first_too_deep` would later reject.
        if (too_deep(v, level + 1)) encode_failed("recursion limit exceeded");
        if constexpr (std::is_same_v<J, json>)
            return v;
        else
            return J(v);
    }
    // A listed member always wins over an unlisted one of the same name.
    static void extra(J& j, const Extra& e, int level, bool saved_view = false) {
        // Inside a saved view an unlisted `id`, `name` or `icon` is dropped. This matters most for
        // `icon`: when the view has none, the object would not contain the key, and the stray
        // value would be read back as the view's icon.
        for (const auto& [k, v] : e)
            if (!j.contains(k) && !(saved_view && is_view_key(k))) j[k] = free(v, level);
    }
    static J display(const FolderDisplayPresentation& d) {
        J j = J::object();
        if (d.name) j["name"] = *d.name;
        if (d.icon) j["icon"] = *d.icon;
        if (d.icon_color) j["iconColor"] = free(*d.icon_color, 2);
        extra(j, d.extra, 2);
        return j;
    }
    static J header(const StructuredFolderHeaderPresentation& h) {
        J j = J::object();
        j["fileHidden"] = h.file_hidden;
        j["pageHidden"] = h.page_hidden;
        extra(j, h.extra, 2);
        return j;
    }
    static J page(const PagePresentation& p) {
        J j = J::object();
        // Empty collections and false flags are omitted, so `"propertyOrder": []` in a file that
        // was read disappears at the next write, though the record compares equal.
        if (!p.property_order.empty()) j["propertyOrder"] = p.property_order;
        if (!p.property_visibility.empty()) {
            J m = J::object();
            // The page is level 2 and this map level 3, so its values are at level 4.
            for (const auto& [k, v] : p.property_visibility) m[k] = free(v, 3);
            j["propertyVisibility"] = std::move(m);
        }
        if (p.compact_properties) j["compactProperties"] = true;
        if (p.full_width) j["fullWidth"] = true;
        extra(j, p.extra, 2);
        return j;
    }
    // Adds to the caller's object instead of returning one, because a saved view is flat: its id,
    // name and icon are already in `j`. `level` is the level of `j` itself.
    static void view_state(J& j, const ViewStatePresentation& s, int level, bool saved_view = false) {
        auto text = [&](const char* key, const std::optional<std::string>& v) {
            if (v) j[key] = *v;
        };
        auto value = [&](const char* key, const std::optional<json>& v) {
            if (v) j[key] = free(*v, level);
        };
        text("viewMode", s.view_mode);
        text("sortBy", s.sort_by);
        text("sortDirection", s.sort_direction);
        value("sortCriteria", s.sort_criteria);
        value("filterGroup", s.filter_group);
        text("groupByProperty", s.group_by_property);
        text("groupDirection", s.group_direction);
        text("boardsColumnProperty", s.boards_column_property);
        text("calendarDateSource", s.calendar_date_source);
        text("calendarScope", s.calendar_scope);
        if (s.calendar_anchor_date) j["calendarAnchorDate"] = *s.calendar_anchor_date;
        if (s.calendar_unscheduled_panel_open) j["calendarUnscheduledPanelOpen"] = *s.calendar_unscheduled_panel_open;
        // Written even when the list is empty, unlike `columnConfig` below: here a list that is
        // set but empty differs from one that is not set.
        if (s.collapsed_groups) j["collapsedGroups"] = *s.collapsed_groups;
        text("filterScope", s.filter_scope);
        if (s.show_files) j["showFiles"] = *s.show_files;
        if (!s.column_config.empty()) {
            J a = J::array();
            // The array takes a level of its own. In a saved view (level 3) the array is at 4 and
            // each column at 5.
            for (const auto& c : s.column_config) a.push_back(free(c, level + 1));
            j["columnConfig"] = std::move(a);
        }
        if (s.calculation_row_visible) j["calculationRowVisible"] = true;
        // The shortest text that reads back as the same double; null when it is not finite.
        if (s.item_size) j["itemSize"] = std::isfinite(*s.item_size) ? J(*s.item_size) : J(nullptr);
        if (s.compact_rows) j["compactRows"] = true;
        value("viewOptionOverrides", s.view_option_overrides);
        value("displayAsOverrides", s.display_as_overrides);
        extra(j, s.extra, level, saved_view);
    }
    static J saved_view(const SavedViewPresentation& v) {
        J j = J::object();
        j["id"] = v.id;
        j["name"] = v.name;
        if (v.icon) j["icon"] = *v.icon;
        view_state(j, v.state, 3, true);
        return j;
    }
};

// nlohmann's message without its "[json.exception.…] " prefix.
std::string cause_of(const std::exception& e) {
    // Turns `[json.exception.type_error.316] invalid UTF-8 byte` into `invalid UTF-8 byte`; a
    // message without the prefix is returned unchanged. The result is a copy, since the view
    // points into the exception.
    std::string_view m = e.what();
    if (m.starts_with("[json.exception.")) {
        if (auto p = m.find("] "); p != std::string_view::npos) m.remove_prefix(p + 2);
    }
    return std::string(m);
}

}  // namespace

// Decides whether `folderDefaults` is written at all. A field missing from this test would be lost
// whenever it is the only one set.
bool ViewStatePresentation::is_empty() const {
    return !view_mode && !sort_by && !sort_direction && !sort_criteria && !filter_group && !group_by_property &&
           !group_direction && !boards_column_property && !calendar_date_source && !calendar_scope &&
           !calendar_anchor_date && !calendar_unscheduled_panel_open && !collapsed_groups && !filter_scope &&
           !show_files && column_config.empty() && !calculation_row_visible && !item_size && !compact_rows &&
           !view_option_overrides && !display_as_overrides && extra.empty();
}

// Text is not checked for valid UTF-8 here, since nothing is serialized; a free value nested too
// deep still fails.
json StructuredPresentationDocument::to_json() const { return Builder<json>().document(*this); }

StructuredPresentationDocument StructuredPresentationDocument::from_json(const json& value) {
    if (too_deep(value, 1)) invalid("recursion limit exceeded");
    try {
        return read_document(decode::JsonNode(value));
    } catch (const decode::DecodeError& e) {
        invalid(e.what());
    }
}

std::string encode_presentation_document(const StructuredPresentationDocument& doc) {
    // Built outside the `try`: a depth failure already carries the final error type, and the
    // handler below is for what `dump` throws on invalid UTF-8.
    const ordered_json j = Builder<ordered_json>().document(doc);
    try {
        // Two-space indents, ": " after keys, "," at line ends, empty containers as their two
        // brackets; strings escape only '"', '\\' and characters below U+0020 (b, t, n, f, r, else
        // \u00xx) and keep every other character as its UTF-8 bytes.
        std::string text = j.dump(2, ' ', false, ordered_json::error_handler_t::strict);
        text.push_back('\n');
        return text;
    } catch (const nlohmann::json::exception& e) {
        encode_failed(cause_of(e));
    }
}

StructuredPresentationDocument parse_presentation_text(std::string_view bytes) {
    // The size comes first, so an oversized text is refused without being scanned. A text of
    // exactly the limit is accepted.
    if (bytes.size() > kMaxPresentationBytes) invalid(too_large_text());
    // The parser would skip a byte-order mark silently; the file must not start with one.
    if (bytes.starts_with("\xEF\xBB\xBF")) invalid("unexpected byte order mark at line 1 column 1");
    // The whole text is scanned before parsing, so excessive depth is reported even when a syntax
    // error stands earlier in it.
    if (auto at = first_too_deep(bytes)) {
        auto lc = line_column(bytes, *at);
        invalid(fmt::format("recursion limit exceeded at line {} column {}", lc.line, lc.column));
    }
    try {
        decode::ParsedText parsed(bytes);
        return read_document(parsed.root());
    } catch (const decode::DecodeError& e) {
        invalid(e.what());
    }
}

// An empty file gives an empty string, not none, so the caller can tell it from a missing file.
// ENOENT also covers a missing parent directory.
std::optional<std::string> read_presentation_file(const std::filesystem::path& file) {
    constexpr std::string_view kContext = "failed to read Structured Folder presentation";
    constexpr std::string_view kNotRegular = "presentation.json must be a regular file inside its bundle";
    // Not following a symbolic link, and not waiting on a FIFO that nobody writes.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved at once, because later calls may overwrite `errno`.
        const int err = errno;
        if (err == ENOENT) return std::nullopt;
        // On Linux and macOS, this is what `O_NOFOLLOW` yields when the last path component is a
        // symbolic link.
        if (err == ELOOP) throw StructuredFolderStoreError::invalid_data(kNotRegular);
        throw StructuredFolderStoreError::io(kContext, std::strerror(err));
    }
    // Closes the descriptor on every way out, including the throws below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    // Asks about the open descriptor rather than the path, so the checks apply to the very file
    // that is read, even if the path is replaced meanwhile. A FIFO or directory can be opened
    // read-only and is refused here.
    if (::fstat(fd, &st) != 0) throw StructuredFolderStoreError::io(kContext, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw StructuredFolderStoreError::invalid_data(kNotRegular);
    if (static_cast<uint64_t>(st.st_size) > kMaxPresentationBytes) invalid(too_large_text());
    // Read at most one byte past the limit, so a file that grows meanwhile is still refused.
    std::string out;
    // The extra byte leaves room for the read that sees the end of the file: 100 bytes get a
    // buffer of 101, the first read can return 100 and the next returns 0, without growing.
    out.resize(static_cast<size_t>(st.st_size) + 1);
    size_t have = 0;
    while (true) {
        // A full buffer means the file has grown since `fstat`. The buffer grows to at most the
        // limit plus one byte, for example from 1 to 4098; if even that fills up, the loop stops
        // and the check after it refuses the file. Growing here also keeps the read length above
        // zero, so that a result of 0 means end of file.
        if (have == out.size()) {
            if (out.size() > kMaxPresentationBytes) break;
            out.resize(std::min(out.size() * 2 + 4096, kMaxPresentationBytes + 1));
        }
        const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw StructuredFolderStoreError::io(kContext, std::strerror(errno));
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    if (have > kMaxPresentationBytes) invalid(too_large_text());
    // Cuts the unused tail, including the case where the file became shorter after `fstat`.
    out.resize(have);
    return out;
}

}  // namespace korvel::folder_store::structured
