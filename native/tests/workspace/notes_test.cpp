// File notes on a real local Workspace Folder through the access runtime: reads with revisions, the
// autosave's revision test, legacy notes by file name, what a note read refuses to show, and the file
// mode of a rewritten note (checked with stat(1)).
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "services/atomic_text/atomic_text.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/notes.hpp"
#include "services/workspace_access_ops/notes.hpp"

using namespace wstest;
namespace notes = korvel::services::workspace::notes;
namespace wa = korvel::folder_store::workspace_access;
using korvel::services::atomic_text::revision;

namespace {

struct Open : Home {
    ws::WorkspaceDescriptor d = local("work");
    std::shared_ptr<wa::WorkspaceAccess> access = [&] {
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        return store->workspace_access();
    }();
    fs::path notes_dir() const { return fs::path(d.storage_root) / "notes"; }
    std::string file(const std::string& rel, const std::string& text = "x") {
        testutil::write_file(fs::path(d.root_path) / rel, text);
        return (fs::path(d.root_path) / rel).string();
    }
    notes::FileNoteRead read(const std::string& path) {
        return korvel::services::workspace_access_ops::notes::get_file_note_with_revision_in_workspace(
            *access, d.root_path, path);
    }
    std::optional<std::string> raw(const std::string& path) {
        return korvel::services::workspace_access_ops::notes::get_file_note_in_workspace(*access, d.root_path, path);
    }
    void set(const std::string& path, const std::string& text) {
        korvel::services::workspace_access_ops::notes::set_file_note_in_workspace(*access, d.root_path, path, text);
    }
    notes::FileNoteAutosaveResult autosave(const std::string& path, const std::string& text,
                                           const std::string& expected, bool force = false) {
        return korvel::services::workspace_access_ops::notes::autosave_file_note_in_workspace(
            *access, d.root_path, path, text, expected, force);
    }
    std::string member_of(const std::string& rel) {
        return sql(fs::path(d.storage_root) / "metadata.db",
                   "SELECT member_id FROM members WHERE relative_path = '" + rel + "' AND lifecycle = 'active'");
    }
    wa::WorkspaceRevisions revisions() { return access->registered_slot(d.workspace_id)->revisions(); }
};

}  // namespace

TEST(WorkspaceNotes, ReadsAutosavesAndClearsThroughTheRuntime) {
    Open h;
    const std::string a = h.file("a.md");
    const std::string empty = revision("");

    // No member and no legacy note.
    EXPECT_EQ(h.raw(a), std::nullopt);
    EXPECT_EQ(notes::to_json(h.read(a)).dump(), R"({"content":null,"revision":")" + empty + R"("})");
    EXPECT_EQ(h.member_of("a.md"), "");

    // The revision of the empty text creates the note and the member.
    const auto before = h.revisions();
    auto saved = h.autosave(a, "first\n", empty);
    EXPECT_EQ(notes::to_json(saved).dump(), R"({"status":"saved","revision":")" + revision("first\n") + R"("})");
    const std::string member = h.member_of("a.md");
    ASSERT_EQ(member.size(), 36u);
    EXPECT_EQ(testutil::read_file(h.notes_dir() / (member + ".md")), "first\n");
    EXPECT_EQ(h.revisions().notes, before.notes + 1);
    EXPECT_EQ(h.revisions().snapshot, before.snapshot + 1);
    EXPECT_EQ(h.revisions().catalog, before.catalog);

    // White space only: no content, the revision of what is stored; that revision autosaves.
    const std::string blank = " \n\t\u3000\n";
    h.set(a, blank);
    EXPECT_EQ(h.read(a), (notes::FileNoteRead{std::nullopt, revision(blank)}));
    EXPECT_EQ(h.raw(a), blank);
    EXPECT_TRUE(h.autosave(a, "second", revision(blank)).saved);
    EXPECT_EQ(h.read(a), (notes::FileNoteRead{std::string("second"), revision("second")}));

    // A stale revision: conflict with the actual one, nothing written (the revisions still rise).
    const auto at_conflict = h.revisions();
    const auto conflict = h.autosave(a, "lost", revision("first\n"));
    EXPECT_EQ(notes::to_json(conflict).dump(),
              R"({"status":"conflict","actual_revision":")" + revision("second") + R"("})");
    EXPECT_EQ(h.raw(a), "second");
    EXPECT_EQ(h.revisions().notes, at_conflict.notes + 1);
    // Forced: written.
    EXPECT_TRUE(h.autosave(a, "forced", revision("first\n"), true).saved);
    EXPECT_EQ(h.raw(a), "forced");

    // The empty text leaves an empty note file, which reads as no note.
    const auto cleared = h.autosave(a, "", revision("forced"));
    EXPECT_EQ(cleared, (notes::FileNoteAutosaveResult{true, empty}));
    EXPECT_EQ(testutil::read_file(h.notes_dir() / (member + ".md")), "");
    EXPECT_EQ(h.read(a), (notes::FileNoteRead{std::nullopt, empty}));
    EXPECT_EQ(h.member_of("a.md"), member);
}

TEST(WorkspaceNotes, LegacyNotesByFileNameAreReadAndNeverWritten) {
    Open h;
    const std::string one = h.file("one/Plan.md");
    const std::string two = h.file("two/Plan.md");
    const fs::path legacy = notes::legacy_basename_note_path(h.d.storage_root, "Plan.md");
    EXPECT_EQ(legacy, h.notes_dir() / "Plan.md.md");
    testutil::write_file(legacy, "legacy");

    // Both files of that name read the one legacy note until they have their own.
    EXPECT_EQ(h.raw(one), "legacy");
    EXPECT_EQ(h.raw(two), "legacy");
    h.set(one, "own");
    EXPECT_EQ(h.raw(one), "own");
    EXPECT_EQ(h.raw(two), "legacy");
    EXPECT_EQ(testutil::read_file(legacy), "legacy");
    EXPECT_TRUE(fs::exists(h.notes_dir() / (h.member_of("one/Plan.md") + ".md")));
    // Clearing the own note leaves it empty: the legacy note stays the other file's.
    h.set(one, "");
    EXPECT_EQ(h.raw(one), "");
    EXPECT_EQ(h.raw(two), "legacy");
    EXPECT_EQ(testutil::read_file(legacy), "legacy");
}

TEST(WorkspaceNotes, RefusedPathsAndUnreadableNotes) {
    Open h;
    const std::string a = h.file("a.md");
    h.set(a, "text");
    const fs::path note = h.notes_dir() / (h.member_of("a.md") + ".md");

    for (const std::string& bad : {h.d.root_path + "/sub/..", std::string("/"), std::string("")})
        EXPECT_EQ(error_of([&] { h.set(bad, "x"); }), "Invalid file path") << bad;
    // A path outside the root has no member: the write fails in the member upsert.
    EXPECT_EQ(error_of([&] { h.set(h.root.string() + "/elsewhere.md", "x"); }),
              "File is outside the resolved Workspace root");

    struct Case {
        const char* name;
        std::function<void()> make;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not UTF-8", [&] { testutil::write_file(note, "caf\xe9"); },
         "Failed to read file note: stream did not contain valid UTF-8"},
        {"a directory", [&] { fs::create_directory(note); }, "Failed to read file note: Is a directory"},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(note.c_str(), 0600), 0); },
         "Failed to read file note: the note is not a regular file inside the bundle"},
    };
    for (const auto& c : cases) {
        fs::remove_all(note);
        c.make();
        EXPECT_EQ(error_of([&] { h.raw(a); }), c.error) << c.name;
        // The autosave reads first: it fails the same way and writes nothing.
        EXPECT_EQ(error_of([&] { h.autosave(a, "y", revision("")); }), c.error) << c.name;
    }
}

TEST(WorkspaceNotes, ANoteReadShowsOnlyRegularFilesInsideTheBundle) {
    Open h;
    const std::string a = h.file("a.md");
    h.set(a, "mine");
    const std::string member = h.member_of("a.md");
    const fs::path note = h.notes_dir() / (member + ".md");
    const fs::path secret = h.root / "ssh/id_ed25519";
    testutil::write_file(secret, "PRIVATE KEY");
    const std::string not_regular = "Failed to read file note: the note is not a regular file inside the bundle";

    // The member's note is a link to a secret outside the bundle.
    fs::remove(note);
    fs::create_symlink(secret, note);
    EXPECT_EQ(error_of([&] { h.raw(a); }), not_regular);
    EXPECT_EQ(error_of([&] { h.read(a); }), not_regular);
    // The same as a legacy note.
    const std::string b = h.file("b.md");
    fs::create_symlink(secret, notes::legacy_basename_note_path(h.d.storage_root, "b.md"));
    EXPECT_EQ(error_of([&] { h.raw(b); }), not_regular);
    // A forced write replaces the link itself; the secret stays as it was.
    EXPECT_TRUE(h.autosave(a, "new", "", true).saved);
    EXPECT_FALSE(fs::is_symlink(note));
    EXPECT_EQ(h.raw(a), "new");
    EXPECT_EQ(testutil::read_file(secret), "PRIVATE KEY");

    // The notes folder itself is a link to a folder outside holding a note of that name.
    const fs::path outside = h.root / "outside-notes";
    fs::create_directories(outside);
    testutil::write_file(outside / (member + ".md"), "PRIVATE KEY");
    fs::remove_all(h.notes_dir());
    fs::create_directory_symlink(outside, h.notes_dir());
    EXPECT_EQ(error_of([&] { h.raw(a); }),
              "Failed to read file note: the notes folder is not a directory inside the bundle");
    // Writing refuses it as well, and nothing lands outside.
    EXPECT_NE(error_of([&] { h.set(a, "leak"); }), "");
    EXPECT_EQ(testutil::read_file(outside / (member + ".md")), "PRIVATE KEY");
}

TEST(WorkspaceNotes, ARewrittenNoteKeepsItsFileMode) {
    Open h;
    const std::string a = h.file("a.md");
    h.set(a, "one");
    const fs::path note = h.notes_dir() / (h.member_of("a.md") + ".md");
    for (const char* mode : {"600", "640", "444"}) {
        run("chmod " + std::string(mode) + " " + quote(note));
        const std::string inode = run("stat -c %i " + quote(note));
        h.set(a, std::string("text ") + mode);
        EXPECT_EQ(run("stat -c %a " + quote(note)), mode);
        EXPECT_EQ(h.raw(a), std::string("text ") + mode);
        // Replaced whole (a new file renamed into place), not written in place.
        EXPECT_NE(run("stat -c %i " + quote(note)), inode);
    }
    // No stage is left beside the note.
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(h.notes_dir())) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}
