// The read side of the folder registry: bindings, bundle roots, resolution of Structured Folders,
// snapshots, the listing of registered workspaces, display names, members, and the inspection of a
// folder's hidden bundle. Nothing here writes profile.db or a bundle.
//
// A bundle inside a folder the profile does not know is outside input: it is opened read-only
// (StructuredFolderStore::open_read_only), so that looking at it never recovers, adopts or bumps
// anything; a registered bundle is opened normally (its interrupted writes are settled).
#include "folder_store/bindings.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/paths.hpp"
#include "folder_store/state.hpp"
#include "folder_store/store_sql.hpp"
#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/structured/presentation_files.hpp"
#include "folder_store/structured/store.hpp"

namespace korvel::folder_store {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace store_sql;
using structured::StructuredFolderStore;
using structured::StructuredFolderStoreError;

namespace {

// Joined to a normalized folder path to find a bundle kept inside that folder. The store's own
// home can also bear this name, which open_structured_workspace has to rule out.
constexpr std::string_view kBundleDirName = ".korvel";

// Runs f, turning a bundle store failure into the folder store's error.
template <typename F>
auto mapped(F&& f) {
    // Only StructuredFolderStoreError is translated; any other exception passes through as it is.
    // The plain auto return type hands the result back by value, so nothing refers into a bundle
    // that was local to f.
    try {
        return f();
    } catch (const StructuredFolderStoreError& e) {
        throw map_structured_error(e);
    }
}

// An empty string counts as valid.
bool valid_utf8(std::string_view s) {
    int32_t i = 0;
    const auto n = static_cast<int32_t>(s.size());
    while (i < n) {
        UChar32 c;
        // U8_NEXT moves i past the bytes it consumed and sets c negative for an ill-formed
        // sequence, so a name cut in the middle of a character is rejected at its last bytes.
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), i, n, c);
        if (c < 0) return false;
    }
    return true;
}

// Gives nothing when folderDisplay is missing or not an object, or when its name is missing, not a
// string or only whitespace. Callers can therefore treat every such case as "no name set".
std::optional<std::string> nonblank_name(const json& document) {
    auto d = document.find("folderDisplay");
    if (d == document.end() || !d->is_object()) return std::nullopt;
    auto n = d->find("name");
    if (n == d->end() || !n->is_string()) return std::nullopt;
    const std::string& name = n->get_ref<const std::string&>();
    // Trimming serves only the blank test. The name is returned as written, so " Work " keeps its
    // spaces.
    if (trim_unicode_space(name).empty()) return std::nullopt;
    return name;
}

// The presentation an authored read may use: refused when the bundle isolated it.
void refuse_isolated(const structured::LoadedStructuredPresentation& p, std::string_view fallback) {
    // The bundle's own isolation_reason wins; fallback is used only when none was recorded. Every
    // other load state passes.
    if (p.state == structured::PresentationLoadState::Isolated)
        throw ProfileStoreError::invalid(p.isolation_reason ? std::string_view(*p.isolation_reason) : fallback);
}

}  // namespace

// Returns a view into s, so the caller must keep the underlying string alive. Whitespace is judged
// per code point, which covers characters such as the no-break space that a byte-wise trim would
// miss.
std::string_view trim_unicode_space(std::string_view s) {
    auto is_space_at = [&](size_t i, size_t* len) {
        int32_t off = static_cast<int32_t>(i);
        UChar32 c;
        U8_NEXT(reinterpret_cast<const uint8_t*>(s.data()), off, static_cast<int32_t>(s.size()), c);
        *len = static_cast<size_t>(off) - i;
        // Ill-formed bytes give a negative c and count as non-space, so trimming stops at them
        // instead of dropping them.
        return c >= 0 && u_isUWhiteSpace(c);
    };
    size_t start = 0, len = 0;
    while (start < s.size() && is_space_at(start, &len)) start += len;
    size_t end = s.size();
    while (end > start) {
        // Steps back over continuation bytes (10xxxxxx) to the start of the last character. For
        // "a" plus a no-break space, bytes 61 C2 A0, end is 3 and back goes from 2 to 1; the two
        // bytes decode as a space and end becomes 1.
        size_t back = end - 1;
        while (back > start && (static_cast<unsigned char>(s[back]) & 0xC0) == 0x80) --back;
        // The length test makes sure the decoded character reaches exactly to end. With bytes 61
        // 20 80, back lands on the space at 1, whose length 1 gives 2 rather than 3, so the stray
        // byte and the space before it are both kept.
        if (!is_space_at(back, &len) || back + len != end) break;
        end = back;
    }
    return s.substr(start, end - start);
}

// These words differ from the authority_kind values in the profile, which are structured-local and
// structured-portable; the two sets are not interchangeable.
std::string_view storage_kind_text(StorageKind kind) { return kind == StorageKind::Local ? "local" : "portable"; }

void to_json(nlohmann::ordered_json& j, const PortableWorkspaceInspection& i) {
    j = nlohmann::ordered_json::object();
    j["hasPortableBundle"] = i.has_portable_bundle;
    // An absent ID is written as an explicit null, so the key is present in every result.
    j["folderId"] = i.folder_id ? nlohmann::ordered_json(*i.folder_id) : nlohmann::ordered_json(nullptr);
    j["hasCollision"] = i.has_collision;
    j["alreadyRegistered"] = i.already_registered;
}

// Falls back in steps: the name in the document, then the last path component, then the whole
// path. With no name set, "/data/Notes" lists as "Notes", while "/" has an empty last component
// and lists as "/".
std::string structured_list_name(const json& document, const std::string& root_path) {
    if (auto name = nonblank_name(document)) return *name;
    const std::string last = fs::path(root_path).filename().string();
    if (!last.empty() && valid_utf8(last)) return last;
    return root_path;
}

// Looks up the active Folder whose current location is exactly this text, so the path must already
// be normalized. Nothing is returned when no such Folder exists; a row that is present but
// malformed throws instead. The variant tells callers whether a bundle or the profile itself holds
// the presentation.
std::optional<FolderBinding> read_folder_binding(SQLite::Database& db, const std::string& normalized_path) {
    // Raw column values. IDs, kind and required columns are checked after the statement has been
    // released.
    struct Row {
        std::string folder_id, kind, display_path;
        std::optional<std::string> locator, generation, pres_json;
        uint64_t entity_revision = 0;
        std::optional<uint64_t> pres_rev;
    };
    auto row = sql_step("failed to inspect Folder binding", [&]() -> std::optional<Row> {
        SQLite::Statement q(
            db,
            "SELECT f.folder_id, f.entity_revision, b.authority_kind, b.bundle_locator, "
            "b.bundle_generation, l.display_path, p.presentation_revision, p.presentation_json "
            "FROM folder_locations l JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
            "JOIN folder_bindings b ON b.folder_id = f.folder_id "
            "LEFT JOIN folder_presentations p ON p.folder_id = f.folder_id "
            "WHERE l.normalized_path = ?1 AND l.location_state = 'current'");
        q.bind(1, normalized_path);
        if (!q.executeStep()) return std::nullopt;
        Row r;
        // value() throws if the column yields nothing, so a required column cannot silently become
        // an empty string. The columns read without it are allowed to be absent.
        r.folder_id = opt_text(q.getColumn(0)).value();
        r.entity_revision = opt_count(q.getColumn(1)).value();
        r.kind = opt_text(q.getColumn(2)).value();
        r.locator = opt_text(q.getColumn(3));
        r.generation = opt_text(q.getColumn(4));
        r.display_path = opt_text(q.getColumn(5)).value();
        // The presentation comes through a LEFT JOIN, so these last two columns are NULL for a
        // Folder that has no presentation row.
        r.pres_rev = opt_count(q.getColumn(6));
        r.pres_json = opt_text(q.getColumn(7));
        return r;
    });
    if (!row) return std::nullopt;
    const std::string folder_id = parse_uuid("Folder ID", row->folder_id);
    if (row->kind == "structured-local" || row->kind == "structured-portable") {
        // Demanded for portable bindings too, although structured_bundle_root uses the locator
        // only for local ones.
        if (!row->locator) throw ProfileStoreError::invalid("Structured Folder binding is missing its locator");
        if (!row->generation) throw ProfileStoreError::invalid("Structured Folder binding is missing its generation");
        StructuredBinding b;
        b.bundle_generation = parse_uuid("bundle generation", *row->generation);
        b.display_path = row->display_path;
        b.bundle_locator = *row->locator;
        b.folder_id = folder_id;
        b.storage = row->kind == "structured-local" ? StorageKind::Local : StorageKind::Portable;
        return b;
    }
    // An unknown kind is refused here rather than being read as a profile-configured Folder.
    if (row->kind != "profile-configured")
        throw ProfileStoreError::invalid(fmt::format("unsupported Folder authority kind: {}", row->kind));
    ConfiguredFolderRecord c;
    c.document = read_presentation_row(row->pres_rev, row->pres_json);
    // Without a presentation row the revision is 0.
    c.presentation_revision = row->pres_rev.value_or(0);
    c.display_path = row->display_path;
    c.folder_id = folder_id;
    c.entity_revision = row->entity_revision;
    return c;
}

// ---- FolderStore: the caller holds the mutex ----

fs::path FolderStore::structured_bundle_root(const std::string& normalized_path, const StructuredBinding& b) const {
    // A portable bundle is derived from the folder's path, not from the stored locator, so
    // "/data/Notes" gives "/data/Notes/.korvel" wherever the folder is registered. A local bundle
    // uses its locator, taken relative to home unless it is absolute.
    if (b.storage == StorageKind::Portable) return fs::path(normalized_path) / kBundleDirName;
    fs::path locator(b.bundle_locator);
    return locator.is_absolute() ? locator : home / locator;
}

StructuredFolderStore FolderStore::open_structured_binding(const std::string& normalized_path,
                                                           const StructuredBinding& b) {
    StructuredFolderStore bundle =
        mapped([&] { return StructuredFolderStore::open(structured_bundle_root(normalized_path, b)); });
    // A reference obtained from bundle, so it is used only before bundle is returned.
    const auto& state = bundle.verified_at_open();
    // The profile row and the bundle each record the identity. Comparing them stops a different
    // bundle that sits at the expected place from being used under this Folder's registration; the
    // generation check below does the same for another generation of the same Folder.
    if (state.folder_id.str() != b.folder_id)
        throw ProfileStoreError::invalid("Structured Folder binding Folder ID disagrees with metadata.db");
    if (state.store_generation.str() != b.bundle_generation)
        throw ProfileStoreError::invalid("Structured Folder binding generation disagrees with metadata.db");
    return bundle;
}

// Answers from the profile alone. The bundle is not opened, so a result does not prove that it
// exists or matches its binding; open_structured_workspace checks that.
std::optional<StructuredWorkspaceBinding> FolderStore::resolve_structured_binding(const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    // Tested before the lookup, so a folder in the trash resolves to nothing even while its
    // registration remains.
    if (path_is_in_trash(resolved.normalized_path)) return std::nullopt;
    auto b = read_folder_binding(profile.connection(), resolved.normalized_path);
    if (!b) return std::nullopt;
    const auto* sb = std::get_if<StructuredBinding>(&*b);
    if (!sb) return std::nullopt;
    return StructuredWorkspaceBinding{resolved.normalized_path, structured_bundle_root(resolved.normalized_path, *sb),
                                      sb->folder_id, sb->storage};
}

// Returns the workspace description together with the open bundle, so a caller can go on reading
// without a second opening. An empty result means there is no structured workspace here; a bundle
// that is found but cannot be opened or disagrees with its binding throws.
std::optional<FolderStore::OpenedStructuredWorkspace> FolderStore::open_structured_workspace(const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    if (path_is_in_trash(resolved.normalized_path)) return std::nullopt;
    auto b = read_folder_binding(profile.connection(), resolved.normalized_path);
    if (b) {
        const auto* sb = std::get_if<StructuredBinding>(&*b);
        // A profile-configured Folder ends the search: a bundle lying inside it is not looked for.
        if (!sb) return std::nullopt;
        StructuredFolderStore bundle = open_structured_binding(resolved.normalized_path, *sb);
        // Filled in before the return below moves bundle away, since it reads the root and ID from
        // it.
        ResolvedStructuredWorkspace ws{bundle.root(), bundle.verified_at_open().folder_id.str(), sb->storage, true};
        return OpenedStructuredWorkspace{std::move(ws), std::move(bundle)};
    }
    // No Folder: a bundle found inside the folder, read-only until the user adopts it.
    const fs::path candidate = fs::path(resolved.normalized_path) / kBundleDirName;
    struct stat st {};
    // lstat does not follow links, so a dangling link still counts as present and goes on to the
    // opening below. Any lstat failure, not just a missing entry, gives an empty result.
    if (::lstat(candidate.c_str(), &st) != 0) return std::nullopt;
    std::error_code e1, e2;
    // Both sides are resolved so that a home reached through a symbolic link is still recognised.
    // If either cannot be resolved, the comparison is skipped and the opening decides.
    const fs::path c = fs::canonical(candidate, e1), h = fs::canonical(home, e2);
    if (!e1 && !e2 && c == h) return std::nullopt;  // the home folder is ~/.korvel, not a bundle
    StructuredFolderStore bundle = mapped([&] { return StructuredFolderStore::open_read_only(candidate); });
    // The final false marks the workspace as not registered, in contrast to the true given for a
    // bound Folder.
    ResolvedStructuredWorkspace ws{candidate, bundle.verified_at_open().folder_id.str(), StorageKind::Portable, false};
    return OpenedStructuredWorkspace{std::move(ws), std::move(bundle)};
}

// Goes through the full opening and its checks, then keeps only the description; the bundle is
// released on return.
std::optional<ResolvedStructuredWorkspace> FolderStore::resolve_structured_workspace(const std::string& path) {
    auto opened = open_structured_workspace(path);
    if (!opened) return std::nullopt;
    return std::move(opened->workspace);
}

namespace {

// Takes a bundle that is already open, which lets the listing use a single opening for both
// verification and presentation.
AuthoredPresentation authored_from(const ResolvedStructuredWorkspace& ws, StructuredFolderStore& bundle) {
    const auto loaded = mapped([&] { return bundle.load_presentation(); });
    // Must come before the document is used, so that an isolated presentation never reaches the
    // caller as authored content.
    refuse_isolated(loaded, "presentation.json is invalid");
    AuthoredPresentation out;
    out.folder_id = ws.folder_id;
    out.presentation_revision = loaded.document.presentation_revision;
    out.document = mapped([&] { return loaded.document.to_json(); });
    return out;
}

}  // namespace

// Also serves an unregistered bundle found in the folder. Where the other lookups return an empty
// result, this one throws.
AuthoredPresentation FolderStore::load_authored_presentation(const std::string& path) {
    auto opened = open_structured_workspace(path);
    if (!opened) throw ProfileStoreError::invalid("Not a Structured Folder");
    return authored_from(opened->workspace, opened->bundle);
}

// Reads the presentation at the bundle root without going through open_structured_binding, so the
// bundle's ID and generation are not compared with the binding. The trash is not consulted, and an
// isolated presentation is not refused.
FolderSnapshot FolderStore::inspect_folder(const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    auto b = read_folder_binding(profile.connection(), resolved.normalized_path);
    FolderSnapshot s;
    s.normalized_path = resolved.normalized_path;
    s.display_path = resolved.display_path;
    // For an unknown folder only the two paths are filled in; the other fields keep their
    // defaults.
    if (!b) return s;
    if (const auto* sb = std::get_if<StructuredBinding>(&*b)) {
        const fs::path root = structured_bundle_root(resolved.normalized_path, *sb);
        const auto loaded = mapped([&] { return structured::load_presentation_at(root); });
        s.folder_id = sb->folder_id;
        // The display path stored with the registration replaces the one resolved from the
        // argument.
        s.display_path = sb->display_path;
        s.presentation_revision = loaded.document.presentation_revision;
        s.file_header_hidden = loaded.document.folder_header.file_hidden;
        s.page_header_hidden = loaded.document.folder_header.page_hidden;
        return s;
    }
    const auto& c = std::get<ConfiguredFolderRecord>(*b);
    s.folder_id = c.folder_id;
    s.display_path = c.display_path;
    s.presentation_revision = c.presentation_revision;
    s.file_header_hidden = c.document.folder_header.file_hidden;
    s.page_header_hidden = c.document.folder_header.page_hidden;
    return s;
}

// Works in two passes: first it collects the registered rows, then it examines each bundle. A row
// ends with either a summary or a failure, and busy marks a summary made without opening the
// bundle.
std::vector<StructuredWorkspaceRow> FolderStore::list_structured_workspaces() {
    SQLite::Database& db = profile.connection();
    std::vector<StructuredWorkspaceRow> rows;
    {
        // Held in an optional so that preparing happens inside sql_step under its own message. The
        // enclosing block destroys the statement before the second pass, which runs further
        // queries on the same connection.
        std::optional<SQLite::Statement> q;
        sql_step("failed to prepare Structured Folder path listing", [&] {
            q.emplace(db,
                      "SELECT l.normalized_path, f.folder_id, b.authority_kind FROM folder_locations l "
                      "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                      "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                      "AND b.authority_kind IN ('structured-local', 'structured-portable') "
                      "WHERE l.location_state = 'current' ORDER BY l.normalized_path");
        });
        while (sql_step("failed to list Structured Folder paths", [&] { return q->executeStep(); })) {
            StructuredWorkspaceRow r;
            sql_step("failed to decode Structured Folder paths", [&] {
                r.root_path = opt_text(q->getColumn(0)).value();
                r.folder_id = opt_text(q->getColumn(1)).value();
                // The query admits only the two structured kinds, so whatever is not local here is
                // portable.
                r.storage = opt_text(q->getColumn(2)).value() == "structured-local" ? StorageKind::Local
                                                                                    : StorageKind::Portable;
            });
            rows.push_back(std::move(r));
        }
    }
    for (auto& r : rows) {
        try {
            // Done inside the try so that one malformed ID fails its own row and not the whole
            // listing.
            r.folder_id = parse_uuid("Folder ID", r.folder_id);
            // A bundle another write holds is not waited for (the wait would be 15 s per bundle): it
            // is listed as present, as it is.
            if (auto b = read_folder_binding(db, r.root_path)) {
                if (const auto* sb = std::get_if<StructuredBinding>(&*b);
                    sb && structured::bundle_write_lock_is_held(structured_bundle_root(r.root_path, *sb))) {
                    // Stays an empty object if the presentation cannot be read during the write;
                    // structured_list_name then uses the folder's own name.
                    json document = json::object();
                    try {
                        document = structured::load_presentation_at(structured_bundle_root(r.root_path, *sb))
                                       .document.to_json();
                    } catch (const std::exception&) {}
                    // This shorter summary leaves the icon and its colour unset.
                    StructuredWorkspaceSummary s;
                    s.root_path = r.root_path;
                    s.name = structured_list_name(document, r.root_path);
                    s.folder_id = r.folder_id;
                    s.storage = r.storage;
                    r.summary = std::move(s);
                    r.busy = true;
                    continue;
                }
            }
            // One opening per root: it verifies the bundle, and the presentation is read from it.
            auto opened = open_structured_workspace(r.root_path);
            // An empty result is possible for a registered row, for example when its folder now
            // lies in the trash; such a row is listed as a failure.
            if (!opened) throw ProfileStoreError::invalid("Structured Folder binding could not be resolved");
            const AuthoredPresentation authored = authored_from(opened->workspace, opened->bundle);
            StructuredWorkspaceSummary s;
            s.root_path = r.root_path;
            s.name = structured_list_name(authored.document, r.root_path);
            if (auto d = authored.document.find("folderDisplay"); d != authored.document.end() && d->is_object()) {
                if (auto i = d->find("icon"); i != d->end() && i->is_string()) s.icon = i->get<std::string>();
                // The colour is passed on as whatever JSON value is stored, while the icon is
                // accepted only as a string.
                if (auto c = d->find("iconColor"); c != d->end()) s.icon_color = *c;
            }
            s.folder_id = opened->workspace.folder_id;
            s.storage = opened->workspace.storage;
            r.summary = std::move(s);
        } catch (const ProfileStoreError& e) {
            // The failure stays on this row and the loop goes on to the next one. The summary is
            // assigned last, so a failed row has none.
            r.failure = e.what();
        }
    }
    return rows;
}

// Unlike structured_list_name, this does not fall back to the folder's path: an empty result means
// no binding, a profile-configured Folder or a blank name. An isolated presentation throws.
std::optional<std::string> FolderStore::structured_workspace_display_name(const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    auto b = read_folder_binding(profile.connection(), resolved.normalized_path);
    if (!b) return std::nullopt;
    const auto* sb = std::get_if<StructuredBinding>(&*b);
    if (!sb) return std::nullopt;
    const auto loaded =
        mapped([&] { return structured::load_presentation_at(structured_bundle_root(resolved.normalized_path, *sb)); });
    refuse_isolated(loaded, "Structured Folder presentation is isolated-invalid");
    return nonblank_name(mapped([&] { return loaded.document.to_json(); }));
}

// Computes the bundle root of each registered structured Folder and compares it with the given
// one. The roots are not stored in this form, so the query cannot do the matching itself.
bool FolderStore::is_registered_bundle_root(const fs::path& bundle_root) {
    SQLite::Database& db = profile.connection();
    // Normalization is purely textual: "/data/./Notes/.korvel" matches "/data/Notes/.korvel", but
    // symbolic links are not resolved, so a root reached through one does not match.
    const fs::path wanted = bundle_root.lexically_normal();
    std::optional<SQLite::Statement> q;
    sql_step("failed to prepare Structured Folder path listing", [&] {
        q.emplace(db,
                  "SELECT l.normalized_path, b.authority_kind, b.bundle_locator FROM folder_locations l "
                  "JOIN folders f ON f.folder_id = l.folder_id AND f.lifecycle = 'active' "
                  "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                  "AND b.authority_kind IN ('structured-local', 'structured-portable') "
                  "WHERE l.location_state = 'current'");
    });
    while (sql_step("failed to list Structured Folder paths", [&] { return q->executeStep(); })) {
        // Only the storage kind and locator are filled in, as structured_bundle_root needs nothing
        // else.
        StructuredBinding b;
        std::string root;
        sql_step("failed to decode Structured Folder paths", [&] {
            root = opt_text(q->getColumn(0)).value();
            b.storage =
                opt_text(q->getColumn(1)).value() == "structured-local" ? StorageKind::Local : StorageKind::Portable;
            b.bundle_locator = opt_text(q->getColumn(2)).value_or("");
        });
        if (structured_bundle_root(root, b).lexically_normal() == wanted) return true;
    }
    return false;
}

std::vector<structured::MemberRecord> FolderStore::list_structured_members(const fs::path& bundle_root) {
    // Decided before anything is opened, because it selects between the normal and the read-only
    // opening.
    const bool registered = is_registered_bundle_root(bundle_root);
    return mapped([&] {
        // The bundle lives only inside the lambda; the member records are returned by value and it
        // is released.
        StructuredFolderStore bundle =
            registered ? StructuredFolderStore::open(bundle_root) : StructuredFolderStore::open_read_only(bundle_root);
        return structured::domain::list_members(bundle.connection());
    });
}

// Describes what adding this folder would meet: whether it holds a bundle, whose ID that is, and
// whether the ID is already registered here or elsewhere.
PortableWorkspaceInspection FolderStore::inspect_portable_workspace(const std::string& path) {
    const ResolvedFolderPath resolved = resolve_folder_path(path);
    const fs::path candidate = fs::path(resolved.normalized_path) / kBundleDirName;
    PortableWorkspaceInspection out;
    struct stat st {};
    // stat follows links, so a link to a directory is accepted. Anything else gives the default
    // result, whereas a directory that cannot be opened as a bundle throws.
    if (::stat(candidate.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return out;
    // Inspection only: the bundle is neither recovered nor adopted, whoever owns it.
    const std::string folder_id = mapped([&] {
        StructuredFolderStore bundle = StructuredFolderStore::open_read_only(candidate);
        return bundle.verified_at_open().folder_id.str();
    });
    // Searches by the ID found in the bundle, not by path, to learn where the profile believes
    // this Folder lives. With no match, both registration flags stay at their defaults.
    auto registered = sql_step("failed to detect portable Folder ID binding", [&]() -> std::optional<std::string> {
        SQLite::Statement q(profile.connection(),
                            "SELECT l.normalized_path FROM folders f "
                            "JOIN folder_bindings b ON b.folder_id = f.folder_id "
                            "JOIN folder_locations l ON l.folder_id = f.folder_id AND l.location_state = 'current' "
                            "WHERE f.folder_id = ?1 AND f.lifecycle = 'active'");
        q.bind(1, folder_id);
        if (!q.executeStep()) return std::nullopt;
        return opt_text(q.getColumn(0)).value();
    });
    out.has_portable_bundle = true;
    out.folder_id = folder_id;
    if (registered) {
        // If the ID is registered at "/a/Notes", inspecting "/a/Notes" reports it as already
        // registered. Inspecting "/b/Notes" while "/a/Notes" still exists reports a collision,
        // since two folders then carry one ID.
        out.already_registered = *registered == resolved.normalized_path;
        // The same folder moved here is no collision: adding it points its registration here.
        out.has_collision = !out.already_registered && !registration_moved_to(profile.connection(), folder_id,
                                                                              *registered, resolved.normalized_path);
    }
    return out;
}

// True only when the registered path is gone and the folder at normalized_path has the recorded
// platform identity. Any doubt gives false, which inspect_portable_workspace reports as a
// collision.
bool registration_moved_to(SQLite::Database& db, const std::string& folder_id, const std::string& holder,
                           const std::string& normalized_path) {
    struct stat st {};
    // The NUL test comes first because c_str() would end there and lstat would examine a
    // different, shorter path. errno is read only after lstat has failed, and only ENOENT counts
    // as gone: a path that is merely unreadable proves nothing.
    if (holder.find('\0') != std::string::npos || ::lstat(holder.c_str(), &st) == 0 || errno != ENOENT) return false;
    const PlatformIdentity here = folder_platform_identity(normalized_path);
    // Without both identifiers a move cannot be told from a copy.
    if (!here.volume_id || !here.platform_file_id) return false;
    // A rename within a volume keeps the file's identity, while a copy gets a new one, so a copied
    // folder finds no row here even after the original has been deleted.
    return sql_step("failed to detect Folder ID collision", [&] {
        SQLite::Statement q(db,
                            "SELECT 1 FROM folder_locations WHERE folder_id = ?1 AND location_state = 'current' "
                            "AND volume_id = ?2 AND platform_file_id = ?3");
        q.bind(1, folder_id);
        q.bind(2, *here.volume_id);
        q.bind(3, *here.platform_file_id);
        return q.executeStep();
    });
}

}  // namespace korvel::folder_store
