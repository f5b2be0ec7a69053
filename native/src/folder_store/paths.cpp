/*
 * Turns path text into the keys under which folders are filed and compared, and answers questions
 * about a path from its text or from lstat; no function keeps state between calls. An existing
 * path goes through realpath, so symbolic links and dot segments are gone from the result, while a
 * path that has vanished is rebuilt from its nearest ancestor that still resolves. Both results
 * are checked as UTF-8 before they are returned. The prefix test that rewrites moved paths also
 * serves the trash check.
 */
#include "folder_store/paths.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <uuid/uuid.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "folder_store/error.hpp"
#include "utils/utf8.hpp"
#include "utils/uuid.hpp"
#include "utils/text.hpp"

namespace korvel::folder_store {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> canonical(const std::string& path, int* err = nullptr) {
    // realpath takes a C string and would stop at an embedded NUL, resolving a shorter path than
    // the one given, so such text is refused first. *err is written only on failure.
    if (path.find('\0') != std::string::npos) {
        if (err) *err = EINVAL;
        return std::nullopt;
    }
    // With a null buffer realpath allocates its result, which is owned here and must be freed
    // after the copy.
    char* r = ::realpath(path.c_str(), nullptr);
    if (!r) {
        if (err) *err = errno;
        return std::nullopt;
    }
    std::string out(r);
    ::free(r);
    return out;
}

std::string checked_utf8(std::string s) {
    if (!utils::is_valid_utf8(s)) throw ProfileStoreError::invalid("Folder path is not valid UTF-8");
    return s;
}

using utils::text::ascii_lower;

// The ordinary name components of a path ("/", "." and ".." skipped), invalid UTF-8 replaced.
std::vector<std::string> name_components(std::string_view path) {
    std::vector<std::string> out;
    size_t i = 0;
    // With <=, a trailing slash leads to one last round at the end of the text, whose empty piece
    // is dropped: "/a//b/" gives a and b.
    while (i <= path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view c = path.substr(i, j - i);
        if (!c.empty() && c != "." && c != "..") {
            std::string s(c);
            if (!utils::is_valid_utf8(s)) {
                // Each offending byte becomes U+FFFD; the rest of the name is kept.
                std::string fixed;
                std::string_view rest = s;
                // Each round removes the valid run and one offending byte, so the loop ends even
                // when no byte of the name is valid.
                while (!rest.empty()) {
                    auto bad = utils::invalid_utf8_at(rest);
                    if (!bad) {
                        fixed += rest;
                        break;
                    }
                    fixed += rest.substr(0, *bad);
                    fixed += "\xEF\xBF\xBD";
                    rest.remove_prefix(*bad + 1);
                }
                s = fixed;
            }
            out.push_back(std::move(s));
        }
        i = j + 1;
    }
    return out;
}

bool is_trash_name(const std::string& lower) {
    return lower == ".trash" || lower == ".trashes" || lower == "$recycle.bin" || lower == "recycler" ||
           lower == "recycled" || lower.rfind(".trash-", 0) == 0;
}

}  // namespace

ResolvedFolderPath resolve_folder_path(const std::string& path) {
    int err = 0;
    auto c = canonical(path, &err);
    if (!c) throw ProfileStoreError::io("failed to resolve Folder path", std::strerror(err));
    struct stat st {};
    if (::stat(c->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw ProfileStoreError::invalid(fmt::format("Folder path is not a directory: {}", excerpt(path)));
    std::string text = checked_utf8(*c);
    return ResolvedFolderPath{text, text};
}

std::string path_key_allow_missing(const std::string& path) {
    if (auto c = canonical(path)) return checked_utf8(*c);
    // Example: for "/a/b/c" where only "/a" is left and links to "/mnt/x", the loop collects c,
    // then b, and the reverse walk below builds "/mnt/x/b/c".
    std::vector<std::string> missing;  // nearest the end first
    fs::path current(path);
    while (true) {
        if (auto c = canonical(current.string())) {
            std::string out = *c;
            for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
                // The ancestor may be "/" itself, which already ends in a slash.
                if (out.empty() || out.back() != '/') out += '/';
                out += *it;
            }
            return checked_utf8(out);
        }
        // The last component; a path ending in "..", a root or an empty path has none.
        std::string s = current.string();
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        fs::path trimmed(s);
        const std::string name = trimmed.filename().string();
        // A final "." or ".." cannot be carried over as a name, since it would mean something else
        // once joined to a resolved ancestor. The search then stops and the key is the input text
        // less its trailing slashes; a relative path of which nothing exists ends the same way.
        if (name.empty() || name == "." || name == ".." || s == "/") break;
        missing.push_back(name);
        fs::path parent = trimmed.parent_path();
        if (parent.empty() || parent == trimmed) break;
        current = parent;
    }
    std::string out = path;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return checked_utf8(out);
}

std::optional<std::string> rewrite_path_prefix(std::string_view path, std::string_view old_prefix,
                                               std::string_view new_prefix) {
    if (path == old_prefix) return std::string(new_prefix);
    // The byte after the prefix must be a slash: "/a/b/c" moved from "/a/b" to "/x" gives "/x/c".
    // An old prefix that itself ends in a slash does not match ordinary paths below it.
    if (path.size() > old_prefix.size() && path.substr(0, old_prefix.size()) == old_prefix &&
        path[old_prefix.size()] == '/')
        return std::string(new_prefix) + "/" + std::string(path.substr(old_prefix.size() + 1));
    return std::nullopt;
}

PlatformIdentity folder_platform_identity(const std::string& path) {
    struct stat st {};
    if (path.find('\0') != std::string::npos || ::lstat(path.c_str(), &st) != 0) return {};
    const auto dev = static_cast<uint64_t>(st.st_dev);
    return PlatformIdentity{fmt::format("unix:{}", dev), fmt::format("{}", static_cast<uint64_t>(st.st_ino))};
}

bool path_is_in_trash(std::string_view path) {
    const auto parts = name_components(path);
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string lower = ascii_lower(parts[i]);
        if (is_trash_name(lower)) return true;
        // The freedesktop home trash: $XDG_DATA_HOME/Trash, by default ~/.local/share/Trash.
        if (lower == "trash" && i >= 2 && parts[i - 1] == "share" && parts[i - 2] == ".local") return true;
    }
    // A relative value is ignored. rewrite_path_prefix is used only as the test for equal or
    // below; the text it builds is dropped.
    if (const char* xdg = ::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') {
        std::string root = normalize_root_key(std::string(xdg) + "/Trash");
        if (rewrite_path_prefix(path, root, "").has_value()) return true;
    }
    return false;
}

std::string normalize_root_key(std::string_view path) {
    // A backslash is an ordinary byte of a name here: "a\\b" is a folder of its own, never "a/b".
    std::string out(path);
    // Keeps "/" from being stripped down to an empty key.
    if (out.size() <= 1) return out;
    while (!out.empty() && out.back() == '/') out.pop_back();
    return out;
}

std::string parse_uuid(std::string_view label, std::string_view text) {
    std::string message;
    auto id = utils::try_parse_uuid(text, message);
    if (!id) throw ProfileStoreError::invalid(fmt::format("malformed {}: {}", label, message));
    return std::move(*id);
}

}  // namespace korvel::folder_store
