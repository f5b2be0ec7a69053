// Presentation and note writes in a child process that is killed (SIGKILL) at every named step, stopped
// there while another program edits presentation.json, or run with failing rename/fsync/unlink calls
// (strace fault injection) or another clock (faketime). After each, the bundle opens with the old or
// the new text, never a mix, and the journal agrees with the files.
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "presentation/fixture.hpp"
#include "support/test_hooks.hpp"

using namespace ptest;

namespace {

// In the order in which a write passes them; the tests use the index as the step number.
// kFirstDurableWrite, the rows of by_point and the step numbers in the outside-edit test count
// positions in this list, so a point added or moved here shifts them.
const std::vector<std::string> kWritePoints = {"presentation-write:inspected",  "presentation-write:staged",
                                               "presentation-write:flushed",    "presentation-write:stage-durable",
                                               "presentation-write:preparing",  "presentation-write:prepared",
                                               "presentation-write:renamed",    "presentation-write:published",
                                               "presentation-write:finalizing", "presentation-write:finalized"};
// From this point on a killed write is completed by the next opening.
constexpr size_t kFirstDurableWrite = 5;

// Settings for the child's environment. A crash point ends the child there with the result
// "killed"; a pause point stops it there while the run's callback works in this process, and then
// lets it go on.
std::string env_crash(const std::string& point) { return "KORVEL_TEST_CRASH_AT=" + point; }
std::string env_pause(const std::string& point) { return "KORVEL_TEST_PAUSE_AT=" + point; }

// One presentation write to run in a child: the bundle before it and the texts before and after.
struct WriteCase {
    std::unique_ptr<PBundle> b = std::make_unique<PBundle>();
    std::string command;
    // Empty when there is no presentation.json before the write, which is not the same as an empty
    // file.
    std::optional<std::string> old_text;
    std::string new_text;
    // The commit revision before the child runs; a write that takes effect adds one to it.
    uint64_t base = 0;
};

// "create": the first header write of a bundle without presentation.json; "replace": the whole
// document over revision 1.
WriteCase write_case(const std::string& kind) {
    WriteCase c;
    if (kind == "create") {
        // Base revision 0 and file_hidden switched on, so the expected text is a default document
        // with that one flag, at revision 1.
        c.command = "header " + c.b->root.string() + " 0 1 0";
        StructuredPresentationDocument d;
        d.folder_header.file_hidden = true;
        c.new_text = text_of(d, 1);
    } else {
        // This write makes revision 1, so the child replaces from base 1 and its text carries
        // revision 2. The time 2000 is what the clock tests later compare with.
        c.b->store->replace_authored_presentation(0, named("Old"), 2000);
        c.old_text = read_file(c.b->live());
        c.command = "replace " + c.b->root.string() + " 1 New";
        c.new_text = text_of(named("New"), 2);
    }
    // Taken after the setup write, so that write is not counted as the child's. The bundle is
    // closed before the child gets it, and the checks reopen it.
    c.base = c.b->commit_revision();
    c.b->close();
    return c;
}

std::optional<std::string> live_text(PBundle& b) {
    if (!fs::exists(b.live())) return std::nullopt;
    return read_file(b.live());
}

// Opens the bundle after the child: the old or the new text (which one is `want_new`, when given),
// the journal consistent, and the next write going through.
void expect_old_or_new(WriteCase& c, std::optional<bool> want_new, const std::string& trace) {
    SCOPED_TRACE(trace);
    PBundle& b = *c.b;
    // Stops here on failure, since the checks below use the reopened store. This opening is also
    // what recovers an unfinished write.
    ASSERT_NO_THROW(b.reopen());
    const auto live = live_text(b);
    // A missing file is never the new text. It is the old state in a "create" case, where old_text
    // is empty.
    const bool is_new = live == c.new_text;
    EXPECT_TRUE(is_new || live == c.old_text) << "neither text: " << live.value_or("<none>");
    if (want_new) {
        EXPECT_EQ(is_new, *want_new);
    }
    EXPECT_EQ(b.commit_revision(), c.base + (is_new ? 1 : 0));
    // The setup write of a "replace" case is in the journal too: 2 completed writes with the new
    // text in place, 1 with the old. A "create" case has 1 or 0.
    EXPECT_EQ(b.q("SELECT count(*) FROM workspace_operations WHERE kind = 'presentation-write' AND terminal_state = "
                  "'completed';"),
              std::to_string((c.old_text ? 1 : 0) + (is_new ? 1 : 0)));
    EXPECT_EQ(journal_disagreement(b), "");
    EXPECT_TRUE(b.store->recovery_notices().empty());
    const auto doc = b.store->load_presentation().document;
    // Writes from the loaded revision and flips file_hidden, so there is something to change. It
    // would fail if the recovery left a revision that does not match the file.
    EXPECT_NO_THROW(
        b.store->write_folder_header(doc.presentation_revision, !doc.folder_header.file_hidden, true, 9000));
}

std::vector<std::string> strace(const std::string& syscalls, const std::string& inject) {
    // The path after -o must stay at index 4, because callers that want the log overwrite it
    // there. -f follows the threads and child processes of the probe, whose calls would otherwise
    // be missed.
    std::vector<std::string> w = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + syscalls};
    // For example, inject=fsync,fdatasync:error=EIO:when=2 makes the second of these calls fail
    // with EIO. An empty inject only traces.
    if (!inject.empty()) w.insert(w.end(), {"-e", "inject=" + syscalls + ":" + inject});
    return w;
}

// How often the command calls the syscalls (a clean run under strace on a copy of the case).
int count_calls(const std::function<WriteCase()>& make, const std::string& syscalls) {
    WriteCase c = make();
    testutil::TempDir d;
    const fs::path log = d / "log";
    auto w = strace(syscalls, "");
    w[4] = log.string();
    EXPECT_EQ(run_probe_child({c.command, {}, w}).how, "exit 0");
    std::ifstream in(log);
    int n = 0;
    // With -f, strace splits a call interrupted by another thread into a line with its start and a
    // later one marked "resumed", so only the first is counted. Lines without a parenthesis, such
    // as the one for the exit, are not calls.
    for (std::string line; std::getline(in, line);)
        if (line.find("resumed>") == std::string::npos && line.find('(') != std::string::npos) ++n;
    return n;
}

}  // namespace

TEST(PresentationCrash, AWriteKilledAtAnyStepOpensWithTheOldOrTheNewText) {
    KORVEL_NEEDS_TEST_HOOKS();
    std::vector<WriteCase> cases;
    std::vector<ProbeRun> runs;
    std::vector<std::string> traces;
    // The three vectors grow together, so one index finds the same case in each of them and in the
    // results of run_probes.
    for (const std::string kind : {"create", "replace"})
        for (const auto& point : kWritePoints) {
            cases.push_back(write_case(kind));
            runs.push_back({cases.back().command, {env_crash(point)}, {}});
            traces.push_back(kind + " killed at " + point);
        }
    const auto results = run_probes(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        // The kinds follow each other with ten points each: i = 14 is "replace" at point 4,
        // preparing, where the old text must remain; i = 15 is point 5, prepared, where the new
        // one must appear.
        const size_t point = i % kWritePoints.size();
        EXPECT_EQ(results[i].how, "killed") << traces[i] << ": " << results[i].out;
        expect_old_or_new(cases[i], point >= kFirstDurableWrite, traces[i]);
    }
}

// The recovery itself is killed: after the rename it makes, inside its finalization, and in the
// middle of keeping the copies of an outside edit. Each is taken up again by the next opening.
TEST(PresentationCrash, ARecoveryKilledHalfWayIsTakenUpAgain) {
    KORVEL_NEEDS_TEST_HOOKS();
    {
        WriteCase c = write_case("replace");
        EXPECT_EQ(run_probe_child({c.command, {env_crash("presentation-write:prepared")}, {}}).how, "killed");
        const std::string open = "open " + c.b->root.string();
        EXPECT_EQ(run_probe_child({open, {env_crash("presentation-recovery:renamed")}, {}}).how, "killed");
        // Read before any opening has come to its end: the recovery's own rename has put the new
        // text in place although the write is not finalized yet.
        EXPECT_EQ(read_file(c.b->live()), c.new_text);
        EXPECT_EQ(run_probe_child({open, {env_crash("presentation-write:finalizing")}, {}}).how, "killed");
        // The third opening ends the write. The commit revision must have risen by one in all,
        // even though a finalization was begun before.
        expect_old_or_new(c, true, "recovery killed twice");
    }
    {
        WriteCase c = write_case("replace");
        EXPECT_EQ(run_probe_child({c.command, {env_crash("presentation-write:prepared")}, {}}).how, "killed");
        const std::string edited = text_of(named("Synced"), 5);
        write_file(c.b->live(), edited);
        const std::string open = "open " + c.b->root.string();
        // Three openings in a row, each killed at another point, so the next one has to accept
        // what the ones before it left behind.
        EXPECT_EQ(run_probe_child({open, {env_crash("presentation-rescue:copied")}, {}}).how, "killed");
        EXPECT_EQ(run_probe_child({open, {env_crash("presentation-rescue:superseded")}, {}}).how, "killed");
        EXPECT_EQ(run_probe_child({open, {env_crash("presentation-reconcile:adopting")}, {}}).how, "killed");
        PBundle& b = *c.b;
        b.reopen();
        EXPECT_EQ(read_file(b.live()), edited);
        EXPECT_EQ(journal_disagreement(b), "");
        EXPECT_EQ(b.commit_revision(), c.base + 1);
        // Every copy holds one of the two texts; each text has one.
        std::set<std::string> kept;
        // The prefix also matches the live file, which is skipped. The set compares the contents
        // of the copies, not their number.
        for (const auto& f : b.files("presentation.")) {
            if (f == "presentation.json") continue;
            kept.insert(read_file(b.root / f));
        }
        EXPECT_EQ(kept, (std::set<std::string>{edited, c.new_text}));
    }
}

// Another program rewrites (or deletes) presentation.json while the write is stopped at each step.
TEST(PresentationCrash, AnOutsideEditAtAnyStepIsKeptAndNothingIsLost) {
    KORVEL_NEEDS_TEST_HOOKS();
    struct Expect {
        std::string child;  // the child's result, up to its first variable part
        int copies;         // dated copies kept at the next opening
    };
    // One row for each entry of kWritePoints, in the same order. In rows 0 to 3 the child sees the
    // change and gives up. In rows 4 and 5 it cannot publish, and both the edit and its own text
    // are kept. In rows 6 and 7 its text had already been put in place, and one copy is kept. In
    // rows 8 and 9 the write is finalized, and the edit follows it without copies.
    const std::vector<Expect> by_point = {
        {"error presentation changed while the write was being prepared", 0},
        {"error presentation changed while the write was being prepared", 0},
        {"error presentation changed while the write was being prepared", 0},
        {"error presentation changed while the write was being prepared", 0},
        {"error cannot publish presentation write ", 2},
        {"error cannot publish presentation write ", 2},
        {"error cannot finalize presentation write ", 1},
        {"error cannot finalize presentation write ", 1},
        {"ok", 0},
        {"ok", 0},
    };
    const std::string edited = text_of(named("Edited elsewhere"), 7);
    std::vector<WriteCase> cases;
    std::vector<ProbeRun> runs;
    std::vector<bool> deletes;
    for (size_t i = 0; i < kWritePoints.size(); ++i)
        for (const bool del : {false, true}) {
            // Deletion is tried at three steps: flushed (2), prepared (5) and renamed (6). The
            // checking loop below repeats this condition and must stay the same, or k would pair
            // results with the wrong cases.
            if (del && i != 5 && i != 6 && i != 2) continue;
            cases.push_back(write_case("replace"));
            const fs::path live = cases.back().b->live();
            // The callback runs later, inside run_probes, so it captures copies; references to the
            // loop's variables would dangle by then.
            runs.push_back({cases.back().command, {env_pause(kWritePoints[i])}, {}, [live, del, edited] {
                                if (del)
                                    fs::remove(live);
                                else
                                    write_file(live, edited);
                            }});
            deletes.push_back(del);
        }
    const auto results = run_probes(runs);
    size_t k = 0;
    for (size_t i = 0; i < kWritePoints.size(); ++i)
        for (const bool del : {false, true}) {
            if (del && i != 5 && i != 6 && i != 2) continue;
            SCOPED_TRACE(kWritePoints[i] + (del ? " (deleted)" : " (rewritten)"));
            const auto& r = results[k];
            WriteCase& c = cases[k++];
            PBundle& b = *c.b;
            EXPECT_TRUE(r.out.starts_with(by_point[i].child)) << r.how << ": " << r.out;
            // Checked before the reopening, so the child itself must have cleaned up when it gave
            // up.
            if (i < 4) {
                EXPECT_EQ(b.files(".presentation.json"), std::vector<std::string>{});  // the stage removed
            }
            b.reopen();
            EXPECT_EQ(live_text(b), del ? std::nullopt : std::optional(edited));
            EXPECT_EQ(journal_disagreement(b), "");
            int copies = 0;
            std::set<std::string> kept;
            for (const auto& f : b.files("presentation.")) {
                if (f == "presentation.json") continue;
                ++copies;
                kept.insert(read_file(b.root / f));
            }
            // A deletion leaves no edited text to copy, so one copy fewer is expected: 2 becomes 1
            // at step 5, 1 becomes 0 at step 6, and 0 stays 0 at step 2.
            const int want = del && by_point[i].copies > 0 ? by_point[i].copies - 1 : by_point[i].copies;
            EXPECT_EQ(copies, want);
            if (want == 2) {
                EXPECT_EQ(kept, (std::set<std::string>{edited, c.new_text}));
            }
            // The user is told where the copies are.
            EXPECT_EQ(b.store->recovery_notices().size(), i >= 4 && i <= 7 ? 1u : 0u);
            for (const auto& f : b.files("presentation.")) {
                if (f == "presentation.json") continue;
                ASSERT_FALSE(b.store->recovery_notices().empty());
                EXPECT_NE(b.store->recovery_notices()[0].find((b.root / f).string()), std::string::npos);
            }
            // The edit was adopted with its own revision; the next write builds on it.
            const uint64_t rev = del ? 0 : 7;
            // After a deletion the document counts as revision 0 and the next write makes 1; after
            // the edit it goes from 7 to 8.
            EXPECT_EQ(b.store->write_folder_header(rev, true, false, 9000).presentation_revision, rev + 1);
        }
}

// A second process opening the bundle while a write is under way waits for it instead of taking it
// over half-way.
TEST(PresentationCrash, AnOpeningWaitsForAWriteUnderWay) {
    KORVEL_NEEDS_TEST_HOOKS();
    WriteCase c = write_case("replace");
    // Declared outside the callback, because a future from std::async waits in its destructor:
    // inside, the callback would wait for an opening that itself waits for the paused child.
    std::future<std::vector<std::string>> opened;
    auto r =
        run_probe_child({c.command, {env_pause("presentation-write:prepared")}, {}, [&] {
                             opened = std::async(std::launch::async, [&] {
                                 auto store = StructuredFolderStore::open(c.b->root);
                                 return store.recovery_notices();
                             });
                             // Still not open after 300 ms while the child stands at prepared.
                             // Once this callback returns, the child goes on and the opening can
                             // follow.
                             EXPECT_EQ(opened.wait_for(std::chrono::milliseconds(300)), std::future_status::timeout);
                         }});
    EXPECT_EQ(r.how, "exit 0") << r.out;
    // Waits for the opening to end; its store is destroyed before the result is ready, so it is
    // gone when the bundle is reopened below.
    EXPECT_EQ(opened.get(), std::vector<std::string>{});
    expect_old_or_new(c, true, "opened while the write was stopped");
}

TEST(PresentationCrash, FailingRenameAndFsyncLeaveTheOldOrTheNewText) {
    // The C library may reach the kernel through any call of a group, so the calls of a group are
    // traced and counted together.
    const std::vector<std::pair<std::string, std::string>> kinds = {{"rename,renameat,renameat2", "error=EIO"},
                                                                    {"fsync,fdatasync", "error=EIO"}};
    std::vector<WriteCase> cases;
    std::vector<ProbeRun> runs;
    std::vector<std::string> traces;
    for (const std::string kind : {"create", "replace"})
        for (const auto& [calls, error] : kinds) {
            const int n = count_calls([&] { return write_case(kind); }, calls);
            // Without a lower bound, a count of 0 would leave the loop below empty and the test
            // would pass with nothing tried.
            EXPECT_GE(n, calls.starts_with("rename") ? 1 : 3) << calls;
            // strace counts from 1. With n = 3 there would be three cases, in which the first,
            // second or third call fails.
            for (int when = 1; when <= n; ++when) {
                cases.push_back(write_case(kind));
                runs.push_back(
                    {cases.back().command, {}, strace(calls, error + ":when=" + std::to_string(when)), nullptr});
                traces.push_back(kind + ": " + calls + " call " + std::to_string(when) + " of " + std::to_string(n) +
                                 " fails");
            }
        }
    const auto results = run_probes(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(results[i].how == "exit 0" || results[i].how == "exit 1") << traces[i] << ": " << results[i].how;
        // A write that reported success is in force; a failed one is either.
        expect_old_or_new(cases[i], results[i].how == "exit 0" ? std::optional(true) : std::nullopt,
                          traces[i] + " → " + results[i].out);
    }
}

// --- notes --------------------------------------------------------------------------------------------

namespace {

const std::vector<std::string> kNotePoints = {"member-note:staged",   "member-note:flushed",   "member-note:preparing",
                                              "member-note:prepared", "member-note:published", "member-note:finalizing",
                                              "member-note:finalized"};
// Index 4, member-note:published. A note write killed at prepared is rolled back, while a
// presentation write killed at its own prepared step is completed by the next opening, so the two
// limits sit at different steps.
constexpr size_t kFirstPublishedNote = 4;

struct NoteCase {
    std::unique_ptr<PBundle> b = std::make_unique<PBundle>();
    std::string command;
    // An empty value means that there is no note: old_text in a "write" case, new_text in a
    // "delete" case.
    std::optional<std::string> old_text, new_text;
    // base counts the commits of the workspace, base_revision those of the note's content, which
    // is 0 before a first note.
    uint64_t base = 0, base_revision = 0;
};

// "write": a first note; "replace": over "old"; "delete": "old" removed.
NoteCase note_case(const std::string& kind) {
    NoteCase c;
    if (kind != "write") {
        c.b->write_note("old");
        c.old_text = "old";
        c.base_revision = 1;
    }
    if (kind != "delete") c.new_text = "new-text";
    c.command = "note " + c.b->root.string() + " " + c.new_text.value_or("-delete");
    c.base = c.b->commit_revision();
    c.b->close();
    return c;
}

void expect_old_or_new_note(NoteCase& c, std::optional<bool> want_new, const std::string& trace) {
    SCOPED_TRACE(trace);
    PBundle& b = *c.b;
    ASSERT_NO_THROW(b.reopen());
    const auto note = fs::exists(b.note()) ? std::optional(read_file(b.note())) : std::nullopt;
    // Both sides are optional, so after a "delete" a missing file equals new_text and counts as
    // new.
    const bool is_new = note == c.new_text;
    EXPECT_TRUE(is_new || note == c.old_text) << note.value_or("<none>");
    if (want_new) {
        EXPECT_EQ(is_new, *want_new);
    }
    EXPECT_EQ(b.commit_revision(), c.base + (is_new ? 1 : 0));
    // Without an observation row the query gives an empty string, on which stoull would throw, so
    // that is read as 0. A finished "replace" gives 1 + 1 = 2, a finished "write" 0 + 1 = 1.
    const std::string revision = b.q("SELECT content_revision FROM member_note_observations;");
    EXPECT_EQ(revision.empty() ? 0 : std::stoull(revision), c.base_revision + (is_new ? 1 : 0));
    EXPECT_EQ(journal_disagreement(b), "");
    EXPECT_EQ(b.files(".", "notes"), std::vector<std::string>{});  // no stage outlives the opening's settling
    // The member's note can be written again.
    EXPECT_NO_THROW(b.write_note("after", 9000));
    EXPECT_EQ(read_file(b.note()), "after");
}

}  // namespace

TEST(NoteCrash, ANoteWriteKilledAtAnyStepOpensWithTheOldOrTheNewNote) {
    KORVEL_NEEDS_TEST_HOOKS();
    std::vector<NoteCase> cases;
    std::vector<ProbeRun> runs;
    std::vector<std::string> traces;
    std::vector<size_t> points;
    for (const std::string kind : {"write", "replace", "delete"})
        for (size_t p = 0; p < kNotePoints.size(); ++p) {
            if (kind == "delete" && p < 2) continue;  // nothing is staged for a delete
            cases.push_back(note_case(kind));
            runs.push_back({cases.back().command, {env_crash(kNotePoints[p])}, {}});
            traces.push_back(kind + " killed at " + kNotePoints[p]);
            // The step is stored because it cannot be worked out from i as in the presentation
            // test: "delete" has 5 cases where the other kinds have 7.
            points.push_back(p);
        }
    const auto results = run_probes(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(results[i].how, "killed") << traces[i] << ": " << results[i].out;
        // Before the publication the next opening rolls the write back, after it it finishes it.
        expect_old_or_new_note(cases[i], points[i] >= kFirstPublishedNote, traces[i]);
    }
}

// The next write of the member's note (not only an opening) settles what a killed write left.
TEST(NoteCrash, TheNextNoteWriteSettlesAKilledOne) {
    KORVEL_NEEDS_TEST_HOOKS();
    for (const auto& [point, settled] : std::vector<std::pair<std::string, std::string>>{
             {"member-note:prepared", "rolled-back"}, {"member-note:published", "completed"}}) {
        SCOPED_TRACE(point);
        NoteCase c = note_case("replace");
        PBundle& b = *c.b;
        b.reopen();  // opened before the crash: no opening runs after it
        EXPECT_EQ(run_probe_child({c.command, {env_crash(point)}, {}}).how, "killed");
        b.write_note("third", 9000);
        EXPECT_EQ(read_file(b.note()), "third");
        // Three operations in order of creation: the setup note "old", the killed one and "third".
        // Only the state of the middle one depends on the point.
        EXPECT_EQ(b.q("SELECT group_concat(terminal_state, ' ') FROM (SELECT terminal_state FROM workspace_operations "
                      "WHERE kind = 'member-note-write' ORDER BY rowid);"),
                  settled == "completed" ? "completed completed completed" : "completed rolled-back completed");
        EXPECT_EQ(journal_disagreement(b), "");
        EXPECT_EQ(b.files(".", "notes"), std::vector<std::string>{});
    }
}

TEST(NoteCrash, FailingRenameUnlinkAndFsyncLeaveTheOldOrTheNewNote) {
    struct Kind {
        std::string note, calls;
    };
    // A delete removes the file with unlink and has no new text to rename into place, so it gets
    // that group; the fsync group is tried with all three kinds.
    const std::vector<Kind> kinds = {{"write", "rename,renameat,renameat2"}, {"replace", "rename,renameat,renameat2"},
                                     {"delete", "unlink,unlinkat"},          {"write", "fsync,fdatasync"},
                                     {"replace", "fsync,fdatasync"},         {"delete", "fsync,fdatasync"}};
    std::vector<NoteCase> cases;
    std::vector<ProbeRun> runs;
    std::vector<std::string> traces;
    for (const auto& k : kinds) {
        NoteCase probe = note_case(k.note);
        testutil::TempDir d;
        auto w = strace(k.calls, "");
        w[4] = (d / "log").string();
        EXPECT_EQ(run_probe_child({probe.command, {}, w}).how, "exit 0");
        std::ifstream in(d / "log");
        int n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.find("resumed>") == std::string::npos && line.find('(') != std::string::npos) ++n;
        EXPECT_GE(n, 1) << k.calls;
        for (int when = 1; when <= n; ++when) {
            cases.push_back(note_case(k.note));
            runs.push_back(
                {cases.back().command, {}, strace(k.calls, "error=EIO:when=" + std::to_string(when)), nullptr});
            traces.push_back(k.note + ": " + k.calls + " call " + std::to_string(when) + " of " + std::to_string(n) +
                             " fails");
        }
    }
    const auto results = run_probes(runs);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_TRUE(results[i].how == "exit 0" || results[i].how == "exit 1") << traces[i] << ": " << results[i].how;
        expect_old_or_new_note(cases[i], results[i].how == "exit 0" ? std::optional(true) : std::nullopt,
                               traces[i] + " → " + results[i].out);
    }
}

// --- clocks ---------------------------------------------------------------------------------------------

namespace {

// The probe run with libfaketime preloaded, its clock starting at `when` (UTC).
std::vector<std::string> at_time(const std::string& when) {
    std::string lib;
    std::error_code ec;
    // The library lies in a folder named after the architecture, so the folders of /usr/lib are
    // searched. With ec, a /usr/lib that cannot be opened gives an empty walk instead of an
    // exception.
    for (const auto& arch : fs::directory_iterator("/usr/lib", ec))
        if (fs::exists(arch.path() / "faketime/libfaketime.so.1"))
            lib = (arch.path() / "faketime/libfaketime.so.1").string();
    // ASSERT cannot be used in a function that returns a value, so the run goes on after this
    // failure, with an empty preload path.
    EXPECT_FALSE(lib.empty()) << "libfaketime (package faketime) is not installed";
    // The @ sets the start of a clock that runs on; without it the time would stand still. TZ=UTC
    // fixes how the time is read. The preload puts libfaketime ahead of an AddressSanitizer
    // runtime, which by default refuses to start in that order, hence verify_asan_link_order=0.
    return {"env", "LD_PRELOAD=" + lib, "FAKETIME=@" + when, "TZ=UTC",
            "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0"};
}

}  // namespace

TEST(ClockCrash, AClockBefore1970WritesWithTimeZero) {
    WriteCase c = write_case("replace");
    const std::string root = c.b->root.string();
    // One after the other: the note is written after the presentation write has ended.
    const auto r =
        std::vector<ProbeResult>{run_probe_child({c.command, {}, at_time("1969-07-20 20:17:40")}),
                                 run_probe_child({"note " + root + " lunar", {}, at_time("1969-07-21 02:56:15")})};
    EXPECT_EQ(r[0].how, "exit 0") << r[0].out;
    EXPECT_EQ(r[1].how, "exit 0") << r[1].out;
    PBundle& b = *c.b;
    b.reopen();
    EXPECT_EQ(read_file(b.live()), c.new_text);
    EXPECT_EQ(b.commit_revision(), c.base + 2);
    // Both operations carry time 0; no stored time went back.
    EXPECT_EQ(b.q("SELECT kind, created_at_unix_ms, updated_at_unix_ms FROM workspace_operations WHERE "
                  "created_at_unix_ms < 2000 "
                  "ORDER BY kind;"),
              "member-note-write|0|0\npresentation-write|0|0");
    // The workspace and the presentation already had time 2000 from the setup write and keep it,
    // since 0 is earlier. The note has its first observation here, so it takes 0.
    EXPECT_EQ(
        b.q("SELECT updated_at_unix_ms FROM workspace_state; SELECT updated_at_unix_ms FROM presentation_coordination; "
            "SELECT updated_at_unix_ms FROM member_note_observations;"),
        "2000\n2000\n0");
    EXPECT_EQ(journal_disagreement(b), "");
}

TEST(ClockCrash, AClockGoingBackwardsNeverMovesATimeBack) {
    KORVEL_NEEDS_TEST_HOOKS();
    constexpr uint64_t k2029 = 1861920000000;  // 2029-01-01, later than every time of the 2020 runs
    // In the queries this comparison gives 1 or 0. The expected rows use only that, because the
    // faked clocks run on and the exact milliseconds vary.
    const std::string later = " > " + std::to_string(k2029);
    {
        SCOPED_TRACE("presentation");
        WriteCase c = write_case("replace");
        PBundle& b = *c.b;
        // A header write in 2030, a replacement killed after its preparation in 2030, finished in 2020
        // by the opening of a header write that goes through.
        EXPECT_EQ(run_probe_child({"header " + b.root.string() + " 1 1 0", {}, at_time("2030-01-01 00:00:00")}).how,
                  "exit 0");
        // Starts from revision 2, which the header write before it made, and is killed while
        // prepared, so its revision 3 is still to be put in place.
        EXPECT_EQ(run_probe_child({"replace " + b.root.string() + " 2 New",
                                   {env_crash("presentation-write:prepared")},
                                   at_time("2030-01-01 00:00:05")})
                      .how,
                  "killed");
        // Base revision 3 is right only after this child's opening has completed the replacement,
        // now under a clock ten years earlier.
        const auto r = run_probe_child({"header " + b.root.string() + " 3 1 1", {}, at_time("2020-01-01 00:00:00")});
        EXPECT_EQ(r.how, "exit 0") << r.out;
        b.reopen();
        EXPECT_EQ(b.store->load_presentation().document.presentation_revision, 4u);
        EXPECT_EQ(journal_disagreement(b), "");
        EXPECT_EQ(b.commit_revision(), c.base + 3);
        // The 2030 operations kept their later times; the one of 2020 has its own.
        EXPECT_EQ(b.q("SELECT created_at_unix_ms" + later +
                      ", updated_at_unix_ms = created_at_unix_ms FROM workspace_operations "
                      "WHERE created_at_unix_ms > 2000 ORDER BY created_at_unix_ms;"),
                  "0|1\n1|1\n1|1");
        // The last write ran in 2020, yet both tables keep a time from 2030: an earlier clock does
        // not replace a later stored time.
        EXPECT_EQ(b.q("SELECT updated_at_unix_ms" + later +
                      " FROM workspace_state UNION ALL "
                      "SELECT updated_at_unix_ms" +
                      later + " FROM presentation_coordination;"),
                  "1\n1");
    }
    {
        SCOPED_TRACE("note");
        PBundle b;
        // Closed at once, since the children work on the bundle until the reopening. The faked
        // clock applies to them and not to this process.
        b.close();
        const std::string root = b.root.string();
        EXPECT_EQ(run_probe_child({"note " + root + " early", {}, at_time("2030-01-01 00:00:00")}).how, "exit 0");
        // Killed after the publication, so the opening in 2020 has to finish this write and not
        // roll it back.
        EXPECT_EQ(run_probe_child(
                      {"note " + root + " late", {env_crash("member-note:published")}, at_time("2030-01-01 00:00:05")})
                      .how,
                  "killed");
        EXPECT_EQ(run_probe_child({"open " + root, {}, at_time("2020-01-01 00:00:00")}).how, "exit 0");
        b.reopen();
        EXPECT_EQ(read_file(b.note()), "late");
        EXPECT_EQ(journal_disagreement(b), "");
        // One revision for "early" and one for "late"; finishing the killed write does not count
        // it again.
        EXPECT_EQ(b.q("SELECT content_revision FROM member_note_observations;"), "2");
        // The second operation was finished in 2020, but its update time must not fall before its
        // creation time.
        EXPECT_EQ(b.q("SELECT created_at_unix_ms" + later +
                      ", updated_at_unix_ms = created_at_unix_ms FROM workspace_operations "
                      "WHERE kind = 'member-note-write' ORDER BY created_at_unix_ms;"),
                  "1|1\n1|1");
        EXPECT_EQ(b.q("SELECT updated_at_unix_ms" + later +
                      " FROM workspace_state UNION ALL "
                      "SELECT updated_at_unix_ms" +
                      later + " FROM member_note_observations;"),
                  "1\n1");
    }
}
