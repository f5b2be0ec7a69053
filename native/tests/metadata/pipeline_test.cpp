// The metadata commands through their dispatchers: cache hits (also after a restart and a clear),
// identity checks, errors and their counters, de-duplication of concurrent requests, the lanes, the
// disk cache's reading rules, the timing event and the maintenance commands.
#include <fcntl.h>
#include <sys/stat.h>
#include <utime.h>

#include <thread>

#include "artifact_cache/runtime.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "services/metadata/pipeline.hpp"
#include "metadata/support.hpp"
#include "support/fake_app.hpp"

using namespace korvel::services::metadata;
using namespace meta_test;
using korvel::testing::FakeApp;
using json = nlohmann::json;

namespace {

// Fixture of the command tests: a fake app, the two states the metadata commands need, and a
// temporary folder with the cache under `cache` and the test files under `files`. The folder
// outlives `start()`, so a test can swap the states and keep what is on disk. `dir` and `app` are
// declared first because the constructor already uses both, and `dir` is destroyed last.
struct World {
    korvel::testing::TempDir dir{"korvel-meta"};
    FakeApp app;
    std::shared_ptr<korvel::artifact_cache::ArtifactCacheState> cache;
    std::shared_ptr<admission::MetadataServiceState> state;
    World() { start(); }
    // A fresh process: a new artifact cache handle and service state over the same cache folder.
    void start() {
        // When the constructor calls this, nothing is registered yet. On a later call the members
        // still hold the old objects until the assignments below, so the new cache handle is
        // opened before the old one is dropped. The new service state brings new counters, which
        // is why metrics start from 0 again after a restart.
        app.states().unmanage<korvel::artifact_cache::ArtifactCacheState>();
        app.states().unmanage<admission::MetadataServiceState>();
        cache = korvel::artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
        state = pipeline::make_service_state(std::nullopt, std::nullopt);
        app.states().manage(cache);
        app.states().manage(state);
    }
    korvel::testing::Answer call(const std::string& cmd, json args = json::object()) {
        return korvel::testing::invoke(korvel::lib::command_table(), app, cmd, std::move(args));
    }
    json metrics() {
        auto a = call("get_metadata_lane_metrics_cmd");
        // EXPECT instead of ASSERT, because ASSERT returns without a value and cannot stand in a
        // function that returns json. A failed call therefore goes on to the parse, which throws
        // if the error text is not JSON.
        EXPECT_TRUE(a.ok()) << a.text;
        return json::parse(a.text);
    }
    size_t cache_files() {
        size_t n = 0;
        // Entries of the current version are counted here; another version has a folder of its
        // own. The iterator does not descend into subfolders and throws when the folder does not
        // exist.
        const auto dir = cache->provider_dir(1, disk_cache::kProvider, disk_cache::kVersion);
        for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".json";
        return n;
    }
    fs::path file(const std::string& name, const std::string& content) {
        write_file(dir.path() / "files" / name, content);
        return dir.path() / "files" / name;
    }
};

// A 12 × 7 image with 8 bits per channel and colour type 6, which is RGBA in PNG. The text chunk
// is keyword, NUL, value: 8 + 1 + 1 = 10 bytes. The length is given because the constructor would
// otherwise stop at the NUL.
std::string png_bytes() { return png(12, 7, 8, 6, chunk("tEXt", std::string("Software\0k", 10))); }

}  // namespace

TEST(FileMetadataCommand, ExtractsOnceThenAnswersFromTheDiskCacheAlsoAfterRestart) {
    World w;
    const auto p = w.file("a.png", png_bytes());
    const json expected = {
        {"Width", "12"}, {"Height", "7"}, {"BitDepth", "Eight"}, {"ColorType", "Rgba"}, {"Software", "k"}};
    auto a = w.call("get_file_metadata_cmd", {{"path", p.string()}, {"traceMetrics", true}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(a.value, expected);
    EXPECT_EQ(w.cache_files(), 1u);
    auto m = w.metrics();
    // The permit has been given back by the time the answer arrives, so `active` is 0 again while
    // the peak keeps the 1.
    EXPECT_EQ(m["native"], (json{{"queued", 0}, {"active", 0}, {"peakActive", 1}, {"completed", 1}}));
    EXPECT_EQ(m["cacheHits"], 0);
    // The answer's key order is the specified one.
    EXPECT_EQ(w.call("get_metadata_lane_metrics_cmd").text.substr(0, 12), R"({"native":{")");

    struct stat st {};
    ::stat(p.c_str(), &st);
    // Whole milliseconds, with the rest cut off: 5 s and 999999999 ns give 5999. The commands
    // compare and report times in this unit.
    const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
    a = w.call(
        "get_file_metadata_cmd",
        {{"path", p.string()}, {"expectedSize", st.st_size}, {"expectedModified", mtime}, {"traceMetrics", true}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(a.value, expected);
    // The hit is counted apart from the lane: `completed` stays at 1, so no second extraction ran.
    m = w.metrics();
    EXPECT_EQ(m["cacheHits"], 1);
    EXPECT_EQ(m["native"]["completed"], 1);

    // The events of the two traced requests.
    auto events = w.app.events();
    // ASSERT, because the lines below index into the list. The calls for the metrics in between
    // add no event.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].event, "metadata-extraction-metric");
    EXPECT_EQ(events[0].payload["cacheHit"], false);
    EXPECT_EQ(events[0].payload["outcome"], "success");
    EXPECT_EQ(events[0].payload["extractor"], "image");
    EXPECT_EQ(events[0].payload["lane"], "native");
    EXPECT_EQ(events[1].payload["cacheHit"], true);
    EXPECT_EQ(events[1].payload["fileSize"], st.st_size);

    // After a restart the cache still answers.
    w.start();
    a = w.call("get_file_metadata_cmd", {{"path", p.string()}});
    EXPECT_EQ(a.value, expected);
    EXPECT_EQ(w.metrics()["cacheHits"], 1);
    EXPECT_EQ(w.metrics()["native"]["completed"], 0);

    // After a clear the extractor runs again.
    ASSERT_TRUE(w.call("clear_metadata_disk_cache_cmd").ok());
    a = w.call("get_file_metadata_cmd", {{"path", p.string()}});
    EXPECT_EQ(a.value, expected);
    EXPECT_EQ(w.metrics()["native"]["completed"], 1);
}

TEST(FileMetadataCommand, RefusalsAndTheirCounters) {
    World w;
    const auto p = w.file("b.rs", "fn main() {}\n");
    fs::create_directories(w.dir.path() / "files" / "folder");
    // A folder too, but its `.APP` ending, in capitals, makes it an application bundle: it gets an
    // answer where the plain `folder` is refused. Its case also passes an `expectedSize` of 5 and
    // still expects success.
    fs::create_directories(w.dir.path() / "files" / "Tool.APP");
    w.file("README", "no extractor");
    w.file("bad.png", "not a png at all");
    struct stat st {};
    ::stat(p.c_str(), &st);
    const int64_t mtime = int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000;
    const std::string f = (w.dir.path() / "files").string();
    // `error` is compared as a prefix, so the argument errors can leave out the parser's own
    // wording after the colon. A case with neither error nor value expects a successful `null`, as
    // for README, which has no extractor.
    struct Case {
        json args;
        std::string error;  // empty: success with `value`
        json value = nullptr;
    } cases[] = {
        {{{"path", p.string()}, {"expectedModified", mtime + 1}}, "Metadata request content identity changed"},
        {{{"path", p.string()}, {"expectedSize", st.st_size + 1}}, "Metadata request content identity changed"},
        {{{"path", f + "/missing.jpg"}}, "File does not exist"},
        {{{"path", f + "/folder"}}, "Path is not a file"},
        {{{"path", f + "/bad.png"}}, "Failed to read PNG info from " + f + "/bad.png: invalid PNG signature"},
        {{{"path", f + "/Tool.APP"}, {"expectedSize", 5}}, "", {{"File Type", "macOS Application Bundle"}}},
        {{{"path", f + "/README"}}, "", nullptr},
        {{{"path", p.string()}, {"expectedSize", st.st_size}, {"expectedModified", mtime}}, "", {{"LineCount", "1"}}},
        {{{"path", p.string()}, {"expectedModified", 1.5}},
         "invalid args `expectedModified` for command `get_file_metadata_cmd`: "},
        {{{"path", p.string()}, {"expectedSize", -1}},
         "invalid args `expectedSize` for command `get_file_metadata_cmd`: "},
        {json::object(),
         "invalid args `path` for command `get_file_metadata_cmd`: command get_file_metadata_cmd missing required key "
         "path"},
    };
    for (const auto& c : cases) {
        // Puts the arguments into each failure message of this round, since the cases share the
        // same lines.
        SCOPED_TRACE(c.args.dump());
        auto a = w.call("get_file_metadata_cmd", c.args);
        if (c.error.empty()) {
            ASSERT_TRUE(a.ok()) << a.text;
            EXPECT_EQ(a.value, c.value);
        } else {
            ASSERT_FALSE(a.ok());
            EXPECT_EQ(a.text.substr(0, c.error.size()), c.error);
        }
    }
    auto m = w.metrics();
    // Eight of the eleven cases are refused, yet these two counters come to 2 and 3, so not each
    // refusal is counted.
    EXPECT_EQ(m["staleRejections"], 2);
    EXPECT_EQ(m["errors"], 3);
    EXPECT_EQ(w.cache_files(), 1u);  // only the line count; null and errors leave nothing

    // Without the artifact cache.
    w.app.states().unmanage<korvel::artifact_cache::ArtifactCacheState>();
    EXPECT_EQ(w.call("get_file_metadata_cmd", {{"path", p.string()}}).text, "Artifact Cache is not active");
    EXPECT_EQ(w.call("clear_metadata_disk_cache_cmd").text, "Artifact Cache is not active");
    w.app.states().unmanage<admission::MetadataServiceState>();
    EXPECT_FALSE(w.call("get_metadata_lane_metrics_cmd").ok());
}

// A cached answer is given only for the content it was made from: the expectations are still
// checked, and a file rewritten with the same size but a new time is extracted again.
TEST(FileMetadataCommand, CacheHitsOnlyForUnchangedContent) {
    World w;
    const auto p = w.file("c.rs", "ab\n");
    // Reads the file's size and time anew on each call, so `id` below stays the old identity after
    // the rewrite.
    auto identity = [&] { return disk_cache::current_identity(p.string()); };
    // An expectation left empty is not sent at all, which is different from sending a null.
    auto ask = [&](std::optional<uint64_t> size, std::optional<int64_t> modified) {
        json args = {{"path", p.string()}};
        if (size) args["expectedSize"] = *size;
        if (modified) args["expectedModified"] = *modified;
        return w.call("get_file_metadata_cmd", args);
    };
    auto id = identity();
    // The first request extracts and stores, the second is the one cache hit that the counters
    // show from here on.
    ASSERT_EQ(ask(id.size, id.modified).value, (json{{"LineCount", "1"}}));
    ASSERT_EQ(ask(id.size, id.modified).value, (json{{"LineCount", "1"}}));
    EXPECT_EQ(w.metrics()["cacheHits"], 1);
    // Wrong size, wrong time, then each wrong value on its own. The file has 3 bytes, so `size -
    // 1` is 2 and does not wrap around.
    struct Case {
        std::optional<uint64_t> size;
        std::optional<int64_t> modified;
    } stale[] = {{id.size + 1, id.modified},
                 {id.size, id.modified + 1},
                 {std::nullopt, id.modified - 1},
                 {id.size - 1, std::nullopt}};
    // An entry for the real content lies in the cache during these requests. Each must still fail,
    // and `cacheHits` must stay at 1.
    for (const auto& c : stale) {
        auto a = ask(c.size, c.modified);
        EXPECT_FALSE(a.ok());
        EXPECT_EQ(a.text, "Metadata request content identity changed");
    }
    auto m = w.metrics();
    EXPECT_EQ(m["staleRejections"], 4);
    EXPECT_EQ(m["cacheHits"], 1);

    // Same size, another time: the old entry is not consulted.
    w.file("c.rs", "a\nb");
    // The access time is left alone and the modification time set to a full second at least 4 s
    // later: 7300 ms becomes 12 s, that is 12000 ms. Without this the rewrite could fall into the
    // same millisecond and keep the old identity.
    struct timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(id.modified / 1000 + 5), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    const auto changed = identity();
    ASSERT_EQ(changed.size, id.size);
    ASSERT_NE(changed.modified, id.modified);
    EXPECT_EQ(ask(id.size, id.modified).text, "Metadata request content identity changed");
    // This request extracts, the next one, without expectations, hits the new entry. That brings
    // both counters to 2.
    EXPECT_EQ(ask(changed.size, changed.modified).value, (json{{"LineCount", "2"}}));
    EXPECT_EQ(ask(std::nullopt, std::nullopt).value, (json{{"LineCount", "2"}}));
    m = w.metrics();
    EXPECT_EQ(m["native"]["completed"], 2);
    EXPECT_EQ(m["cacheHits"], 2);
    // The entry of the old content stays beside the new one, as the time is part of the key.
    EXPECT_EQ(w.cache_files(), 2u);
}

TEST(FileMetadataCommand, ConcurrentRequestsShareOneExtraction) {
    World w;
    // 8 MiB, below the code extractor's limit for counting and large enough that the requests are
    // likely to overlap.
    std::string big(8 << 20, 'x');
    for (size_t i = 0; i < big.size(); i += 100) big[i] = '\n';
    const auto p = w.file("bundle.js", big);
    // Sized before the threads start: each writes its own element, so no lock is needed, and the
    // elements are read after the joins. `i` is captured by value because the loop goes on
    // changing it.
    std::vector<json> answers(10);
    std::vector<std::thread> threads;
    for (int i = 0; i < 10; ++i)
        threads.emplace_back([&, i] { answers[i] = w.call("get_file_metadata_cmd", {{"path", p.string()}}).value; });
    for (auto& t : threads) t.join();
    // A last line without a line break counts too. Here 83887 breaks and an unfinished last line
    // give 83888.
    const auto lines = std::count(big.begin(), big.end(), '\n') + (big.back() != '\n');
    for (const auto& a : answers) EXPECT_EQ(a, (json{{"LineCount", std::to_string(lines)}}));
    auto m = w.metrics();
    EXPECT_EQ(m["native"]["completed"], 1);
    // How the nine others split depends on timing: one that arrives during the extraction shares
    // it, a later one reads the cache. The sum is fixed.
    EXPECT_EQ(m["inFlightReuses"].get<int>() + m["cacheHits"].get<int>(), 9);
}

TEST(Admission, LanesAndInFlightLeaders) {
    auto counters = std::make_shared<admission::MetadataCounters>();
    // A limit of 0 still admits one request: `p1` is granted at once and the second one has to
    // wait.
    auto a = admission::MetadataAdmission::with_limits(0, 0, counters);
    {
        auto p1 = a.acquire(MetadataExtractionLane::External);
        std::atomic<bool> got{false};
        std::thread t([&] {
            auto p2 = a.acquire(MetadataExtractionLane::External);
            got = true;
        });
        while (counters->external.queued.load() != 1) std::this_thread::yield();
        // Checked after the queue counter has reached 1, when the thread is known to be waiting
        // and not merely slow to start.
        EXPECT_FALSE(got);
        // Released by hand and not at the end of the scope, because the join waits for a thread
        // that waits for this permit.
        p1.release();
        t.join();
        EXPECT_TRUE(got);
    }
    // `p1` is released and later destroyed but counts once; `p2` counts through its destruction at
    // the end of the thread.
    EXPECT_EQ(counters->external.completed.load(), 2u);
    EXPECT_EQ(counters->external.peak_active.load(), 1u);

    // Shares the counters with `a`, which used the external lane alone, so the native numbers
    // start from 0.
    auto b = admission::MetadataAdmission::with_limits(4, 1, counters);
    {
        std::vector<admission::MetadataAdmissionPermit> held;
        // Four permits fit the limit of 4. With a lower one this loop would block the test itself.
        for (int i = 0; i < 4; ++i) held.push_back(b.acquire(MetadataExtractionLane::Native));
        std::thread fifth([&] { auto p = b.acquire(MetadataExtractionLane::Native); });
        while (counters->native.queued.load() != 1) std::this_thread::yield();
        EXPECT_EQ(counters->native.active.load(), 4u);
        // Destroying the permits gives the places back, which lets the fifth thread in. It must
        // come before the join.
        held.clear();
        fifth.join();
    }
    // The fifth was admitted after a place became free, so the peak stays at 4 while five are
    // completed.
    EXPECT_EQ(counters->native.peak_active.load(), 4u);
    EXPECT_EQ(counters->native.completed.load(), 5u);
    b.close(MetadataExtractionLane::Native);
    // A closed lane refuses at once instead of waiting, and the refused request does not stay in
    // the queue count.
    EXPECT_THROW(b.acquire(MetadataExtractionLane::Native), korvel::Error);
    EXPECT_EQ(counters->native.queued.load(), 0u);

    // A leader that ends without finishing hands its followers the cancel result; the key is gone.
    auto map = std::make_shared<admission::InFlightMap<std::string>>();
    std::string got;
    {
        // The first to join a key leads. The second argument is what its followers receive if it
        // ends without a result.
        auto leader = map->join("k", "cancelled");
        ASSERT_TRUE((std::holds_alternative<admission::InFlightLeader<std::string>>(leader)));
        // This value must not turn up: the follower gets the leader's cancel result, not its own.
        auto follower = map->join("k", "unused");
        ASSERT_TRUE((std::holds_alternative<admission::InFlightFollower<std::string>>(follower)));
        // Whether the wait begins before or after the leader is dropped is open; the result must
        // be the same. `got` is read after the join.
        std::thread t([&] { got = std::get<admission::InFlightFollower<std::string>>(follower)->wait(); });
        { auto dropped = std::move(leader); }
        t.join();
    }
    EXPECT_EQ(got, "cancelled");
    EXPECT_EQ(map->size(), 0u);
    // The key is free again, so the same key yields a leader and not a follower of the ended one.
    auto next = map->join("k", "c");
    EXPECT_TRUE((std::holds_alternative<admission::InFlightLeader<std::string>>(next)));
    std::get<admission::InFlightLeader<std::string>>(next).finish("done");
    // `finish` itself removes the key, while `next` still exists.
    EXPECT_EQ(map->size(), 0u);
}

TEST(MetadataDiskCache, ReadingRules) {
    World w;
    const auto p = w.file("c.png", png_bytes());
    const auto id = disk_cache::current_identity(p.string());
    const auto key = disk_cache::metadata_cache_key(p.string(), id.size, id.modified);
    EXPECT_EQ(key.size(), 64u);
    // The time goes into the key with its sign, so a time before 1970 cannot meet the entry of its
    // positive counterpart.
    EXPECT_NE(key, disk_cache::metadata_cache_key(p.string(), id.size, id.modified + 1));
    EXPECT_NE(key, disk_cache::metadata_cache_key(p.string(), id.size, -id.modified));
    // Entries of version 1 (audio bitrates in kilobits) are never read.
    const auto old_entry = w.cache->entry_path(1, "file-meta", 1, key, "json");
    write_file(old_entry, R"({"v":1,"data":{"A":"b"}})");
    EXPECT_FALSE(disk_cache::read_metadata_disk_cache(*w.cache, p.string(), id.size, id.modified).has_value());
    // The path the reader opens for this identity. Each case below overwrites this one file.
    const auto entry = w.cache->entry_path(1, "file-meta", disk_cache::kVersion, key, "json");
    // Entries around the reader's 16 KiB read size are read whole.
    auto sized = [](size_t n) {
        // Head and tail take 20 + 3 bytes, so `sized(16384)` holds 16361 times `x`. An `n` below
        // 23 would wrap around.
        const std::string head = R"({"v":1,"data":{"A":")", tail = R"("}})";
        return head + std::string(n - head.size() - tail.size(), 'x') + tail;
    };
    // The rules behind the table: `v` must be the integer 1 and appear once at the top level, in
    // any position; `data` must hold at least one entry, with strings as values. Unknown members
    // are passed over, even with a `v` inside. A repeated key within `data` is allowed. Broken
    // JSON, unpaired surrogates and invalid UTF-8 make the whole entry a miss, not an error.
    struct Case {
        std::string text;
        bool hit;
    } cases[] = {
        {R"({"v":1,"data":{"A":"b"}})", true},
        {sized(16383), true},
        {sized(16384), true},
        {sized(16385), true},
        {sized(40000), true},
        {sized(40000).substr(0, 39999), false},
        // Escapes, spaces, key orders and repeats, each read as the general JSON reading reads them.
        {R"({"v":1,"data":{"A":"q\"b\\s\/n\n\t\r\b\f","B":"Ünï©ode"}})", true},
        {R"({"v":1,"data":{"A":"\u00e9\ud83d\ude00"}})", true},
        {R"({"v":1,"data":{"A":"1","A":"2"}})", true},
        {R"({ "v": 1, "data": { "A": "b" } } )", true},
        {R"({"v":1,"data":{"A":"b"},"x":{"v":2}})", true},
        {R"({"v":1,"data":{"A":"b"},"v":1})", false},
        {R"({"v":1,"data":{"A":"b"}}x)", false},
        {R"({"v":1,"data":{"A":"b",}})", false},
        {R"({"v":1,"data":{"A":"b"})", false},
        {R"({"v":1,"data":{"A":"\x"}})", false},
        {R"({"v":1,"data":{"A":"\ud800"}})", false},
        {"{\"v\":1,\"data\":{\"A\":\"tab\there\"}}", false},
        {"{\"v\":1,\"data\":{\"A\":\"\xC3\x28\"}}", false},
        {"{\"v\":1,\"data\":{\"\xED\xA0\x80\":\"b\"}}", false},
        {R"({"v":1.0,"data":{"A":"b"}})", false},
        {R"({"v":10,"data":{"A":"b"}})", false},
        {R"({"data":{"A":"b"},"extra":[1],"v":1})", true},
        {R"({"v":2,"data":{"A":"b"}})", false},
        {R"({"v":1,"data":{}})", false},
        {R"({"v":1,"v":1,"data":{"A":"b"}})", false},
        {R"({"data":{"A":"b"}})", false},
        {R"({"v":1,"data":{"A":3}})", false},
        {"not json", false},
        {"", false},
    };
    for (const auto& c : cases) {
        write_file(entry, c.text);
        auto got = disk_cache::read_metadata_disk_cache(*w.cache, p.string(), id.size, id.modified);
        EXPECT_EQ(got.has_value(), c.hit) << c.text.substr(0, 40) << " (" << c.text.size() << " bytes)";
        if (got && c.hit) {
            // The expected map comes from the general parser, so both readings must agree on
            // escapes and on repeats: `"A":"1","A":"2"` gives 2.
            const json doc = json::parse(c.text);
            MetadataMap expected;
            for (const auto& [k, v] : doc.at("data").items()) expected.emplace(k, v.get<std::string>());
            EXPECT_EQ(*got, expected) << c.text.substr(0, 40);
        }
    }
    // A miss is overwritten by the next extraction; the written form is compact.
    auto a = w.call("get_file_metadata_cmd", {{"path", p.string()}});
    ASSERT_TRUE(a.ok());
    EXPECT_EQ(read_file(entry).substr(0, 14), R"({"v":1,"data":)");
    // A different identity at write time writes nothing and fails.
    disk_cache::ExtractedRawMetadata r{MetadataMap{{"A", "b"}}, std::nullopt, false};
    // The size is checked against the file as it is now. The count of 2 at the end, one entry for
    // the file and one for the link, shows that the refused write left nothing behind.
    EXPECT_THROW(disk_cache::write_extracted_metadata_cache(*w.cache, p.string(), id.size + 1, id.modified, r),
                 korvel::Error);
    // The same file through a link has a key of its own.
    fs::create_symlink(p, w.dir.path() / "files" / "link.png");
    w.call("get_file_metadata_cmd", {{"path", (w.dir.path() / "files" / "link.png").string()}});
    EXPECT_EQ(w.cache_files(), 2u);
}

TEST(StatFileCommand, SizesTimesAndRefusals) {
    World w;
    const auto p = w.file("s.txt", "12345");
    fs::create_symlink(p, w.dir.path() / "files" / "s-link");
    const auto old = w.file("old.txt", "x");
    // One day before 1970. The command answers 0 for it and not a negative time.
    struct utimbuf t {
        - 86400, -86400
    };
    ::utime(old.c_str(), &t);
    auto a = w.call("stat_file_cmd", {{"path", (w.dir.path() / "files" / "s-link").string()}});
    ASSERT_TRUE(a.ok()) << a.text;
    struct stat st {};
    ::stat(p.c_str(), &st);
    // The whole text is compared, key order included. Size and time are those of the link's
    // target: `::stat` follows links as well.
    EXPECT_EQ(a.text, fmt::format(R"({{"size":5,"modified":{}}})",
                                  int64_t{st.st_mtim.tv_sec} * 1000 + st.st_mtim.tv_nsec / 1000000));
    EXPECT_EQ(json::parse(w.call("stat_file_cmd", {{"path", old.string()}}).text)["modified"], 0);
    EXPECT_EQ(w.call("stat_file_cmd", {{"path", (w.dir.path() / "files").string()}}).text, "Path is not a file");
    EXPECT_EQ(w.call("stat_file_cmd", {{"path", (w.dir.path() / "nope").string()}}).text, "File does not exist");
}
