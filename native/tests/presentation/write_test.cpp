// The two presentation writes in one process: what they publish and journal, the requests that
// change nothing, the optimistic checks and the isolated file.
#include <sys/stat.h>

#include "presentation/fixture.hpp"

using namespace ptest;

TEST(PresentationWrite, TheFirstHeaderWriteCreatesTheFileAndJournalsIt) {
    PBundle b;
    const uint64_t base = b.commit_revision();
    const mode_t mask = ::umask(022);
    ::umask(mask);

    // Nothing to change: no file, no row, the current revisions.
    auto none = b.store->write_folder_header(0, false, false, 5000);
    EXPECT_EQ(none.format_version, std::nullopt);
    EXPECT_EQ(none.presentation_revision, 0u);
    EXPECT_EQ(none.commit_revision, base);
    EXPECT_FALSE(fs::exists(b.live()));

    auto c = b.store->write_folder_header(0, true, false, 5000);
    EXPECT_EQ(c.format_version, 1u);
    EXPECT_EQ(c.presentation_revision, 1u);
    EXPECT_EQ(c.commit_revision, base + 1);
    EXPECT_EQ(c.folder_id.str(), kFolderId);
    EXPECT_EQ(c.store_generation.str(), kGeneration);
    auto doc = b.store->load_presentation();
    EXPECT_EQ(doc.state, PresentationLoadState::Loaded);
    EXPECT_TRUE(doc.document.folder_header.file_hidden);
    EXPECT_FALSE(doc.document.folder_header.page_hidden);
    EXPECT_EQ(doc.document.presentation_revision, 1u);
    const std::string hash = content_hash(read_file(b.live()));
    EXPECT_EQ(b.q("SELECT o.kind, o.phase, o.payload_json, coalesce(o.checkpoint_json, 'null'), o.terminal_state, "
                  "o.created_at_unix_ms, o.updated_at_unix_ms, coalesce(c.expected_hash, 'null'), c.target_hash, "
                  "c.target_presentation_revision, c.staged_file_name = '.presentation.json.korvel-write-' || "
                  "o.operation_id || '.tmp', "
                  "coalesce(c.diagnostic, 'null') FROM workspace_operations o JOIN presentation_write_checkpoints c "
                  "USING (operation_id);"),
              "presentation-write|completed|{\"kind\":\"folder-header\"}|null|completed|5000|5000|null|" + hash +
                  "|1|1|null");
    EXPECT_EQ(
        b.q("SELECT observed_hash, presentation_revision, coalesce(pending_operation_id, 'none'), updated_at_unix_ms "
            "FROM presentation_coordination;"),
        hash + "|1|none|5000");
    EXPECT_EQ((fs::status(b.live()).permissions() & fs::perms::all), static_cast<fs::perms>(0666 & ~mask));
    EXPECT_EQ(b.files(".presentation.json"), std::vector<std::string>{});
    EXPECT_EQ(journal_disagreement(b), "");

    // The whole document: every entry point records the same payload; the revision rises by one.
    auto r = b.store->replace_authored_presentation(1, named("Projects"), 6000);
    EXPECT_EQ(r.presentation_revision, 2u);
    EXPECT_EQ(r.commit_revision, base + 2);
    EXPECT_EQ(read_file(b.live()), text_of(named("Projects"), 2));  // the header flags were replaced too
    EXPECT_EQ(b.q("SELECT DISTINCT payload_json FROM workspace_operations;"), "{\"kind\":\"folder-header\"}");
    // The same document again (its own revision and version overwritten first) writes nothing.
    auto same = named("Projects");
    same.presentation_revision = 77;
    same.document_version = 9;
    EXPECT_EQ(b.store->replace_authored_presentation(2, same, 7000).format_version, std::nullopt);
    EXPECT_EQ(b.commit_revision(), base + 2);
}

TEST(PresentationWrite, RefusalsLeaveTheBundleAsItWas) {
    PBundle b;
    b.store->replace_authored_presentation(0, named("One"), 5000);
    for (int i = 0; i < 3; ++i) b.store->write_folder_header(1 + i, i % 2 == 0, false, 5000);
    const std::string before = read_file(b.live());
    const uint64_t base = b.commit_revision();
    EXPECT_EQ(error_of([&] { b.store->write_folder_header(3, true, true, 6000); }),
              "presentation revision changed from 3 to 4");
    EXPECT_EQ(error_of([&] { b.store->write_folder_header(4, true, true, uint64_t(1) << 63); }),
              "Structured Folder timestamp exceeds SQLite range");

    // The coordination row moved under the write (a writer outside the lock): the reservation fails,
    // the stage is removed, no operation is recorded.
    b.q("UPDATE presentation_coordination SET presentation_revision = 9;");
    const std::string ops = b.q("SELECT count(*) FROM workspace_operations;");
    const auto live_hash = regular_file_hash(b.live(), "presentation.json");
    EXPECT_EQ(error_of([&] { publish_updated_presentation(b.conn(), b.root, 4, live_hash, named("Two"), 6000); }),
              "presentation coordination changed while preparing the write");
    // The live file no longer has the hash the write started from.
    EXPECT_EQ(error_of([&] { publish_updated_presentation(b.conn(), b.root, 4, std::nullopt, named("Two"), 6000); }),
              "presentation changed while the write was being prepared");
    EXPECT_EQ(b.q("SELECT count(*) FROM workspace_operations;"), ops);
    EXPECT_EQ(b.files(".presentation.json"), std::vector<std::string>{});
    EXPECT_EQ(read_file(b.live()), before);
    EXPECT_EQ(b.commit_revision(), base);
    b.q("UPDATE presentation_coordination SET presentation_revision = 4;");

    // An isolated file is never overwritten, by either entry point.
    fs::remove(b.live());
    fs::create_directory(b.live());
    const std::string isolated =
        "cannot overwrite isolated presentation without an explicit repair intent: presentation.json must be a regular "
        "file inside its bundle";
    EXPECT_EQ(error_of([&] { b.store->write_folder_header(4, false, false, 6000); }), isolated);
    EXPECT_EQ(error_of([&] { b.store->replace_authored_presentation(4, named("Three"), 6000); }), isolated);
    EXPECT_TRUE(fs::is_directory(b.live()));
    EXPECT_EQ(b.store->load_presentation().state, PresentationLoadState::Isolated);
}

TEST(PresentationWrite, KeepsTheLiveFilesPermissions) {
    PBundle b;
    b.store->replace_authored_presentation(0, named("Shared"), 5000);
    fs::permissions(b.live(), static_cast<fs::perms>(0640));
    b.store->write_folder_header(1, false, true, 5000);
    EXPECT_EQ(fs::status(b.live()).permissions() & fs::perms::all, static_cast<fs::perms>(0640));
}
