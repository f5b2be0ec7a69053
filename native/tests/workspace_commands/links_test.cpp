// File notes, global tags, wiki-link and relation-target search and the property browser, called by
// name through the real dispatcher: answers compared as JSON text with their key order, note revisions
// against the b3sum tool, fixtures written into real bundles with the sqlite3 tool.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>

#include "folder_store/helpers.hpp"
#include "workspace_commands/command_home.hpp"
#include "services/workspace/notes.hpp"
#include "services/property_browser_derived.hpp"
#include "services/workspace/values_write.hpp"

namespace {

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
namespace pb = korvel::services::property_browser_derived;
using wscmd::json;

// BLAKE3 of zero bytes in hex. The commands report it both for a file that has no note and for a
// note that is empty, so a first save passes it as the revision it expects.
const std::string kEmptyRevision = "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262";

// With --no-names the tool prints the digest without the file name. The tests splice the result
// straight into expected JSON, so it has to arrive without a trailing line break.
std::string b3sum(const fs::path& file) { return wstest::run("b3sum --no-names " + wstest::quote(file)); }

// Wall-clock time, because the tests compare it with the Unix millisecond times stored in the tag
// records; a monotonic clock has no such epoch.
uint64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Helpers shared by the tests. Each test builds its own instance as a local variable, so the
// workspaces, notes and tags it creates are reached through that one object.
struct Links : wscmd::CommandHome {
    // A file on disk and its member id.
    std::string member(const ws::WorkspaceDescriptor& d, const std::string& name) {
        const std::string p = path(d, name);
        // The file has to be on disk before it is registered. Its content is just its own name,
        // since the tests look at notes and values, not at the file's text.
        testutil::write_file(p, name);
        return write(d, [&](SQLite::Database& db, const auto& desc) {
            // Registers the absolute path, but passes on only the last component as the name:
            // "one/Plan.md" goes in as "Plan.md". The id handed back is the key for notes and
            // property values.
            return ws::values::ensure_file_in_workspace_inner(db, desc, p, fs::path(name).filename().string());
        });
    }
    // Looks up the id of a member that a command created itself. The path is relative to the
    // workspace root and goes into the SQL unescaped, so it must not contain a single quote.
    std::string member_id(const ws::WorkspaceDescriptor& d, const std::string& rel) {
        return q(d, "SELECT member_id FROM members WHERE relative_path = '" + rel + "'");
    }
    // The name is a member id for a file's own note, or a plain file name for a legacy note. ".md"
    // is appended to whatever comes in, so the legacy note of Plan.md is stored as Plan.md.md.
    static fs::path note_file(const ws::WorkspaceDescriptor& d, const std::string& name) {
        return fs::path(d.storage_root) / "notes" / (name + ".md");
    }
    // The global tag catalogue is kept in this profile database, not in the workspace bundles, so
    // tag rows are checked here while members and their values are checked through q().
    fs::path profile_db() const { return root / "home" / "data" / "profile.db"; }
    std::string profile_sql(const std::string& text) { return testutil::sqlite3(profile_db(), text); }

    json note_args(const ws::WorkspaceDescriptor& d, const std::string& file) {
        return {{"workspacePath", d.root_path}, {"filePath", path(d, file)}};
    }
    // The force key is left out of the arguments unless the caller gives one, so a test can tell
    // an absent key from an explicit false.
    wscmd::Reply autosave(const ws::WorkspaceDescriptor& d, const std::string& file, const std::string& content,
                          const std::string& expected, json force = nullptr) {
        json a = note_args(d, file);
        a["content"] = content;
        a["expectedRevision"] = expected;
        if (!force.is_null()) a["force"] = force;
        return call("autosave_file_note_cmd", a);
    }
    // Returns the stored tag id. A failure is recorded without ending the test, and the caller
    // then goes on with an empty id.
    std::string upsert(json request) {
        auto r = call("upsert_global_tag_cmd", {{"request", std::move(request)}});
        EXPECT_TRUE(r.ok) << r.text;
        return r.ok ? r.value["tagId"].get<std::string>() : "";
    }
};

// Turns text into a JSON string literal with its quotes and escapes, so note content with line
// breaks can be spliced into the expected answer.
std::string quoted(const std::string& s) { return json(s).dump(); }

// ---------------------------------------------------------------------------------------------------
// File notes

TEST(LinkCommandsNotes, RevisionsAreTheBlake3OfTheStoredBytes) {
    Links h;
    const auto d = h.local("Notes");
    const std::string file = "a.md";
    const std::string id = h.member(d, file);
    struct Case {
        const char* name;
        std::string content;
        bool shown;  // reads give the text (else null)
    };
    // The sizes go just past 1024 bytes, BLAKE3's chunk length, and just past 1 MiB, so the digest
    // has to combine several chunks and a partial last one.
    std::string kib(1100, 'k'), mib((1u << 20) + 77, 'm');
    // Puts a line break at 0, 61, 122 and so on up to 1098, which makes the long note a text of
    // many lines.
    for (size_t i = 0; i < kib.size(); i += 61) kib[i] = '\n';
    // A two-byte UTF-8 character replaces two of the letters, so the large note is still valid
    // UTF-8 but no longer pure ASCII.
    mib[12345] = '\xc3', mib[12346] = '\xa9';  // "é"
    // The cases run in this order on one file, each saved over the one before. The white space
    // case includes a no-break space (U+00A0) and an ideographic space (U+3000), so the test for a
    // blank note has to go beyond ASCII.
    const std::vector<Case> cases{
        {"empty", "", false},
        {"white space only", " \t\r\n\xc2\xa0\xe3\x80\x80", false},
        {"CRLF kept as stored", "line one\r\nline two\r\n", true},
        {"over 1 KiB", kib, true},
        {"over 1 MiB", mib, true},
    };
    std::string expected = kEmptyRevision;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto saved = h.autosave(d, file, c.content, expected);
        // Stops the whole test on a failed save, because every later case expects the revision
        // that this save should have produced.
        ASSERT_TRUE(saved.ok) << saved.text;
        const fs::path stored = Links::note_file(d, id);
        EXPECT_EQ(testutil::read_file(stored), c.content);
        // Hashes the stored file with the external tool, so the command's own hashing is checked
        // against an independent result.
        const std::string rev = b3sum(stored);
        EXPECT_EQ(saved.text, R"({"status":"saved","revision":")" + rev + R"("})");

        const auto read = h.call("get_file_note_autosave_cmd", h.note_args(d, file));
        ASSERT_TRUE(read.ok) << read.text;
        // Content and revision are judged separately: the white space note reads as null, yet its
        // revision is the digest of its stored bytes and not the empty revision.
        EXPECT_EQ(read.text,
                  R"({"content":)" + (c.shown ? quoted(c.content) : "null") + R"(,"revision":")" + rev + R"("})");
        const auto plain = h.call("get_file_note_cmd", h.note_args(d, file));
        EXPECT_EQ(plain.text, c.shown ? quoted(c.content) : "null");
        // The next save must name the revision now on disk, or it would be answered with a
        // conflict.
        expected = rev;
    }
    // The empty input's digest is b3sum's of nothing.
    EXPECT_EQ(b3sum("/dev/null"), kEmptyRevision);
}

// A save carries the revision its caller last saw and goes through only if the stored note still
// has it. The test lets the two differ through a competing save, an outside edit, a change of
// letter case and an empty expectation.
TEST(LinkCommandsNotes, AutosaveDetectsChangesBehindItsBack) {
    Links h;
    const auto d = h.local("Notes");
    h.member(d, "a.md");
    // Written directly and not through member(), so that b.md exists on disk without being
    // registered in the workspace.
    testutil::write_file(h.path(d, "b.md"), "b");

    // A file without a note (not even a member yet): null and the empty revision.
    EXPECT_EQ(h.call("get_file_note_cmd", h.note_args(d, "b.md")).text, "null");
    EXPECT_EQ(h.call("get_file_note_autosave_cmd", h.note_args(d, "b.md")).text,
              R"({"content":null,"revision":")" + kEmptyRevision + R"("})");
    // The first write makes it a member with its own note.
    EXPECT_TRUE(h.autosave(d, "b.md", "first", kEmptyRevision).ok);
    // The id can be looked up only after the save, because it was the save that registered the
    // file.
    const std::string b = h.member_id(d, "b.md");
    ASSERT_FALSE(b.empty());
    EXPECT_EQ(testutil::read_file(Links::note_file(d, b)), "first");

    // Two saves expecting the same revision: the second one conflicts with the first one's.
    const auto one = h.autosave(d, "a.md", "one", kEmptyRevision);
    ASSERT_TRUE(one.ok) << one.text;
    const std::string rev_one = one.value["revision"];
    // A conflict is a successful answer with its own status, not a command error. It reports the
    // revision now stored, here that of "one", so the caller can decide how to go on; the read
    // that follows shows that "two" was not written.
    EXPECT_EQ(h.autosave(d, "a.md", "two", kEmptyRevision).text,
              R"({"status":"conflict","actual_revision":")" + rev_one + R"("})");
    EXPECT_EQ(h.call("get_file_note_cmd", h.note_args(d, "a.md")).text, R"("one")");

    // A change made outside: white space only reads as no note but is no missing note.
    const fs::path a_note = Links::note_file(d, h.member_id(d, "a.md"));
    testutil::write_file(a_note, "  \n");
    EXPECT_EQ(h.call("get_file_note_cmd", h.note_args(d, "a.md")).text, "null");
    // The outside edit left three bytes, two spaces and a line break. Although the note reads as
    // null, its digest differs from that of an empty file, so expecting the empty revision
    // conflicts.
    EXPECT_EQ(h.autosave(d, "a.md", "mine", kEmptyRevision).text,
              R"({"status":"conflict","actual_revision":")" + b3sum(a_note) + R"("})");
    // Upper-case hex is another revision; force writes whatever it expects.
    std::string upper = b3sum(a_note);
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(h.autosave(d, "a.md", "mine", upper).value["status"], "conflict");
    // An empty expected revision equals no digest, so it is force alone that lets this save
    // through.
    EXPECT_EQ(h.autosave(d, "a.md", "forced", "", true).value["status"], "saved");
    // An explicit false behaves like a missing force: the empty expectation conflicts and the note
    // keeps "forced".
    EXPECT_EQ(h.autosave(d, "a.md", "again", "", false).value["status"], "conflict");
    EXPECT_EQ(testutil::read_file(a_note), "forced");
    // Line endings are never touched.
    ASSERT_TRUE(h.call("set_file_note_cmd",
                       {{"workspacePath", d.root_path}, {"filePath", h.path(d, "a.md")}, {"content", "x\r\n"}})
                    .ok);
    EXPECT_EQ(testutil::read_file(a_note), "x\r\n");
}

TEST(LinkCommandsNotes, ClearingLeavesAnEmptyNoteThatShadowsTheLegacyOne) {
    Links h;
    const auto d = h.local("Notes");
    fs::create_directories(h.path(d, "one"));
    fs::create_directories(h.path(d, "two"));
    const std::string one = h.member(d, "one/Plan.md");
    h.member(d, "two/Plan.md");
    const fs::path legacy = Links::note_file(d, "Plan.md");
    testutil::write_file(legacy, "legacy");
    // The plain write takes no expected revision and answers null, unlike autosave, which answers
    // a status and the new revision.
    const auto set = [&](const std::string& file, const std::string& text) {
        auto r = h.call("set_file_note_cmd",
                        {{"workspacePath", d.root_path}, {"filePath", h.path(d, file)}, {"content", text}});
        EXPECT_TRUE(r.ok) << r.text;
        EXPECT_EQ(r.text, "null");
    };

    // Neither file has its own note yet, so the read falls back to the one stored under the file
    // name.
    EXPECT_EQ(h.call("get_file_note_cmd", h.note_args(d, "one/Plan.md")).text, R"("legacy")");
    set("one/Plan.md", "own");
    EXPECT_EQ(h.call("get_file_note_cmd", h.note_args(d, "one/Plan.md")).text, R"("own")");
    // In byte order.
    const std::string legacy_name = "Plan.md";
    // The member id is generated, so whether it sorts before "Plan.md" is known only at run time;
    // the expected order is worked out with the same byte comparison.
    EXPECT_EQ(h.call("get_noted_file_ids_cmd", {{"workspacePath", d.root_path}}).value,
              one < legacy_name ? json::array({one, legacy_name}) : json::array({legacy_name, one}));

    // Cleared: no note any more, the legacy note untouched and still the other file's.
    set("one/Plan.md", "");
    // Null here shows that clearing does not bring the legacy text back: the empty own note still
    // takes precedence over it.
    EXPECT_EQ(h.call("get_file_note_cmd", h.note_args(d, "one/Plan.md")).text, "null");
    EXPECT_EQ(h.call("get_file_note_autosave_cmd", h.note_args(d, "one/Plan.md")).text,
              R"({"content":null,"revision":")" + kEmptyRevision + R"("})");
    // The other file never had its own note, so it goes on reading the legacy one.
    EXPECT_EQ(h.call("get_file_note_cmd", h.note_args(d, "two/Plan.md")).text, R"("legacy")");
    EXPECT_EQ(testutil::read_file(legacy), "legacy");
    // The member id is gone from the list, because an empty note does not count as a note; the
    // legacy name stays.
    EXPECT_EQ(h.call("get_noted_file_ids_cmd", {{"workspacePath", d.root_path}}).text, R"(["Plan.md"])");

    // The revision an empty autosave answers is the one the next read reports, and it saves on.
    set("one/Plan.md", "back");
    // Autosave needs the revision of "back", taken from the file itself, since the plain write
    // before it did not return one.
    const auto cleared = h.autosave(d, "one/Plan.md", "", b3sum(Links::note_file(d, one)));
    EXPECT_EQ(cleared.text, R"({"status":"saved","revision":")" + kEmptyRevision + R"("})");
    EXPECT_EQ(h.call("get_file_note_autosave_cmd", h.note_args(d, "one/Plan.md")).value["revision"], kEmptyRevision);
    // After clearing, the empty revision is accepted as the expected one, so an editor can carry
    // on from the answer it got without reading again.
    EXPECT_EQ(h.autosave(d, "one/Plan.md", "next", kEmptyRevision).value["status"], "saved");
}

TEST(LinkCommandsNotes, NotedIdsAndFailures) {
    Links h;
    const auto d = h.local("Notes"), bare = h.local("Bare");
    EXPECT_EQ(h.call("get_noted_file_ids_cmd", {{"workspacePath", bare.root_path}}).text, "[]");
    // Only names with something before the ".md" suffix count as notes: ".md" has no id and
    // "x.txt" has the wrong suffix. b.md is written before a.md, so the answer ["a","b"] also
    // shows the sorting.
    for (const char* f : {"b.md", "a.md", ".md", "x.txt"})
        testutil::write_file(Links::note_file(d, "").parent_path() / f, "n");
    EXPECT_EQ(h.call("get_noted_file_ids_cmd", {{"workspacePath", d.root_path}}).text, R"(["a","b"])");

    // The folder really exists, so the refusal further down is about the absent workspace
    // descriptor and not about an absent directory.
    const auto other = h.root / "elsewhere";
    fs::create_directories(other);
    // One byte over the limit: 16777216 + 1 = 16777217, the size the error message has to name.
    const std::string big(ws::notes::kMaxNoteBytes + 1, 'x');
    struct Case {
        const char* command;
        json args;
        std::string error;
    };
    // The cases cover arguments of the wrong shape (a key left out, a number in place of a
    // string), a folder that is no workspace, a path without a file name, and a note over the
    // limit. The full message is compared, since callers get it as text.
    const std::vector<Case> cases{
        {"get_file_note_cmd",
         {{"filePath", h.path(d, "a.md")}},
         "invalid args `workspacePath` for command `get_file_note_cmd`: command get_file_note_cmd missing required key "
         "workspacePath"},
        {"set_file_note_cmd",
         {{"workspacePath", d.root_path}, {"filePath", h.path(d, "a.md")}, {"content", 7}},
         "invalid args `content` for command `set_file_note_cmd`: invalid type: integer `7`, expected a string"},
        {"get_file_note_cmd",
         {{"workspacePath", other.string()}, {"filePath", (other / "a").string()}},
         "Not a Korvel Workspace Folder (descriptor not found)"},
        {"set_file_note_cmd",
         {{"workspacePath", d.root_path}, {"filePath", "/"}, {"content", "x"}},
         "Invalid file path"},
        {"set_file_note_cmd",
         {{"workspacePath", d.root_path}, {"filePath", h.path(d, "a.md")}, {"content", big}},
         "File note is too large: 16777217 bytes, at most 16777216 bytes"},
        {"autosave_file_note_cmd",
         {{"workspacePath", d.root_path}, {"filePath", h.path(d, "a.md")}, {"content", "x"}, {"expectedRevision", 1}},
         "invalid args `expectedRevision` for command `autosave_file_note_cmd`: invalid type: integer `1`, expected a "
         "string"},
    };
    for (const auto& c : cases) EXPECT_EQ(h.error(c.command, c.args), c.error) << c.command;
}

// The size limit holds for reading as well as writing, because a bundle can bring along note files
// that these commands did not write.
TEST(LinkCommandsNotes, NotesOfAPortableBundleAreReadUpToTheCap) {
    Links h;
    const auto d = h.portable("Carried");
    const std::string id = h.member(d, "a.md");
    // A note planted in the bundle larger than any note that can be written.
    testutil::write_file(Links::note_file(d, id), std::string(ws::notes::kMaxNoteBytes + 1, 'x'));
    const std::string refused = "Failed to read file note: the note is larger than 16777216 bytes";
    // The same refusal comes from all three commands. Autosave is refused even though its new text
    // is one byte long, because it first has to read the stored note to compare revisions.
    EXPECT_EQ(h.error("get_file_note_cmd", h.note_args(d, "a.md")), refused);
    EXPECT_EQ(h.error("get_file_note_autosave_cmd", h.note_args(d, "a.md")), refused);
    EXPECT_EQ(h.error("autosave_file_note_cmd", {{"workspacePath", d.root_path},
                                                 {"filePath", h.path(d, "a.md")},
                                                 {"content", "x"},
                                                 {"expectedRevision", kEmptyRevision}}),
              refused);
    // At the cap it reads (white space, so that the answer stays small).
    testutil::write_file(Links::note_file(d, id), std::string(ws::notes::kMaxNoteBytes, ' '));
    // Exactly 16777216 bytes is still accepted. The blank text gives null content, while the
    // revision is taken over all the bytes.
    EXPECT_EQ(h.call("get_file_note_autosave_cmd", h.note_args(d, "a.md")).text,
              R"({"content":null,"revision":")" + b3sum(Links::note_file(d, id)) + R"("})");
}

// ---------------------------------------------------------------------------------------------------
// Global tags

TEST(LinkCommandsTags, UpsertAnswersTheStoredRecordAndCountsDefinitionChanges) {
    Links h;
    const std::string profile = h.store->profile_state().profile_id;
    const std::string id = "5b0c7a4e-2f0d-4c4e-9a57-0e4c3f4b8a11";
    // Taken before the call and compared with a second reading after it, so the creation time is
    // pinned between the two without assuming how long the call takes.
    const uint64_t before = now_ms();
    // The id is sent in braces and upper case but is stored and answered in the plain lower-case
    // form. The unknown key "extra" is ignored, not refused.
    auto r = h.call("upsert_global_tag_cmd", {{"request",
                                               {{"tagId", "{5B0C7A4E-2F0D-4C4E-9A57-0E4C3F4B8A11}"},
                                                {"label", "Work"},
                                                {"colorJson", R"({"kind":"theme","token":"red"})"},
                                                {"extra", 1}}}});
    ASSERT_TRUE(r.ok) << r.text;
    const uint64_t created = r.value["createdAtUnixMs"];
    EXPECT_GE(created, before);
    EXPECT_LE(created, now_ms());
    // For a new tag the update time equals the creation time and an icon that was not given
    // appears as null. The colour stays a string holding JSON, hence the escaped quotes inside it.
    EXPECT_EQ(r.text, R"({"tagId":")" + id +
                          R"(","label":"Work","icon":null,"colorJson":"{\"kind\":\"theme\",\"token\":\"red\"}",)"
                          R"("definitionRevision":1,"originProfileId":")" +
                          profile + R"(","lifecycle":"active","createdAtUnixMs":)" + std::to_string(created) +
                          R"(,"updatedAtUnixMs":)" + std::to_string(created) + "}");

    // Each change of label, icon or colour adds one; the same definition again adds nothing.
    struct Step {
        const char* name;
        json request;
        uint64_t revision;
    };
    // Each step starts from the record the one before left, so the order matters. An upsert
    // replaces the whole definition: leaving colorJson out clears the colour and takes the
    // revision from 3 to 4, and a null icon clears the icon and takes it to 5.
    const std::vector<Step> steps{
        {"same definition", {{"tagId", id}, {"label", "Work"}, {"colorJson", R"({"kind":"theme","token":"red"})"}}, 1},
        {"label", {{"tagId", id}, {"label", "Job"}, {"colorJson", R"({"kind":"theme","token":"red"})"}}, 2},
        {"icon set (array form)", json::array({id, "Job", "briefcase", R"({"kind":"theme","token":"red"})"}), 3},
        {"colour cleared", {{"tagId", id}, {"label", "Job"}, {"icon", "briefcase"}}, 4},
        {"icon cleared by null", {{"tagId", id}, {"label", "Job"}, {"icon", nullptr}}, 5},
    };
    for (const auto& s : steps) {
        auto x = h.call("upsert_global_tag_cmd", {{"request", s.request}});
        ASSERT_TRUE(x.ok) << s.name << ": " << x.text;
        EXPECT_EQ(x.value["definitionRevision"], s.revision) << s.name;
        EXPECT_EQ(x.value["createdAtUnixMs"], created) << s.name;
    }
    // Cleared fields are stored as SQL NULL and not as empty strings; the row ends with label Job,
    // both optional fields NULL and revision 5.
    EXPECT_EQ(
        h.profile_sql(
            "SELECT label, icon IS NULL, color_json IS NULL, definition_revision FROM global_tags WHERE tag_id = '" +
            id + "';"),
        "Job|1|1|5");

    // Retired, then revived by an upsert of the same definition: active again, first creation kept.
    EXPECT_EQ(h.call("retire_global_tag_cmd", {{"tagId", id}}).text, "null");
    // Retiring works on active tags only, so doing it twice is an error and not a silent success.
    EXPECT_EQ(h.error("retire_global_tag_cmd", {{"tagId", id}}),
              "invalid profile store: active global tag does not exist");
    auto revived = h.call("upsert_global_tag_cmd", {{"request", {{"tagId", id}, {"label", "Job"}}}});
    EXPECT_EQ(revived.value["lifecycle"], "active");
    // Still 5: the label is Job with no icon or colour, just as stored, and the return to active
    // is not a change of definition.
    EXPECT_EQ(revived.value["definitionRevision"], 5u);
    EXPECT_EQ(revived.value["createdAtUnixMs"], created);

    // A stored update time later than now is kept.
    const uint64_t future = now_ms() + 86400000;
    h.profile_sql("UPDATE global_tags SET updated_at_unix_ms = " + std::to_string(future) + " WHERE tag_id = '" + id +
                  "';");
    // The label does change here, yet the update time does not move back to the present.
    EXPECT_EQ(
        h.call("upsert_global_tag_cmd", {{"request", {{"tagId", id}, {"label", "Later"}}}}).value["updatedAtUnixMs"],
        future);
}

TEST(LinkCommandsTags, RefusalsChangeNothing) {
    Links h;
    const std::string id = h.upsert({{"tagId", "0b8a3f1e-6f3c-4f3e-8f8b-3a1e2f4c5d6e"}, {"label", "Keep"}});
    // The full rows before the refused calls. Comparing them again at the end would show any field
    // that a failed upsert or retire had altered.
    const std::string catalog = h.profile_sql("SELECT * FROM global_tags;");
    struct Case {
        const char* name;
        json request;
        std::string prefix;  // the failure text begins with it
    };
    // All but the malformed id aim at the existing tag, so a partial write would show up in its
    // row. The array form needs all four elements: with three it is refused, although the object
    // form may leave the colour out.
    const std::vector<Case> cases{
        {"empty label", {{"tagId", id}, {"label", ""}}, "failed to upsert global tag: "},
        {"empty icon", {{"tagId", id}, {"label", "x"}, {"icon", ""}}, "failed to upsert global tag: "},
        {"colour not an object", {{"tagId", id}, {"label", "x"}, {"colorJson", "[]"}}, "failed to upsert global tag: "},
        {"not a UUID", {{"tagId", "tag-1"}, {"label", "x"}}, "Invalid tag ID: "},
        {"missing label",
         {{"tagId", id}},
         "invalid args `request` for command `upsert_global_tag_cmd`: missing field `label`"},
        {"short array", json::array({id, "x", nullptr}),
         "invalid args `request` for command `upsert_global_tag_cmd`: invalid length 3, expected struct "
         "GlobalTagUpsertRequest with 4 elements"},
    };
    for (const auto& c : cases) {
        const std::string e = h.error("upsert_global_tag_cmd", {{"request", c.request}});
        // Only the beginning is compared, because the rest of some messages is detail from a
        // deeper layer that this test does not fix.
        EXPECT_EQ(e.substr(0, c.prefix.size()), c.prefix) << c.name << ": " << e;
    }
    // "Invalid tag ID: " is 16 characters long, counting the final space.
    EXPECT_EQ(h.error("retire_global_tag_cmd", {{"tagId", "nope"}}).substr(0, 16), "Invalid tag ID: ");
    EXPECT_EQ(h.profile_sql("SELECT * FROM global_tags;"), catalog);
}

// The ids run against the label order: "work" has a lower id than "Work" and "Old" the lowest of
// all. In bytes, "O" comes before "W" and "W" before "w", so a listing sorted by id would give a
// different result.
TEST(LinkCommandsTags, ListingByLabelBytesWithRetiredOnRequest) {
    Links h;
    const std::string lower = h.upsert({{"tagId", "00000000-0000-4000-8000-000000000002"}, {"label", "work"}});
    const std::string upper = h.upsert({{"tagId", "00000000-0000-4000-8000-000000000003"}, {"label", "Work"}});
    const std::string gone = h.upsert({{"tagId", "00000000-0000-4000-8000-000000000001"}, {"label", "Old"}});
    ASSERT_TRUE(h.call("retire_global_tag_cmd", {{"tagId", gone}}).ok);
    // Condenses each tag to its label and the first letter of its lifecycle, so "Worka" is Work,
    // active, and "Oldr" is Old, retired.
    const auto labels = [&](json args) {
        std::string out;
        for (const auto& t : h.call("list_global_tags_cmd", args).value)
            out += t["label"].get<std::string>() + t["lifecycle"].get<std::string>()[0] + " ";
        return out;
    };
    EXPECT_EQ(labels(json::object()), "Worka worka ");
    // A null flag counts as absent, so retired tags stay hidden.
    EXPECT_EQ(labels({{"includeRetired", nullptr}}), "Worka worka ");
    EXPECT_EQ(labels({{"includeRetired", true}}), "Oldr Worka worka ");
    const auto one = h.call("list_global_tags_cmd").value[0];
    std::vector<std::string> keys;
    // Walks the keys in the order in which the answer holds them, so a reordered record fails even
    // when all its fields are there.
    for (const auto& [k, _] : one.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"tagId", "label", "icon", "colorJson", "definitionRevision",
                                              "originProfileId", "lifecycle", "createdAtUnixMs", "updatedAtUnixMs"}));
}

// ---------------------------------------------------------------------------------------------------
// Wiki links and relation targets

TEST(LinkCommandsWiki, SearchResolveAndRelationTargetsAnswerInOrder) {
    Links h;
    // Both workspaces get a plan.md while only Beta has solo.txt, which provides one ambiguous
    // name and one unique name for the checks below.
    const auto a = h.local("Alpha"), b = h.local("Beta");
    h.member(a, "plan.md");
    h.member(b, "plan.md");
    h.member(b, "solo.txt");
    const std::string alpha = a.workspace_id, beta = b.workspace_id;

    // The query is trimmed and matched without regard to case. The current file lies in Beta, so
    // Beta's plan is listed before Alpha's.
    auto found = h.call("search_wiki_links_cmd",
                        {{"request", {{"query", " PLAN "}, {"currentFilePath", h.path(b, "solo.txt")}}}});
    ASSERT_TRUE(found.ok) << found.text;
    EXPECT_EQ(
        found.text,
        R"({"state":"ready","candidates":[)"
        R"({"id":")" +
            h.path(b, "plan.md") +
            R"(","target":"Beta/plan","label":"plan","subtitle":"Beta","icon":"ostrelan-mono:file-outline","tooltip":"Beta/plan.md","availability":"available"},)"
            R"({"id":")" +
            h.path(a, "plan.md") +
            R"(","target":"Alpha/plan","label":"plan","subtitle":"Alpha","icon":"ostrelan-mono:file-outline","tooltip":"Alpha/plan.md","availability":"available"}],)"
            R"("unavailableWorkspaceIds":[]})");
    // White space only: workspace rows first; a limit of 0 gives nothing.
    auto all = h.call("search_wiki_links_cmd", {{"request", {{"query", "  "}}}});
    // Two workspace rows and three files make five. The duplicate name gets a target qualified by
    // its workspace, "Alpha/plan", while the unique one is just "solo".
    ASSERT_EQ(all.value["candidates"].size(), 5u);
    EXPECT_EQ(all.value["candidates"][0]["target"], "Alpha/");
    EXPECT_EQ(all.value["candidates"][2]["target"], "Alpha/plan");
    EXPECT_EQ(all.value["candidates"][4]["target"], "solo");
    EXPECT_EQ(h.call("search_wiki_links_cmd", {{"request", {{"query", ""}, {"limit", 0}}}}).text,
              R"({"state":"notFound","candidates":[],"unavailableWorkspaceIds":[]})");

    struct Resolve {
        json request;
        std::string answer;
    };
    // "./plan" is not taken as a relative path and finds nothing. Plain "plan" fits two files and
    // is ambiguous until a current file in Alpha settles it; that x.md need not exist. A trailing
    // slash, as in "Beta/", names the workspace itself.
    const std::vector<Resolve> resolves{
        {{{"target", "./plan"}},
         R"({"state":"notFound","absolutePath":null,"tooltip":null,"icon":null,"workspaceId":null})"},
        {{{"target", "plan"}},
         R"({"state":"ambiguous","absolutePath":null,"tooltip":null,"icon":null,"workspaceId":null})"},
        {{{"target", "plan"}, {"currentFilePath", h.path(a, "x.md")}},
         R"({"state":"exact","absolutePath":")" + h.path(a, "plan.md") +
             R"(","tooltip":"Alpha/plan.md","icon":"ostrelan-mono:file-outline","workspaceId":")" + alpha + R"("})"},
        {{{"target", "Beta/"}},
         R"({"state":"exact","absolutePath":")" + b.root_path +
             R"(","tooltip":"Beta/","icon":"ostrelan-mono:folder","workspaceId":")" + beta + R"("})"},
    };
    for (const auto& r : resolves)
        EXPECT_EQ(h.call("resolve_wiki_link_cmd", {{"request", r.request}}).text, r.answer) << r.request;

    const std::string solo = h.member_id(b, "solo.txt");
    EXPECT_EQ(
        h.call("search_relation_targets_cmd", {{"request", {{"query", "SOL"}, {"targetWorkspaceId", beta}}}}).text,
        R"({"state":"ready","files":[{"id":")" + solo + R"(","path":")" + h.path(b, "solo.txt") +
            R"(","filename":"solo.txt","isDir":false}]})");
    std::string upper = beta;
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Workspace ids are compared exactly: the upper-case form is an unknown workspace, answered as
    // notFound and not as an error.
    EXPECT_EQ(h.call("search_relation_targets_cmd", {{"request", {{"query", ""}, {"targetWorkspaceId", upper}}}}).text,
              R"({"state":"notFound","files":[]})");
    // An empty query matches every file, so both of Beta's members come back; a limit of 500 is
    // accepted.
    EXPECT_EQ(h.call("search_relation_targets_cmd",
                     {{"request", {{"query", ""}, {"targetWorkspaceId", beta}, {"limit", 500}}}})
                  .value["files"]
                  .size(),
              2u);

    // The query is required even when other fields are present; an empty string is a valid query,
    // a missing one is not.
    EXPECT_EQ(h.error("search_wiki_links_cmd", {{"request", {{"limit", 3}}}}),
              "invalid args `request` for command `search_wiki_links_cmd`: missing field `query`");
    EXPECT_EQ(h.error("search_relation_targets_cmd", {{"request", {{"query", "x"}}}}),
              "invalid args `request` for command `search_relation_targets_cmd`: missing field `targetWorkspaceId`");
}

TEST(LinkCommandsWiki, AnUnreachablePortableWorkspaceIsMarkedUnavailable) {
    Links h;
    const auto a = h.local("Alpha");
    h.member(a, "plan.md");
    // Carried away with its bundle before this session opened it.
    const auto gone = h.portable("Gone");
    // Deleting the folder takes the workspace data with it, since a portable workspace keeps its
    // bundle there.
    fs::remove_all(gone.root_path);

    // The letter "o" occurs in Gone but in neither Alpha nor plan.md, so the unreachable workspace
    // is the only candidate, and the overall state is unavailable too.
    auto found = h.call("search_wiki_links_cmd", {{"request", {{"query", "o"}}}});
    ASSERT_TRUE(found.ok) << found.text;
    EXPECT_EQ(
        found.text,
        R"({"state":"unavailable","candidates":[{"id":")" + gone.root_path +
            R"(","target":"Gone/","label":"Gone","subtitle":"Gone","icon":"ostrelan-mono:folder","tooltip":"Gone/",)"
            R"("availability":"unavailable"}],"unavailableWorkspaceIds":[")" +
            gone.workspace_id + R"("]})");
    // An unreachable workspace does not get in the way of a link that a reachable one can answer.
    auto resolved = h.call("resolve_wiki_link_cmd", {{"request", {{"target", "plan"}}}});
    ASSERT_TRUE(resolved.ok) << resolved.text;
    EXPECT_EQ(resolved.value["state"], "exact");
    EXPECT_EQ(h.call("resolve_wiki_link_cmd", {{"request", {{"target", "Gone/"}}}}).value["state"], "unavailable");
    // A known workspace that cannot be read gives unavailable, whereas an id that is not known
    // gives notFound.
    EXPECT_EQ(
        h.call("search_relation_targets_cmd", {{"request", {{"query", ""}, {"targetWorkspaceId", gone.workspace_id}}}})
            .text,
        R"({"state":"unavailable","files":[]})");

    // The snapshot passes over the unreachable workspace and still succeeds. plan.md is not listed
    // either, as it has no tag, rating or date.
    auto snapshot = h.call("get_property_browser_projection_cmd");
    ASSERT_TRUE(snapshot.ok) << snapshot.text;
    EXPECT_EQ(snapshot.text, R"({"files":[],"tagsByPath":{},"options":[],"optionLabels":[]})");
}

// ---------------------------------------------------------------------------------------------------
// Property browser

TEST(LinkCommandsPropertyBrowser, RatingsAsStars) {
    struct Case {
        std::optional<double> real;
        std::optional<int64_t> integer;
        std::optional<int64_t> stars;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Halves round up, so 2.5 gives 3 and 3.5 gives 4, and anything above 5 is held at 5. A real
    // value wins over an integer: 1.2 beside 9 gives 1. Whatever rounds below one star, and NaN,
    // gives no rating at all.
    const std::vector<Case> cases{
        {3.5, std::nullopt, 4},
        {2.5, std::nullopt, 3},
        {7, std::nullopt, 5},
        {1.2, 9, 1},
        {std::nullopt, 2, 2},
        {std::nullopt, 9, 5},
        {-2.5, std::nullopt, std::nullopt},
        // An un-rated member stores 0: no star.
        {0, std::nullopt, std::nullopt},
        {std::nullopt, 0, std::nullopt},
        {0.49, std::nullopt, std::nullopt},
        {0.5, std::nullopt, 1},
        {nan, std::nullopt, std::nullopt},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        korvel::folder_store::structured::GlobalScalarValueRecord v;
        v.real_value = c.real;
        v.integer_value = c.integer;
        EXPECT_EQ(pb::rating_stars(v), c.stars)
            << (c.real ? std::to_string(*c.real) : "-") << " " << (c.integer ? *c.integer : -99);
    }
    struct Join {
        std::string root, rel, out;
    };
    // Trailing slashes are dropped from both parts, backslashes become slashes, and a relative
    // path of just "/" gives the root itself.
    for (const auto& j :
         std::vector<Join>{{"/w/", "docs/", "/w/docs"}, {"/w", "\\a\\b", "/w/a/b"}, {"/w//", "/", "/w"}})
        EXPECT_EQ(pb::absolute_path(j.root, j.rel), j.out);
}

TEST(LinkCommandsPropertyBrowser, SnapshotAcrossWorkspaces) {
    Links h;
    // No workspace yet: the catalogue alone, labels in folded order with the exact text on a tie.
    const std::string gamma = h.upsert({{"tagId", "00000000-0000-4000-8000-00000000000a"},
                                        {"label", "Gamma"},
                                        {"icon", "star"},
                                        {"colorJson", R"({"kind":"rgb","r":1,"g":2,"b":3})"}});
    // This colour is a JSON object, so the upsert accepts it, but its kind is a number and the
    // options below list beta without any colour.
    const std::string beta =
        h.upsert({{"tagId", "00000000-0000-4000-8000-00000000000b"}, {"label", "beta"}, {"colorJson", "{\"kind\":1}"}});
    const std::string alpha = h.upsert({{"tagId", "00000000-0000-4000-8000-00000000000c"}, {"label", "alpha"}});
    // Alpha and alpha are equal once folded, so the exact text decides and the capital comes
    // first, although its tag id is the higher one.
    const std::string Alpha = h.upsert({{"tagId", "00000000-0000-4000-8000-00000000000d"}, {"label", "Alpha"}});
    const std::string retired = h.upsert({{"tagId", "00000000-0000-4000-8000-00000000000e"}, {"label", "Retired"}});
    ASSERT_TRUE(h.call("retire_global_tag_cmd", {{"tagId", retired}}).ok);
    // Used for the check before any workspace exists. The stored colour string appears here as a
    // nested object, missing colours and icons are left out instead of being null, and the retired
    // tag is absent.
    const std::string options =
        R"("options":[{"value":"Alpha"},{"value":"alpha"},{"value":"beta"},{"value":"Gamma","color":{"kind":"rgb","r":1,"g":2,"b":3},"icon":"star"}],)"
        R"("optionLabels":["Alpha","alpha","beta","Gamma"]})";
    EXPECT_EQ(h.call("get_property_browser_projection_cmd").text, R"({"files":[],"tagsByPath":{},)" + options);

    const auto w = h.local("Work");
    const auto gone = h.local("Gone");  // stored in the home folder: still read after its folder is deleted
    fs::create_directories(h.path(w, "b"));
    fs::create_directories(h.path(w, "A"));
    const std::string x = h.member(w, "b/x"), y = h.member(w, "A/y"), plain = h.member(w, "plain");
    const std::string old_only = h.member(w, "old-only"), departed = h.member(w, "departed");
    const std::string g = h.member(gone, "g.txt");
    // Writes the row directly into the workspace database, so the snapshot is tested without
    // depending on the commands that set values.
    const auto tag = [&](const ws::WorkspaceDescriptor& d, const std::string& m, const std::string& t) {
        h.q(d, "INSERT INTO member_option_values (member_id, global_slot, tag_id) VALUES ('" + m + "', 'tags', '" + t +
                   "');");
    };
    // The column list and the value list are pasted in as text and must match in number and order;
    // the revision is fixed at 1.
    const auto scalar = [&](const ws::WorkspaceDescriptor& d, const std::string& m, const std::string& slot,
                            const std::string& cols, const std::string& values) {
        h.q(d, "INSERT INTO member_scalar_values (member_id, global_slot, " + cols + ", value_revision) VALUES ('" + m +
                   "', '" + slot + "', " + values + ", 1);");
    };
    // Two tags with the same label: once in the entry, twice in tagsByPath; tag-id order, not label order.
    const std::string alpha2 = h.upsert({{"tagId", "00000000-0000-4000-8000-00000000000f"}, {"label", "alpha"}});
    tag(w, x, beta);
    tag(w, x, alpha);
    tag(w, x, alpha2);
    scalar(w, x, "rating", "value_kind, real_value", "'real', 3.5");
    tag(w, y, Alpha);
    scalar(w, y, "calendar", "value_kind, unix_ms_value, include_time", "'unix-ms', 1700000000000, 1");
    scalar(w, plain, "rating", "value_kind, integer_value", "'integer', 0");  // un-rated
    // The end lies 86400000 ms, one day, after the start. This date is also what keeps "plain" in
    // the snapshot, since its rating of 0 counts as none.
    scalar(w, plain, "calendar", "value_kind, unix_ms_value, unix_ms_end_value, include_time",
           "'unix-ms-range', 1700000000000, 1700086400000, 0");
    // A retired tag is not shown, and with nothing else set the file drops out of the snapshot
    // altogether.
    tag(w, old_only, retired);
    tag(w, departed, gamma);
    // The member still holds a live tag, so its absence from the result can only come from its
    // lifecycle.
    h.q(w, "UPDATE members SET lifecycle = 'missing' WHERE member_id = '" + departed + "';");
    tag(gone, g, gamma);
    // Deleted last, because the member and its tag have to be written while the folder is still
    // there.
    fs::remove_all(gone.root_path);

    auto r = h.call("get_property_browser_projection_cmd");
    ASSERT_TRUE(r.ok) << r.text;
    // Builds one expected file entry. Tags, rating and calendar are passed as ready JSON text, so
    // "null" means the value is absent; the display name is the last part of the workspace's
    // folder.
    const auto file = [&](const ws::WorkspaceDescriptor& d, const std::string& name, const std::string& id,
                          bool available, const std::string& tags, const std::string& rating,
                          const std::string& calendar) {
        return R"({"path":")" + h.path(d, name) + R"(","workspaceId":")" + d.workspace_id + R"(","fileId":")" + id +
               R"(","workspaceRootPath":")" + d.root_path + R"(","workspaceDisplayName":")" +
               fs::path(d.root_path).filename().string() + R"(","isDir":false,"available":)" +
               (available ? "true" : "false") + R"(,"tags":)" + tags + R"(,"rating":)" + rating + R"(,"calendar":)" +
               calendar + "}";
    };
    // Gone's file comes first and is marked unavailable, then Work's in path order. The rating 3.5
    // shows as 4 stars. "plain" has no tags and therefore no key in tagsByPath, and the options
    // keep both tags labelled alpha.
    EXPECT_EQ(r.text, R"({"files":[)" + file(gone, "g.txt", g, false, R"(["Gamma"])", "null", "null") + "," +
                          file(w, "A/y", y, true, R"(["Alpha"])", "null",
                               R"({"start":1700000000000,"end":null,"includeTime":true})") +
                          "," + file(w, "b/x", x, true, R"(["beta","alpha"])", "4", "null") + "," +
                          file(w, "plain", plain, true, "[]", "null",
                               R"({"start":1700000000000,"end":1700086400000,"includeTime":false})") +
                          R"(],"tagsByPath":{")" + h.path(gone, "g.txt") + R"(":["Gamma"],")" + h.path(w, "A/y") +
                          R"(":["Alpha"],")" + h.path(w, "b/x") +
                          R"(":["beta","alpha","alpha"]},)"
                          R"("options":[{"value":"Alpha"},{"value":"alpha"},{"value":"alpha"},{"value":"beta"},)"
                          R"({"value":"Gamma","color":{"kind":"rgb","r":1,"g":2,"b":3},"icon":"star"}],)"
                          R"("optionLabels":["Alpha","alpha","alpha","beta","Gamma"]})");
}

}  // namespace

namespace {

// Before start-up has set the access runtime: the note and property browser commands wait for it, the
// tag catalogue and the searches do not need it; without the folder store nothing runs.
TEST(LinkCommandsReadiness, WhatRunsBeforeReady) {
    // Uses the bare home with its own app and command table in place of the Links helper, so the
    // test itself controls what has been set up at each point.
    wstest::Home h;
    korvel::testing::FakeApp app;
    korvel::lib::CommandTable t;
    korvel::commands::register_all(t);
    // Puts "ok " before a successful answer and gives an error as its bare text, so one string
    // comparison tells success from failure.
    const auto text = [&](const std::string& name, json args) {
        auto a = korvel::testing::invoke(t, app, name, std::move(args));
        return a.kind == korvel::testing::Answer::Json || a.kind == korvel::testing::Answer::Bytes
                   ? "ok " + (a.kind == korvel::testing::Answer::Json ? a.value.dump() : a.text)
                   : a.text;
    };
    const json note{{"workspacePath", (h.root / "w").string()}, {"filePath", (h.root / "w" / "a").string()}};
    // Has to run before the store is handed to the app below: this is the one call made without
    // it, and the error must mention folderStore.
    const std::string unmanaged = text("get_file_note_cmd", note);
    EXPECT_NE(unmanaged.find("folderStore"), std::string::npos) << unmanaged;

    app.states().manage(h.store);
    // With the workspace in place, the refusals that follow come from the missing access runtime
    // and not from a workspace that cannot be found.
    h.local("w");
    const std::string waiting = "Workspace access is unavailable until Ready";
    EXPECT_EQ(text("get_file_note_cmd", note), waiting);
    EXPECT_EQ(text("get_file_note_autosave_cmd", note), waiting);
    EXPECT_EQ(text("get_noted_file_ids_cmd", {{"workspacePath", note["workspacePath"]}}), waiting);
    EXPECT_EQ(text("get_property_browser_projection_cmd", json::object()), waiting);
    EXPECT_EQ(text("list_global_tags_cmd", json::object()), "ok []");
    // "x" is no known workspace, so notFound with an ok answer shows that the search itself ran.
    EXPECT_EQ(text("search_relation_targets_cmd", {{"request", {{"query", ""}, {"targetWorkspaceId", "x"}}}}),
              R"(ok {"state":"notFound","files":[]})");
    EXPECT_EQ(
        text("search_wiki_links_cmd", {{"request", {{"query", "w"}}}}),
        R"(ok {"state":"ready","candidates":[{"id":")" + (h.root / "w").string() +
            R"(","target":"w/","label":"w","subtitle":"w","icon":"ostrelan-mono:folder","tooltip":"w/","availability":"available"}],)"
            R"("unavailableWorkspaceIds":[]})");
}

}  // namespace
