// Share addresses, the mount steps against a recording backend, the Secret Service without a service,
// and the saved bookmarks over a real profile store.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <fstream>

#include "folder_store/state.hpp"
#include "services/network_mount/address.hpp"
#include "services/network_mount/bookmarks.hpp"
#include "services/network_mount/mount.hpp"
#include "support/temp_dir.hpp"
#include "utils/decode.hpp"

namespace ns = korvel::services::network_mount;
namespace fs = std::filesystem;

namespace {

// Only exceptions derived from std::exception are turned into text; anything else escapes and
// fails the test. The "<no error>" result matches no expected message, so a call that should throw
// and doesn't fails the comparison.
template <typename F>
std::string error_of(F&& f) {
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "<no error>";
}

// The optional parts sit last, so `req("nas", "media")` sends no account, password or port, and a
// `{}` in the middle of a longer call leaves that one part absent.
ns::MountNetworkShareRequest req(std::string host, std::string share, std::optional<std::string> user = std::nullopt,
                                 std::optional<std::string> password = std::nullopt,
                                 std::optional<uint16_t> port = std::nullopt) {
    return {std::move(host), std::move(share), std::move(user), std::move(password), port};
}

// Records what the mount steps ask of the system; the share shows up after `appear_after` probes.
struct FakeBackend : ns::MountBackend {
    // Keys must be in canonical form, because find_mount looks them up by exact text.
    std::map<std::string, std::string> mounted;  // canonical → mount point
    std::map<std::string, std::string> pending;  // mounted once `mount` ran and the probes passed
    // With 2, the first two lookups after the mount miss (0 >= 2, 1 >= 2) and the third one finds
    // the share. Zero makes it show up on the first lookup.
    int appear_after = 0;
    // -1 means that `mount` has not run yet; lookups made before it are not counted and never
    // release `pending`.
    int probes_since_mount = -1;
    // Holds the calls in order, so tests can check both what was asked and what came first.
    // Passwords are left out of the entries on purpose of the leak check below: a secret found
    // here came in through a URL, path or key.
    std::vector<std::string> calls;
    // A single slot shared by every key; which key was used shows only in `calls`.
    std::optional<std::string> stored;
    std::optional<std::string> store_error;
    ns::MountCredentials last_creds;

    std::optional<std::string> find_mount(const std::string& canonical) override {
        calls.push_back("find " + canonical);
        // The sign test comes first, so the counter stays at -1 until the mount. Later lookups may
        // insert again without harm, since a map insert leaves existing keys as they are.
        if (probes_since_mount >= 0 && probes_since_mount++ >= appear_after)
            mounted.insert(pending.begin(), pending.end());
        auto it = mounted.find(canonical);
        return it == mounted.end() ? std::nullopt : std::optional(it->second);
    }
    void store_password(const ns::CredentialKey& k, const std::string& pw) override {
        // Recorded before the possible throw, so a refused store still leaves its entry.
        calls.push_back("store " + k.server + " " + k.account + " " + k.path + " " +
                        (k.port ? std::to_string(*k.port) : "-"));
        if (store_error) throw korvel::Error(*store_error);
        stored = pw;
    }
    std::optional<ns::StoredCredential> lookup_password(const ns::CredentialKey& k) override {
        calls.push_back("lookup " + k.account);
        if (!stored) return std::nullopt;
        // The account differs from every account the tests send, which lets them tell a name taken
        // from the stored item from one taken from the request.
        return ns::StoredCredential{"stored-account", *stored};
    }
    void mount(const std::string& url, const ns::MountCredentials& creds) override {
        calls.push_back("mount " + url);
        last_creds = creds;
        // Starts the countdown to the share's appearance. A new mount on the same fake starts it
        // over.
        probes_since_mount = 0;
    }
    // Only the call is recorded; the entry in `mounted` stays.
    void unmount(const std::string& path) override { calls.push_back("unmount " + path); }
};

}  // namespace

TEST(ShareAddress, HostPortAndCanonicalUrl) {
    struct Case {
        std::string text;
        std::optional<std::string> host;
        std::optional<uint16_t> port;
    };
    // A port counts only if it fits 16 bits: 70000 is over 65535, so the whole text "nas:70000"
    // stays the host, as does "nas:" with nothing after the colon. Zero and a leading plus are
    // accepted. Without brackets the last group of an IPv6 address is read as the port, so
    // "fe80::1:445" gives host fe80::1 and port 445. Text after a closing bracket that is no port
    // is dropped.
    for (const auto& c : std::vector<Case>{{"NAS", "nas", std::nullopt},
                                           {"nas:1445", "nas", 1445},
                                           {"nas:0", "nas", 0},
                                           {"nas:70000", "nas:70000", std::nullopt},
                                           {"nas:", "nas:", std::nullopt},
                                           {"[FE80::1]:+139", "fe80::1", 139},
                                           {"[fe80::1]x", "fe80::1", std::nullopt},
                                           {"fe80::1:445", "fe80::1", 445},
                                           {"[fe80::1", std::nullopt, std::nullopt}}) {
        auto hp = ns::parse_host_port(c.text);
        ASSERT_EQ(hp.has_value(), c.host.has_value()) << c.text;
        // The unclosed bracket yields no value at all, so there is nothing to compare further.
        if (!hp) continue;
        EXPECT_EQ(hp->host, *c.host) << c.text;
        EXPECT_EQ(hp->port, c.port) << c.text;
    }
    // The host is trimmed and lowercased while the share keeps its case. Port 445, the SMB
    // default, is left out, so an address with it and one without it give the same URL.
    EXPECT_EQ(ns::canonical_smb_url(" NAS ", "Media/", std::nullopt), "smb://nas/Media");
    EXPECT_EQ(ns::canonical_smb_url("NAS", "/Media/", 445), "smb://nas/Media");
    EXPECT_EQ(ns::canonical_smb_url("NAS", "Media", 1445), "smb://nas:1445/Media");
    EXPECT_EQ(ns::normalize_share_name(" \\\\media\\x/ "), "//media/x");  // slashes trimmed before backslashes turn
    // GVfs root URIs: the account dropped, the share decoded.
    EXPECT_EQ(ns::smb_uri_to_canonical("smb://alice@127.0.0.1:14450/My%20Share/"), "smb://127.0.0.1:14450/My Share");
    EXPECT_EQ(ns::smb_uri_to_canonical("smb://NAS/media"), "smb://nas/media");
    // A server without a share and a URI of another scheme have no canonical form.
    EXPECT_EQ(ns::smb_uri_to_canonical("smb://nas/"), std::nullopt);
    EXPECT_EQ(ns::smb_uri_to_canonical("sftp://nas/media"), std::nullopt);
}

TEST(ShareAddress, RequestsPlanTheShareAndUrls) {
    struct Case {
        ns::MountNetworkShareRequest r;
        // `port` is the port in the credential key written as text, with "-" for none.
        std::string canonical, url, key_path, port;
    };
    // A path in the address comes before the share field, so /Media/ and 2024 join to Media/2024.
    // A port given separately beats the one in the address: nas:1445 with 139 gives 139. An
    // explicit 445 disappears from both URLs but stays in the key. For IPv6 the mount URL needs
    // the brackets, while the canonical form goes without them.
    const std::vector<Case> cases{
        {req("smb://NAS/Media/", "2024"), "smb://nas/Media/2024", "smb://nas/Media/2024", "/Media/2024", "-"},
        {req("nas:1445", "media"), "smb://nas:1445/media", "smb://nas:1445/media", "/media", "1445"},
        {req("nas:1445", "media", {}, {}, 139), "smb://nas:139/media", "smb://nas:139/media", "/media", "139"},
        {req("smb://nas:1445/media", ""), "smb://nas:1445/media", "smb://nas:1445/media", "/media", "1445"},
        {req("smb://nas", "media"), "smb://nas/media", "smb://nas/media", "/media", "-"},
        {req("\\\\nas\\media", ""), "smb://nas/media", "smb://nas/media", "/media", "-"},
        {req("CIFS://nas/media", "", {}, {}, 445), "smb://nas/media", "smb://nas/media", "/media", "445"},
        {req("nas/media", ""), "smb://nas/media", "smb://nas/media", "/media", "-"},
        // The account and the share segments are percent-encoded in the mount URL only.
        {req("nas", "My Share/x#1", std::string(" lab user ")), "smb://nas/My Share/x#1",
         "smb://lab%20user@nas/My%20Share/x%231", "/My Share/x#1", "-"},
        {req("nas", "media", std::string("ann@corp:x;y")), "smb://nas/media", "smb://ann%40corp%3Ax%3By@nas/media",
         "/media", "-"},
        // An account in the address is the mount's account, never part of the share's key.
        {req("smb://alice@NAS/media", ""), "smb://nas/media", "smb://alice@nas/media", "/media", "-"},
        {req("[fe80::1]:1445", "media"), "smb://fe80::1:1445/media", "smb://[fe80::1]:1445/media", "/media", "1445"},
    };
    for (const auto& c : cases) {
        auto p = ns::plan_mount(c.r);
        EXPECT_EQ(p.canonical, c.canonical) << c.r.host;
        EXPECT_EQ(p.url, c.url) << c.r.host;
        EXPECT_EQ(p.key.path, c.key_path) << c.r.host;
        EXPECT_EQ(p.key.port ? std::to_string(*p.key.port) : "-", c.port) << c.r.host;
    }
    // The account in the address is a fallback: an account sent in its own field replaces it.
    EXPECT_EQ(ns::plan_mount(req("smb://alice@NAS/media", "")).username, "alice");
    EXPECT_EQ(ns::plan_mount(req("smb://alice@NAS/media", "", std::string("bob"))).username, "bob");
    EXPECT_EQ(error_of([] { ns::plan_mount(req("   ", "media")); }), "Server address is required.");
    EXPECT_EQ(error_of([] { ns::plan_mount(req("nas", "")); }),
              "Include the share in the server address (e.g. smb://nas.local/media).");
    // A share made of slashes alone normalizes to nothing and is refused like an empty one.
    EXPECT_EQ(error_of([] { ns::plan_mount(req("smb://nas/", "//")); }),
              "Include the share in the server address (e.g. smb://nas.local/media).");
}

TEST(ShareAddress, RequestReadsFromObjectOrArray) {
    using korvel::decode::from_json;
    // In array form the position decides the field: host, share, username, password, port. A null
    // holds the place of the absent username.
    auto a = from_json<ns::MountNetworkShareRequest>(nlohmann::json::parse(R"(["nas","media",null,"pw",1445])"));
    EXPECT_EQ(a.host, "nas");
    EXPECT_EQ(a.password, "pw");
    EXPECT_EQ(a.port, 1445);
    // An unknown key such as `extra` is ignored, and null reads the same as a missing optional
    // field.
    auto o = from_json<ns::MountNetworkShareRequest>(
        nlohmann::json::parse(R"({"host":"nas","share":"m","username":null,"extra":1})"));
    EXPECT_EQ(o.username, std::nullopt);
    // The field must be present, even though an empty share is accepted here and judged later,
    // when the mount is planned.
    EXPECT_EQ(error_of([] { from_json<ns::MountNetworkShareRequest>(nlohmann::json::parse(R"({"host":"nas"})")); }),
              "missing field `share`");
}

TEST(ShareMount, ReusesAnExistingMountWithoutTouchingTheKeyring) {
    FakeBackend b;
    // The request says "NAS" and "/media/", so the mount is found only if the lookup uses the
    // canonical URL.
    b.mounted["smb://nas/media"] = "/run/user/0/gvfs/smb-share:server=nas,share=media";
    auto r = ns::mount_network_share(req("NAS", "/media/", std::string("alice"), std::string("pw")), b);
    EXPECT_EQ(r.mount_path, "/run/user/0/gvfs/smb-share:server=nas,share=media");
    EXPECT_EQ(r.network_target, "smb://nas/media");
    // Comparing the whole list proves that the password sent along was neither stored nor looked
    // up, and that no second mount was made.
    EXPECT_EQ(b.calls, (std::vector<std::string>{"find smb://nas/media"}));
}

TEST(ShareMount, StoresAGivenPasswordAndWaitsForTheVolume) {
    FakeBackend b;
    b.pending["smb://nas:1445/media"] = "/mnt/media";
    // The call order becomes find, store, mount, then three finds, of which the last one succeeds.
    b.appear_after = 2;
    auto r = ns::mount_network_share(req("nas:1445", "media", std::string("lab user"), std::string(" secret ")), b,
                                     {std::chrono::seconds(5), std::chrono::milliseconds(1)});
    EXPECT_EQ(r.mount_path, "/mnt/media");
    EXPECT_EQ(b.stored, " secret ");  // exactly as sent
    EXPECT_EQ(b.last_creds.username, "lab user");
    EXPECT_EQ(b.last_creds.password, " secret ");
    // Guards the indexed reads below; calls[0] is the lookup for an existing mount.
    ASSERT_GE(b.calls.size(), 5u);
    EXPECT_EQ(b.calls[1], "store nas lab user /media 1445");
    EXPECT_EQ(b.calls[2], "mount smb://lab%20user@nas:1445/media");
    for (const auto& c : b.calls) EXPECT_EQ(c.find("secret"), std::string::npos) << c;  // never in the URL
}

TEST(ShareMount, WithoutPasswordUsesTheStoredOneAndKeepsIt) {
    FakeBackend b;
    // Stands for a password saved by an earlier connection.
    b.stored = "kept";
    b.pending["smb://nas/media"] = "/mnt/m";
    ns::mount_network_share(req("smb://alice@nas/media", ""), b,
                            {std::chrono::seconds(5), std::chrono::milliseconds(1)});
    EXPECT_EQ(b.stored, "kept");
    // The account from the address wins over "stored-account"; only the password comes from the
    // stored item.
    EXPECT_EQ(b.last_creds.username, "alice");
    EXPECT_EQ(b.last_creds.password, "kept");
    // Storing the same password again would leave `stored` unchanged, so the value check above
    // could not notice it; the call list does.
    EXPECT_EQ(std::count_if(b.calls.begin(), b.calls.end(), [](const auto& c) { return c.starts_with("store"); }), 0);
    // A reconnect sends no account either: the stored item's account answers the system's question.
    FakeBackend r;
    r.stored = "kept";
    r.pending["smb://nas/media"] = "/mnt/m";
    ns::mount_network_share(req("smb://nas/media", ""), r, {std::chrono::seconds(5), std::chrono::milliseconds(1)});
    EXPECT_EQ(r.last_creds.username, "stored-account");
    // The key carries an empty account here, hence nothing after the space.
    EXPECT_EQ(r.calls[1], "lookup ");
}

TEST(ShareMount, FailuresAreReportedAndNothingIsMountedAfterAKeyringFailure) {
    FakeBackend b;
    // Makes store_password throw; the expected text is this message behind a fixed prefix.
    b.store_error = "The name org.freedesktop.secrets was not provided by any .service files";
    EXPECT_EQ(error_of([&] { ns::mount_network_share(req("nas", "media", {}, std::string("pw")), b); }),
              "Failed to store credentials in the Secret Service: The name org.freedesktop.secrets was not provided by "
              "any .service files");
    // The password is stored before the mount, so a failed store must end the request there.
    EXPECT_EQ(std::count_if(b.calls.begin(), b.calls.end(), [](const auto& c) { return c.starts_with("mount"); }), 0);

    // `pending` is empty, so the lookups after the mount have nothing to release however often
    // they run. The short durations bring the timeout about quickly.
    FakeBackend never;  // mounted, yet the share never shows up
    EXPECT_EQ(error_of([&] {
                  ns::mount_network_share(req("nas", "media"), never,
                                          {std::chrono::milliseconds(30), std::chrono::milliseconds(5)});
              }),
              "Timed out waiting for the network volume to appear. Check the server address and credentials.");

    // The path is trimmed before the check, so blanks count as empty; the next call shows the
    // trimmed path reaching the backend.
    EXPECT_EQ(error_of([&] { ns::disconnect_network_share("  ", b); }), "Mount path is required.");
    ns::disconnect_network_share(" /mnt/m ", b);
    EXPECT_EQ(b.calls.back(), "unmount /mnt/m");
}

// Without a Secret Service on the session bus, storing fails with its text and nothing is written
// anywhere else (there is no file fallback to look for: the store has no other path).
TEST(ShareSecrets, NoSecretServiceIsAClearFailure) {
    korvel::testing::TempDir dir{"korvel-no-bus"};
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
    ns::CredentialKey key{"nas", "alice", "/media", std::nullopt};
    // The password has a distinctive text, and the exact comparison below leaves no room for it in
    // the message.
    const std::string err = error_of([&] { ns::secret_store(key, "Network share smb://nas/media", "pw-never-shown"); });
    EXPECT_EQ(err, ns::kNoKeyring);
    // A lookup reports the unreachable service as "nothing stored" instead of throwing, unlike the
    // store.
    EXPECT_FALSE(ns::secret_lookup(key).has_value());
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

// A session bus that accepts and never answers (as a keyring waiting on a prompt that cannot show):
// the store gives up after its time limit with the same text.
TEST(ShareSecrets, ASilentKeyringIsGivenUpOnInTime) {
    korvel::testing::TempDir dir{"korvel-silent-bus"};
    const fs::path sock = dir / "bus";
    // The server binds the socket, prints "ready", then accepts connections and holds them without
    // a reply. Its accept times out every 0.05 seconds so the loop can look for the stop file;
    // after 20 seconds it ends by itself. Running unbuffered lets "ready" through at once.
    FILE* server =
        ::popen(("python3 -u -c \"import socket, time\ns = socket.socket(socket.AF_UNIX)\ns.bind('" + sock.string() +
                 "')\ns.listen(4)\nprint('ready')\nheld = []\nt = time.time()\ns.settimeout(0.05)\nimport os\n"
                 "while time.time() - t < 20 and not os.path.exists('" +
                 (dir / "stop").string() +
                 "'):\n"
                 "    try: held.append(s.accept())\n    except socket.timeout: pass\n\"")
                    .c_str(),
                "r");
    ASSERT_NE(server, nullptr);
    char ready[6] = {};
    // Blocks until the five letters and the newline have arrived. The server prints them after
    // listen, so the connection below cannot come too early.
    ASSERT_EQ(::fread(ready, 1, 6, server), 6u);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + sock.string()).c_str(), 1);
    ns::CredentialKey key{"nas", "alice", "/media", std::nullopt};
    // The steady clock is not moved by changes to the system time.
    const auto start = std::chrono::steady_clock::now();
    const std::string err =
        error_of([&] { ns::secret_store(key, "Network share smb://nas/media", "pw", std::chrono::milliseconds(800)); });
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(err, ns::kNoKeyring);
    // Leaves ample slack over the 800 ms limit, yet stays well below the server's 20 seconds, so
    // giving up cannot be mistaken for the server going away.
    EXPECT_LT(took, std::chrono::seconds(4));
    // Must come before pclose, which waits for the server to exit; the file ends its loop on the
    // next pass.
    std::ofstream(dir / "stop") << "";
    ::pclose(server);
}

TEST(NetworkBookmarks, SaveRenameDeleteAndList) {
    korvel::testing::TempDir dir{"korvel-bookmarks"};
    auto store = korvel::folder_store::FolderStoreState::open_or_create(dir / "home");
    // With no label given, the label is made from host and share.
    auto a = ns::upsert_bookmark(*store, {"nas", "media", std::nullopt, std::nullopt});
    EXPECT_EQ(a.label, "nas/media");
    EXPECT_EQ(a.id.size(), 36u);
    auto b = ns::upsert_bookmark(*store, {" NAS ", "/media/", 445, std::string("   ")});
    EXPECT_EQ(b.id, a.id);  // same canonical URL: one bookmark
    // The second save updates the stored host, trimmed but in the case it was typed; only the
    // canonical URL is lowercased.
    EXPECT_EQ(b.host, "NAS");
    EXPECT_EQ(b.canonical_url, "smb://nas/media");
    // 1445 is not the default port, so the canonical URL differs and a second bookmark is made.
    auto c = ns::upsert_bookmark(*store, {"nas", "media", 1445, std::string("gamma")});
    EXPECT_NE(c.id, a.id);
    EXPECT_EQ(c.canonical_url, "smb://nas:1445/media");
    // Comparing the dumped text pins the order of the keys as well as their values.
    EXPECT_EQ(
        ns::bookmark_json(c).dump(),
        R"({"id":")" + c.id +
            R"(","host":"nas","share":"media","port":1445,"label":"gamma","canonicalUrl":"smb://nas:1445/media"})");
    // A missing port is written as null, not left out: `at` throws on an absent key.
    EXPECT_EQ(ns::bookmark_json(a).at("port"), nullptr);

    ns::rename_bookmark(*store, a.id, "  Beta ");
    // A reconnect saves without a label: the renamed label stays.
    EXPECT_EQ(ns::upsert_bookmark(*store, {"nas", "media", std::nullopt, std::nullopt}).label, "Beta");
    ns::upsert_bookmark(*store, {"h", "x", std::nullopt, std::string("alpha")});
    std::vector<std::string> labels;
    for (const auto& r : ns::list_bookmarks(*store)) labels.push_back(r.label);
    // The order ignores case. Sorted by bytes, "Beta" would come before "alpha".
    EXPECT_EQ(labels, (std::vector<std::string>{"alpha", "Beta", "gamma"}));

    EXPECT_EQ(error_of([&] {
                  ns::upsert_bookmark(*store, {"nas", "///", std::nullopt, std::nullopt});
              }),
              "Host and share are required");
    // An account written into the host is refused, so no password lands in the profile.
    for (const char* host : {"dave:PW@127.0.0.1", "dave@nas", "@nas", " nas@ "})
        EXPECT_EQ(error_of([&] {
                      // The @ alone is enough for a refusal, even with an empty account as in
                      // "@nas" or nothing behind it as in " nas@ ".
                      ns::upsert_bookmark(*store, {host, "media", std::nullopt, std::nullopt});
                  }),
                  "Put the account in the Connect dialog, not in the host")
            << host;
    // Renaming needs a real label, whereas a save without one falls back to the existing or
    // derived label.
    EXPECT_EQ(error_of([&] { ns::rename_bookmark(*store, a.id, "  "); }), "Label is required");
    ns::delete_bookmark(*store, a.id);
    // Deleting is not repeatable: the second call finds no such id and fails, as does renaming it.
    EXPECT_EQ(error_of([&] { ns::delete_bookmark(*store, a.id); }),
              "invalid profile store: Network bookmark not found");
    EXPECT_EQ(error_of([&] { ns::rename_bookmark(*store, a.id, "x"); }),
              "invalid profile store: Network bookmark not found");
    // "alpha" and "gamma" remain, so the refused saves left no entries behind.
    EXPECT_EQ(ns::list_bookmarks(*store).size(), 2u);
}
