// Member notes: the two-phase write, deletes, refusals, and what happens to a write that was
// interrupted (finished when the note already has its target state, rolled back otherwise).
#include "presentation/fixture.hpp"

using namespace ptest;

namespace {

// Writes notes through the store of a PBundle and then compares the files under notes/ with the
// rows of workspace_operations and member_note_observations. observation gives the member's row as
// one string of presence, hash, content revision and pending operation, such as "present <hash> 2
// none", or "" when there is no row. interrupted_write makes the rows, and if asked the stage
// file, of a write that stopped halfway; the next write_note or reopen then has to deal with them.
// Each test, and each block of the last one, has a bundle of its own, so content revisions count
// from 1 there.
std::string observation(PBundle& b) {
    return b.q(
        "SELECT presence || ' ' || coalesce(observed_hash, 'null') || ' ' || content_revision || ' ' || "
        "coalesce(pending_operation_id, 'none') FROM member_note_observations WHERE member_id = '" +
        kMember.str() + "';");
}

// An operation and pending mark as an interrupted write leaves them (after its first commit).
std::string interrupted_write(PBundle& b, const std::optional<std::string>& text, bool make_stage,
                              std::string payload = "") {
    const std::string id = Uuid::random().str();
    // The same pattern as the stage of a real write, which the first test below checks in the
    // payload: member id, then operation id.
    const std::string stage = "." + kMember.str() + ".korvel-write-" + id + ".tmp";
    // An empty payload asks for the well-formed one. Without a text it describes a delete, with
    // "delete" true and a null target hash; a caller's own payload is stored as it is.
    if (payload.empty())
        payload = "{\"delete\":" + std::string(text ? "false" : "true") + ",\"memberId\":\"" + kMember.str() +
                  "\",\"stagedFileName\":\"" + stage +
                  "\",\"targetHash\":" + (text ? "\"" + content_hash(*text) + "\"" : "null") + "}";
    // Needs a text: make_stage must be false for a delete, since *text would then read an empty
    // optional.
    if (make_stage) write_file(b.root / "notes" / stage, *text);
    // The NULL terminal state marks the operation as unfinished. On conflict only the pending id
    // changes, so a note written before keeps its presence, hash and revision; "missing", NULL and
    // 0 serve a member without a row. The payload is pasted into the SQL, so it must not contain a
    // single quote.
    b.q("INSERT INTO workspace_operations VALUES ('" + id + "', 'member-note-write', 'staged', '" + payload +
        "', NULL, NULL, 2500, 2500); INSERT INTO member_note_observations VALUES ('" + kMember.str() +
        "', 'missing', NULL, 0, '" + id +
        "', 2500) ON CONFLICT (member_id) DO UPDATE SET pending_operation_id = excluded.pending_operation_id;");
    return id;
}

}  // namespace

// Six writes in a row, each of which must raise both the note's content revision and the bundle's
// commit revision by one, even when the file does not change.
TEST(MemberNotes, WritesRewritesAndDeletesANote) {
    PBundle b;
    const uint64_t base = b.commit_revision();
    auto c = b.write_note("# Plan\n");
    EXPECT_EQ(read_file(b.note()), "# Plan\n");
    // Stage names begin with a dot, so an empty list means that no stage was left behind.
    EXPECT_EQ(b.files(".", "notes"), std::vector<std::string>{});
    const std::string hash = content_hash("# Plan\n");
    EXPECT_EQ(observation(b), "present " + hash + " 1 none");
    EXPECT_EQ(c.commit_revision, base + 1);
    EXPECT_EQ(c.affected, "[{\"kind\":\"member\",\"memberIds\":[\"" + kMember.str() + "\"],\"slices\":[\"note\"]}]");
    EXPECT_EQ(c.member_id, kMember);
    // Fatal, because the operation id is dereferenced from here on.
    ASSERT_TRUE(c.operation_id);
    const std::string stage = "." + kMember.str() + ".korvel-write-" + c.operation_id->str() + ".tmp";
    // Both times are 3000, the default time of write_note: creation and completion carry the time
    // given by the caller.
    EXPECT_EQ(b.q("SELECT kind, phase, terminal_state, payload_json, created_at_unix_ms, updated_at_unix_ms FROM "
                  "workspace_operations "
                  "WHERE operation_id = '" +
                  c.operation_id->str() + "';"),
              "member-note-write|completed|completed|{\"delete\":false,\"memberId\":\"" + kMember.str() +
                  "\",\"stagedFileName\":\"" + stage + "\",\"targetHash\":\"" + hash + "\"}|3000|3000");

    // The same text again: the next revision, the same hash.
    b.write_note("# Plan\n");
    EXPECT_EQ(observation(b), "present " + hash + " 2 none");
    // White space is a text, not a delete.
    b.write_note("  \n");
    EXPECT_EQ(read_file(b.note()), "  \n");
    // An empty text is an empty note file; no text deletes, also when there is no file.
    b.write_note(std::string());
    EXPECT_EQ(read_file(b.note()), "");
    // The fourth write: the plan twice, the white space, the empty text. An empty file has the
    // hash of zero bytes, whereas a missing one has null.
    EXPECT_EQ(observation(b), "present " + content_hash("") + " 4 none");
    auto d = b.write_note(std::nullopt);
    EXPECT_FALSE(fs::exists(b.note()));
    // A delete drops the hash but does not restart the count: revision 4 is followed by 5.
    EXPECT_EQ(observation(b), "missing null 5 none");
    EXPECT_EQ(
        b.q("SELECT payload_json FROM workspace_operations WHERE operation_id = '" + d.operation_id->str() + "';"),
        "{\"delete\":true,\"memberId\":\"" + kMember.str() + "\",\"stagedFileName\":\"." + kMember.str() +
            ".korvel-write-" + d.operation_id->str() + ".tmp\",\"targetHash\":null}");
    b.write_note(std::nullopt);
    EXPECT_EQ(observation(b), "missing null 6 none");
    // Four texts and two deletes, the second of them with no file to remove.
    EXPECT_EQ(b.commit_revision(), base + 6);
    EXPECT_EQ(
        b.q("SELECT count(*) FROM workspace_operations WHERE kind = 'member-note-write' AND phase = 'completed';"),
        "6");
}

TEST(MemberNotes, RefusesWithoutLeavingAnything) {
    PBundle b;
    const uint64_t base = b.commit_revision();
    // Id(5) is not in the catalogue; the fixture adds kMember alone.
    EXPECT_EQ(error_of([&] {
                  b.commit(WriteMemberNote{Id(5), "text"});
              }),
              "invalid profile store: member does not exist");
    EXPECT_EQ(b.files(".", "notes"), std::vector<std::string>{});
    // Two statements in one call give one line each. Zero operations also shows that adding the
    // member in the fixture recorded none.
    EXPECT_EQ(b.q("SELECT count(*) FROM workspace_operations; SELECT count(*) FROM member_note_observations;"), "0\n0");

    fs::remove_all(b.root / "notes");
    testutil::TempDir elsewhere;
    // A writer that followed this link would put the note outside the bundle, which the is_empty
    // check below would show.
    fs::create_directory_symlink(elsewhere.path(), b.root / "notes");
    EXPECT_EQ(error_of([&] { b.write_note("x"); }),
              "invalid profile store: Structured Folder notes path must be a directory inside its bundle");
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    // Removes the link and not the directory it points to, freeing the name for a plain file.
    fs::remove(b.root / "notes");
    write_file(b.root / "notes", "a file");
    EXPECT_TRUE(
        error_of([&] { b.write_note("x"); }).starts_with("failed to create Structured Folder notes directory: "));
    // None of the three refusals may count as a commit.
    EXPECT_EQ(b.commit_revision(), base);
}

// One interrupted write no longer blocks the member's note for good: the next write (or the next
// opening) finishes it when the note already is what it meant to write, and rolls it back otherwise.
TEST(MemberNotes, AnInterruptedWriteIsFinishedOrRolledBack) {
    {
        SCOPED_TRACE("interrupted before its rename: rolled back at the next write");
        PBundle b;
        b.write_note("old");
        // The stage holds "lost" while the note still holds "old", so the note's hash is not the
        // target hash and the write cannot be taken as done.
        const std::string id = interrupted_write(b, "lost", true);
        const uint64_t base = b.commit_revision();
        b.write_note("newer");
        EXPECT_EQ(read_file(b.note()), "newer");
        EXPECT_EQ(
            b.q("SELECT phase || ' ' || terminal_state FROM workspace_operations WHERE operation_id = '" + id + "';"),
            "rolled-back rolled-back");
        EXPECT_EQ(b.files(".", "notes"), std::vector<std::string>{});
        // "old" was revision 1 and the rolled-back write takes no number, so "newer" is 2. The
        // commit revision likewise rises by one, for the new write alone.
        EXPECT_EQ(observation(b), "present " + content_hash("newer") + " 2 none");
        EXPECT_EQ(b.commit_revision(), base + 1);
    }
    {
        SCOPED_TRACE("interrupted after its rename: finished at the next opening");
        PBundle b;
        b.write_note("old");
        const std::string id = interrupted_write(b, "published", false);
        // Stands in for the rename: the note now has the target hash and there is no stage.
        write_file(b.note(), "published");
        const uint64_t base = b.commit_revision();
        b.reopen();
        EXPECT_EQ(
            b.q("SELECT phase || ' ' || terminal_state FROM workspace_operations WHERE operation_id = '" + id + "';"),
            "completed completed");
        // Finishing counts as the write itself would have: content revision 1 becomes 2 and the
        // bundle gets one commit.
        EXPECT_EQ(observation(b), "present " + content_hash("published") + " 2 none");
        EXPECT_EQ(b.commit_revision(), base + 1);
        EXPECT_EQ(journal_disagreement(b), "");
    }
    {
        SCOPED_TRACE("an interrupted delete whose file is gone: finished");
        PBundle b;
        b.write_note("old");
        interrupted_write(b, std::nullopt, false);
        // For a delete the target state is the absence of the file, so removing it here makes the
        // write complete apart from its last commit.
        fs::remove(b.note());
        b.reopen();
        EXPECT_EQ(observation(b), "missing null 2 none");
    }
    {
        SCOPED_TRACE(
            "a payload that does not read: refused at the write, rolled back at the opening without touching files");
        PBundle b;
        b.write_note("old");
        write_file(b.root / "notes" / "keep.tmp", "someone's");
        // This payload has neither a member id nor a target hash, so there is nothing to compare
        // the note with.
        const std::string id = interrupted_write(b, std::nullopt, false, "{\"stagedFileName\":\"../keep.tmp\"}");
        EXPECT_EQ(error_of([&] { b.write_note("x"); }),
                  "invalid profile store: available member note observation does not exist");
        EXPECT_EQ(b.files(".", "notes"), std::vector<std::string>{});  // its own stage removed
        b.reopen();
        // Closing the operation at the opening is what lets the member's note be written again.
        EXPECT_EQ(b.q("SELECT terminal_state FROM workspace_operations WHERE operation_id = '" + id + "';"),
                  "rolled-back");
        EXPECT_TRUE(fs::exists(b.root / "notes" / "keep.tmp"));
        b.write_note("works again");
        // Revision 2 directly after "old": neither the refused write nor the rolled-back one used
        // a number.
        EXPECT_EQ(observation(b), "present " + content_hash("works again") + " 2 none");
    }
}
