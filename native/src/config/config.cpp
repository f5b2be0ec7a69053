#include "utils/utf8.hpp"
#include "config/config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <type_traits>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "utils/error.hpp"
#include "utils/file_read.hpp"
#include "utils/safe_file.hpp"

namespace korvel::config {

namespace fs = std::filesystem;

namespace {

std::string os_text(int err) { return std::system_category().message(err); }

// The whole file, or the system's error text. Something other than a regular file (a FIFO, a
// device) is refused at once: the command thread that reads the config must never wait on it.
bool read_text(const fs::path& p, std::string& out, std::string& err) {
    try {
        out = utils::file_read::read_file_bounded(p, UINT64_MAX, "");
    } catch (const Error& e) {
        err = e.what();
        return false;
    }
    if (!utils::is_valid_utf8(out)) {
        err = "stream did not contain valid UTF-8";
        return false;
    }
    return true;
}

// `dir` and every missing parent; an existing folder is fine.
int create_dirs(const fs::path& dir) {
    if (dir.empty()) return 0;
    if (::mkdir(dir.c_str(), 0777) == 0) return 0;
    int err = errno;
    if (err == ENOENT) {
        fs::path parent = dir.parent_path();
        if (!parent.empty() && parent != dir) {
            if (int e = create_dirs(parent)) return e;
            if (::mkdir(dir.c_str(), 0777) == 0) return 0;
            err = errno;
        }
    }
    if (err == EEXIST) {
        struct stat st {};
        if (::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    }
    return err;
}

[[noreturn]] void newer_version(uint64_t v) {
    throw Error(fmt::format("Config schema version {} is newer than this build supports ({})", v, kSchemaVersion));
}

// One save of this process at a time; other processes wait on the home folder's lock.
std::mutex g_save_mutex;

}  // namespace

std::string_view new_file_header() {
    return "# ~/.korvel/config.toml\n"
           "# User-editable preferences for Korvel. Hand-edit freely; comments and unknown\n"
           "# keys are preserved across app writes. See https://korvel.app/docs/config-file.\n";
}

fs::path config_path() { return paths::korvel_home() / "config.toml"; }

AppConfig load() {
    fs::path path = config_path();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return AppConfig{};
    std::string text, err;
    if (!read_text(path, text, err)) throw Error(fmt::format("Failed to read config: {}", err));
    AppConfig cfg;
    try {
        cfg = from_toml(toml::parse(text));
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to parse config.toml: {}", e.what()));
    }
    if (cfg.schema_version > kSchemaVersion) newer_version(cfg.schema_version);
    return cfg;
}

namespace {

// The save itself; the caller holds g_save_mutex.
void save_locked(const AppConfig& cfg) {
    AppConfig copy = cfg;
    copy.schema_version = kSchemaVersion;

    fs::path home = paths::korvel_home();
    fs::path path = home / "config.toml";
    if (int err = create_dirs(home)) throw Error(fmt::format("Failed to create config parent: {}", os_text(err)));
    // Held from reading the file on disk to the rename of the new one: a save of another process
    // either came before (and its unknown keys and comments are kept) or waits.
    std::optional<utils::files::FolderLock> folder_lock;
    try {
        folder_lock.emplace(home);
    } catch (const std::exception& e) {
        throw Error(fmt::format("Failed to write temp config: {}", e.what()));
    }

    toml::Document doc;
    std::optional<mode_t> mode;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        doc.leading = std::string(new_file_header());
    } else {
        std::string text, err;
        if (!read_text(path, text, err)) throw Error(fmt::format("Failed to read existing config: {}", err));
        try {
            doc = toml::parse(text);
        } catch (const std::exception& e) {
            throw Error(fmt::format("Existing config.toml is not valid TOML: {}", e.what()));
        }
        // A file written by a newer build is not rewritten in an older layout.
        if (const toml::Entry* v = doc.root.find("schema_version");
            v && v->item.is_value() && v->item.value().kind() == toml::ValueKind::Integer &&
            v->item.value().as_integer() > static_cast<int64_t>(kSchemaVersion))
            newer_version(static_cast<uint64_t>(v->item.value().as_integer()));
        if (S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
    }

    toml::Table source;
    try {
        source = to_toml(copy);
    } catch (const std::exception& e) {
        throw Error(fmt::format("Serialize: {}", e.what()));
    }
    merge_table(doc.root, std::move(source), app_config_schema());
    std::string text = toml::print(doc);

    // A config.toml that links elsewhere (a dotfiles repository) stays a link: the file it names is
    // the one rewritten.
    struct stat lst {};
    if (::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode)) {
        if (char* real = ::realpath(path.c_str(), nullptr)) {
            path = real;
            ::free(real);
        }
    }
    // A temporary file of its own (".config.toml.<uuid>.tmp"), removed at once when the write fails.
    if (auto failure = utils::files::replace_file(path, text, mode)) {
        if (failure->step == "rename") throw Error(fmt::format("Failed to finalize config: {}", failure->message()));
        throw Error(fmt::format("Failed to write temp config: {}", failure->message()));
    }
}

}  // namespace

void save(const AppConfig& cfg) {
    std::lock_guard lock(g_save_mutex);
    save_locked(cfg);
}

bool save_if_unchanged(const AppConfig& cfg, const nlohmann::json& base) {
    std::lock_guard lock(g_save_mutex);
    // The preferences as `load` reads them now, in the form a reader of them was given.
    if (nlohmann::json::parse(to_ordered_json(load()).dump()) != base) return false;
    save_locked(cfg);
    return true;
}

// --- merging -------------------------------------------------------------------------------------

bool Schema::has_field(std::string_view key) const {
    for (const auto& [name, _] : fields)
        if (name == key) return true;
    return false;
}

const Schema& Schema::child(std::string_view key) const {
    static const Schema kLeaf{};
    if (whole) return *this;
    for (const auto& [name, s] : fields)
        if (name == key) return s ? *s : kLeaf;
    return kLeaf;
}

namespace {

Schema record(std::initializer_list<std::string_view> names) {
    Schema s;
    for (auto n : names) s.fields.emplace_back(n, nullptr);
    return s;
}

Schema with(Schema s, std::string_view name, const Schema* child) {
    for (auto& [n, c] : s.fields)
        if (n == name) c = child;
    return s;
}

}  // namespace

const Schema& app_config_schema() {
    static const Schema whole{{}, true};
    static const Schema appearance =
        record({"color_scheme", "light_theme", "dark_theme", "ui_zoom", "window_transparency"});
    static const Schema layout =
        record({"file_list_width", "preview_pane_width", "navigator_collapsed", "preview_collapsed"});
    static const Schema explorer =
        with(record({"view_mode", "sort_mode", "sort_order", "show_hidden_files", "show_parent_dir",
                     "show_file_extensions", "folders_first", "new_tab_behavior", "default_new_tab_dir",
                     "hidden_file_globs", "default_view_item_size", "default_sort_criteria", "default_filter_group",
                     "default_group_by", "default_filter_scope", "default_show_files"}),
             "default_filter_group", &whole);
    static const Schema thumbnails = record({"enabled", "size", "quality"});
    static const Schema media = record({"video_autoplay", "video_loop"});
    static const Schema terminal = record({"font_family"});
    static const Schema privacy = record({"show_full_disk_access_reminder"});
    static const Schema plugins = record({"community_plugins_safe_mode", "community_index_url"});
    static const Schema updates = record({"last_dismissed_release_notes_version"});
    static const Schema editor = record({"spellcheck"});
    static const Schema metadata = with(record({"display_as_defaults"}), "display_as_defaults", &whole);
    static const Schema root = [] {
        Schema s;
        s.fields = {{"schema_version", nullptr},
                    {"appearance", &appearance},
                    {"layout", &layout},
                    {"explorer", &explorer},
                    {"thumbnails", &thumbnails},
                    {"media", &media},
                    {"terminal", &terminal},
                    {"privacy", &privacy},
                    {"plugins", &plugins},
                    {"updates", &updates},
                    {"editor", &editor},
                    {"metadata", &metadata},
                    {"double_click_overrides", &whole},
                    {"pathbar", &whole}};
        return s;
    }();
    return root;
}

namespace {

// One body for both overloads: `Source` is `const toml::Table` (values are copied) or `toml::Table`
// (values are moved out).
template <typename Source>
void merge_impl(toml::Table& target, Source& source, const Schema& known) {
    constexpr bool move = !std::is_const_v<Source>;
    for (auto& se : source.entries) {
        auto& s = se.item;
        toml::Entry* te = target.find(se.key);
        if (s.is_array_of_tables()) {
            toml::Item copy = s;
            if (te)
                te->item = std::move(copy);
            else
                target.entries.push_back(toml::Entry{se.key, std::move(copy), {}, {}, {}, 0, {}});
            continue;
        }
        if (s.is_value() && !s.is_inline_table()) {
            toml::Value v = [&]() -> toml::Value {
                if constexpr (move)
                    return std::move(s.value());
                else
                    return s.value();
            }();
            v.decor = {};
            if (te)
                target.replace_with_value(*te, std::move(v));
            else
                target.append_value(se.key, std::move(v));
            continue;
        }
        // A table: every nested record, map or JSON object becomes a standard table.
        auto& st = s.is_table() ? s.table() : s.value().table();
        const Schema& child = known.child(se.key);
        toml::Table* dest;
        if (te && te->item.is_table())
            dest = &te->item.table();
        else if (te)
            dest = &target.replace_with_table(*te);
        else
            dest = &target.append_table(se.key);
        dest->entries.reserve(dest->entries.size() + st.entries.size());
        merge_impl(*dest, st, child);
        // A dotted table whose last line was removed would vanish from the text.
        if (dest->kind == toml::TableKind::Dotted && dest->entries.empty()) dest->make_header();
    }
    std::erase_if(target.entries, [&](const toml::Entry& e) {
        if (source.find(e.key)) return false;
        return known.whole || known.has_field(e.key);
    });
}

}  // namespace

void merge_table(toml::Table& target, const toml::Table& source, const Schema& known) {
    merge_impl(target, source, known);
}

void merge_table(toml::Table& target, toml::Table&& source, const Schema& known) { merge_impl(target, source, known); }

}  // namespace korvel::config
