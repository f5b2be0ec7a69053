/*
 * Installs the native-messaging host for the user's browsers and decides which callers it accepts.
 * register_native_host works in a chain: the wrapper script starts the executable, the two
 * manifests name the wrapper, and the browsers' folders receive copies of the manifests. The lists
 * of allowed extensions from the configuration go into the manifests, and check_caller compares
 * the caller named on the command line with such lists. Files that already hold the right content
 * are left untouched.
 */
#include "capture_host/register.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "config/config.hpp"
#include "config/toml.hpp"
#include "paths/paths.hpp"
#include "utils/error.hpp"
#include "utils/safe_file.hpp"

namespace korvel::capture_host {

namespace fs = std::filesystem;

namespace {

// An id that passes can go into the origin text as it is, since it cannot contain a slash, a
// wildcard or a space.
bool chrome_id(const std::string& id) {
    return id.size() == 32 && std::all_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'p'; });
}

// The length counts bytes. The cast keeps UTF-8 text valid: a byte such as 0xC3 would be negative
// as a signed char and would be refused as a control character.
bool firefox_id(const std::string& id) {
    return !id.empty() && id.size() <= 255 &&
           std::none_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
}

// The texts of the array `key` in `table`; entries that are not texts, or that `valid` refuses, are
// left out.
std::vector<std::string> id_list(const config::toml::Table& table, std::string_view key,
                                 bool (*valid)(const std::string&)) {
    std::vector<std::string> out;
    const auto* e = table.find(key);
    if (!e || !e->item.is_value() || e->item.value().kind() != config::toml::ValueKind::Array) return out;
    // A repeated id is kept once, at its first place: x, y, x gives x, y.
    for (const auto& v : e->item.value().items())
        if (v.kind() == config::toml::ValueKind::String && valid(v.as_string()) &&
            std::find(out.begin(), out.end(), v.as_string()) == out.end())
            out.push_back(v.as_string());
    return out;
}

}  // namespace

AllowedExtensions allowed_extensions_from(std::string_view config_text) {
    AllowedExtensions out;
    try {
        const auto doc = config::toml::parse(config_text);
        const auto* capture = doc.root.find("capture");
        if (!capture) return out;
        const config::toml::Table* table = nullptr;
        // Declared outside the branch because `table` may point to it until both lists are read.
        // It lets `capture = { ... }` work like a [capture] section.
        config::toml::Table inline_copy;
        if (capture->item.is_table()) {
            table = &capture->item.table();
        } else if (capture->item.is_inline_table()) {
            inline_copy = config::toml::to_standard_table(capture->item.value());
            table = &inline_copy;
        }
        if (!table) return out;
        out.chrome_ids = id_list(*table, "chrome_extension_ids", chrome_id);
        out.firefox_ids = id_list(*table, "firefox_addon_ids", firefox_id);
    } catch (const std::exception&) {
        // Returns new empty lists and not `out`, so ids collected before the failure are dropped
        // too.
        return {};
    }
    return out;
}

AllowedExtensions allowed_extensions() {
    std::string text;
    try {
        if (utils::files::read_whole(config::config_path(), text) != 0) return {};
    } catch (const std::exception&) {
        return {};
    }
    return allowed_extensions_from(text);
}

// The paths have no leading slash, and must not get one: joining an absolute path to the home
// directory with `/` would discard the home directory.
const std::vector<BrowserFolder>& browser_folders() {
    static const std::vector<BrowserFolder> list = {
        {".config/google-chrome/NativeMessagingHosts", true},
        {".config/google-chrome-beta/NativeMessagingHosts", true},
        {".config/google-chrome-unstable/NativeMessagingHosts", true},
        {".config/chromium/NativeMessagingHosts", true},
        {".config/microsoft-edge/NativeMessagingHosts", true},
        {".config/BraveSoftware/Brave-Browser/NativeMessagingHosts", true},
        {".mozilla/native-messaging-hosts", false},
    };
    return list;
}

// A quote inside the path closes the quoted text, adds an escaped quote and opens it again, so
// it's becomes 'it'\''s'. `exec` replaces the shell, so the host itself holds the browser's pipes,
// and "$@" forwards the arguments that check_caller needs.
std::string wrapper_script(const std::string& executable) {
    std::string quoted = "'";
    for (char c : executable) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    quoted += "'";
    return fmt::format("#!/bin/sh\nexec {} --capture-host \"$@\"\n", quoted);
}

nlohmann::json chrome_manifest(const std::string& wrapper_path, const AllowedExtensions& allowed) {
    nlohmann::json origins = nlohmann::json::array();
    // check_caller builds the same text and compares it whole, so the final slash has to stay in
    // both places.
    for (const auto& id : allowed.chrome_ids) origins.push_back(fmt::format("chrome-extension://{}/", id));
    return {{"allowed_origins", origins},
            {"description", kHostDescription},
            {"name", kHostName},
            {"path", wrapper_path},
            {"type", "stdio"}};
}

nlohmann::json firefox_manifest(const std::string& wrapper_path, const AllowedExtensions& allowed) {
    return {{"allowed_extensions", allowed.firefox_ids},
            {"description", kHostDescription},
            {"name", kHostName},
            {"path", wrapper_path},
            {"type", "stdio"}};
}

namespace {

// The link names the running binary by its absolute path, whatever the working directory or the
// command used to start it.
std::string executable_path() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) throw Error(ec.message());
    return p.string();
}

// Whether `target` is a regular file that already holds `bytes` (and has `mode`, when given): the
// registration runs at every start, and a file left as it was is not written again.
bool holds(const fs::path& target, const std::string& bytes, std::optional<mode_t> mode = std::nullopt) {
    struct stat sb {};
    // lstat does not follow links, so a symbolic link at the target never counts as holding the
    // bytes, even if the file behind it does. Comparing sizes first saves reading a file that must
    // differ.
    if (::lstat(target.c_str(), &sb) != 0 || !S_ISREG(sb.st_mode) || static_cast<size_t>(sb.st_size) != bytes.size())
        return false;
    // The mask removes the file type bits: 0100755 becomes 0755. A wrapper that lost its execute
    // bit is therefore written again although its bytes match.
    if (mode && (sb.st_mode & 07777) != *mode) return false;
    std::string current;
    return utils::files::read_whole(target, current) == 0 && current == bytes;
}

// Failures are thrown here, so they stop the registration; copy_host_manifest drops its own.
void write_file(const fs::path& target, const std::string& bytes, std::optional<mode_t> mode = std::nullopt) {
    if (holds(target, bytes, mode)) return;
    if (auto f = utils::files::replace_file(target, bytes, mode)) throw Error(f->message());
}

}  // namespace

void copy_host_manifest(const fs::path& browser_folder, const fs::path& manifest) {
    std::error_code ec;
    // For .config/chromium/NativeMessagingHosts this tests .config/chromium. It has to come before
    // create_directories, which would otherwise create the folder of a browser that is not
    // installed.
    if (!fs::is_directory(browser_folder.parent_path(), ec)) return;
    fs::create_directories(browser_folder, ec);
    if (ec) return;
    std::string bytes;
    if (utils::files::read_whole(manifest, bytes) != 0) return;
    const fs::path target = browser_folder / (std::string(kHostName) + ".json");
    if (!holds(target, bytes)) (void)utils::files::replace_file(target, bytes);
}

std::optional<std::string> register_native_host() {
    try {
        const std::string exe = executable_path();
        const fs::path home = paths::korvel_home();
        std::error_code ec;
        fs::create_directories(home / "bin", ec);
        if (ec) throw Error(ec.message());
        const fs::path wrapper = home / "bin" / "korvel-capture-host";
        // The manifests give this script as the program to run, so it needs the execute bits.
        write_file(wrapper, wrapper_script(exe), 0755);
        paths::ensure_portable_tree();
        // The manifests carry the lists as they are at this moment; a later change in the
        // configuration reaches the browsers' copies at the next registration.
        const auto allowed = allowed_extensions();
        const fs::path state = paths::state_dir();
        const fs::path chrome = state / (std::string(kHostName) + ".chrome.json");
        const fs::path firefox = state / (std::string(kHostName) + ".firefox.json");
        write_file(chrome, chrome_manifest(wrapper.string(), allowed).dump(2));
        write_file(firefox, firefox_manifest(wrapper.string(), allowed).dump(2));
        auto user_home = paths::user_home_dir();
        // Thrown after the home tree's own files are written, so those remain even when no browser
        // folder can be found.
        if (!user_home) throw Error("No home directory");
        for (const auto& b : browser_folders())
            copy_host_manifest(*user_home / b.relative, b.chrome_family ? chrome : firefox);
    } catch (const std::exception& e) {
        return std::string(e.what());
    }
    return std::nullopt;
}

std::optional<std::string> check_caller(const std::vector<std::string>& host_args, const AllowedExtensions& allowed) {
    for (const auto& a : host_args) {
        // rfind with position 0 tests the start of the text only. The first argument with this
        // prefix decides: if its id is not listed, the caller is refused without looking at later
        // arguments.
        if (a.rfind("chrome-extension://", 0) != 0) continue;
        for (const auto& id : allowed.chrome_ids)
            if (a == fmt::format("chrome-extension://{}/", id)) return std::nullopt;
        return fmt::format("the calling extension {} is not allowed", excerpt(a));
    }
    // Reached only when no argument is a Chrome-family origin. A single argument names no add-on,
    // so it ends in the last refusal below.
    if (host_args.size() >= 2) {
        const std::string& id = host_args[1];
        if (std::find(allowed.firefox_ids.begin(), allowed.firefox_ids.end(), id) != allowed.firefox_ids.end())
            return std::nullopt;
        return fmt::format("the calling extension {} is not allowed", excerpt(id));
    }
    return std::string("the browser named no calling extension");
}

}  // namespace korvel::capture_host
