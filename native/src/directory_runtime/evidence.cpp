/*
 * Turns one raw file-system event into evidence about a watched folder, and holds the path rules
 * that mapping rests on. map_notify_event sorts the event by kind and, where the kind gives usable
 * paths, keeps what concerns the root or its direct children. Its tests go through parent_of and
 * paths_equal, so spellings that differ only in trailing separators count as one path. No state is
 * kept between calls.
 */
#include "directory_runtime/evidence.hpp"

#include <cstdlib>

#include "utils/text.hpp"
#include "services/filesystem/entry.hpp"

namespace korvel::directory_runtime {

namespace fse = platform::fs_events;

namespace {
// Removes even a lone separator, so "/" becomes empty; compare the result only with text stripped
// the same way.
std::string_view strip_seps(std::string_view s) {
    while (!s.empty() && (s.back() == '/' || s.back() == '\\')) s.remove_suffix(1);
    return s;
}
}  // namespace

const char* kind_text(DirectoryEvidenceKind k) {
    switch (k) {
        case DirectoryEvidenceKind::Create:
            return "create";
        case DirectoryEvidenceKind::Remove:
            return "remove";
        case DirectoryEvidenceKind::Rename:
            return "rename";
        case DirectoryEvidenceKind::ContentChange:
            return "content-change";
        case DirectoryEvidenceKind::RootGone:
            return "root-gone";
        case DirectoryEvidenceKind::Overflow:
            return "overflow";
        case DirectoryEvidenceKind::Ambiguous:
            return "ambiguous";
    }
    // A value outside the enumerators reads as overflow, the kind that makes a listing be read
    // again.
    return "overflow";
}

void to_json(json& j, const DirectoryEvidence& e) {
    j = json::object();
    j["kind"] = kind_text(e.kind);
    if (e.path) j["path"] = *e.path;
    if (e.fromPath) j["fromPath"] = *e.fromPath;
    if (e.toPath) j["toPath"] = *e.toPath;
}

std::string path_string(std::string_view path) { return services::filesystem::lossy_text(path); }

std::string normalize_session_path(std::string_view text) {
    std::string t = utils::text::trim(text);
    if (!t.empty()) {
        // Given a null buffer, realpath allocates the result, so it is copied and then freed. It
        // fails for a path that does not exist; a vanished "/w/gone/" therefore gets its key
        // "/w/gone" from the fallback below.
        if (char* r = ::realpath(t.c_str(), nullptr)) {
            std::string key = path_string(r);
            std::free(r);
            return key;
        }
    }
    return std::string(strip_seps(t));
}

bool paths_equal(std::string_view a, std::string_view b) { return a == b || strip_seps(a) == strip_seps(b); }

std::optional<std::string> parent_of(std::string_view path) {
    // As a path library sees it: trailing separators ignored; "/" and "" have no parent; "a" has "".
    while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
    if (path.empty() || path == "/") return std::nullopt;
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return std::string();
    // Without this case "/a" would get an empty parent, which is the answer for the relative path
    // "a".
    if (slash == 0) return std::string("/");
    // In "/w//a" the last slash is at index 3, which leaves "/w/"; the loop below cuts that to
    // "/w".
    auto parent = path.substr(0, slash);
    while (parent.size() > 1 && parent.back() == '/') parent.remove_suffix(1);
    return std::string(parent);
}

bool is_root_or_child(std::string_view root, std::string_view path) {
    std::string p = path_string(path);
    if (paths_equal(root, p)) return true;
    return is_direct_child(root, path);
}

bool is_direct_child(std::string_view root, std::string_view path) {
    auto parent = parent_of(path);
    // Only the immediate parent counts: with root "/w", "/w/a" matches, while "/w/a/b" has the
    // parent "/w/a" and does not.
    return parent && paths_equal(root, path_string(*parent));
}

// An empty result means the event has no bearing on the folder, and the caller queues nothing for
// it.
std::vector<DirectoryEvidence> map_notify_event(const std::string& root, const fse::NotifyEvent& ev) {
    using K = DirectoryEvidenceKind;
    std::vector<DirectoryEvidence> out;
    auto any_relevant = [&] {
        for (auto& p : ev.paths)
            if (is_root_or_child(root, p)) return true;
        return false;
    };
    switch (ev.kind) {
        case fse::EventKind::Access:
            break;
        case fse::EventKind::Create:
            for (auto& p : ev.paths) {
                if (!is_root_or_child(root, p)) continue;
                // The root appearing anew tells nothing about its contents, so it becomes
                // overflow, which forces a full read.
                if (paths_equal(root, path_string(p)))
                    out.push_back(DirectoryEvidence::overflow());
                else
                    out.push_back({K::Create, path_string(p), {}, {}});
            }
            break;
        case fse::EventKind::Remove:
            for (auto& p : ev.paths) {
                if (!is_root_or_child(root, p)) continue;
                if (paths_equal(root, path_string(p)))
                    out.push_back(DirectoryEvidence::root_gone(path_string(p)));
                else
                    out.push_back({K::Remove, path_string(p), {}, {}});
            }
            break;
        case fse::EventKind::Modify:
            if (ev.modify == fse::ModifyKind::Data || ev.modify == fse::ModifyKind::Metadata) {
                for (auto& p : ev.paths)
                    if (is_root_or_child(root, p)) out.push_back({K::ContentChange, path_string(p), {}, {}});
            } else if (ev.modify == fse::ModifyKind::Name && ev.rename == fse::RenameMode::Both) {
                // Without both ends it is unknown what moved where, so the folder has to be read
                // again.
                if (ev.paths.size() < 2) {
                    out.push_back({K::Ambiguous, {}, {}, {}});
                    break;
                }
                std::string from = path_string(ev.paths[0]), to = path_string(ev.paths[1]);
                // This test must come before the next one, which a root path would also pass and
                // so turn into an ordinary rename.
                if (paths_equal(root, from) || paths_equal(root, to))
                    out.push_back(DirectoryEvidence::root_gone(root));
                else if (is_root_or_child(root, ev.paths[0]) || is_root_or_child(root, ev.paths[1]))
                    out.push_back({K::Rename, {}, from, to});
            } else {
                // Other modifications are too vague to patch from. An event without paths could
                // concern this folder and counts; one whose paths all lie elsewhere is dropped.
                if (ev.paths.empty() || any_relevant()) out.push_back({K::Ambiguous, {}, {}, {}});
            }
            break;
        case fse::EventKind::Any:
        case fse::EventKind::Other:
            out.push_back(DirectoryEvidence::overflow());
            break;
    }
    return out;
}

}  // namespace korvel::directory_runtime
