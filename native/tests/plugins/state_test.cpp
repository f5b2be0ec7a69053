// plugins.json and plugin_trust_state.json: documents, write form, unreadable files kept, the
// enable setter as one locked step, and a kill during a write.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "services/plugins/state.hpp"
#include "startup_updates/fixture.hpp"

using namespace korvel;
using namespace korvel::services::plugins;
using json = nlohmann::json;
using testutil::error_of;
using strings = std::vector<std::string>;

namespace {

// Reads and writes the two state documents under the World's home and checks both the values
// decoded and the exact text stored. The setters look at the existing document before replacing
// it: one that cannot be parsed is copied aside, and one that cannot be read stops the write.
// Tests therefore often plant a document by hand, call a setter, and then look at the file and its
// copies. Two tests put the writing under stress, one with threads that change the same list and
// one with a child process killed while it writes.
fs::path state_file(const testutil::World& w) { return w.home / "state/plugins.json"; }
fs::path trust_file(const testutil::World& w) { return w.home / "state/plugin_trust_state.json"; }

// Returns the contents of the copies and not their names, because the part after "unreadable-" is
// not fixed here.
strings unreadable_copies(const testutil::World& w, const std::string& name) {
    strings out;
    for (auto& e : fs::directory_iterator(w.home / "state"))
        if (e.path().filename().string().rfind(name + ".unreadable-", 0) == 0) out.push_back(testutil::read(e.path()));
    return out;
}

// The length of installed_at sets the size of the document, which the kill test uses. Fields left
// unset stay without a value, so a round trip covers them too.
PluginTrustState trust_with(const std::string& id, const std::string& installed_at) {
    PluginTrustState s;
    s.approved_permissions[id] = {"files.read"};
    s.install_meta[id].installed_at = installed_at;
    s.install_meta[id].candidate_inventory = strings{"manifest.json", "main.js"};
    return s;
}

}  // namespace

TEST(PluginsState, EnableAndDisable) {
    testutil::World w;
    // A missing file reads as an empty list. Reading creates the state folder but not the file.
    EXPECT_TRUE(get_plugins_state().enabled.empty());
    EXPECT_TRUE(fs::is_directory(w.home / "state"));
    EXPECT_FALSE(fs::exists(state_file(w)));

    set_plugin_enabled("acme.zeta", true);
    set_plugin_enabled("acme.alpha", true);
    set_plugin_enabled("acme.zeta", true);
    // Enabling an id again neither repeats nor moves it; ids stay in the order they were first
    // enabled. The text has no final line break.
    EXPECT_EQ(testutil::read(state_file(w)), "{\n  \"enabled\": [\n    \"acme.zeta\",\n    \"acme.alpha\"\n  ]\n}");
    testutil::write(state_file(w), R"({"enabled": ["acme.zeta", "acme.alpha", "acme.zeta"], "extra": 1})");
    // Reading reports the list as it stands, repeats included.
    EXPECT_EQ(get_plugins_state().enabled, (strings{"acme.zeta", "acme.alpha", "acme.zeta"}));
    // Disabling removes both occurrences, and the rewritten file no longer has the unknown member
    // "extra".
    set_plugin_enabled("acme.zeta", false);
    EXPECT_EQ(testutil::read(state_file(w)), "{\n  \"enabled\": [\n    \"acme.alpha\"\n  ]\n}");
    set_plugin_enabled("acme.alpha", false);
    // Disabling an id that is not in the list is no error.
    set_plugin_enabled("acme.other", false);
    EXPECT_EQ(testutil::read(state_file(w)), "{\n  \"enabled\": []\n}");
    EXPECT_EQ(error_of([] { set_plugin_enabled("Acme", true); }), "Invalid plugin id format: Acme");
    // The document may also be a list of its members in order, so the inner list is taken as
    // "enabled".
    testutil::write(state_file(w), R"([["acme.array"]])");
    EXPECT_EQ(get_plugins_state().enabled, strings{"acme.array"});
}

TEST(PluginsState, AnUnparsableFileIsKeptBeforeItIsReplaced) {
    testutil::World w;
    testutil::write(state_file(w), "{}");
    // This is valid JSON, but "enabled" is required, so it counts as unparsable.
    EXPECT_EQ(error_of([] { get_plugins_state(); }), "Failed to parse state: missing field `enabled`");
    // The setter does not stop at such a file: it puts a copy aside and starts from an empty list.
    set_plugin_enabled("acme.viewer", true);
    EXPECT_EQ(get_plugins_state().enabled, strings{"acme.viewer"});
    EXPECT_EQ(unreadable_copies(w, "plugins.json"), strings{"{}"});

    // A plain nlohmann parse would silently keep one of the two members, so repeats have to be
    // detected while parsing.
    testutil::write(state_file(w), R"({"enabled": [], "enabled": []})");
    EXPECT_EQ(error_of([] { get_plugins_state(); }), "Failed to parse state: duplicate field `enabled`");
}

// Windows enabling different plugins at the same moment: none of the changes is lost.
TEST(PluginsState, ConcurrentEnablesAreAllKept) {
    testutil::World w;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            // The ids differ between threads and rounds, so 8 threads with 5 ids each must give 40
            // entries. If reading and writing were locked separately, two threads could start from
            // the same list and the later write would drop the other's id.
            for (int i = 0; i < 5; ++i) set_plugin_enabled(fmt::format("acme.p{}x{}", t, i), true);
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(get_plugins_state().enabled.size(), 40u);
}

TEST(PluginTrustState, DocumentsAndWriteForm) {
    testutil::World w;
    EXPECT_EQ(json(get_plugin_trust_state()), json::parse(R"({"approvedPermissions":{},"installMeta":{}})"));
    // Unlike in plugins.json, both members may be missing here.
    testutil::write(trust_file(w), "{}");
    EXPECT_EQ(get_plugin_trust_state(), PluginTrustState{});
    testutil::write(trust_file(w),
                    R"({"installMeta": {"acme.viewer": {"installedAt": "2026-01-01T00:00:00Z", "x": 1}}})");
    // Unknown members are ignored, and those absent come out as null, not left out.
    EXPECT_EQ(json(get_plugin_trust_state())["installMeta"]["acme.viewer"],
              json::parse(R"({"installedAt":"2026-01-01T00:00:00Z","updatedAt":null,"sourceRepo":null,
                              "lastReleaseUrl":null,"candidateChecksum":null,"candidateInventory":null})"));
    testutil::write(trust_file(w), R"({"installMeta": {"acme.viewer": {"sourceRepo": "a/b", "sourceRepo": "c/d"}}})");
    EXPECT_EQ(error_of([] { get_plugin_trust_state(); }),
              "Failed to parse plugin trust state: duplicate field `sourceRepo`");

    set_plugin_trust_state(decode::from_json<PluginTrustState>(json::parse(
        R"({"approvedPermissions": {"zeta.b2": [], "acme.viewer": ["files.read"]},
            "installMeta": {"acme.viewer": {"installedAt": "t"}}})")));
    // The plugin ids come out sorted, but the members of an entry keep a fixed order that is not
    // alphabetical. A default nlohmann object would sort them, so the writer has to preserve that
    // order.
    EXPECT_EQ(testutil::read(trust_file(w)),
              "{\n  \"approvedPermissions\": {\n    \"acme.viewer\": [\n      \"files.read\"\n    ],\n"
              "    \"zeta.b2\": []\n  },\n  \"installMeta\": {\n    \"acme.viewer\": {\n"
              "      \"installedAt\": \"t\",\n      \"updatedAt\": null,\n      \"sourceRepo\": null,\n"
              "      \"lastReleaseUrl\": null,\n      \"candidateChecksum\": null,\n"
              "      \"candidateInventory\": null\n    }\n  }\n}");
    // A list form must give both members: an empty or short list would store an empty trust state.
    for (const char* list : {"[]", R"([{"acme.viewer": []}])", "[{}, {}, {}]"})
        EXPECT_EQ(error_of([&] { decode::from_json<PluginTrustState>(json::parse(list)); }),
                  fmt::format("invalid length {}, expected struct PluginTrustState with 2 elements",
                              json::parse(list).size()))
            << list;
    // With exactly two elements the first is the approved permissions and the second the install
    // metadata.
    EXPECT_EQ(decode::from_json<PluginTrustState>(json::parse(R"([{"a": ["x"]}, {}])")).approved_permissions.at("a"),
              std::vector<std::string>{"x"});
}

TEST(PluginTrustState, AnUnparsableFileIsKeptAndAnUnreadableOneIsNotReplaced) {
    testutil::World w;
    testutil::write(trust_file(w), "{\"approvedPermissions\": {\"acme.viewer\": [\"files.read\"]");  // cut short
    // Only the start is compared, as the rest is the parser's own wording.
    EXPECT_EQ(error_of([] { get_plugin_trust_state(); }).rfind("Failed to parse plugin trust state: ", 0), 0u);
    set_plugin_trust_state(PluginTrustState{});
    // The copy holds the damaged text byte for byte, so the permissions in it can still be
    // recovered by hand.
    EXPECT_EQ(unreadable_copies(w, "plugin_trust_state.json"),
              strings{"{\"approvedPermissions\": {\"acme.viewer\": [\"files.read\"]"});
    EXPECT_EQ(get_plugin_trust_state(), PluginTrustState{});

    // A document in the way that cannot be read (a folder here) is not replaced.
    fs::remove(trust_file(w));
    fs::create_directories(trust_file(w));
    // The prefix says "read", not "parse": without the content there is nothing to copy aside, so
    // the setter gives up.
    EXPECT_EQ(
        error_of([] { set_plugin_trust_state(PluginTrustState{}); }).rfind("Failed to read plugin trust state: ", 0),
        0u);
    EXPECT_TRUE(fs::is_directory(trust_file(w)));

    // A state file that is a link is written through the link.
    fs::remove(trust_file(w));
    testutil::write(w.dir / "elsewhere.json", "{}");
    fs::create_symlink(w.dir / "elsewhere.json", trust_file(w));
    set_plugin_trust_state(trust_with("acme.viewer", "t"));
    // Renaming a new file over the link would have turned it into a regular file and left the
    // target out of date.
    EXPECT_TRUE(fs::is_symlink(trust_file(w)));
    EXPECT_EQ(decode::from_json<PluginTrustState>(json::parse(testutil::read(w.dir / "elsewhere.json"))),
              trust_with("acme.viewer", "t"));
}

// A writer killed at any moment leaves one whole document: the one before or the one it wrote.
TEST(PluginTrustState, SurvivesAKillDuringAWrite) {
    testutil::World w;
    const PluginTrustState a = trust_with("acme.viewer", std::string(20000, 'a'));
    // Both length and letter differ from the first document, so a truncated or mixed file equals
    // neither.
    const PluginTrustState b = trust_with("acme.viewer", std::string(30000, 'b'));
    // Makes sure there is a whole document even if the child is killed before its first write.
    set_plugin_trust_state(a);
    for (int i = 0; i < 20; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            // Starts with b, so the first write already changes the file, then alternates. The
            // loop has no end, so the child stays out of the code below until it is killed.
            for (int k = 0;; ++k) set_plugin_trust_state(k % 2 ? a : b);
        }
        // Waits from 500 to 5250 microseconds in steps of 250, to hit different moments of a
        // write.
        std::this_thread::sleep_for(std::chrono::microseconds(500 + 250 * i));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // A half-written file would fail to parse and throw here, before the comparison. Whatever
        // is found is also the start of the next run.
        PluginTrustState now = get_plugin_trust_state();
        EXPECT_TRUE(now == a || now == b) << "run " << i;
    }
}
