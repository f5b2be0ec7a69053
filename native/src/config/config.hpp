#pragma once
// config.toml: the preferences document on disk, directly in the home folder.
//
// `load` reads the file of the moment (the defaults when it does not exist). `save` never
// regenerates the file: it merges the record into the document on disk, so comments, blank lines
// and keys the program does not know survive, and replaces the file with one rename of a temporary
// file of its own. Saves hold the home folder's cross-process lock (utils/safe_file.hpp) from the
// read to the rename, so two processes never mix their texts: the last save wins whole, as between
// windows. Failures throw korvel::Error with the
// texts callers pass on unchanged:
//   load: "Failed to read config: {}", "Failed to parse config.toml: {}",
//         "Config schema version {} is newer than this build supports ({})"
//   save: "Failed to create config parent: {}", "Failed to read existing config: {}",
//         "Existing config.toml is not valid TOML: {}", the newer-version text above,
//         "Serialize: {}", "Failed to write temp config: {}", "Failed to finalize config: {}"
//   both: the home folder's own error ("No home directory").
#include <filesystem>
#include <string_view>
#include <utility>
#include <vector>

#include "config/app_config.hpp"
#include "config/toml.hpp"

namespace korvel::config {

// The home folder + "config.toml".
std::filesystem::path config_path();

AppConfig load();
void save(const AppConfig& cfg);
// Saves `cfg` only while the preferences still read as `base` (the JSON form `to_ordered_json` gives
// of what `load` read): a writer that composed its change over an older reading is told, not obeyed,
// so that what another writer saved meanwhile is not put back. Answers whether it saved.
bool save_if_unchanged(const AppConfig& cfg, const nlohmann::json& base);

// What the record knows of a table being merged: the fields of a record (with what it knows of
// each field's own table), or that the table is the whole content of a map or a JSON value.
struct Schema {
    std::vector<std::pair<std::string_view, const Schema*>> fields;
    bool whole = false;

    bool has_field(std::string_view key) const;
    const Schema& child(std::string_view key) const;
};

// The schema of AppConfig's root table.
const Schema& app_config_schema();

// Merges `source` (a table of the document made from the record) into `target` (a table of the
// document read from disk), in place. Keys the record does not know are kept with their comments;
// keys of the record that the source lacks (unset optional values) are removed, and in the table of
// a map or of a JSON value every key the source lacks is removed.
void merge_table(toml::Table& target, const toml::Table& source, const Schema& known);
// The same, taking the source's values instead of copying them (the source is left spent).
void merge_table(toml::Table& target, toml::Table&& source, const Schema& known);

// The three comment lines a new config.toml starts with.
std::string_view new_file_header();

}  // namespace korvel::config
