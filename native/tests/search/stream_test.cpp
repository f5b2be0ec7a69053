// Streaming a run's hits: the batching rules of the batcher, and the command's "search-hits" events
// to the calling window only, with the final answer still holding every hit.
#include <atomic>
#include <chrono>

#include <gtest/gtest.h>

#include "folder_store/state.hpp"
#include "helpers.hpp"
#include "lib/command_table.hpp"
#include "services/search/cancel_state.hpp"
#include "services/search_run/stream.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

using namespace korvel::services::search;
using namespace korvel::services::search_run;
using korvel::testing::TempDir;
using json = nlohmann::json;
using namespace std::chrono_literals;

namespace {

SearchHit hit(int i) {
    SearchHit h;
    h.entry.name = "f" + std::to_string(i);
    h.entry.path = "/t/" + h.entry.name;
    return h;
}

}  // namespace

TEST(HitBatcher, FirstHitAtOnceThenBySizeOrTimeAndARemainderAtTheEnd) {
    std::atomic<bool> cancel{false};
    std::vector<size_t> batches;
    // The sink records only the batch sizes. Here a batch is full at 4 hits and a waiting hit is
    // due after 100 ms.
    HitBatcher b([&](const std::vector<SearchHit>& hs) { batches.push_back(hs.size()); }, cancel, 4, 100ms);
    auto t = HitBatcher::Clock::time_point{} + 1h;
    // The lambda reads t by reference, so time moves only when the test adds to it, and no sleep
    // is needed.
    b.now = [&] { return t; };
    b.on_hit(hit(0));                               // the first: at once
    // Hits 1 to 4 and 5 to 8 fill the batches and hit 9 waits. The clock stands still, so only the
    // size can have sent them.
    for (int i = 1; i <= 9; ++i) b.on_hit(hit(i));  // two full batches of 4, one waiting
    EXPECT_EQ(batches, (std::vector<size_t>{1, 4, 4}));
    b.on_progress();  // too early
    EXPECT_EQ(batches.size(), 3u);
    t += 150ms;
    b.on_progress();  // the waiting hit goes out on time, without a new hit
    EXPECT_EQ(batches, (std::vector<size_t>{1, 4, 4, 1}));
    b.on_hit(hit(10));
    // Exactly the interval since the last send, so the limit itself already counts as passed.
    t += 100ms;
    b.on_hit(hit(11));  // the interval passed: both go
    b.on_hit(hit(12));
    b.finish();
    EXPECT_EQ(batches, (std::vector<size_t>{1, 4, 4, 1, 2, 1}));
    // 1 + 4 + 4 + 1 + 2 + 1 = 13, the hits 0 to 12, each counted once.
    EXPECT_EQ(b.hits_sent(), 13u);
}

TEST(HitBatcher, CancelStopsTheStreamAndAFailingSinkEndsIt) {
    std::atomic<bool> cancel{false};
    int calls = 0;
    // With room for 256 hits the size limit is out of reach, so the single call is the one for the
    // first hit.
    HitBatcher b([&](const std::vector<SearchHit>&) { ++calls; }, cancel, 256, 100ms);
    b.on_hit(hit(0));
    b.on_hit(hit(1));
    cancel = true;
    b.on_hit(hit(2));
    b.finish();
    EXPECT_EQ(calls, 1);  // the waiting hits are not sent after the cancel

    // A second flag is needed because the first is already set and would keep the sink from being
    // called.
    std::atomic<bool> live{false};
    int tries = 0;
    HitBatcher f(
        [&](const std::vector<SearchHit>&) {
            ++tries;
            throw korvel::Error("emit failed");
        },
        live, 1);
    // The batch size is 1, so each hit would go out at once; a single try shows that the first
    // failure ended the stream. The exception must not leave on_hit, since a lost event should not
    // fail the run.
    f.on_hit(hit(0));
    f.on_hit(hit(1));
    f.finish();
    EXPECT_EQ(tries, 1);
    // A batch counts as sent only once the sink has returned without throwing.
    EXPECT_EQ(f.hits_sent(), 0u);
}

TEST(SearchCommands, StreamHitsToTheCallingWindowOnly) {
    TempDir home{"korvel-home"};
    TempDir t;
    // Six folders with the same 100 file names give 600 hits. The names repeat, so the hits are
    // told apart by path below.
    for (int d = 0; d < 6; ++d)
        for (int i = 0; i < 100; ++i)
            search_test::write(t / ("d" + std::to_string(d)) / ("hit-" + std::to_string(i) + ".txt"));
    search_test::write(t / "other.bin");
    korvel::testing::FakeApp app;
    // Two windows are open, so an event sent to the wrong one or to both would show up in the
    // target check.
    app.open_window("main");
    app.open_window("second");
    app.states().manage(std::make_shared<korvel::SearchCancelState>());
    app.states().manage(korvel::folder_store::FolderStoreState::open_or_create(home.path()));
    // A maxResults of 0 sets no cap, so all 600 hits come back.
    json q = {{"text", "hit-"},
              {"target", "filename"},
              {"mode", "simple"},
              {"caseSensitive", false},
              {"scope", {{"kind", "path"}, {"path", t.path().string()}, {"recursive", true}}},
              {"includeHidden", false},
              {"includeSystem", false},
              {"respectGitignore", true},
              {"maxResults", 0}};
    auto a = korvel::testing::invoke(korvel::lib::command_table(), app, "search_files_cmd",
                                     {{"query", q}, {"generation", 41}}, "second");
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(json::parse(a.text)["files"].size(), 600u);
    std::set<std::string> streamed;
    size_t batches = 0;
    for (const auto& e : app.events()) {
        ASSERT_EQ(e.target, "second");
        ASSERT_EQ(e.event, "search-hits");
        EXPECT_EQ(e.payload["generation"], 41);
        EXPECT_LE(e.payload["hits"].size(), 256u);
        ++batches;
        for (const auto& h : e.payload["hits"]) {
            EXPECT_FALSE(h.contains("preview"));
            streamed.insert(h["entry"]["path"].get<std::string>());
        }
    }
    // After the first hit 599 remain, which takes at least three more events at 256 each; sends
    // triggered by time can only add to that.
    EXPECT_GE(batches, 3u);  // the first hit alone, then at most 256 at a time
    EXPECT_EQ(streamed.size(), 600u);
    EXPECT_EQ(app.events().front().payload["hits"].size(), 1u);
}
