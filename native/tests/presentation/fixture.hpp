#pragma once
// Bundles for the presentation and note tests, the journal's consistency check, and the child
// process ("probe") that runs one write of the store so that a test can kill it at a named point
// (KORVEL_TEST_CRASH_AT), stop it there to change files under it (KORVEL_TEST_PAUSE_AT, SIGSTOP), or
// run it under strace (failing syscalls) or faketime (another clock).
#include <signal.h>
#include <sqlite3.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "structured/helpers.hpp"
#include "folder_store/structured/member_notes.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/presentation_write.hpp"

namespace ptest {

using namespace bundles_test;
using testutil::read_file;
using testutil::write_file;

inline const Uuid kMember = Id(1);

// A document with a display name; its revision is set by the write.
inline StructuredPresentationDocument named(const std::string& name) {
    StructuredPresentationDocument d;
    d.folder_display.name = name;
    return d;
}

inline std::string text_of(StructuredPresentationDocument d, uint64_t revision) {
    d.presentation_revision = revision;
    return encode_presentation_document(d);
}

// A fresh bundle (see bundles/helpers.hpp) with one catalogued member, kMember at "a.txt".
struct PBundle : Bundle {
    PBundle() : Bundle(true) {
        commit(UpsertMember{kMember, "a.txt", "a.txt", MemberKind::File, 1, 1, std::nullopt, std::nullopt}, 1500);
    }
    // SQL on metadata.db through a connection of its own, printed as the sqlite3 tool prints it (rows
    // on lines, columns joined by "|", NULL empty); in this process, so that the many checks of the
    // crash tests spawn nothing.
    std::string q(const std::string& sql) {
        SQLite::Database conn(db().string(), SQLITE_OPEN_READWRITE);
        conn.setBusyTimeout(5000);
        std::string out;
        char* error = nullptr;
        const auto row = [](void* o, int n, char** values, char**) {
            auto& text = *static_cast<std::string*>(o);
            for (int i = 0; i < n; ++i) text += (i ? "|" : "") + std::string(values[i] ? values[i] : "");
            text += "\n";
            return 0;
        };
        if (sqlite3_exec(conn.getHandle(), sql.c_str(), row, &out, &error) != SQLITE_OK) {
            ADD_FAILURE() << "SQL failed: " << (error ? error : "?") << "\n" << sql;
            sqlite3_free(error);
        }
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }
    fs::path live() const { return root / "presentation.json"; }
    fs::path note() const { return root / "notes" / (kMember.str() + ".md"); }
    void reopen() {
        store.reset();
        store.emplace(StructuredFolderStore::open(root));
    }
    void close() { store.reset(); }
    StructuredDomainCommit write_note(std::optional<std::string> text, uint64_t t = 3000) {
        return commit(WriteMemberNote{kMember, std::move(text)}, t);
    }
    uint64_t commit_revision() { return std::stoull(q("SELECT commit_revision FROM workspace_state;")); }
    // Files of the bundle root (or of notes/) whose names begin with `prefix`.
    std::vector<std::string> files(const std::string& prefix, const std::string& dir = "") const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(dir.empty() ? root : root / dir, ec))
            if (e.path().filename().string().starts_with(prefix)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
};

// "" when the journal agrees with the files: no presentation write pending, every presentation
// operation finished, the coordination row holding the live file's hash and revision; no note write
// pending, and the member's observation holding what notes/ holds. Otherwise what disagrees.
inline std::string journal_disagreement(PBundle& b) {
    std::string out;
    auto expect = [&](const std::string& what, const std::string& got, const std::string& want) {
        if (got != want) out += what + ": " + got + " (expected " + want + ")\n";
    };
    expect("unfinished operations", b.q("SELECT count(*) FROM workspace_operations WHERE terminal_state IS NULL;"),
           "0");
    expect("pending presentation", b.q("SELECT coalesce(pending_operation_id, 'none') FROM presentation_coordination;"),
           "none");
    const auto file = inspect_presentation_file(b.root);
    std::string hash = "null", revision = "0";
    if (auto* p = file.present()) {
        hash = p->hash;
        revision = std::to_string(p->document.presentation_revision);
    }
    if (!file.invalid())
        expect("coordination",
               b.q("SELECT coalesce(observed_hash, 'null') || ' ' || presentation_revision FROM "
                   "presentation_coordination;"),
               hash + " " + revision);
    expect("pending notes",
           b.q("SELECT count(*) FROM member_note_observations WHERE pending_operation_id IS NOT NULL;"), "0");
    const std::string note_hash = fs::exists(b.note()) ? content_hash(read_file(b.note())) : "";
    const std::string obs =
        b.q("SELECT presence || ' ' || coalesce(observed_hash, '') FROM member_note_observations WHERE member_id = '" +
            kMember.str() + "';");
    if (!obs.empty() || !note_hash.empty())
        expect("note observation", obs, note_hash.empty() ? "missing " : "present " + note_hash);
    return out;
}

// --- the child process ---------------------------------------------------------------------------------

// Runs one probe command in this process (the child side): "open <root>", "header <root> <expected>
// <file> <page>", "replace <root> <expected> <name>", "note <root> <text or -delete>"; writes "ok" or
// "error <message>" to $KORVEL_PROBE_OUT. Exit status 0 or 1.
int run_probe(const std::string& command);

struct ProbeResult {
    std::string how;  // "exit 0", "exit 1", "killed", "signal N", "no stop" (a pause point not reached)
    std::string out;  // what the probe wrote
};

struct ProbeRun {
    ProbeRun(std::string command, std::vector<std::string> env = {}, std::vector<std::string> wrapper = {},
             std::function<void()> at_pause = nullptr)
        : command(std::move(command)),
          env(std::move(env)),
          wrapper(std::move(wrapper)),
          at_pause(std::move(at_pause)) {}
    std::string command;
    std::vector<std::string> env;      // "NAME=value"
    std::vector<std::string> wrapper;  // a program and its arguments to run the probe under (strace …)
    // With KORVEL_TEST_PAUSE_AT in env: run while the child is stopped there, before it continues.
    std::function<void()> at_pause;
};

// Runs the probes at the same time (at most 8 at once), in their order of results.
std::vector<ProbeResult> run_probes(std::vector<ProbeRun> runs);
inline ProbeResult run_probe_child(ProbeRun run) { return run_probes({std::move(run)}).front(); }

}  // namespace ptest
