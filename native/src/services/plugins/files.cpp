/*
 * Decides which plugin ids and file names are acceptable and turns an accepted pair into a path
 * that is read or listed. A read checks the id and the name as text first, then resolves links and
 * compares the result with the resolved plugin folder, and only then loads the bytes and checks
 * them as UTF-8. The listing applies the same id rule to folder names, which also keeps working
 * folders out of it. No state is held between calls; each one looks at the disk again.
 */
#include "services/plugins/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "services/atomic_text/atomic_text.hpp"
#include "utils/error.hpp"
#include "utils/utf8.hpp"
#include "utils/safe_file.hpp"

namespace korvel::services::plugins {

namespace fs = std::filesystem;
namespace atomic_text = services::atomic_text;

namespace {

bool lower(char c) { return c >= 'a' && c <= 'z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The first `n` characters (Unicode scalar values) of UTF-8 text.
std::string_view first_chars(std::string_view s, size_t n) {
    size_t count = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a character, so only the others count. The cut falls
        // where character n + 1 begins: with n = 1, a two-byte letter followed by "a" returns both
        // bytes of the letter and never splits it.
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            if (count == n) return s.substr(0, i);
            ++count;
        }
    }
    return s;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// A file read whole, or the reader's error text.
// A regular file only (never a FIFO or device put in its place), within the text read bound.
std::string read_text(const fs::path& p, std::string_view context) {
    auto r = atomic_text::read_whole_file(p.string(), atomic_text::kMaxTextFileRead);
    if (!r.bytes) throw Error::format("{}: {}", context, r.cause);
    std::string out = std::move(*r.bytes);
    if (!utils::is_valid_utf8(out)) throw Error::format("{}: stream did not contain valid UTF-8", context);
    return out;
}

}  // namespace

bool is_valid_plugin_id(std::string_view id) {
    // The first dot splits the id. A second dot lands in the name, where the character loop
    // refuses it, so "acme.tool.bak" is no id. The sibling folders of a plugin therefore cannot be
    // taken for plugins themselves.
    size_t dot = id.find('.');
    if (dot == std::string_view::npos) return false;
    std::string_view vendor = id.substr(0, dot), name = id.substr(dot + 1);
    if (vendor.empty() || !lower(vendor[0])) return false;
    for (char c : vendor)
        if (!lower(c) && !digit(c)) return false;
    // One letter is too short for a name, since its first and last characters are matched
    // separately: "acme.t" fails and "acme.t1" passes. A hyphen may stand inside but not at the
    // end. The size test also comes first so that front() and back() have something to read.
    if (name.size() < 2 || !lower(name.front()) || !(lower(name.back()) || digit(name.back()))) return false;
    for (char c : name)
        if (!lower(c) && !digit(c) && c != '-') return false;
    return true;
}

void validate_plugin_id(std::string_view id) {
    if (!is_valid_plugin_id(id)) throw Error::format("Invalid plugin id format: {}", first_chars(id, 64));
}

void validate_theme_slug(std::string_view slug) {
    // The character loop would refuse these too; testing them first gives path-like slugs their
    // own message.
    if (slug.empty() || slug.find('/') != std::string_view::npos || slug.find('\\') != std::string_view::npos ||
        slug.find("..") != std::string_view::npos)
        throw Error::format("Invalid theme slug: {}", slug);
    for (char c : slug)
        if (!lower(c) && !(c >= 'A' && c <= 'Z') && !digit(c) && c != '-' && c != '_')
            throw Error::format("Invalid theme slug characters: {}", slug);
}

void validate_install_filename(std::string_view name) {
    if (name.empty() || name.find("..") != std::string_view::npos)
        throw Error::format("Invalid install filename: {}", excerpt(name));
    for (auto allowed : kAllowedInstallFiles)
        if (name == allowed) return;
    // Empty pieces are kept: "themes/dark/theme.css" gives three, and "themes//theme.css" gives
    // three with an empty slug, which validate_theme_slug refuses. A leading slash makes the first
    // piece empty, so it cannot equal "themes".
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
        size_t slash = name.find('/', start);
        pieces.push_back(name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (pieces.size() == 3 && pieces[0] == "themes" && (pieces[2] == "theme.css" || pieces[2] == "theme.json")) {
        validate_theme_slug(pieces[1]);
        return;
    }
    // No accepted name gets this far. What remains is only the choice of message: a path gets the
    // short one, a plain name such as "readme.txt" gets the list of allowed names.
    if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
        throw Error::format("Invalid install filename: {}", excerpt(name));
    std::string list = "[";
    for (size_t i = 0; i < std::size(kAllowedInstallFiles); ++i)
        list += fmt::format("{}\"{}\"", i ? ", " : "", kAllowedInstallFiles[i]);
    list += "]";
    throw Error::format("Install filename not allowed (must be one of {} or themes/<slug>/theme.json|theme.css): {}",
                        list, name);
}

fs::path plugins_dir() { return paths::korvel_home() / "plugins"; }

fs::path ensure_plugins_dir() {
    fs::path dir = plugins_dir();
    struct stat st {};
    // stat follows links, so a plugins folder that is a link to another place is used as it is.
    if (::stat(dir.c_str(), &st) == 0) return dir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) throw Error::format("Failed to create plugins dir: {}", ec.message());
    return dir;
}

fs::path live_dir(const fs::path& plugins, std::string_view id) { return plugins / std::string(id); }
fs::path staging_dir(const fs::path& plugins, std::string_view id) {
    return plugins / fmt::format("{}.install_staging", id);
}
fs::path backup_dir(const fs::path& plugins, std::string_view id) { return plugins / fmt::format("{}.bak", id); }
fs::path set_aside_dir(const fs::path& plugins, std::string_view id) {
    return plugins / fmt::format("{}.uninstall_staging", id);
}

fs::path resolve_plugin_file_for_read(const fs::path& plugins, std::string_view id, std::string_view filename) {
    validate_plugin_id(id);
    validate_install_filename(filename);
    const fs::path dir = live_dir(plugins, id);
    if (!is_dir(dir)) throw Error::format("Plugin directory not found: {}", excerpt(id));
    std::error_code ec;
    // canonical fails when the file or a folder on the way does not exist, which is why its error
    // is reported as a missing file.
    fs::path resolved = fs::canonical(dir / std::string(filename), ec);
    if (ec || !fs::is_regular_file(resolved, ec) || ec)
        throw Error::format("Plugin file not found: {}/{}", excerpt(id), excerpt(filename));
    // A link inside the plugin may not lead out of it. The plugin folder itself may be a link (a
    // developer's working copy); the containment is judged against where it leads.
    fs::path root = fs::canonical(dir, ec);
    if (ec) throw Error::format("Plugin directory not found: {}", excerpt(id));
    // The paths are compared component by component, not as strings. With root /p/a.bc and file
    // /p/a.bcd/main.js the third components differ and r stops before the end, although the text
    // of the root is a prefix of the other.
    auto [r, f] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
    if (r != root.end())
        throw Error::format("Plugin file is outside its plugin directory: {}/{}", excerpt(id), excerpt(filename));
    // The path returned is the resolved one, with no links left in it at the time of the check.
    // Callers read this path and not the one they joined themselves.
    return resolved;
}

std::string read_plugin_file(std::string_view id, std::string_view filename) {
    fs::path p = resolve_plugin_file_for_read(plugins_dir(), id, filename);
    return read_text(p, "Failed to read file");
}

std::string read_plugin_manifest(std::string_view id) {
    fs::path plugins = plugins_dir();
    fs::path p;
    try {
        p = resolve_plugin_file_for_read(plugins, id, "manifest.json");
    } catch (const Error&) {
        // Each refusal from the resolver, a malformed id included, becomes this one message. The
        // read stays outside the try, so a manifest that exists but cannot be read keeps its own
        // text.
        throw Error::format("Plugin manifest not found: {}", excerpt(id));
    }
    return read_text(p, "Failed to read manifest");
}

std::vector<std::string> list_installed_plugins() {
    const fs::path dir = plugins_dir();
    std::error_code ec;
    // A folder whose existence cannot be checked counts as absent and gives an empty list, while
    // one that exists but cannot be opened throws below.
    if (!fs::exists(dir, ec) || ec) return {};
    fs::directory_iterator it(dir, ec), end;
    if (ec) throw Error::format("Failed to read plugins dir: {}", ec.message());
    std::vector<std::string> ids;
    for (; it != end; it.increment(ec)) {
        if (ec) throw Error::format("Failed to read entry: {}", ec.message());
        const fs::path& p = it->path();
        // is_dir follows links, so a plugin folder that is a link to a working copy is listed. An
        // entry that cannot be inspected counts as no folder and is skipped.
        if (!is_dir(p)) continue;
        std::string name = p.filename().string();
        if (!utils::is_valid_utf8(name)) continue;
        // The id rule alone would let "acme.bak" through, since "bak" is a well-formed name. The
        // suffix test is what hides it.
        if (ends_with(name, ".install_staging") || ends_with(name, ".uninstall_staging") || ends_with(name, ".bak"))
            continue;
        if (!is_valid_plugin_id(name)) continue;
        std::error_code e2;
        if (!fs::is_regular_file(p / "manifest.json", e2)) continue;
        ids.push_back(std::move(name));
    }
    // A failed increment can leave the iterator at the end, which stops the loop before the check
    // inside it runs. Without this one a partial list would pass for a complete one.
    if (ec) throw Error::format("Failed to read entry: {}", ec.message());
    std::sort(ids.begin(), ids.end());
    return ids;
}

}  // namespace korvel::services::plugins
