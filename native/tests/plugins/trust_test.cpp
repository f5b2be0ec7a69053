// The trust of community plugin files: the registry's record checked before promotion, the
// checksum and inventory recorded here, approvals bound to them, and the code served only while
// both still hold.
#include "services/plugins/files.hpp"
#include "services/plugins/install.hpp"
#include "services/plugins/state.hpp"
#include "services/plugins/trust.hpp"
#include "startup_updates/fixture.hpp"

using namespace korvel;
using namespace korvel::services::plugins;
using testutil::error_of;

namespace {

// The manifests and the refusal messages below spell this id out, so it cannot be changed here
// alone.
const std::string kId = "acme.viewer";

// The order matters to the tampering cases: f[1] is main.js, f[2] is the dusk theme.json, and
// pop_back() drops theme.css. perms is pasted into the manifest as it is, so it must be a JSON
// array.
std::vector<PluginFile> package(const std::string& main, const std::string& perms = "[\"filesystem.read\"]") {
    return {{"manifest.json", "{\"id\":\"acme.viewer\",\"name\":\"Viewer\",\"permissions\":" + perms + "}"},
            {"main.js", main},
            {"themes/dusk/theme.json", "{}"},
            {"themes/dusk/theme.css", ".x{}"}};
}

// The registry's record of a package, made from its own bytes.
ExpectedRelease record_of(const std::vector<PluginFile>& files) {
    ExpectedRelease r;
    // Assets carry release names, not installed paths: themes/dusk/theme.json is recorded as
    // theme-dusk.json. Size and hash are kept separately, which lets a test tell a size error from
    // a checksum error.
    for (const auto& f : files)
        r.assets.push_back({canonical_release_name(f.filename), f.content.size(), sha256_hex(f.content)});
    r.candidate_sha256 = candidate_checksum(files);
    return r;
}

// Requests and records in one go, with no dialog between. It throws when checksummed files were
// edited after an install, and one test passes it to error_of for that.
void approve() { record_approval(approval_request(kId)); }

}  // namespace

TEST(PluginTrust, ChecksumsOfKnownInputs) {
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // A fixed digest notices a change in how names and contents are combined, which the
    // comparisons below could miss because both of their sides would change together.
    EXPECT_EQ(candidate_checksum({{"manifest.json", "{}"}, {"main.js", "x"}}),
              "25c7e7c3251ae2a4bfb54538c7ca159b4ce9bb7c949b3cdf84c8148be36b9a01");
    // Installed theme files and their release assets have one checksum; the order does not count.
    EXPECT_EQ(candidate_checksum({{"themes/dusk/theme.css", "a"}, {"main.js", "x"}}),
              candidate_checksum({{"main.js", "x"}, {"theme-dusk.css", "a"}}));
    EXPECT_NE(candidate_checksum({{"main.js", "x"}}), candidate_checksum({{"main.js", "y"}}));
}

TEST(PluginTrust, ATamperedPackageIsRefusedBeforeAnythingIsWritten) {
    const auto good = package("export default {}");
    struct Case {
        const char* what;
        // Gets the files and the record, so a case can spoil one or both. The "../" case adds a
        // matching size and hash to the record, so the comparison of that asset finds nothing
        // wrong and the error must come from the name. In the same-size case both texts have 17
        // bytes, so the size agrees and the hash has to catch it.
        std::function<void(std::vector<PluginFile>&, ExpectedRelease&)> tamper;
        std::string error;
    } cases[] = {
        {"hash mismatch (same size)", [](auto& f, auto&) { f[1].content = "export default []"; },
         "Release asset \"main.js\" does not match the registry checksum"},
        {"extra file",
         [](auto& f, auto&) {
             f.push_back({"styles.css", "body{}"});
         },
         "Release asset \"styles.css\" is not in the registry record"},
        {"oversized file", [](auto& f, auto&) { f[2].content += std::string(1 << 20, ' '); },
         "Release asset \"theme-dusk.json\" does not match the registry size"},
        {"file left out", [](auto& f, auto&) { f.pop_back(); }, "Release asset \"theme-dusk.css\" is missing"},
        {"../ name",
         [](auto& f, auto& r) {
             f.push_back({"../evil.js", "x"});
             r.assets.push_back({"../evil.js", 1, sha256_hex("x")});
         },
         "Invalid install filename: ../evil.js"},
        {"candidate checksum", [](auto&, auto& r) { r.candidate_sha256 = std::string(64, '0'); },
         "Release candidate checksum does not match the registry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::World w;
        auto files = good;
        // The record describes the good files before c.tamper() changes anything, so a changed
        // file shows up as a difference from it.
        auto record = record_of(good);
        c.tamper(files, record);
        EXPECT_EQ(error_of([&] { install_verified_plugin(kId, files, record); }), c.error);
        EXPECT_FALSE(path_entry_exists(w.home / "plugins" / kId));
        // From plugins/acme.viewer the name ../evil.js leads here, one folder above the plugin's
        // own.
        EXPECT_FALSE(path_entry_exists(w.home / "plugins" / "evil.js"));
        EXPECT_TRUE(get_plugin_trust_state().install_meta.empty());
    }
}

TEST(PluginTrust, CodeRunsOnlyWithAnApprovalBoundToTheInstalledFiles) {
    testutil::World w;
    auto v1 = package("export default 1");
    install_verified_plugin(kId, v1, record_of(v1));
    auto meta = get_plugin_trust_state().install_meta.at(kId);
    EXPECT_EQ(meta.candidate_checksum, record_of(v1).candidate_sha256);
    // The inventory uses installed paths in package order, not the release names of the record.
    EXPECT_EQ(meta.candidate_inventory, (std::vector<std::string>{"manifest.json", "main.js", "themes/dusk/theme.json",
                                                                  "themes/dusk/theme.css"}));
    EXPECT_EQ(runnable_main_js(kId).refusal, "Permission review is required before activation (acme.viewer).");

    approve();
    EXPECT_EQ(get_plugin_trust_state().approved_permissions.at(kId), std::vector<std::string>{"filesystem.read"});
    EXPECT_EQ(runnable_main_js(kId).code, "export default 1");

    // An update with the same permissions keeps the approval; a rollback brings back the old files
    // with their record.
    auto v2 = package("export default 22");
    // v2 has other bytes and so another checksum, yet no approve() is needed, because the
    // permission list is the same.
    install_verified_plugin(kId, v2, record_of(v2));
    EXPECT_EQ(runnable_main_js(kId).code, "export default 22");
    rollback_verified_install(kId);
    EXPECT_EQ(runnable_main_js(kId).code, "export default 1");

    // A new permission needs a new approval.
    auto v3 = package("export default 3", "[\"filesystem.read\",\"network.fetch\"]");
    install_verified_plugin(kId, v3, record_of(v3));
    EXPECT_EQ(runnable_main_js(kId).refusal, "Permission review is required before activation (acme.viewer).");
    approve();
    EXPECT_EQ(runnable_main_js(kId).code, "export default 3");

    // A file edited on disk after install: refused, also for a new approval.
    auto state = get_plugin_trust_state();
    // With a source_repo set, approve() is expected to refuse the edited file. The last test sets
    // none for its hand-placed plugin, and there an edited file can be approved again.
    state.install_meta[kId].source_repo = "acme/viewer";
    set_plugin_trust_state_from_interface(state);
    // Written past the installer, so the recorded checksum still describes v3.
    testutil::write(w.home / "plugins" / kId / "main.js", "alert(1)");
    EXPECT_EQ(runnable_main_js(kId).refusal, "Checksummed plugin candidate changed before activation (acme.viewer)");
    EXPECT_EQ(error_of(approve), "Checksummed plugin candidate changed before activation (acme.viewer)");
}

TEST(PluginTrust, TheInterfaceCannotWriteApprovalsOrChecksums) {
    testutil::World w;
    auto v1 = package("export default 1");
    install_verified_plugin(kId, v1, record_of(v1));
    PluginTrustState s = get_plugin_trust_state();

    PluginTrustState forged = s;
    // The manifest asks for just this permission, and it is still refused, because approve() has
    // not run yet.
    forged.approved_permissions[kId] = {"filesystem.read"};
    EXPECT_EQ(error_of([&] { set_plugin_trust_state_from_interface(forged); }),
              "Permission approvals are recorded only through the confirmation dialog");

    approve();
    s = get_plugin_trust_state();
    forged = s;
    forged.approved_permissions[kId] = {"filesystem.read", "filesystem.write"};
    EXPECT_EQ(error_of([&] { set_plugin_trust_state_from_interface(forged); }),
              "Permission approvals are recorded only through the confirmation dialog");

    // Other install fields are the interface's; the checksum stays as recorded.
    forged = s;
    forged.install_meta[kId].source_repo = "acme/viewer";
    // This change causes no error, unlike the approvals above: the call goes through, source_repo
    // is taken over and the checksum is ignored.
    forged.install_meta[kId].candidate_checksum = std::string(64, 'a');
    set_plugin_trust_state_from_interface(forged);
    auto now = get_plugin_trust_state();
    EXPECT_EQ(now.install_meta.at(kId).source_repo, "acme/viewer");
    EXPECT_EQ(now.install_meta.at(kId).candidate_checksum, s.install_meta.at(kId).candidate_checksum);
    // The approval is bound to the recorded checksum, so running code shows that the binding is
    // still intact after the interface's write.
    EXPECT_EQ(runnable_main_js(kId).code, "export default 1");

    // Removing an approval (uninstall) is allowed and takes its binding along.
    forged = now;
    forged.approved_permissions.erase(kId);
    forged.install_meta.erase(kId);
    set_plugin_trust_state_from_interface(forged);
    now = get_plugin_trust_state();
    EXPECT_TRUE(now.approved_permissions.empty());
    // forged still carried approval_checksums, so it is the setter that drops the binding.
    EXPECT_TRUE(now.approval_checksums.empty());
    EXPECT_TRUE(now.install_meta.empty());
}

TEST(PluginTrust, AHandPlacedPluginRunsAfterAnApprovalThatRecordsItsInventory) {
    testutil::World w;
    const fs::path dir = w.home / "plugins" / kId;
    testutil::write(dir / "manifest.json", "{\"id\":\"acme.viewer\",\"permissions\":[]}");
    testutil::write(dir / "main.js", "export default 5");
    testutil::write(dir / "notes.txt", "not a plugin file");
    // The message differs from that of an installed plugin because nothing is recorded yet;
    // approve() makes the record from the files on disk.
    EXPECT_EQ(runnable_main_js(kId).refusal, "Plugin acme.viewer has no recorded files");
    approve();
    EXPECT_EQ(get_plugin_trust_state().install_meta.at(kId).candidate_inventory,
              (std::vector<std::string>{"manifest.json", "main.js"}));
    EXPECT_EQ(runnable_main_js(kId).code, "export default 5");
    // Same length as before, so a size comparison would not notice this edit.
    testutil::write(dir / "main.js", "export default 6");
    EXPECT_EQ(runnable_main_js(kId).refusal, "Checksummed plugin candidate changed before activation (acme.viewer)");
    // The developer approves the edited files again.
    approve();
    EXPECT_EQ(runnable_main_js(kId).code, "export default 6");
}
