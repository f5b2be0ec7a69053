#pragma once
// A temporary home with a real folder store, Workspace Folders made the way the app makes them, and
// the command-line tools the tests compare with (sqlite3, stat).
#include <cstdio>
#include <string>
#include <utility>

#include "folder_store/helpers.hpp"
#include "folder_store/state.hpp"
#include "folder_store/structured/store.hpp"
#include "services/workspace/db.hpp"
#include "services/workspace/descriptors.hpp"

namespace wstest {

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
using korvel::folder_store::FolderStoreState;
using testutil::error_of;
inline std::string sql(const fs::path& db, const std::string& text) { return testutil::sqlite3(db, text); }
// The error text of `f`, or "" when it raised none.
template <typename F>
std::string error_or_empty(F&& f) {
    const std::string e = testutil::error_of(std::forward<F>(f));
    return e == "<no error>" ? "" : e;
}

// The standard output of a shell command line (trailing newlines removed).
inline std::string run(const std::string& cmd) {
    std::string out;
    FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (rc != 0) ADD_FAILURE() << cmd << ": " << out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}

inline std::string quote(const fs::path& p) {
    std::string out = "'";
    for (char c : p.native()) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// "unix:{dev}:{ino}" as stat(1) reports the entry itself.
inline std::string stat_identity(const fs::path& p) { return "unix:" + run("stat -c '%d:%i' " + quote(p)); }

struct Home {
    testutil::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    std::shared_ptr<FolderStoreState> store = FolderStoreState::open_or_create(root / "home");

    // A registered local Workspace Folder at root/name (made on disk).
    ws::WorkspaceDescriptor local(const std::string& name) {
        const fs::path p = root / name;
        fs::create_directories(p);
        store->create_structured_local_with_id(p.string(), std::nullopt, {}, std::nullopt,
                                               ws::lifecycle::now_unix_ms());
        return ws::lifecycle::resolve_workspace_descriptor_exact(*store, p.string()).value();
    }
    // A registered portable one (made local, then converted).
    ws::WorkspaceDescriptor portable(const std::string& name) {
        const auto d = local(name);
        store->commit_authority(
            d.root_path,
            {korvel::folder_store::FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Portable}},
            ws::lifecycle::now_unix_ms());
        return ws::lifecycle::resolve_workspace_descriptor_exact(*store, d.root_path).value();
    }
    // A folder holding a ".korvel" bundle that the profile has never registered.
    fs::path unregistered(const std::string& name) {
        const fs::path p = root / name;
        fs::create_directories(p / ".korvel");
        korvel::folder_store::structured::StructuredFolderStore::create(
            p / ".korvel", korvel::folder_store::structured::Uuid::random(),
            korvel::folder_store::structured::Uuid::random(), 1);
        return p;
    }
};

}  // namespace wstest
