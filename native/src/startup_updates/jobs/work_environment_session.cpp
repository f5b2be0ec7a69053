/*
 * Moves the old layout members of state/session.json into data/app.db and then writes session.json
 * again without them. The run takes the members out of the parsed document, turns layouts into
 * records, gives them distinct names and picks the active one; what cannot be converted goes to a
 * backup file beside session.json. The order is backup, database, session file, so a run that
 * fails on the way leaves the old members in session.json for another run. When there is nothing
 * to move, app.db is still opened or made.
 */
#include "startup_updates/jobs/work_environment_session.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <limits>
#include <set>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "startup_updates/notices.hpp"
#include "startup_updates/support.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/safe_file.hpp"

namespace korvel::startup_updates::jobs::work_environment_session {

namespace fs = std::filesystem;
using json = nlohmann::json;
using app_store::AppDatabase;
using app_store::LayoutRecord;

namespace {

// An integer that fits a signed 64-bit number, written without fraction or exponent.
std::optional<int64_t> exact_i64(const json& v) {
    // The JSON library answers true to is_number_integer for unsigned values too, so those are
    // held back for the range check below. -5 passes here and 5 passes below; 9223372036854775808,
    // one above the signed maximum, gives none, and so do 5.0 and 1e3, which are parsed as
    // floating point.
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
    if (v.is_number_unsigned()) {
        auto u = v.get<uint64_t>();
        if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
    }
    return std::nullopt;
}

// Turns one stored layout into a record, or gives none as soon as a required member is missing or
// of the wrong type. Only icon and color are optional: without them the entry is still accepted.
std::optional<LayoutRecord> layout_from_entry(const json& e) {
    if (!e.is_object()) return std::nullopt;
    auto id = e.find("id");
    auto name = e.find("name");
    auto created = e.find("createdAt");
    auto updated = e.find("updatedAt");
    auto snapshot = e.find("snapshot");
    // The order of the tests matters: get_ref throws on a value that is not a string, so the type
    // is checked before the text is looked at.
    if (id == e.end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
    if (name == e.end() || !name->is_string()) return std::nullopt;
    if (created == e.end() || updated == e.end() || snapshot == e.end() || !snapshot->is_object()) return std::nullopt;
    auto c = exact_i64(*created);
    auto u = exact_i64(*updated);
    if (!c || !u) return std::nullopt;
    // app.db refuses these; taking them would fail the whole move on every start.
    if (*c < 0 || *u < *c) return std::nullopt;
    LayoutRecord r;
    r.id = id->get<std::string>();
    r.name = name->get<std::string>();
    r.created_at_unix_ms = *c;
    r.updated_at_unix_ms = *u;
    r.snapshot_json = value_to_string(*snapshot);
    if (auto icon = e.find("icon"); icon != e.end() && icon->is_string()) r.icon = icon->get<std::string>();
    // Unlike the icon, which is stored as plain text, the color is kept as JSON text of whatever
    // type it has: the string red is stored with its quotes, an object with its braces.
    if (auto color = e.find("color"); color != e.end() && !color->is_null()) r.color_json = value_to_string(*color);
    return r;
}

// Walks by whole code points from both ends, so a surrogate pair is never cut in half. Text of
// white space alone ends with begin equal to end and gives an empty string.
icu::UnicodeString trim_white_space(const icu::UnicodeString& s) {
    int32_t begin = 0, end = s.length();
    while (begin < end) {
        UChar32 c = s.char32At(begin);
        if (!u_isUWhiteSpace(c)) break;
        begin += U16_LENGTH(c);
    }
    while (end > begin) {
        // Steps back to the start of the last code point before `end`. For "a " that is index 1, a
        // space, so end becomes 1; the next step finds "a" at index 0 and stops.
        int32_t last = s.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(s.char32At(last))) break;
        end = last;
    }
    return icu::UnicodeString(s, begin, end - begin);
}

// A key for comparing names, not a name to show. The root locale keeps the result the same for
// every user; Turkish rules, for instance, would turn "I" into a dotless letter.
std::string lower(const std::string& utf8) {
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(utf8);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string trimmed(const std::string& utf8) {
    std::string out;
    trim_white_space(icu::UnicodeString::fromUTF8(utf8)).toUTF8String(out);
    return out;
}

// Takes `key` out of `obj`; none when it was not there.
std::optional<json> take(json& obj, const char* key) {
    auto it = obj.find(key);
    if (it == obj.end()) return std::nullopt;
    // The value is moved out before the erase, which invalidates the iterator. A member holding
    // JSON null still counts as present: the caller gets an optional that contains null.
    json v = std::move(*it);
    obj.erase(it);
    return v;
}

// `AppDatabase::ensure`, except that a file that is no database at all is kept aside and replaced
// (the user hears of it), as activation does.
AppDatabase ensure_usable_app_db(const fs::path& db_path) {
    if (!support::is_regular_file(db_path)) return AppDatabase::create_fresh(db_path);
    std::optional<fs::path> kept;
    AppDatabase db = AppDatabase::open_or_replace_unreadable(db_path, kept);
    if (kept) add_startup_notice(unreadable_app_db_notice(db_path, *kept));
    return db;
}

void ensure_app_db(const fs::path& db_path) { (void)ensure_usable_app_db(db_path); }

// Writes `bytes` next to session.json under a name of its own, "{stem}-{ms}.json" (or "-{ms}-{n}").
fs::path write_backup_file(const fs::path& session_path, std::string_view stem, const std::string& bytes) {
    const fs::path dir = session_path.parent_path();
    const int64_t ms = support::now_unix_ms();
    // O_EXCL makes the open fail on a name that exists, so an earlier backup is never overwritten;
    // the counter then moves on. With the stem "session-unreadable" and the time 1000, the names
    // tried are session-unreadable-1000.json, session-unreadable-1000-1.json and so on, up to 999.
    for (int n = 0; n < 1000; ++n) {
        fs::path p = dir / (n == 0 ? fmt::format("{}-{}.json", stem, ms) : fmt::format("{}-{}-{}.json", stem, ms, n));
        int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw Error::format("Failed to back up legacy layout members: {}", support::os_error(errno));
        }
        // Flushed to disk before the name is returned, because the caller may go on to remove the
        // same members from session.json. errno is saved at once, since close and unlink can
        // change it.
        bool ok = support::write_all(fd, bytes) && ::fsync(fd) == 0;
        int err = errno;
        ::close(fd);
        if (!ok) {
            ::unlink(p.c_str());
            throw Error::format("Failed to back up legacy layout members: {}", support::os_error(err));
        }
        return p;
    }
    throw Error("Failed to back up legacy layout members: no free backup name");
}

// Writes the members that could not be moved next to session.json under a name of their own.
fs::path write_backup(const fs::path& session_path, const json& members) {
    return write_backup_file(session_path, "session-legacy-layouts", members.dump(2) + "\n");
}

}  // namespace

std::string value_to_string(const json& value) {
    try {
        return value.dump();
    } catch (const std::exception& e) {
        throw Error::format("Failed to serialize session value: {}", e.what());
    }
}

// Collects the usable entries in their stored order; `all_taken` tells the caller whether the
// original must be backed up. Null means there was nothing to take and loses nothing, while any
// other value that is not an array counts as not taken.
Salvaged salvage(const json& value) {
    Salvaged out;
    if (!value.is_array()) {
        out.all_taken = value.is_null();
        return out;
    }
    std::set<std::string> ids;
    for (const auto& e : value) {
        auto r = layout_from_entry(e);
        // The first entry with an id wins: ids a, b, a give two records and clear `all_taken`. The
        // id is noted only for an entry that was accepted, so a malformed one does not block a
        // later good one with the same id.
        if (!r || !ids.insert(r->id).second) {
            out.all_taken = false;
            continue;
        }
        out.records.push_back(std::move(*r));
    }
    return out;
}

std::vector<LayoutRecord> salvage_layouts(const json& value) { return salvage(value).records; }

// Makes the names distinct without regard to case, earlier records keeping theirs. "Work", " work
// ", "" and "Work 2" become "Work", "work 2", "Layout" and "Work 2 2", the last because "work 2"
// is taken by then. Ids are not touched, so an active id chosen before this call stays valid.
void normalize_layout_names(std::vector<LayoutRecord>& records) {
    std::set<std::string> taken;
    for (auto& r : records) {
        std::string base = trimmed(r.name);
        if (base.empty()) base = "Layout";
        std::string candidate = base;
        for (int n = 2; taken.count(lower(candidate)); ++n) candidate = fmt::format("{} {}", base, n);
        taken.insert(lower(candidate));
        r.name = std::move(candidate);
    }
}

// Both times come from one clock reading, so the update time cannot lie before the creation time.
LayoutRecord default_layout_from_snapshot(std::string snapshot_json) {
    const int64_t now = support::now_unix_ms();
    return LayoutRecord{support::new_uuid_v4(),  "Default", std::nullopt, std::nullopt, now, now,
                        std::move(snapshot_json)};
}

// Replaces session.json as a whole: encoded first, so a value that cannot be encoded touches no
// file, then written to a temporary file and renamed over the old one. A reader sees either the
// old or the new document, never a part.
void write_session_object(const fs::path& path, const json& members) {
    std::string bytes;
    try {
        bytes = members.dump(2) + "\n";
    } catch (const std::exception& e) {
        throw Error::format("Failed to encode session.json: {}", e.what());
    }
    const fs::path parent = path.parent_path();
    if (parent.empty()) throw Error("session.json has no parent");
    // In the same folder as the target, because a rename cannot cross file systems.
    const fs::path tmp = parent / fmt::format(".session-{}.tmp", support::new_uuid_v4());
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) throw Error::format("Failed to write session.json temp: {}", support::os_error(errno));
    // Flushed before the rename: the start-up log records the job as done right after.
    bool written = support::write_all(fd, bytes) && ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        throw Error::format("Failed to write session.json temp: {}", support::os_error(err));
    }
    utils::files::crash_point("before-rename:session.json");
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        err = errno;
        ::unlink(tmp.c_str());
        throw Error::format("Failed to publish session.json: {}", support::os_error(err));
    }
}

void WorkEnvironmentSessionToAppDb::run(const StartupUpdateContext& context) const {
    const fs::path session_path = context.home / "state" / "session.json";
    const fs::path db_path = context.home / "data" / "app.db";

    if (!support::is_regular_file(session_path)) return ensure_app_db(db_path);
    auto read = support::read_file(session_path);
    if (!read.bytes) throw Error::format("Failed to read session.json: {}", read.error);
    json doc;
    try {
        doc = decode::parse(*read.bytes);
    } catch (const std::exception& e) {
        // Failing here would fail every start. The interface reports an unreadable session itself and
        // keeps its text until the user changes something; a copy is kept here for the layouts in it.
        fs::path kept = write_backup_file(session_path, "session-unreadable", *read.bytes);
        log::warn("Failed to parse session.json: {}; nothing was moved, a copy was kept in {}", e.what(),
                  kept.string());
        return ensure_app_db(db_path);
    }
    // Valid JSON of another type, such as an array, has no members to move; the file stays as it
    // is.
    if (!doc.is_object()) return ensure_app_db(db_path);

    // Set once an old member has been taken out of `doc`, even if it only reaches the backup;
    // without it session.json is not written at all.
    bool rewrite = false;
    std::optional<std::string> dock_text;
    std::vector<LayoutRecord> records;
    std::optional<std::string> active_id;
    json backup = json::object();  // members dropped without being fully moved
    std::string problem = "some old layout members could not be moved";

    if (auto config = take(doc, "layoutConfig")) {
        dock_text = value_to_string(*config);
        rewrite = true;
    }

    // A layoutState member takes precedence: the loose members are taken out of the document with
    // it but never merged into its records.
    if (auto store = take(doc, "layoutState")) {
        rewrite = true;
        auto loose_layouts = take(doc, "layouts");
        auto loose_loaded = take(doc, "loadedLayoutId");
        auto loose_main = take(doc, "session-main");
        // Non-negative integers parse as unsigned; anything else is no version.
        std::optional<uint64_t> version;
        if (auto v = store->is_object() ? store->find("version") : store->end();
            v != store->end() && v->is_number_unsigned())
            version = v->get<uint64_t>();
        // An empty optional is unequal to 1, so a store without a usable version lands here too.
        // Version 2 is reported as newer; 0, "1" or a missing version as malformed.
        if (version != 1u) {
            // Malformed, or written by a newer version: keep it (and what it superseded) aside.
            problem = version && *version >= 2
                          ? fmt::format("Layout store version {} is newer than supported version 1", *version)
                          : std::string("Layout store is malformed");
            backup["layoutState"] = *store;
            if (loose_layouts) backup["layouts"] = *loose_layouts;
            if (loose_loaded) backup["loadedLayoutId"] = *loose_loaded;
            if (loose_main) backup["session-main"] = *loose_main;
        } else {
            auto it = store->find("layouts");
            Salvaged s = salvage(it == store->end() ? json() : *it);
            // One refused entry is enough to back up the whole store, including the layouts that
            // are moved as well.
            if (!s.all_taken) backup["layoutState"] = *store;
            records = std::move(s.records);
            if (!records.empty()) {
                normalize_layout_names(records);
                // The first layout is active unless activeLayoutId names one that was accepted; an
                // id of a refused entry therefore falls back to the first.
                active_id = records.front().id;
                if (auto a = store->find("activeLayoutId"); a != store->end() && a->is_string()) {
                    const auto& wanted = a->get_ref<const std::string&>();
                    for (const auto& r : records)
                        if (r.id == wanted) active_id = wanted;
                }
            }
        }
    } else {
        auto layouts = take(doc, "layouts");
        auto loaded = take(doc, "loadedLayoutId");
        auto main_snapshot = take(doc, "session-main");
        if (layouts || loaded || main_snapshot) {
            rewrite = true;
            Salvaged s = salvage(layouts ? *layouts : json::array());
            if (!s.all_taken) backup["layouts"] = *layouts;
            records = std::move(s.records);
            // An index into `records` as they stand now. The insertion at the front further down
            // happens only when there is no such index, so it never goes stale.
            auto loaded_index = [&]() -> std::optional<size_t> {
                if (!loaded || !loaded->is_string()) return std::nullopt;
                for (size_t i = 0; i < records.size(); ++i)
                    if (records[i].id == loaded->get_ref<const std::string&>()) return i;
                return std::nullopt;
            }();
            if (main_snapshot && !main_snapshot->is_object()) backup["session-main"] = *main_snapshot;
            // session-main holds a snapshot of its own, which goes to the loaded layout if that is
            // known. With layouts a and b and b loaded, b gets the snapshot and becomes active;
            // with an unknown loaded id the result is Default, a, b, with Default active.
            if (main_snapshot && main_snapshot->is_object()) {
                std::string snapshot = value_to_string(*main_snapshot);
                if (loaded_index) {
                    auto& r = records[*loaded_index];
                    r.snapshot_json = std::move(snapshot);
                    // Never before its creation time (app.db refuses that).
                    r.updated_at_unix_ms = std::max(support::now_unix_ms(), r.created_at_unix_ms);
                    active_id = r.id;
                } else {
                    records.insert(records.begin(), default_layout_from_snapshot(std::move(snapshot)));
                    active_id = records.front().id;
                }
            } else if (loaded_index) {
                active_id = records[*loaded_index].id;
            } else if (!records.empty()) {
                active_id = records.front().id;
            }
            // Runs after the insertion, so the new "Default" at the front keeps its name and an
            // existing "default" becomes "default 2".
            normalize_layout_names(records);
        }
    }

    // Comes before the database and the rewrite, so a failure here changes neither. If a later
    // step fails, session.json still has its members and another run writes a further backup under
    // a new name.
    if (!backup.empty()) {
        fs::path kept = write_backup(session_path, backup);
        log::warn("session.json: {}; the old members were kept in {}", problem, kept.string());
    }

    AppDatabase db = ensure_usable_app_db(db_path);
    // Skipped without records, so a session that yields no layout does not touch those in app.db.
    if (!records.empty()) db.replace_layouts(records, active_id);
    if (dock_text) db.set_dock_arrangement(*dock_text);
    if (!rewrite) return;
    // Under the state folder's lock, against the file as it is now: a window of another process may
    // have saved it since it was read here. Its members stay; only the old layout members go.
    utils::files::FolderLock lock(session_path.parent_path());
    auto now = support::read_file(session_path);
    // If the bytes are unchanged, `doc` from the first read is still right. Otherwise the newer
    // document is taken as the base, so a value another process changed from 1 to 2 in the
    // meantime is written back as 2.
    if (now.bytes && *now.bytes != *read.bytes) {
        try {
            json fresh = decode::parse(*now.bytes);
            if (!fresh.is_object()) return;
            for (const char* old : {"layoutConfig", "layoutState", "layouts", "loadedLayoutId", "session-main"})
                fresh.erase(old);
            doc = std::move(fresh);
        } catch (const std::exception&) {
            return;  // what is there now is not ours to rewrite
        }
    }
    // The folder lock is held until the function returns, so it covers the second read, the
    // comparison and this rename together.
    write_session_object(session_path, doc);
}

}  // namespace korvel::startup_updates::jobs::work_environment_session
