// The capture host's operations on real Workspace Folders, the pending open and the registration.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "capture_host/native_host.hpp"
#include "capture_host/ops.hpp"
#include "capture_host/pending.hpp"
#include "capture_host/register.hpp"
#include "paths/paths.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "workspace/helpers.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/values_write.hpp"
#include "support/test_hooks.hpp"

namespace {

namespace ch = korvel::capture_host;
namespace fs = std::filesystem;
namespace types = korvel::services::workspace::types;
using json = nlohmann::json;
using korvel::folder_store::workspace_access::WorkspaceChangeKind;
using types::PropertyType;

// A home tree of its own (KORVEL_HOME and HOME), a store with its access registry, one workspace.
class CaptureHostTest : public ::testing::Test {
protected:
    // The two variables are set before the access registry and the host are made, so paths they
    // take from the environment land in the temporary tree. `home` already exists at this point:
    // as a member it is built before SetUp runs.
    void SetUp() override {
        ::setenv("KORVEL_HOME", (home.root / "korvel-home").c_str(), 1);
        ::setenv("HOME", (home.root / "user").c_str(), 1);
        korvel::folder_store::workspace_access::init_workspace_access(*home.store);
        ws = home.local("Inbox");
        folder_id = ws.workspace_id;
        // The launch callback only counts its calls, so a test can tell an accepted open from a
        // refused one without starting another program.
        host.emplace(home.store, [this] { ++launches; });
    }
    // HOME returns to the value saved at construction, because environment variables belong to the
    // whole test process and outlive one test.
    void TearDown() override {
        ::unsetenv("KORVEL_HOME");
        if (old_home) ::setenv("HOME", old_home->c_str(), 1);
    }

    // Runs f on the workspace's database through the access layer's write call, marked as a change
    // of properties. The result of f is handed back; callers that just set something up return a
    // dummy 0.
    template <typename F>
    auto write_in(F&& f) {
        return home.store->workspace_access()->with_workspace_write_for_path(
            ws.root_path, WorkspaceChangeKind::Properties,
            [&](SQLite::Database& db, const korvel::services::workspace::WorkspaceDescriptor&) { return f(db); });
    }
    // Reads one cell back by the file's full path and the property id. An empty optional means the
    // file has no value for that property, which is how the tests see that a value was dropped.
    std::optional<types::PropertyValue> cell(const std::string& path, const std::string& property) {
        return home.store->workspace_access()->with_workspace_read_for_path(
            ws.root_path, [&](SQLite::Database& db, const korvel::services::workspace::WorkspaceDescriptor& d) {
                return korvel::services::workspace::values::get_file_property_value_inner(db, d, path, property);
            });
    }
    // Built as JSON and then decoded, so the payload goes through the wire decoder instead of
    // being filled in by hand. The markdown follows from the title: "Page" gives "# Page" and a
    // line break.
    ch::protocol::WritePayload payload(const std::string& title, json properties = json::array()) {
        json j = {
            {"folderId", folder_id}, {"title", title}, {"markdown", "# " + title + "\n"}, {"properties", properties}};
        return korvel::decode::from_json<ch::protocol::WritePayload>(j);
    }

    // Initialised with the fixture, so before SetUp overwrites HOME; read later, it would hold the
    // test's own folder. The value is copied into a string because a later setenv may invalidate
    // the pointer from getenv.
    std::optional<std::string> old_home =
        std::getenv("HOME") ? std::optional<std::string>(std::getenv("HOME")) : std::nullopt;
    wstest::Home home;
    korvel::services::workspace::WorkspaceDescriptor ws;
    std::string folder_id;
    int launches = 0;
    // Optional because the host can be built only in SetUp, once the environment and the workspace
    // are ready.
    std::optional<ch::CaptureHost> host;
};

// The three properties take different forms on the wire: a plain one, one with options and one
// that can't be written.
TEST_F(CaptureHostTest, DestinationsListEveryPropertyWithItsWireForm) {
    write_in([](SQLite::Database& db) {
        namespace p = korvel::services::workspace::properties;
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000001", "source", "Source",
                                             PropertyType::Url, std::nullopt);
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000002", "kind", "Kind",
                                             PropertyType::Select, std::nullopt);
        p::add_property_option_with_conn(db, "10000000-0000-4000-8000-000000000002", "Article", std::nullopt,
                                         std::string("20000000-0000-4000-8000-000000000001"), std::nullopt);
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000003", "link", "Link",
                                             PropertyType::Relation, std::nullopt);
        return 0;
    });
    const auto list = host->list_destinations();
    ASSERT_EQ(list.size(), 1u);
    const json d = ch::protocol::to_json_value(list[0]);
    EXPECT_EQ(d["folderId"], folder_id);
    EXPECT_EQ(d["path"], ws.root_path);
    // Without an icon the key is left out, not sent as null.
    EXPECT_FALSE(d.contains("icon"));
    // Keyed by id, so the checks below don't depend on the order in which the properties are
    // listed.
    std::map<std::string, json> props;
    for (const auto& p : d["properties"]) props[p["id"]] = p;
    // The whole object is compared, so this also shows that a property without choices has no
    // "options" key.
    EXPECT_EQ(
        props["10000000-0000-4000-8000-000000000001"],
        json(
            {{"id", "10000000-0000-4000-8000-000000000001"}, {"name", "Source"}, {"type", "url"}, {"writable", true}}));
    EXPECT_EQ(props["10000000-0000-4000-8000-000000000002"]["options"],
              json::parse(R"([{"id":"20000000-0000-4000-8000-000000000001","name":"Article"}])"));
    // A relation is still listed but marked as not writable, so a client can tell it apart before
    // sending a value.
    EXPECT_EQ(props["10000000-0000-4000-8000-000000000003"]["writable"], false);

    // A lookup by id must give the same record as the list, key for key.
    EXPECT_EQ(ch::protocol::to_json_value(host->destination_for_folder_id(folder_id)), d);
    std::string upper = folder_id;
    // Ids are matched with their case: the upper-cased id counts as unknown, and the message
    // repeats it as it was asked for. The check relies on the workspace id holding at least one
    // lower-case letter.
    for (auto& c : upper) c = char(std::toupper(c));
    EXPECT_EQ(wstest::error_or_empty([&] { host->destination_for_folder_id(upper); }),
              "Workspace Folder '" + upper + "' was not found");
}

// A value that doesn't fit its property is dropped without failing the write, so one request can
// mix good and bad values and still create the file.
TEST_F(CaptureHostTest, WriteCreatesTheFileMemberAndTheFittingCells) {
    write_in([](SQLite::Database& db) {
        namespace p = korvel::services::workspace::properties;
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000004", "note", "Note",
                                             PropertyType::Text, std::nullopt);
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000005", "count", "Count",
                                             PropertyType::Number, std::nullopt);
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000002", "kind", "Kind",
                                             PropertyType::Select, std::nullopt);
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000006", "labels", "Labels",
                                             PropertyType::MultiSelect, std::nullopt);
        p::create_property_with_id_with_conn(db, "10000000-0000-4000-8000-000000000007", "when", "When",
                                             PropertyType::Date, std::nullopt);
        // The option ids are given explicitly so that the JSON below can name them.
        const auto option = [&](const char* property, const char* label, const char* id) {
            p::add_property_option_with_conn(db, property, label, std::nullopt, std::string(id), std::nullopt);
        };
        option("10000000-0000-4000-8000-000000000002", "A", "20000000-0000-4000-8000-000000000002");
        option("10000000-0000-4000-8000-000000000002", "B", "20000000-0000-4000-8000-000000000003");
        option("10000000-0000-4000-8000-000000000006", "A", "20000000-0000-4000-8000-000000000004");
        option("10000000-0000-4000-8000-000000000006", "B", "20000000-0000-4000-8000-000000000005");
        return 0;
    });
    // Each entry tries one rule. The text property gets a number, which is dropped, and then two
    // texts, of which the last stays. The number property gets a text, the select gets two ids,
    // the multi-select has an unknown id between two known ones, the date has no end, and the last
    // entry names a property that doesn't exist.
    const json props = json::parse(R"([
        {"id":"10000000-0000-4000-8000-000000000004","value":{"type":"number","number":3}},
        {"id":"10000000-0000-4000-8000-000000000004","value":{"type":"text","text":"first"}},
        {"id":"10000000-0000-4000-8000-000000000004","value":{"type":"text","text":"second"}},
        {"id":"10000000-0000-4000-8000-000000000005","value":{"type":"text","text":"x"}},
        {"id":"10000000-0000-4000-8000-000000000002","value":{"type":"options","ids":["20000000-0000-4000-8000-000000000003","20000000-0000-4000-8000-000000000002"]}},
        {"id":"10000000-0000-4000-8000-000000000006","value":{"type":"options","ids":["20000000-0000-4000-8000-000000000004","nope","20000000-0000-4000-8000-000000000005"]}},
        {"id":"10000000-0000-4000-8000-000000000007","value":{"type":"date","start":1700000000000}},
        {"id":"missing","value":{"type":"text","text":"x"}}
    ])");
    const auto r = host->write(payload("Page", props));
    EXPECT_EQ(r.filename, "Page.md");
    EXPECT_EQ(r.path, ws.root_path + "/Page.md");
    // 36 characters is the length of a UUID in its text form with hyphens.
    EXPECT_EQ(r.member_id.size(), 36u);
    EXPECT_EQ(testutil::read_file(r.path), "# Page\n");
    EXPECT_EQ(cell(r.path, "10000000-0000-4000-8000-000000000004")->value_text, "second");
    // The text "x" is not converted or stored as zero; the number cell simply doesn't exist.
    EXPECT_FALSE(cell(r.path, "10000000-0000-4000-8000-000000000005"));
    // A select holds one option, and the first id of the request wins: B is kept although A was
    // created before it.
    EXPECT_EQ(cell(r.path, "10000000-0000-4000-8000-000000000002")->selected_options,
              std::vector<std::string>{"20000000-0000-4000-8000-000000000003"});
    // The unknown id "nope" is taken out and the two around it keep their order; one bad id
    // doesn't cost the whole cell.
    EXPECT_EQ(
        cell(r.path, "10000000-0000-4000-8000-000000000006")->selected_options,
        (std::vector<std::string>{"20000000-0000-4000-8000-000000000004", "20000000-0000-4000-8000-000000000005"}));
    // Asserted before use because the next lines dereference the optional.
    const auto when = cell(r.path, "10000000-0000-4000-8000-000000000007");
    ASSERT_TRUE(when);
    EXPECT_EQ(when->value_date, 1700000000000);
    EXPECT_FALSE(when->value_date_end);

    // The next capture of the same title gets the next free name; nothing is overwritten.
    const auto second = host->write(payload("Page"));
    // Page.md is taken by the first write, so the free name is Page (2).md. The new file is also a
    // new member with its own id.
    EXPECT_EQ(second.filename, "Page (2).md");
    EXPECT_NE(second.member_id, r.member_id);
}

// 80 characters of four bytes are 320 bytes, more than the 255 a file name may have on common file
// systems. The name has to be cut to 63 characters, 252 bytes, plus three for ".md"; without the
// cut, creating the file would fail.
TEST_F(CaptureHostTest, ATitleOfEightyFourByteCharactersIsWritten) {
    std::string title;
    for (int i = 0; i < 80; ++i) title += "\xF0\x9F\x93\x9A";
    const auto r = host->write(payload(title));
    EXPECT_LE(r.filename.size(), 255u);
    EXPECT_TRUE(std::filesystem::is_regular_file(r.path));
    EXPECT_EQ(r.member_id.size(), 36u);
}

// The host must not bring back a folder the user has removed: the write fails with the folder's
// path in the message, and the last check shows that no directory was made on the way.
TEST_F(CaptureHostTest, WriteToAFolderThatIsGoneCreatesNothing) {
    std::filesystem::remove_all(ws.root_path);
    EXPECT_EQ(wstest::error_or_empty([&] { host->write(payload("x")); }),
              "Workspace Folder is unavailable: " + ws.root_path);
    EXPECT_FALSE(std::filesystem::exists(ws.root_path));
}

TEST_F(CaptureHostTest, OpenLeavesThePendingOpenOnlyForACaptureOfTheWorkspace) {
    const auto r = host->write(payload("Shown"));
    // This file really exists, so its refusal below is due to where it lies and not to its
    // absence.
    std::ofstream(home.root / "outside.md") << "x";
    // In order: an unknown folder, a file elsewhere, a path that begins with the folder's own path
    // but leaves it through "..", a file that is missing, and a right path with a member id that
    // doesn't belong to it. The third case would pass a plain comparison of prefixes.
    const std::vector<std::pair<json, std::string>> refused = {
        {{{"folderId", "00000000-0000-4000-8000-000000000000"}, {"path", r.path}}, "was not found"},
        {{{"folderId", folder_id}, {"path", (home.root / "outside.md").string()}}, "is not a file of Workspace Folder"},
        {{{"folderId", folder_id}, {"path", ws.root_path + "/../outside.md"}}, "is not a file of Workspace Folder"},
        {{{"folderId", folder_id}, {"path", ws.root_path + "/missing.md"}}, "is not a file of Workspace Folder"},
        {{{"folderId", folder_id}, {"memberId", "00000000-0000-4000-8000-000000000000"}, {"path", r.path}}, "is not"},
    };
    for (const auto& [p, why] : refused) {
        const std::string e =
            wstest::error_or_empty([&] { host->open(korvel::decode::from_json<ch::protocol::OpenPayload>(p)); });
        // A part of the message is enough, as the full text contains paths and ids that change
        // from run to run.
        EXPECT_NE(e.find(why), std::string::npos) << p.dump() << ": " << e;
    }
    // Checked after the whole loop: no refused request has left a pending open or started the app.
    EXPECT_FALSE(std::filesystem::exists(ch::pending::pending_path()));
    EXPECT_EQ(launches, 0);

    host->open({folder_id, r.member_id, r.path});
    EXPECT_EQ(launches, 1);
    // The file is compared byte for byte: two blanks of indent, the keys folderId, memberId and
    // path in that order, and no line break at the end.
    EXPECT_EQ(
        testutil::read_file(ch::pending::pending_path()),
        json::object({{"folderId", folder_id}, {"memberId", r.member_id}, {"path", r.path}}).dump(2).substr(0, 0) +
            "{\n  \"folderId\": \"" + folder_id + "\",\n  \"memberId\": \"" + r.member_id + "\",\n  \"path\": \"" +
            r.path + "\"\n}");
    // An empty member id is accepted too; the path alone then identifies the capture.
    host->open({folder_id, "", r.path});  // a later open replaces the earlier one
    const auto taken = ch::pending::take_pending();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, (ch::protocol::OpenPayload{folder_id, "", r.path}));
    // Taking consumes the pending open, so a second take finds nothing and the same capture isn't
    // opened twice.
    EXPECT_FALSE(ch::pending::take_pending());
}

// The pending open is replaced through a temporary sibling: a host killed while writing the next one
// leaves the earlier one whole.
TEST_F(CaptureHostTest, AKilledWriteOfThePendingOpenLeavesTheEarlierOneWhole) {
    KORVEL_NEEDS_TEST_HOOKS();
    // write_pending is called directly here, not through the host, so the folders it writes into
    // are set up first.
    korvel::paths::ensure_portable_tree();
    const ch::protocol::OpenPayload first{folder_id, "", ws.root_path + "/a.md"};
    ch::pending::write_pending(first);
    const pid_t pid = ::fork();
    // Only the child sets the crash point, so the parent's environment stays as it was. If the
    // child gets past the write, _exit ends it at once, without running the exit handlers it
    // shares with the test runner.
    if (pid == 0) {
        ::setenv("KORVEL_TEST_CRASH_AT", "before-rename:pending-capture-open.json", 1);
        // Far longer than the first record, so a write straight into the file would leave visible
        // damage.
        ch::pending::write_pending({folder_id, "", ws.root_path + "/" + std::string(4000, 'b') + ".md"});
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Proves that the child died at the crash point. A child that finished its write would exit
    // with 0 and fail here, so the test can't pass without the kill having happened.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    const auto taken = ch::pending::take_pending();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, first);
}

// Two kinds of content are tried: a record without memberId, which is still valid and gets an
// empty one, and JSON of the wrong shape.
TEST_F(CaptureHostTest, TakingAPendingOpenThatIsNotOneDeletesIt) {
    korvel::paths::ensure_portable_tree();
    testutil::write_file(ch::pending::pending_path(), R"({"folderId":"f","path":"/p"})");
    auto p = ch::pending::take_pending();
    ASSERT_TRUE(p);
    EXPECT_EQ(p->member_id, "");
    testutil::write_file(ch::pending::pending_path(), "[1,2]");
    // "[1,2]" parses as JSON but is no object. The message is compared by its beginning, as the
    // rest comes from the decoder.
    EXPECT_EQ(wstest::error_or_empty([] { ch::pending::take_pending(); }).rfind("pending capture open is invalid: ", 0),
              0u);
    // The bad file is deleted even though the take failed. If it stayed, every later take would
    // fail on it again; now the next one finds nothing.
    EXPECT_FALSE(std::filesystem::exists(ch::pending::pending_path()));
    EXPECT_FALSE(ch::pending::take_pending());
}

// Requests through the pipe: failures of one request are answered, the host goes on; an answer too
// large for the pipe is answered as a failure instead of ending the host.
TEST_F(CaptureHostTest, ServeAnswersInOrderAndSurvivesAnOversizeAnswer) {
    const fs::path big = home.root / "Big";
    fs::create_directories(big);
    // A name of 1,100,000 characters alone exceeds the answer limit of 1,048,576 bytes, so listing
    // this workspace can't fit into one answer.
    home.store->create_structured_local_with_id(big.string(), std::string(1100000, 'n'), {}, std::nullopt,
                                                korvel::services::workspace::lifecycle::now_unix_ms());
    // Four bytes of length in the machine's own byte order, then the JSON body, as browsers send
    // native messages.
    auto frame = [](const json& j) {
        const std::string body = j.dump();
        std::uint32_t n = std::uint32_t(body.size());
        std::string out(4, '\0');
        std::memcpy(out.data(), &n, 4);
        return out + body;
    };
    // Six requests: a list that is too large, a wrong version, a missing payload, a good lookup,
    // an open of a path outside the folder, and a ping. The good ones after the bad ones show that
    // the loop goes on.
    std::string input =
        frame({{"v", 1}, {"id", "1"}, {"op", "listDestinations"}}) + frame({{"v", 2}, {"id", "2"}, {"op", "ping"}}) +
        frame({{"v", 1}, {"id", "3"}, {"op", "getDestination"}}) +
        frame({{"v", 1}, {"id", "4"}, {"op", "getDestination"}, {"payload", {{"folderId", folder_id}}}}) +
        frame({{"v", 1}, {"id", "5"}, {"op", "open"}, {"payload", {{"folderId", folder_id}, {"path", "/x"}}}}) +
        frame({{"v", 1}, {"id", "6"}, {"op", "ping"}});
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    // Back to the start, or serve would read from the end of what was just written and see no
    // requests.
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    // The end of the input after a whole frame is the normal way to stop, so no error comes back.
    EXPECT_FALSE(ch::serve(*host, in, out));
    std::rewind(out);
    std::vector<json> answers;
    unsigned char len[4];
    // Fewer than four bytes mean the end of the answers; a body shorter than its length fails the
    // test below.
    while (std::fread(len, 1, 4, out) == 4) {
        std::uint32_t n;
        std::memcpy(&n, len, 4);
        std::string body(n, '\0');
        ASSERT_EQ(std::fread(body.data(), 1, n, out), n);
        answers.push_back(json::parse(body));
    }
    std::fclose(in);
    std::fclose(out);
    ASSERT_EQ(answers.size(), 6u);
    EXPECT_EQ(answers[0]["error"]["code"], "internal");
    EXPECT_EQ(answers[0]["error"]["message"].get<std::string>().rfind("native response is ", 0), 0u);
    EXPECT_EQ(answers[1]["error"]["code"], "protocol");
    // The version is checked before the operation runs: this request is a ping, which would
    // otherwise succeed.
    EXPECT_EQ(answers[1]["error"]["message"], "Capture protocol mismatch: host speaks 1, client sent 2");
    EXPECT_EQ(answers[2]["error"]["code"], "payload");
    EXPECT_EQ(answers[3]["ok"], true);
    EXPECT_EQ(answers[3]["data"]["folderId"], folder_id);
    EXPECT_EQ(answers[4]["error"]["code"], "open");
    EXPECT_EQ(answers[5]["data"]["app"], "korvel");
    // Answers come in the order of the requests and carry their ids. The one to the version 2
    // request also says version 1, the host's own.
    for (size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i]["v"], 1);
        EXPECT_EQ(answers[i]["id"], std::to_string(i + 1));
    }
}

// An id of over a MiB makes every answer too large, the failure that says so too: that failure goes
// without the id, and the next request is answered as usual.
TEST_F(CaptureHostTest, ServeAnswersARequestWhoseIdIsOverTheAnswerLimit) {
    auto frame = [](const json& j) {
        const std::string body = j.dump();
        std::uint32_t n = std::uint32_t(body.size());
        std::string out(4, '\0');
        std::memcpy(out.data(), &n, 4);
        return out + body;
    };
    // Both ids exceed 1,048,576 bytes but stay below the 67,108,864 allowed for a request, so the
    // requests are read normally and fail only when answered. The ping shows that the id alone is
    // enough: its data is tiny.
    const std::string input = frame({{"v", 1}, {"id", std::string(1100000, 'i')}, {"op", "ping"}}) +
                              frame({{"v", 1}, {"id", std::string(2000000, 'j')}, {"op", "listDestinations"}}) +
                              frame({{"v", 1}, {"id", "after"}, {"op", "ping"}});
    std::FILE* in = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), in);
    std::rewind(in);
    std::FILE* out = std::tmpfile();
    EXPECT_FALSE(ch::serve(*host, in, out));
    std::rewind(out);
    std::vector<json> answers;
    unsigned char len[4];
    while (std::fread(len, 1, 4, out) == 4) {
        std::uint32_t n;
        std::memcpy(&n, len, 4);
        // Every frame must keep to the limit, the failure messages included. Asserting it first
        // also keeps a wrong length from being used as a buffer size.
        ASSERT_LE(n, 1048576u);
        std::string body(n, '\0');
        ASSERT_EQ(std::fread(body.data(), 1, n, out), n);
        answers.push_back(json::parse(body));
    }
    std::fclose(in);
    std::fclose(out);
    ASSERT_EQ(answers.size(), 3u);
    for (int i = 0; i < 2; ++i) {
        // The id is empty, not shortened: a cut id could be mistaken for that of another request.
        EXPECT_EQ(answers[i]["id"], "") << i;
        EXPECT_EQ(answers[i]["ok"], false) << i;
        EXPECT_EQ(answers[i]["error"]["code"], "internal") << i;
        EXPECT_EQ(answers[i]["error"]["message"].get<std::string>().rfind("native response is ", 0), 0u) << i;
    }
    EXPECT_EQ(answers[2]["id"], "after");
    EXPECT_EQ(answers[2]["data"]["app"], "korvel");
}

// A browser counts as installed when its configuration folder exists; the folder for native
// messaging inside it may be missing and is then created.
TEST_F(CaptureHostTest, RegistrationServesInstalledBrowsersOnly) {
    const fs::path user = home.root / "user";
    fs::create_directories(user / ".config/google-chrome");  // installed, never used native messaging
    fs::create_directories(user / ".mozilla");
    ASSERT_FALSE(ch::register_native_host());
    const fs::path kh = home.root / "korvel-home";
    const std::string chrome = testutil::read_file(kh / "state/com.korvel.capture.chrome.json");
    const std::string firefox = testutil::read_file(kh / "state/com.korvel.capture.firefox.json");
    // The browser's copy is identical to the one kept under state, so the two can be compared as
    // plain text.
    EXPECT_EQ(testutil::read_file(user / ".config/google-chrome/NativeMessagingHosts/com.korvel.capture.json"), chrome);
    EXPECT_EQ(testutil::read_file(user / ".mozilla/native-messaging-hosts/com.korvel.capture.json"), firefox);
    // Chromium has no folder here, and registering must not create one, or it would look installed
    // the next time.
    EXPECT_FALSE(fs::exists(user / ".config/chromium"));
    const json c = json::parse(chrome);
    // The manifest names the wrapper script, as a manifest can give a path but no arguments of its
    // own.
    EXPECT_EQ(c["path"], (kh / "bin/korvel-capture-host").string());
    EXPECT_EQ(c["name"], "com.korvel.capture");
    EXPECT_EQ(c["type"], "stdio");
    // No extension is allowed until config.toml names one.
    EXPECT_EQ(c["allowed_origins"], json::array());
    EXPECT_EQ(json::parse(firefox)["allowed_extensions"], json::array());
    EXPECT_EQ(chrome.back(), '}');
    struct stat st;
    ASSERT_EQ(::stat((kh / "bin/korvel-capture-host").c_str(), &st), 0);
    // The browser starts the script directly, so it needs the execute bits. The mask removes the
    // file type from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    ASSERT_FALSE(ch::register_native_host());  // again: the same files
    EXPECT_EQ(testutil::read_file(kh / "state/com.korvel.capture.chrome.json"), chrome);

    // The lists of config.toml: ids of the wrong form are left out.
    testutil::write_file(kh / "config.toml",
                         "schema_version = 4\n\n[capture]\nchrome_extension_ids = "
                         "[\"abcdefghijklmnopabcdefghijklmnop\", \"short\", \"ABCDEFGHIJKLMNOPABCDEFGHIJKLMNOP\"]\n"
                         "firefox_addon_ids = [\"capture@example.org\", 7]\n");
    // Registering again takes over the changed configuration. Of the Chrome ids, "short" has the
    // wrong length and the third has capitals; the 7 among the Firefox ids is no string. A bad
    // entry doesn't discard its list.
    ASSERT_FALSE(ch::register_native_host());
    EXPECT_EQ(json::parse(testutil::read_file(
                  user / ".config/google-chrome/NativeMessagingHosts/com.korvel.capture.json"))["allowed_origins"],
              json::array({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}));
    EXPECT_EQ(json::parse(testutil::read_file(
                  user / ".mozilla/native-messaging-hosts/com.korvel.capture.json"))["allowed_extensions"],
              json::array({"capture@example.org"}));
    const auto allowed = ch::allowed_extensions();
    // check_caller returns a reason for refusal, so an empty result means the caller is accepted.
    EXPECT_FALSE(ch::check_caller({"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, allowed));
    EXPECT_EQ(ch::allowed_extensions_from("capture = { firefox_addon_ids = [\"a@b\"] }").firefox_ids,
              std::vector<std::string>{"a@b"});
    // A configuration that can't be parsed gives empty lists instead of an exception, and empty
    // lists admit nobody.
    EXPECT_TRUE(ch::allowed_extensions_from("not toml [").chrome_ids.empty());
}

TEST_F(CaptureHostTest, WrapperScriptPassesTheArgumentsToAnExecutableWhosePathNeedsQuoting) {
    // The name holds a single quote, a dollar sign, backticks, double quotes and blanks, all of
    // which a shell would act on if the wrapper didn't quote the path.
    const fs::path dir = home.root / "it's $HOME `x` \"here\"";
    fs::create_directories(dir);
    const fs::path exe = dir / "fake-korvel";
    // The substitute program prints every argument in brackets, which makes the boundaries between
    // arguments visible.
    testutil::write_file(exe, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
    ::chmod(exe.c_str(), 0755);
    const fs::path wrapper = home.root / "wrapper";
    testutil::write_file(wrapper, ch::wrapper_script(exe.string()));
    ::chmod(wrapper.c_str(), 0755);
    // The wrapper puts --capture-host in front and passes the rest unchanged: 'a b' arrives as one
    // argument, not two.
    EXPECT_EQ(wstest::run(wstest::quote(wrapper) + " 'chrome-extension://x/' 'a b'"),
              "[--capture-host][chrome-extension://x/][a b]");
}

TEST(CaptureCaller, OnlyAllowedExtensionsMayStartTheHost) {
    const ch::AllowedExtensions allowed{{"abcdefghijklmnopabcdefghijklmnop"}, {"capture@korvel.app"}};
    // Chrome gives the origin as first argument, sometimes followed by a window option; Firefox
    // gives the path of the manifest and then the add-on id. A call without arguments is refused.
    const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
        {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/"}, true},
        {{"chrome-extension://abcdefghijklmnopabcdefghijklmnop/", "--parent-window=0"}, true},
        {{"chrome-extension://pppppppppppppppppppppppppppppppp/"}, false},
        {{"/home/u/.mozilla/native-messaging-hosts/com.korvel.capture.json", "capture@korvel.app"}, true},
        {{"/home/u/.mozilla/native-messaging-hosts/com.korvel.capture.json", "other@example.org"}, false},
        {{}, false},
    };
    for (const auto& [args, ok] : cases)
        EXPECT_EQ(!ch::check_caller(args, allowed), ok) << (args.empty() ? "" : args[0]);
    // With both lists empty (the default), every caller is refused.
    for (const auto& [args, ok] : cases)
        EXPECT_TRUE(ch::check_caller(args, ch::AllowedExtensions{})) << (args.empty() ? "" : args[0]);
}

}  // namespace
