/*
 * Installs, replaces and removes plugin folders by renaming whole sibling folders, so the live
 * folder is never filled file by file. An install writes into staging, moves the live folder to
 * the backup name and renames staging to live; the caller then finalizes, which drops the backup,
 * or rolls back, which returns it. Uninstall follows the same pattern with a set-aside folder.
 * Anything to be deleted is first renamed to a discard name and erased last, once the change
 * itself has succeeded. The folders on disk are the only record of which step was reached.
 */
#include "services/plugins/install.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "paths/paths.hpp"
#include "services/plugins/files.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/uuid.hpp"

namespace korvel::services::plugins {

namespace fs = std::filesystem;

namespace {

// Empty unless a test sets it, and then each file change below first asks it for an errno to fail
// with.
FaultHook& fault_hook() {
    static FaultHook hook;
    return hook;
}

// The errno a test asks this change to fail with, or 0.
int injected(FsChange change, const fs::path& p) {
    const FaultHook& h = fault_hook();
    return h ? h(change, p) : 0;
}

std::string os_error(int err) { return std::system_category().message(err); }

// rename(2); 0 or the errno.
int rename_entry(const fs::path& from, const fs::path& to) {
    // The hook is given the source of the move, not its target.
    if (int e = injected(FsChange::Rename, from)) return e;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

// The second argument only chooses the message: empty for the staging folder itself, anything else
// for a folder inside it.
void create_dirs(const fs::path& p, std::string_view message_format_dir) {
    std::error_code ec;
    if (int e = injected(FsChange::CreateDir, p))
        ec = std::error_code(e, std::system_category());
    else
        fs::create_directories(p, ec);
    if (ec) {
        if (message_format_dir.empty()) throw Error::format("Failed to create staging dir: {}", ec.message());
        throw Error::format("Failed to create dir {}: {}", p.string(), ec.message());
    }
}

void write_file(const fs::path& target, std::string_view name, std::string_view content) {
    int err = injected(FsChange::WriteFile, target);
    if (!err) {
        // O_TRUNC means that a file name sent twice in one install ends up with the content of the
        // later entry.
        int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) {
            err = errno;
        } else {
            size_t done = 0;
            while (done < content.size()) {
                // write may take fewer bytes than asked, so the loop goes on from done until all
                // are written. An interrupted call is repeated with the same position.
                ssize_t n = ::write(fd, content.data() + done, content.size() - done);
                if (n < 0) {
                    if (errno == EINTR) continue;
                    err = errno;
                    break;
                }
                done += static_cast<size_t>(n);
            }
            // Closing can report a write error that had not shown before. An earlier error is
            // kept, since it is nearer the cause.
            if (::close(fd) != 0 && !err) err = errno;
        }
    }
    if (err) throw Error::format("Failed to write {}: {}", name, os_error(err));
}

std::string discard_suffix() { return utils::new_uuid_v4().substr(0, 8); }

// Moves an entry out of the way under a sibling name that is never listed or loaded. Returns the
// new path; "Failed to remove {}: {}" when the move fails (the entry then stays as it was).
fs::path discard(const fs::path& p) {
    // For example acme.tool.bak becomes acme.tool.bak.discard-1a2b3c4d. The extra dot makes the
    // name an invalid plugin id, so the listing skips it. The random part keeps it apart from
    // leftovers of earlier calls whose deletion failed.
    fs::path to = fs::path(p.native() + ".discard-" + discard_suffix());
    if (int e = rename_entry(p, to)) throw Error::format("Failed to remove {}: {}", p.string(), os_error(e));
    return to;
}

// Deletes a discarded entry; it no longer counts, so a failure is only logged.
void purge(const fs::path& p) {
    try {
        remove_dir_if_exists(p);
    } catch (const std::exception& e) {
        log::warn("plugin files: {}", e.what());
    }
}

// Undoes a discard while another error is on its way to the caller. A failure here is logged and
// not thrown, so that the first error is the one reported.
void restore(const std::optional<fs::path>& discarded, const fs::path& to) {
    if (discarded && rename_entry(*discarded, to) != 0)
        log::error("plugin files: could not move {} back to {}", discarded->string(), to.string());
}

fs::path plugins_folder_of_home() { return paths::korvel_home() / "plugins"; }

}  // namespace

void set_fault_hook_for_tests(FaultHook hook) { fault_hook() = std::move(hook); }

PluginFile PluginFile::decode_node(const decode::Node& v) {
    PluginFile f;
    decode::RecordReader(v, "struct PluginFile").required("filename", f.filename).required("content", f.content).read();
    return f;
}

bool path_entry_exists(const fs::path& p) {
    struct stat st {};
    // lstat does not follow links, so a link whose target is gone still counts as an entry. It
    // would still occupy the name a rename needs.
    return ::lstat(p.c_str(), &st) == 0;
}

void remove_dir_if_exists(const fs::path& p) {
    struct stat st {};
    // The entry itself is inspected, so a link to a folder is not seen as a folder: the link is
    // removed and the folder it leads to is left alone.
    if (::lstat(p.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return;
        throw Error::format("Failed to inspect {}: {}", p.string(), os_error(errno));
    }
    std::error_code ec;
    if (int e = injected(FsChange::Remove, p))
        ec = std::error_code(e, std::system_category());
    else if (S_ISDIR(st.st_mode))
        fs::remove_all(p, ec);  // links inside are removed, never followed
    else
        fs::remove(p, ec);
    if (ec) throw Error::format("Failed to remove {}: {}", p.string(), ec.message());
}

void install_plugin_files(std::string_view id, const std::vector<PluginFile>& files) {
    validate_plugin_id(id);
    // The listing hides every folder ending in ".bak" (the backups), so such an id would install
    // and then never show up.
    if (id.substr(id.find('.') + 1) == "bak")
        throw Error::format("Invalid plugin id: the name \"bak\" is reserved for install backups: {}", excerpt(id));
    if (files.empty()) throw Error("No plugin files to install");
    // Names and sizes are all checked before the disk is touched, so a refused request changes
    // nothing.
    for (const auto& f : files) validate_install_filename(f.filename);
    if (files.size() > kMaxInstallFiles)
        throw Error::format("Too many plugin files to install: {} (at most {})", files.size(), kMaxInstallFiles);
    size_t total = 0;
    for (const auto& f : files) total += f.content.size();
    if (total > kMaxInstallBytes)
        throw Error::format("Plugin files are too large to install: {} bytes (at most {})", total, kMaxInstallBytes);

    const fs::path plugins = ensure_plugins_dir();
    const fs::path live = live_dir(plugins, id), staging = staging_dir(plugins, id), backup = backup_dir(plugins, id);

    // An install that failed while writing leaves its staging folder behind. Clearing it here
    // keeps those old files out of the new install.
    remove_dir_if_exists(staging);
    create_dirs(staging, "");
    for (const auto& f : files) {
        fs::path target = staging / f.filename;
        // "main.js" has staging as its parent and needs nothing; "themes/dark/theme.css" needs
        // staging/themes/dark first.
        if (fs::path parent = target.parent_path(); parent != staging) create_dirs(parent, "dir");
        write_file(target, f.filename, f.content);
    }

    // The old backup is dropped by this install (a later rollback never restores a backup older
    // than it); it is only moved aside until the new files are in place.
    std::optional<fs::path> old_backup;
    // The backup name must be free before the live folder moves there, because rename does not
    // replace a folder that has content.
    if (path_entry_exists(backup)) old_backup = discard(backup);

    bool moved_live = false;
    if (path_entry_exists(live)) {
        if (int e = rename_entry(live, backup)) {
            restore(old_backup, backup);
            purge(staging);
            throw Error::format("Failed to move current plugin to backup: {}", os_error(e));
        }
        moved_live = true;
    }
    // With no live folder before, nothing was moved to the backup name, so a first install leaves
    // no backup and a rollback after it throws.
    if (int e = rename_entry(staging, live)) {
        // The order matters: the previous live folder still holds the backup name, and it has to
        // go back before the older backup can return to that name.
        if (moved_live && rename_entry(backup, live) != 0)
            log::error("plugin files: could not move {} back to {}", backup.string(), live.string());
        restore(old_backup, backup);
        purge(staging);
        throw Error::format("Failed to promote staged plugin install: {}", os_error(e));
    }
    if (old_backup) purge(*old_backup);
}

void finalize_plugin_install(std::string_view id) {
    validate_plugin_id(id);
    const fs::path backup = backup_dir(plugins_folder_of_home(), id);
    // No backup is no error: a first install has none, and a second finalize finds none.
    if (!path_entry_exists(backup)) return;
    purge(discard(backup));
}

void rollback_plugin_install(std::string_view id) {
    validate_plugin_id(id);
    const fs::path plugins = plugins_folder_of_home();
    const fs::path live = live_dir(plugins, id), backup = backup_dir(plugins, id);
    if (!path_entry_exists(backup))
        throw Error::format("No install backup for plugin {} - cannot rollback", excerpt(id));
    std::optional<fs::path> newer;
    // The newer install is only moved aside, so it can return if the backup cannot be renamed. It
    // is deleted once the backup is live.
    if (path_entry_exists(live)) newer = discard(live);
    if (int e = rename_entry(backup, live)) {
        restore(newer, live);
        throw Error::format("Failed to rollback plugin install: {}", os_error(e));
    }
    if (newer) purge(*newer);
}

void prepare_plugin_uninstall(std::string_view id) {
    validate_plugin_id(id);
    const fs::path plugins = plugins_folder_of_home();
    const fs::path live = live_dir(plugins, id), aside = set_aside_dir(plugins, id);
    bool has_live = path_entry_exists(live), has_aside = path_entry_exists(aside);
    if (!has_live && !has_aside) throw Error::format("Plugin not found: {}", excerpt(id));
    // Only the set-aside folder exists, so an earlier call already staged this uninstall and
    // repeating it succeeds without a change.
    if (!has_live) return;
    if (has_aside)
        throw Error::format("Plugin uninstall is already staged while the live plugin still exists: {}", excerpt(id));
    if (int e = rename_entry(live, aside)) throw Error::format("Failed to stage plugin uninstall: {}", os_error(e));
}

void finalize_plugin_uninstall(std::string_view id) {
    validate_plugin_id(id);
    const fs::path plugins = plugins_folder_of_home();
    const fs::path aside = set_aside_dir(plugins, id);
    if (!path_entry_exists(aside)) throw Error::format("No staged uninstall for plugin {}", excerpt(id));
    // Once this rename succeeds the uninstall counts as done. If it fails, discard throws and the
    // set-aside folder keeps its name, so a rollback is still possible.
    purge(discard(aside));
    // A backup left here would let rollback_plugin_install bring the plugin back. A failure is
    // only logged, as the plugin itself is already gone.
    for (const fs::path& p : {staging_dir(plugins, id), backup_dir(plugins, id)}) {
        try {
            remove_dir_if_exists(p);
        } catch (const std::exception& e) {
            log::warn("plugin files: {}", e.what());
        }
    }
}

void rollback_plugin_uninstall(std::string_view id) {
    validate_plugin_id(id);
    const fs::path plugins = plugins_folder_of_home();
    const fs::path live = live_dir(plugins, id), aside = set_aside_dir(plugins, id);
    if (!path_entry_exists(aside)) throw Error::format("No staged uninstall for plugin {}", excerpt(id));
    if (path_entry_exists(live))
        throw Error::format("Cannot restore staged uninstall because the live plugin exists: {}", excerpt(id));
    if (int e = rename_entry(aside, live)) throw Error::format("Failed to roll back plugin uninstall: {}", os_error(e));
}

void uninstall_plugin(std::string_view id) {
    validate_plugin_id(id);
    // Read before the prepare step, which moves the live folder away. It tells a folder set aside
    // by this call from one staged earlier, which stays staged if finalizing fails.
    const bool had_live = path_entry_exists(live_dir(plugins_folder_of_home(), id));
    prepare_plugin_uninstall(id);
    try {
        finalize_plugin_uninstall(id);
    } catch (...) {
        // The live folder this call set aside goes back, so a failure leaves what was there.
        if (had_live) {
            try {
                rollback_plugin_uninstall(id);
            } catch (const std::exception& e) {
                log::error("plugin files: {}", e.what());
            }
        }
        throw;
    }
}

}  // namespace korvel::services::plugins
