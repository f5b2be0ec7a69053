#pragma once
// The command home of the lifecycle tests: the member catalog reconciler registered as service
// activation registers it, HOME pointed at root/user for the test's length (discovery walks it, the
// home trash lies under it), and the small readers the tests compare with.
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "workspace_commands/command_home.hpp"
#include "folder_store/member_catalog_reconciler/member_catalog_reconciler.hpp"

namespace wscmd {

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;

struct EnvHome {
    std::map<std::string, std::optional<std::string>> saved;
    explicit EnvHome(const fs::path& user) {
        fs::create_directories(user);
        for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"}) {
            const char* old = std::getenv(v);
            saved[v] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv("HOME", user.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
        ::unsetenv("XDG_DATA_HOME");
        ::unsetenv("GIT_CONFIG_GLOBAL");
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
    }
    ~EnvHome() {
        for (auto& [k, v] : saved) v ? ::setenv(k.c_str(), v->c_str(), 1) : ::unsetenv(k.c_str());
    }
};

struct LifecycleHome : CommandHome {
    fs::path user = root / "user";
    EnvHome env{user};

    // As service activation does it: the process's reconciler, its event sent to every window.
    void start_reconciler() {
        namespace rc = korvel::folder_store::member_catalog_reconciler;
        auto* a = &app;
        app.states().manage(
            std::make_shared<rc::MemberCatalogReconciler>(store, [a](const rc::CatalogReconciledPayload& p) {
                a->emit_all(rc::kCatalogReconciledEvent, json::parse(rc::to_json(p).dump()));
            }));
    }

    // A descriptor's answer as the channel carries it.
    static std::string descriptor_text(const std::string& id, const fs::path& root, const char* mode,
                                       const fs::path& storage) {
        ordered_json j;
        j["workspaceId"] = id;
        j["rootPath"] = root.string();
        j["storageMode"] = mode;
        j["storageRoot"] = storage.string();
        return j.dump();
    }
    // The registered roots, in the registry's order.
    std::vector<std::string> registered_roots() {
        std::vector<std::string> out;
        for (const auto& row : store->list_structured_workspaces()) out.push_back(row.root_path);
        return out;
    }
    // Every entry below dir with its kind, and every file's digest, as find(1) and md5sum(1) tell.
    static std::string tree(const fs::path& dir) {
        return wstest::run(
            "cd " + wstest::quote(dir) +
            " && find . -printf '%p %y\\n' | LC_ALL=C sort && find . -type f -exec md5sum {} + | LC_ALL=C sort");
    }
};

}  // namespace wscmd
