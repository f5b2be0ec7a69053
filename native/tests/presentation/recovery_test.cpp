// What an opening makes of a pending presentation write and of an outside edit of presentation.json.
// Pending writes are made here as a crash after the preparation commit leaves them (stage file,
// operation, checkpoint, reserved coordination); the crash tests make them by killing a real write.
#include "presentation/fixture.hpp"

using namespace ptest;

namespace {

struct Pending {
    std::string id, stage, old_text, new_text;
};

// A bundle at revision 1 ("Old") with a prepared write of revision 2 ("New").
Pending prepare_by_hand(PBundle& b) {
    b.store->replace_authored_presentation(0, named("Old"), 5000);
    Pending p;
    p.id = Uuid::random().str();
    p.stage = ".presentation.json.korvel-write-" + p.id + ".tmp";
    p.old_text = read_file(b.live());
    p.new_text = text_of(named("New"), 2);
    write_file(b.root / p.stage, p.new_text);
    b.q("INSERT INTO workspace_operations VALUES ('" + p.id +
        "', 'presentation-write', 'prepared', '{\"kind\":\"folder-header\"}', "
        "NULL, NULL, 6000, 6000); INSERT INTO presentation_write_checkpoints VALUES ('" +
        p.id + "', '" + content_hash(p.old_text) + "', '" + content_hash(p.new_text) + "', 2, '" + p.stage +
        "', NULL); UPDATE presentation_coordination SET pending_operation_id = '" + p.id + "';");
    b.close();
    return p;
}

}  // namespace

TEST(PresentationRecovery, FinishesOrRefusesAPendingWriteAsTheFilesSay) {
    struct Case {
        std::string name;
        std::function<void(PBundle&, const Pending&)> damage;
        std::string error;  // empty: the opening succeeds with the new text
    };
    const std::vector<Case> cases = {
        {"prepared, not renamed", [](PBundle&, const Pending&) {}, ""},
        {"renamed, not finalized", [](PBundle& b, const Pending& p) { fs::rename(b.root / p.stage, b.live()); }, ""},
        {"stage replaced by a directory",
         [](PBundle& b, const Pending& p) {
             fs::remove(b.root / p.stage);
             fs::create_directory(b.root / p.stage);
         },
         "pending presentation stage must be a regular file inside its bundle"},
        {"checkpoint naming another operation's stage",
         [](PBundle& b, const Pending&) {
             b.q("UPDATE presentation_write_checkpoints SET staged_file_name = '.presentation.json.korvel-write-" +
                 id_text(9) + ".tmp' WHERE diagnostic IS NULL AND target_presentation_revision = 2;");
         },
         "pending presentation operation has an unexpected staged file name"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PBundle b;
        const Pending p = prepare_by_hand(b);
        const uint64_t base = b.commit_revision();
        c.damage(b, p);
        if (c.error.empty()) {
            b.reopen();
            EXPECT_EQ(read_file(b.live()), p.new_text);
            EXPECT_EQ(b.commit_revision(), base + 1);
            EXPECT_EQ(b.q("SELECT phase || ' ' || terminal_state FROM workspace_operations WHERE operation_id = '" +
                          p.id + "';"),
                      "completed completed");
            EXPECT_FALSE(fs::exists(b.root / p.stage));
            EXPECT_EQ(journal_disagreement(b), "");
            EXPECT_TRUE(b.store->recovery_notices().empty());
            continue;
        }
        std::string want = c.error;
        if (auto at = want.find("{}"); at != std::string::npos) want.replace(at, 2, p.stage);
        const std::string files_before = b.q("SELECT group_concat(phase) FROM workspace_operations;");
        EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root); }), want);
        // Nothing moved: the same refusal again, and the operation still prepared.
        EXPECT_EQ(error_of([&] { StructuredFolderStore::open(b.root); }), want);
        EXPECT_EQ(b.q("SELECT group_concat(phase) FROM workspace_operations;"), files_before);
        EXPECT_EQ(b.q("SELECT pending_operation_id FROM presentation_coordination;"), p.id);
        EXPECT_EQ(b.commit_revision(), base);
    }
}

// A sync tool (or any program) rewrote or deleted presentation.json while the write was pending: the
// bundle opens with the other program's version, both texts are kept as dated copies, and the store
// says where they are.
TEST(PresentationRecovery, AnOutsideEditDuringAPendingWriteKeepsBothVersions) {
    for (const bool deleted : {false, true}) {
        SCOPED_TRACE(deleted ? "deleted" : "rewritten");
        PBundle b;
        const Pending p = prepare_by_hand(b);
        const uint64_t base = b.commit_revision();
        const std::string edited = text_of(named("From the sync tool"), 7);
        if (deleted)
            fs::remove(b.live());
        else
            write_file(b.live(), edited);

        b.reopen();
        const auto& notices = b.store->recovery_notices();
        ASSERT_EQ(notices.size(), 1u);
        const auto live_copies = b.files("presentation.outside-edit-");
        const auto stage_copies = b.files("presentation.unsaved-write-");
        ASSERT_EQ(stage_copies.size(), 1u);
        EXPECT_EQ(read_file(b.root / stage_copies[0]), p.new_text);
        EXPECT_NE(notices[0].find((b.root / stage_copies[0]).string()), std::string::npos) << notices[0];
        EXPECT_NE(notices[0].find("was changed by another program while Korvel was saving it"), std::string::npos);
        if (deleted) {
            EXPECT_TRUE(live_copies.empty());
            EXPECT_EQ(b.store->load_presentation().state, PresentationLoadState::Missing);
        } else {
            ASSERT_EQ(live_copies.size(), 1u);
            EXPECT_EQ(read_file(b.root / live_copies[0]), edited);
            EXPECT_NE(notices[0].find((b.root / live_copies[0]).string()), std::string::npos);
            EXPECT_EQ(read_file(b.live()), edited);
        }
        EXPECT_FALSE(fs::exists(b.root / p.stage));
        EXPECT_EQ(
            b.q("SELECT phase || ' ' || terminal_state || ' ' || (c.diagnostic LIKE 'superseded by an outside edit%') "
                "FROM workspace_operations o JOIN presentation_write_checkpoints c USING (operation_id) "
                "WHERE operation_id = '" +
                p.id + "';"),
            "superseded superseded 1");
        EXPECT_EQ(b.commit_revision(), base + 1);  // the adoption
        EXPECT_EQ(journal_disagreement(b), "");
        // Writes go on from the adopted revision.
        const uint64_t rev = deleted ? 0 : 7;
        EXPECT_EQ(b.store->write_folder_header(rev, true, true, 8000).presentation_revision, rev + 1);
        b.reopen();
        EXPECT_TRUE(b.store->recovery_notices().empty());
    }
}

// The stage deleted or altered, or the live file replaced by a link, while the write was pending:
// the bundle opens (it must never stay unopenable), the texts are kept as dated copies, the write is
// closed as superseded, and the notice says what happened.
TEST(PresentationRecovery, AStageOrLiveFileTouchedDuringAPendingWriteKeepsTheTexts) {
    struct Case {
        std::string name;
        std::function<void(PBundle&, const Pending&)> damage;
        std::string notice;                    // a part of the one notice
        std::optional<std::string> live_copy;  // the text kept of the live file ("old": the old text)
        std::optional<std::string> stage_copy;
        PresentationLoadState state;
    };
    const std::vector<Case> cases = {
        {"stage deleted", [](PBundle& b, const Pending& p) { fs::remove(b.root / p.stage); },
         "another program deleted it before Korvel had saved it. The previous version is still in use.", "old",
         std::nullopt, PresentationLoadState::Loaded},
        {"stage altered", [](PBundle& b, const Pending& p) { write_file(b.root / p.stage, p.new_text + " "); },
         "another program altered it before Korvel had saved it. The previous version is still in use.", "old",
         "altered", PresentationLoadState::Loaded},
        {"live file replaced by a link",
         [](PBundle& b, const Pending& p) {
             write_file(b.root / "old.json", p.old_text);
             fs::remove(b.live());
             fs::create_symlink(b.root / "old.json", b.live());
         },
         "was replaced by something that is not a regular file while Korvel was saving it", std::nullopt, "new",
         PresentationLoadState::Isolated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PBundle b;
        const Pending p = prepare_by_hand(b);
        c.damage(b, p);
        b.reopen();
        const auto& notices = b.store->recovery_notices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_NE(notices[0].find(c.notice), std::string::npos) << notices[0];
        const auto live_copies = b.files("presentation.outside-edit-");
        const auto stage_copies = b.files("presentation.unsaved-write-");
        ASSERT_EQ(live_copies.size(), c.live_copy ? 1u : 0u);
        ASSERT_EQ(stage_copies.size(), c.stage_copy ? 1u : 0u);
        if (c.live_copy) {
            EXPECT_EQ(read_file(b.root / live_copies[0]), p.old_text);
            EXPECT_NE(notices[0].find((b.root / live_copies[0]).string()), std::string::npos) << notices[0];
        }
        if (c.stage_copy) {
            EXPECT_EQ(read_file(b.root / stage_copies[0]), *c.stage_copy == "new" ? p.new_text : p.new_text + " ");
            EXPECT_NE(notices[0].find((b.root / stage_copies[0]).string()), std::string::npos) << notices[0];
        }
        EXPECT_FALSE(fs::exists(b.root / p.stage));
        EXPECT_EQ(b.q("SELECT phase || ' ' || terminal_state || ' ' || (c.diagnostic LIKE 'superseded%') "
                      "FROM workspace_operations o JOIN presentation_write_checkpoints c USING (operation_id) "
                      "WHERE operation_id = '" +
                      p.id + "';"),
                  "superseded superseded 1");
        EXPECT_EQ(b.q("SELECT coalesce(pending_operation_id, 'none') FROM presentation_coordination;"), "none");
        EXPECT_EQ(b.store->load_presentation().state, c.state);
        if (c.state == PresentationLoadState::Loaded) {
            EXPECT_EQ(read_file(b.live()), p.old_text);
            EXPECT_EQ(b.store->write_folder_header(1, true, true, 8000).presentation_revision, 2u);
        } else {
            EXPECT_TRUE(fs::is_symlink(b.live()));  // left as found, never followed nor overwritten
        }
        EXPECT_EQ(journal_disagreement(b), "");
        b.reopen();
        EXPECT_TRUE(b.store->recovery_notices().empty());
    }
}

TEST(PresentationRecovery, AdoptsOutsideEditsWithTheirOwnRevision) {
    PBundle b;
    // A new bundle: nothing to adopt.
    b.reopen();
    EXPECT_EQ(b.commit_revision(), 1u);
    for (int i = 0; i < 7; ++i) b.store->write_folder_header(i, i % 2 == 0, false, 5000);
    uint64_t base = b.commit_revision();
    b.close();

    // White space only: the hash is new, the revision stays.
    write_file(b.live(), read_file(b.live()) + "\n");
    b.reopen();
    EXPECT_EQ(b.commit_revision(), base + 1);
    EXPECT_EQ(b.q("SELECT presentation_revision FROM presentation_coordination;"), "7");
    EXPECT_EQ(journal_disagreement(b), "");

    // 7 lowered to 2 by hand: the coordination follows, and the next write publishes 3.
    b.close();
    write_file(b.live(), text_of(named("Hand edit"), 2));
    b.reopen();
    EXPECT_EQ(b.q("SELECT presentation_revision FROM presentation_coordination;"), "2");
    EXPECT_EQ(b.store->write_folder_header(2, true, false, 6000).presentation_revision, 3u);

    // Deleted: no hash, revision 0; the next header write creates revision 1.
    b.close();
    fs::remove(b.live());
    base = b.commit_revision();
    b.reopen();
    EXPECT_EQ(b.commit_revision(), base + 1);
    EXPECT_EQ(
        b.q("SELECT coalesce(observed_hash, 'null') || ' ' || presentation_revision FROM presentation_coordination;"),
        "null 0");
    EXPECT_EQ(b.store->write_folder_header(0, false, true, 6000).presentation_revision, 1u);

    // Not JSON: left alone, shown isolated, never overwritten.
    b.close();
    write_file(b.live(), "{ not json");
    base = b.commit_revision();
    const std::string row = b.q("SELECT * FROM presentation_coordination;");
    b.reopen();
    EXPECT_EQ(b.commit_revision(), base);
    EXPECT_EQ(b.q("SELECT * FROM presentation_coordination;"), row);
    auto loaded = b.store->load_presentation();
    EXPECT_EQ(loaded.state, PresentationLoadState::Isolated);
    EXPECT_TRUE(loaded.isolation_reason->starts_with("Structured Folder presentation is invalid: "))
        << *loaded.isolation_reason;
    EXPECT_TRUE(error_of([&] {
                    b.store->write_folder_header(1, false, false, 6000);
                }).starts_with("cannot overwrite isolated presentation without an explicit repair intent: "));
    EXPECT_EQ(read_file(b.live()), "{ not json");
}
