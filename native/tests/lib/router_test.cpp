// The router and the command table: exact-name matching, argument decoding texts, answers.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <map>
#include <optional>
#include <set>

#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "commands/config.hpp"
#include "commands/registry.hpp"
#include "commands/scoped_home.hpp"
#include "lib/command_table.hpp"
#include "lib/router.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

using namespace korvel;
using json = nlohmann::json;

namespace {

using NullApp = korvel::testing::FakeApp;
using korvel::testing::Answer;
using korvel::testing::RecordingResponder;

struct FolderStoreState {
    int marker = 7;
};

// A table of sample commands covering every argument source and answer form.
std::string echo(const std::string& path, const std::optional<std::string>& root) {
    return path + "|" + root.value_or("<none>");
}
int64_t add(int64_t a, int64_t b) { return a + b; }
void nothing() {}
ipc::Bytes bytes() { return {"\x01\x02raw", "application/octet-stream"}; }
int store_marker(FolderStoreState& s, const std::string&) { return s.marker; }
std::string fails() { throw Error("Directory does not exist"); }
// A service that repeats its whole input in its message, as careless error texts do.
std::string echoes_whole(const json& value) { throw Error("Failed to use '" + value.dump() + "': no such thing"); }
std::string echoes_header(const ipc::Request& r) {
    throw Error("Failed to write file '" + r.header("X-Korvel-Path").value_or("") + "'");
}
size_t raw_size(const ipc::Request& r) { return r.body.size(); }
std::vector<std::string> list(const std::vector<std::string>& v) { return v; }
std::string joined(const std::string& dir, const std::string& name, const std::optional<std::string>& root,
                   const std::vector<std::string>& more) {
    std::string out = dir + "|" + name + "|" + root.value_or("<none>");
    for (auto& m : more) out += "|" + m;
    return out;
}
size_t record_size(const json& record) { return record.size(); }
// The thread a call ran on, and what ran on the command thread's turn in which order.
std::thread::id ran_on;
std::mutex trail_mutex;
std::vector<std::string> trail;
void mark(std::string what) {
    std::lock_guard l(trail_mutex);
    trail.push_back(std::move(what));
}
void where() {
    ran_on = std::this_thread::get_id();
    mark("quick");
}
// Whether the conditional quick command may run where it arrives.
std::atomic<bool> quick_allowed{true};

const lib::CommandTable& sample_table() {
    static const lib::CommandTable t = [] {
        using namespace lib;
        CommandTable t;
        t.async("read_directory", &echo, arg<std::string>("path"), opt<std::string>("activeWorkspaceRoot"));
        t.sync("add_cmd", &add, arg<int64_t>("a"), arg<int64_t>("b"));
        t.sync("nothing_cmd", &nothing);
        t.sync("bytes_cmd", &bytes);
        t.sync("delete_file_cmd", &store_marker, state<FolderStoreState>("folderStore"), arg<std::string>("path"));
        t.sync("fails_cmd", &fails);
        t.sync("raw_cmd", &raw_size, raw());
        t.sync("list_cmd", &list, arg<std::vector<std::string>>("filePaths"));
        t.sync("paths_cmd", &joined, path("dir"), path_text("name"), opt_path("root"), paths("more"));
        t.sync("record_cmd", &record_size, path_record<json>("plan"));
        t.sync_on_lane("slow", "lane_cmd", &nothing);
        t.sync("echoes_cmd", &echoes_whole, arg<json>("value"));
        t.sync("echoes_header_cmd", &echoes_header, raw());
        t.sync_on_workspace_lane("workspacePath", "workspace_cmd", &echo, path("workspacePath"),
                                 opt<std::string>("activeWorkspaceRoot"));
        t.sync("quick_cmd", &where);
        t.quick("quick_cmd");
        t.sync("quick_if_cmd", &where);
        t.quick("quick_if_cmd", [] { return quick_allowed.load(); });
        return t;
    }();
    return t;
}

struct Harness {
    NullApp app;
    std::vector<std::function<void()>> async_queue;
    lib::Router router{sample_table(), app,
                       lib::Executors{[](std::function<void()> f) { f(); },
                                      [this](std::function<void()> f) { async_queue.push_back(std::move(f)); }}};

    // Sends a call; runs queued tasks; returns whether the router took it and the answer.
    std::pair<bool, Answer> call(const std::string& name, json args) {
        ipc::Request r;
        r.command = name;
        r.args = std::move(args);
        return send(std::move(r));
    }
    std::pair<bool, Answer> call_raw(const std::string& name, std::string body) {
        ipc::Request r;
        r.command = name;
        r.raw = true;
        r.body = std::move(body);
        return send(std::move(r));
    }
    std::pair<bool, Answer> send(ipc::Request r) {
        Answer a;
        auto responder = std::make_shared<RecordingResponder>(a);
        bool taken = router.handle(ipc::Call{std::move(r), responder});
        for (auto& f : std::exchange(async_queue, {})) f();
        return {taken, a};
    }
};

}  // namespace

TEST(Router, MatchesNamesExactly) {
    Harness h;
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"add_cmd", true}, {"ADD_CMD", false},  {" add_cmd", false},      {"add_cmd ", false},
        {"add_cm", false}, {"add_cmdd", false}, {"read_directory", true}, {"read_directory_cmd", false},
        {"", false},
    };
    for (auto& c : cases) {
        auto [taken, a] = h.call(c.name, json{{"a", 1}, {"b", 2}, {"path", "/x"}});
        EXPECT_EQ(taken, c.found) << c.name;
        if (!taken) {
            EXPECT_EQ(a.count, 0) << "an unmatched call stays unanswered for the framework";
            EXPECT_EQ(lib::Router::not_found(c.name), std::string("Command ") + c.name + " not found");
        }
    }
    // A huge name comes back as a short prefix.
    std::string huge(1 << 20, 'x');
    EXPECT_EQ(lib::Router::not_found(huge), "Command " + std::string(korvel::kEchoLimit, 'x') + "\u2026 not found");
}

TEST(Router, DecodingFailuresCarryTheirTexts) {
    Harness h;
    struct Case {
        const char* name;
        json args;
        std::string error;
    } cases[] = {
        {"add_cmd", json{{"b", 2}}, "invalid args `a` for command `add_cmd`: command add_cmd missing required key a"},
        {"add_cmd", json{{"a", nullptr}, {"b", 2}},
         "invalid args `a` for command `add_cmd`: invalid type: null, expected i64"},
        {"add_cmd", json{{"a", "1"}, {"b", 2}},
         "invalid args `a` for command `add_cmd`: invalid type: string \"1\", expected i64"},
        {"add_cmd", json{{"a", 1}, {"b", 1.5}},
         "invalid args `b` for command `add_cmd`: invalid type: floating point `1.5`, expected i64"},
        {"list_cmd", json{{"filePaths", json::array({"a", 3})}},
         "invalid args `filePaths` for command `list_cmd`: invalid type: integer `3`, expected a string"},
        {"read_directory", json::object(),
         "invalid args `path` for command `read_directory`: command read_directory missing required key path"},
    };
    for (auto& c : cases) {
        auto [taken, a] = h.call(c.name, c.args);
        ASSERT_TRUE(taken);
        EXPECT_EQ(a.kind, Answer::Error) << c.args.dump();
        EXPECT_EQ(a.text, c.error);
        EXPECT_EQ(a.count, 1);
    }
}

TEST(Router, OptionalArgumentsAndUnknownKeys) {
    Harness h;
    auto missing = h.call("read_directory", json{{"path", "/a"}}).second;
    auto null = h.call("read_directory", json{{"path", "/a"}, {"activeWorkspaceRoot", nullptr}}).second;
    auto given = h.call("read_directory", json{{"path", "/a"}, {"activeWorkspaceRoot", "/w"}, {"extra", 1}}).second;
    EXPECT_EQ(missing.value, "/a|<none>");
    EXPECT_EQ(null.value, missing.value);
    EXPECT_EQ(given.value, "/a|/w");
}

TEST(Router, AnswersJsonNullBytesAndErrors) {
    Harness h;
    EXPECT_EQ(h.call("add_cmd", json{{"a", 40}, {"b", 2}}).second.value, 42);
    auto n = h.call("nothing_cmd", json::object()).second;
    EXPECT_EQ(n.kind, Answer::Json);
    EXPECT_TRUE(n.value.is_null());
    auto b = h.call("bytes_cmd", json::object()).second;
    EXPECT_EQ(b.kind, Answer::Bytes);
    EXPECT_EQ(b.text, std::string("\x01\x02raw"));
    auto e = h.call("fails_cmd", json::object()).second;
    EXPECT_EQ(e.kind, Answer::Error);
    EXPECT_EQ(e.text, "Directory does not exist");
}

TEST(Router, RawPayloads) {
    Harness h;
    auto a = h.call_raw("add_cmd", "bytes").second;
    EXPECT_EQ(a.text,
              "invalid args `a` for command `add_cmd`: command add_cmd expected a value for key a but the IPC call "
              "used a bytes payload");
    EXPECT_EQ(h.call_raw("nothing_cmd", "bytes").second.kind, Answer::Json) << "a command without JSON arguments runs";
    EXPECT_EQ(h.call_raw("raw_cmd", std::string(1000, 'x')).second.value, 1000);
}

TEST(Router, SharedStateMustBeRegistered) {
    Harness h;
    auto before = h.call("delete_file_cmd", json{{"path", "/x"}}).second;
    EXPECT_EQ(before.kind, Answer::Error);
    EXPECT_NE(before.text.find("folderStore"), std::string::npos);
    EXPECT_NE(before.text.find("delete_file_cmd"), std::string::npos);
    EXPECT_NE(before.text.find("not registered"), std::string::npos);
    h.app.states().manage(std::make_shared<FolderStoreState>());
    EXPECT_EQ(h.call("delete_file_cmd", json{{"path", "/x"}}).second.value, 7);
}

TEST(Router, AsyncCallIsTakenAtOnceAndAnsweredByItsTask) {
    NullApp app;
    std::vector<std::function<void()>> queue;
    lib::Router router(sample_table(), app,
                       lib::Executors{[](std::function<void()> f) { f(); },
                                      [&](std::function<void()> f) { queue.push_back(std::move(f)); }});
    Answer a;
    ipc::Request r;
    r.command = "read_directory";
    r.args = json::object();  // decoding fails, but only inside the task
    EXPECT_TRUE(router.handle(ipc::Call{r, std::make_shared<RecordingResponder>(a)}));
    EXPECT_EQ(a.count, 0);
    ASSERT_EQ(queue.size(), 1u);
    queue[0]();
    EXPECT_EQ(a.count, 1);
    EXPECT_EQ(a.kind, Answer::Error);
}

TEST(Router, SynchronousCommandsRunInArrivalOrderOnTheCommandThread) {
    // The program's executors: one command thread, FIFO.
    auto exec = lib::runtime_executors();
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> done{0};
    for (int i = 0; i < 50; ++i)
        exec.sync([&, i] {
            std::lock_guard l(m);
            order.push_back(i);
            ++done;
        });
    while (done < 50) std::this_thread::yield();
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(CommandTable, ProgramTableHasItsCommands) {
    const auto& t = lib::command_table();
    ASSERT_NE(t.find("get_app_version_cmd"), nullptr);
    EXPECT_EQ(t.find("get_app_version_cmd")->kind, lib::CommandKind::Sync);
    for (const auto& name : t.names()) {
        EXPECT_GE(name.size(), 12u) << name;
        EXPECT_LE(name.size(), 39u) << name;
        EXPECT_TRUE(name == "read_directory" || name.ends_with("_cmd")) << name;
    }
}

TEST(Router, PathArgumentsRefuseNulAndRelativePaths) {
    Harness h;
    const json ok = {{"dir", "/d"}, {"name", "sub/n.txt"}, {"more", json::array({"/m1", "/m2"})}};
    EXPECT_EQ(h.call("paths_cmd", ok).second.value, "/d|sub/n.txt|<none>|/m1|/m2");
    auto with = [&](const char* key, json v) {
        json a = ok;
        a[key] = std::move(v);
        return a;
    };
    const std::string nul = "the path contains a NUL byte";
    struct Case {
        json args;
        std::string error;
    } cases[] = {
        // A NUL anywhere: the system would act on the path cut short there.
        {with("dir", std::string("/d/victim.txt\0x", 15)), "invalid args `dir` for command `paths_cmd`: " + nul},
        {with("name", std::string("a.jpg\0.exe", 10)), "invalid args `name` for command `paths_cmd`: " + nul},
        {with("root", std::string("/r\0", 3)), "invalid args `root` for command `paths_cmd`: " + nul},
        {with("more", json::array({"/m1", std::string("/m\0", 3)})),
         "invalid args `more` for command `paths_cmd`: " + nul},
        // Relative paths would be resolved against the working directory.
        {with("dir", "x"), "invalid args `dir` for command `paths_cmd`: the path is not absolute: x"},
        {with("dir", ""), "invalid args `dir` for command `paths_cmd`: the path is not absolute: "},
        {with("root", "./r"), "invalid args `root` for command `paths_cmd`: the path is not absolute: ./r"},
        {with("more", json::array({"/m1", "m2"})),
         "invalid args `more` for command `paths_cmd`: the path at index 1 is not absolute: m2"},
        {with("dir", std::string(300, 'y')), "invalid args `dir` for command `paths_cmd`: the path is not absolute: " +
                                                 std::string(korvel::kEchoLimit, 'y') + "\u2026"},
        // Type and presence keep the reader's texts, checked first.
        {with("dir", 3), "invalid args `dir` for command `paths_cmd`: invalid type: integer `3`, expected a string"},
        {json{{"name", "n"}, {"more", json::array()}},
         "invalid args `dir` for command `paths_cmd`: command paths_cmd missing required key dir"},
        // Every text of a record, keys too.
        {json{{"plan", json::array({json{{"source", "/a"}, {"destination", std::string("/b\0", 3)}}})}},
         "invalid args `plan` for command `record_cmd`: " + nul},
        {json{{"plan", json{{std::string("k\0", 2), "/a"}}}}, "invalid args `plan` for command `record_cmd`: " + nul},
    };
    for (auto& c : cases) {
        const std::string name = c.args.contains("plan") ? "record_cmd" : "paths_cmd";
        auto a = h.call(name, c.args).second;
        EXPECT_EQ(a.kind, Answer::Error) << c.args.dump();
        EXPECT_EQ(a.text, c.error) << c.args.dump();
    }
    // A relative name is fine where the argument is a name; an optional path may be null.
    EXPECT_EQ(h.call("paths_cmd", with("root", nullptr)).second.value, "/d|sub/n.txt|<none>|/m1|/m2");
    EXPECT_EQ(h.call("record_cmd", json{{"plan", json::array({json{{"source", "rel"}}})}}).second.value, 1);
}

TEST(Router, ErrorTextsNeverRepeatALongInputWhole) {
    Harness h;
    const std::string huge(1 << 20, 'p');
    for (const json& value : {json(huge), json{{"nested", {huge, "short"}}}, json{{huge, 1}}}) {
        Answer a = h.call("echoes_cmd", {{"value", value}}).second;
        ASSERT_EQ(a.kind, Answer::Error);
        EXPECT_LT(a.text.size(), 400u) << a.text.substr(0, 200);
        EXPECT_NE(a.text.find("pppp\u2026"), std::string::npos);
        EXPECT_NE(a.text.find("no such thing"), std::string::npos);
    }
    // A short input comes back as it is.
    EXPECT_EQ(h.call("echoes_cmd", {{"value", "x"}}).second.text, "Failed to use '\"x\"': no such thing");
    // A header value, as sent and percent-decoded.
    for (const std::string& header :
         {"/" + std::string(200000, 'q'), "/" + std::string(50000, 'q') + "%2Fq" + std::string(50000, 'q')}) {
        ipc::Request r;
        r.command = "echoes_header_cmd";
        r.raw = true;
        r.headers = {{"X-Korvel-Path", header}};
        Answer a = h.send(std::move(r)).second;
        ASSERT_EQ(a.kind, Answer::Error);
        EXPECT_LT(a.text.size(), 400u);
    }
}

TEST(Router, LaneCommandsRunOnTheirLaneNotOnTheCommandThread) {
    NullApp app;
    std::vector<std::string> ran;
    lib::Router router(sample_table(), app,
                       lib::Executors{[&](std::function<void()> f) {
                                          ran.push_back("sync");
                                          f();
                                      },
                                      [&](std::function<void()> f) {
                                          ran.push_back("async");
                                          f();
                                      },
                                      [&](const std::string& lane, std::function<void()> f) {
                                          ran.push_back("lane:" + lane);
                                          f();
                                      }});
    Answer a;
    router.handle(ipc::Call{ipc::Request{.command = "lane_cmd"}, std::make_shared<RecordingResponder>(a)});
    router.handle(ipc::Call{ipc::Request{.command = "nothing_cmd"}, std::make_shared<RecordingResponder>(a)});
    EXPECT_EQ(ran, (std::vector<std::string>{"lane:slow", "sync"}));
    EXPECT_EQ(a.count, 2);

    // The program's lanes: a lane command that takes long never holds up the command thread.
    auto exec = lib::runtime_executors();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> lane_done{false};
    exec.lane("test-lane", [&] {
        released.wait();
        lane_done = true;
    });
    std::promise<void> sync_ran;
    exec.sync([&] { sync_ran.set_value(); });
    EXPECT_EQ(sync_ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_FALSE(lane_done);
    release.set_value();
    // One lane takes its commands one at a time, in arrival order. What the commands share is owned
    // with them: the lane's thread is still leaving the last one (unlocking, signalling) when this
    // test has seen the signal and returned.
    struct Order {
        std::mutex m;
        std::vector<int> seen;
        std::promise<void> last;
    };
    auto order = std::make_shared<Order>();
    std::future<void> last = order->last.get_future();
    for (int i = 0; i < 20; ++i)
        exec.lane("test-lane", [order, i] {
            {
                std::lock_guard l(order->m);
                order->seen.push_back(i);
            }
            if (i == 19) order->last.set_value();
        });
    ASSERT_EQ(last.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(lane_done);
    std::lock_guard l(order->m);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(order->seen[i], i);
}

TEST(Router, ArgumentLanesKeepEachWorkspaceApartAndInOrder) {
    NullApp app;
    std::vector<std::string> ran;
    lib::Router router(sample_table(), app,
                       lib::Executors{[&](std::function<void()> f) {
                                          ran.push_back("sync");
                                          f();
                                      },
                                      [&](std::function<void()> f) {
                                          ran.push_back("async");
                                          f();
                                      },
                                      [&](const std::string& lane, std::function<void()> f) {
                                          ran.push_back("lane:" + lane);
                                          f();
                                      }});
    Answer a;
    auto send = [&](json args) {
        ipc::Request r{.command = "workspace_cmd"};
        r.args = std::move(args);
        router.handle(ipc::Call{std::move(r), std::make_shared<RecordingResponder>(a)});
    };
    send({{"workspacePath", "/a"}});
    send({{"workspacePath", "/b"}});
    send({{"workspacePath", 7}});  // not a path: the command thread answers the decoding failure
    send(json::object());
    EXPECT_EQ(ran, (std::vector<std::string>{"lane:workspace /a", "lane:workspace /b", "sync", "sync"}));
    EXPECT_EQ(a.count, 4);
    // A workspace's lane is named by a root path among the command's own arguments.
    namespace d = lib::dispatch;
    lib::CommandTable refused;
    EXPECT_THROW(refused.sync_on_workspace_lane("workspacePath", "no_root_cmd", &echo, d::path("path"),
                                                d::opt<std::string>("x")),
                 std::logic_error);
    EXPECT_THROW(refused.sync_on_workspace_lane("path", "text_root_cmd", &echo, d::arg<std::string>("path"),
                                                d::opt<std::string>("x")),
                 std::logic_error);
    EXPECT_EQ(refused.size(), 0u);

    // The program's workspace commands take their workspace's lane.
    for (const char* name :
         {"set_file_property_value_cmd", "delete_property_cmd", "set_file_relations_cmd", "set_file_note_cmd"})
        EXPECT_EQ(lib::command_table().find(name)->lane_argument, "workspacePath") << name;
    EXPECT_EQ(lib::command_table().find("save_workspace_schema_cmd")->lane_argument, "path");

    // With the program's lanes: a workspace whose lane is busy holds up neither another workspace's
    // lane nor the command thread; each lane takes its calls in arrival order, and a lane that ran
    // dry starts again for the next call.
    auto exec = lib::runtime_executors();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // What the calls share is owned with them: a lane's thread is still leaving its last call
    // (unlocking, signalling) when this test has seen the signal and gone on or returned.
    struct Shared {
        std::mutex m;
        std::vector<std::string> order;
        std::promise<void> busy_done, other_done, again;
        void add(const std::string& what) {
            std::lock_guard l(m);
            order.push_back(what);
        }
    };
    auto shared = std::make_shared<Shared>();
    std::future<void> busy_done = shared->busy_done.get_future(), other_done = shared->other_done.get_future();
    exec.lane("workspace /busy", [released] { released.wait(); });
    for (int i = 0; i < 5; ++i)
        exec.lane("workspace /busy", [shared, i] {
            shared->add("busy " + std::to_string(i));
            if (i == 4) shared->busy_done.set_value();
        });
    exec.lane("workspace /other", [shared] {
        shared->add("other");
        shared->other_done.set_value();
    });
    auto sync_ran = std::make_shared<std::promise<void>>();
    exec.sync([sync_ran] { sync_ran->set_value(); });
    EXPECT_EQ(sync_ran->get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(other_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    release.set_value();
    ASSERT_EQ(busy_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    {
        std::lock_guard l(shared->m);
        EXPECT_EQ(shared->order, (std::vector<std::string>{"other", "busy 0", "busy 1", "busy 2", "busy 3", "busy 4"}));
    }
    std::future<void> again = shared->again.get_future();
    exec.lane("workspace /other", [shared] { shared->again.set_value(); });
    EXPECT_EQ(again.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

// One workspace is one lane however its root is spelled (a trailing separator, a "." step, a link to
// it), so that calls sent without awaiting each other run in the order they were sent.
// Every synchronous command of the workspace families runs on the lane of the workspace it names, so a
// command registered without one cannot slip onto the command thread unnoticed. The calls are routed,
// not run: the test sees where each would go.
TEST(Router, EverySynchronousWorkspaceCommandRunsOnItsWorkspacesLane) {
    lib::dispatch::CommandTable table;
    commands::register_workspace_commands(table);
    // The synchronous workspace commands that name no workspace: they read the registry as a whole.
    const std::set<std::string> registry_wide = {"preview_missing_workspace_cleanup_cmd"};
    korvel::testing::TempDir dir;
    const std::string root = (std::filesystem::canonical(dir.path()) / "ws").string();
    NullApp app;
    std::string went;
    lib::Router router(table, app,
                       lib::Executors{[&](std::function<void()>) { went = "command thread"; },
                                      [&](std::function<void()>) { went = "task pool"; },
                                      [&](const std::string& lane, std::function<void()>) { went = lane; }});
    Answer answer;
    size_t laned = 0;
    for (const auto& name : table.names()) {
        if (table.find(name)->kind != lib::dispatch::CommandKind::Sync) continue;
        went.clear();
        ipc::Request r{.command = name};
        r.args = {{"path", root}, {"workspacePath", root}};
        ASSERT_TRUE(router.handle(ipc::Call{std::move(r), std::make_shared<RecordingResponder>(answer)}));
        if (registry_wide.count(name)) {
            EXPECT_EQ(went, "command thread") << name;
        } else {
            EXPECT_EQ(went, "workspace " + root) << name;
            ++laned;
        }
    }
    EXPECT_GE(laned, 46u);
}

TEST(Router, AWorkspaceSpelledTwoWaysIsOneLane) {
    korvel::testing::TempDir dir;
    const std::filesystem::path w = std::filesystem::canonical(dir.path()) / "W";
    std::filesystem::create_directories(w);
    std::filesystem::create_directory_symlink(w, w.parent_path() / "link");
    NullApp app;
    std::vector<std::string> ran;
    lib::Router router(sample_table(), app,
                       lib::Executors{[&](std::function<void()> f) { f(); }, [&](std::function<void()> f) { f(); },
                                      [&](const std::string& lane, std::function<void()> f) {
                                          ran.push_back(lane);
                                          f();
                                      }});
    Answer a;
    for (const std::string& spelling : {w.string(), w.string() + "/", w.string() + "/.", w.string() + "//",
                                        (w.parent_path() / "link").string(), (w.parent_path() / "link/").string()}) {
        ipc::Request r{.command = "workspace_cmd"};
        r.args = {{"workspacePath", spelling}};
        router.handle(ipc::Call{std::move(r), std::make_shared<RecordingResponder>(a)});
    }
    EXPECT_EQ(ran, std::vector<std::string>(6, "workspace " + w.string()));
}

TEST(Router, QuickCommandsRunWhereTheyArriveOnlyWhileTheCommandThreadIsFree) {
    NullApp app;
    lib::Router router(sample_table(), app, lib::runtime_executors());
    const auto here = std::this_thread::get_id();
    auto quick = [&](bool off_main_loop, const char* command = "quick_cmd") {
        auto answered = std::make_shared<std::promise<void>>();
        struct Done final : ipc::Responder {
            std::shared_ptr<std::promise<void>> p;
            void send_json(json) override { p->set_value(); }
            void send_bytes(ipc::Bytes) override { p->set_value(); }
            void send_error(std::string) override { p->set_value(); }
        };
        auto r = std::make_shared<Done>();
        r->p = answered;
        ipc::Request req;
        req.command = command;
        req.off_main_loop = off_main_loop;
        EXPECT_TRUE(router.handle(ipc::Call{std::move(req), r}));
        return answered->get_future();
    };
    // The command thread's answer goes out before its job gives the turn back: wait until it has.
    auto exec = lib::runtime_executors();
    auto settle = [&] {
        for (int i = 0; i < 5000 && !exec.sync_now([] {}); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    // From the page's socket with the command thread free: answered before handle() returns, here.
    settle();
    ran_on = {};
    auto now = quick(true);
    EXPECT_EQ(now.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(ran_on, here);
    // From the main loop: the command thread, as every synchronous command.
    quick(false).wait();
    EXPECT_NE(ran_on, here);
    // Its condition says no: the command thread too.
    quick_allowed = false;
    quick(true, "quick_if_cmd").wait();
    EXPECT_NE(ran_on, here);
    quick_allowed = true;
    settle();
    ran_on = {};
    EXPECT_EQ(quick(true, "quick_if_cmd").wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(ran_on, here);

    // The command thread busy: the quick call waits its turn behind what came first, and what is
    // queued after it runs after it.
    {
        std::lock_guard l(trail_mutex);
        trail.clear();
    }
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    exec.sync([&] {
        released.wait();
        mark("first");
    });
    auto later = quick(true);
    EXPECT_EQ(later.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    exec.sync([&] { mark("third"); });
    release.set_value();
    later.wait();
    EXPECT_NE(ran_on, here);
    std::promise<void> done;
    exec.sync([&] { done.set_value(); });
    done.get_future().wait();
    {
        std::lock_guard l(trail_mutex);
        EXPECT_EQ(trail, (std::vector<std::string>{"first", "quick", "third"}));
    }
    // Once the command thread is free again, the socket's thread answers at once.
    settle();
    ran_on = {};
    EXPECT_EQ(quick(true).wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_EQ(ran_on, here);

    // While a quick call runs in the command thread's place, a job sent to the command thread waits
    // for it (one synchronous command at a time).
    std::promise<void> in_quick, leave_quick;
    std::shared_future<void> leave = leave_quick.get_future().share();
    std::atomic<bool> ran_beside{false}, quick_done{false};
    std::thread socket([&] {
        EXPECT_TRUE(exec.sync_now([&] {
            in_quick.set_value();
            leave.wait();
            quick_done = true;
        }));
    });
    in_quick.get_future().wait();
    std::promise<void> after;
    exec.sync([&] {
        ran_beside = !quick_done.load();
        after.set_value();
    });
    auto after_done = after.get_future();
    EXPECT_EQ(after_done.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
    // And a second quick call meanwhile does not run beside it either.
    EXPECT_FALSE(exec.sync_now([] {}));
    leave_quick.set_value();
    socket.join();
    after_done.wait();
    EXPECT_FALSE(ran_beside);

    // Only synchronous commands of the command thread can be quick; the settings reads are.
    auto& table = const_cast<lib::CommandTable&>(sample_table());
    EXPECT_THROW(table.quick("read_directory"), std::logic_error);
    EXPECT_THROW(table.quick("lane_cmd"), std::logic_error);
    EXPECT_THROW(table.quick("workspace_cmd"), std::logic_error);
    EXPECT_TRUE(lib::command_table().find("get_config_cmd")->quick);
    EXPECT_TRUE(lib::command_table().find("get_config_path_cmd")->quick);
    EXPECT_FALSE(lib::command_table().find("set_config_cmd")->quick);
}

// The settings read is answered where it arrives only when reading the file cannot wait long.
TEST(Router, TheSettingsReadIsQuickOnlyForASmallRegularFile) {
    ScopedHome h("router-quick");
    std::filesystem::create_directories(h.home);
    const auto when = lib::command_table().find("get_config_cmd")->quick_when;
    ASSERT_NE(when, nullptr);
    const auto file = h.home / "config.toml";
    EXPECT_TRUE(when()) << "no settings file";
    { std::ofstream(file) << "schema_version = 1\n"; }
    EXPECT_TRUE(when()) << "a small file";
    std::filesystem::resize_file(file, commands::config::kShortSettingsFile + 1);
    EXPECT_FALSE(when()) << "a very large file";
    std::filesystem::remove(file);
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    EXPECT_FALSE(when()) << "a pipe, whose read waits for a writer";
    std::filesystem::remove(file);
    std::filesystem::create_symlink("/dev/zero", file);
    EXPECT_FALSE(when()) << "a link to a device";
    std::filesystem::remove(file);
    { std::ofstream(h.root / "elsewhere.toml") << "schema_version = 1\n"; }
    std::filesystem::create_symlink(h.root / "elsewhere.toml", file);
    EXPECT_TRUE(when()) << "a link to a small file";
}

// A large body from the page's socket comes unparsed: the router hands the call on without reading
// it (the thread that hands every call on in order is not held), the call's own job reads it, so two
// calls of one lane still run in their order, and a body that does not parse is that call's failure.
// A call whose lane its arguments name reads it at once, to find its lane.
TEST(Router, DeferredBodiesAreReadInTheirOwnJob) {
    NullApp app;
    std::vector<std::function<void()>> sync_queue, async_queue;
    lib::Router router{sample_table(), app,
                       lib::Executors{[&](std::function<void()> f) { sync_queue.push_back(std::move(f)); },
                                      [&](std::function<void()> f) { async_queue.push_back(std::move(f)); },
                                      [](const std::string&, std::function<void()> f) { f(); }}};
    std::vector<std::string> parsed;
    auto deferred = [&](const std::string& name, json args, std::optional<std::string> failure = std::nullopt) {
        ipc::Request r;
        r.command = name;
        r.deferred_body = [&parsed, name, args, failure](ipc::Request& req) -> std::optional<std::string> {
            parsed.push_back(name);
            if (!failure) req.args = args;
            return failure;
        };
        return r;
    };
    auto send = [&](ipc::Request r, Answer& a) {
        return router.handle(ipc::Call{std::move(r), std::make_shared<RecordingResponder>(a)});
    };

    Answer first, second, broken, listing, workspace;
    ASSERT_TRUE(send(deferred("add_cmd", {{"a", 1}, {"b", 2}}), first));
    ipc::Request plain;
    plain.command = "add_cmd";
    plain.args = {{"a", 3}, {"b", 4}};
    ASSERT_TRUE(send(std::move(plain), second));
    ASSERT_TRUE(send(deferred("add_cmd", {}, "invalid JSON payload: unexpected end at line 1 column 9"), broken));
    ASSERT_TRUE(send(deferred("read_directory", {{"path", "/big"}}), listing));
    EXPECT_TRUE(parsed.empty()) << "no body is read on the way in";
    ASSERT_TRUE(send(deferred("workspace_cmd", {{"workspacePath", "/w"}}), workspace));
    EXPECT_EQ(parsed, std::vector<std::string>{"workspace_cmd"});
    EXPECT_EQ(workspace.value, json("/w|<none>"));

    for (auto& f : std::exchange(async_queue, {})) f();
    EXPECT_EQ(listing.value, json("/big|<none>"));
    EXPECT_EQ(sync_queue.size(), 3u);
    EXPECT_EQ(first.kind, Answer::None) << "not run before its turn";
    for (auto& f : std::exchange(sync_queue, {})) f();
    EXPECT_EQ(first.value, json(3));
    EXPECT_EQ(second.value, json(7));
    EXPECT_EQ(broken.text, "invalid JSON payload: unexpected end at line 1 column 9");
    EXPECT_EQ(parsed, (std::vector<std::string>{"workspace_cmd", "read_directory", "add_cmd", "add_cmd"}));
}
