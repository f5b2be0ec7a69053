#pragma once
// Staged plugin install and uninstall. An install assembles the files in `{id}.install_staging`,
// keeps the live folder as `{id}.bak` and promotes staging with one rename; finalize drops the
// backup, rollback puts it back. An uninstall sets the live folder aside as
// `{id}.uninstall_staging`; finalize deletes it, rollback puts it back.
//
// Every failure leaves the live folder, the backup and the set-aside folder as they were before
// the call (a staging folder may be left behind; it is never loaded or listed). Folders are never
// deleted in place while they still count: a folder to be dropped is first renamed to a
// `.discard-…` sibling and only then removed, so a removal that fails part-way never leaves a
// half-deleted live folder or backup.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/decode.hpp"

namespace korvel::services::plugins {

// At most this many files, and this many bytes in all, per install.
inline constexpr size_t kMaxInstallFiles = 512;
inline constexpr size_t kMaxInstallBytes = 64u << 20;

struct PluginFile {
    std::string filename;
    std::string content;
    static PluginFile decode_node(const decode::Node& v);
};

void install_plugin_files(std::string_view id, const std::vector<PluginFile>& files);
void finalize_plugin_install(std::string_view id);
void rollback_plugin_install(std::string_view id);
void prepare_plugin_uninstall(std::string_view id);
void finalize_plugin_uninstall(std::string_view id);
void rollback_plugin_uninstall(std::string_view id);
void uninstall_plugin(std::string_view id);

// Whether anything (a dangling link too) is at the path, final link not followed.
bool path_entry_exists(const std::filesystem::path& p);
// Unlinks a file or link, removes a folder with everything in it (links inside not followed).
// "Failed to inspect {}: {}", "Failed to remove {}: {}".
void remove_dir_if_exists(const std::filesystem::path& p);

// Tests: called before every change these commands make to the disk (create a folder, write a
// file, rename, remove); a non-zero answer fails that change with that errno.
enum class FsChange { CreateDir, WriteFile, Rename, Remove };
using FaultHook = std::function<int(FsChange, const std::filesystem::path&)>;
void set_fault_hook_for_tests(FaultHook hook);

}  // namespace korvel::services::plugins
