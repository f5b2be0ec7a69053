#pragma once
// The translation between the workspace records the interface speaks (property definitions, options,
// cell values, relation targets) and the rows a bundle stores, the two ways the services commit one
// domain intent on a bundle connection, and the member upsert that makes a file a catalogued member.
//
// No state and no locks: every function runs on the connection and under the locks of its caller.
// Failures throw korvel::Error with the text the services answer with; a store failure keeps the
// folder store's display text unchanged.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/bundle_queries.hpp"
#include "folder_store/structured/domain.hpp"
#include "services/workspace/types.hpp"
#include "services/workspace/descriptors.hpp"

namespace korvel::services::workspace::folder_domain {

namespace st = folder_store::structured;
namespace types = services::workspace::types;

// Commits one intent on a connection whose bundle directory is that of its main database.
// "Failed to resolve Structured Folder bundle: {}", "Structured Folder database has no bundle root",
// "Workspace Folder is read-only until it is added as a workspace" (a read-only connection), or the
// store's text.
st::StructuredDomainCommit commit_on_connection(SQLite::Database& db, st::StructuredDomainIntent intent);

// The same with the bundle directory of the descriptor; a descriptor of a workspace the profile has
// not taken over is refused ("Workspace Folder is read-only until it is added as a workspace").
st::StructuredDomainCommit commit_on(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                     st::StructuredDomainIntent intent);

// Several intents in one transaction on the descriptor's bundle, each raising the commit revision as
// its own commit would (folder_store::commit_structured_domain_batch_on); refused like `commit_on`.
std::vector<st::StructuredDomainCommit> commit_batch_on(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                                                        std::vector<st::StructuredDomainIntent> intents);

// The upsert that `ensure_member_on` commits for `path`: the file's facts as they are now.
// "File is outside the resolved Workspace root".
st::UpsertMember member_upsert_for(const WorkspaceDescriptor& descriptor, const std::filesystem::path& path,
                                   const std::string& basename);

// The display text of a store error.
std::string map_store_err(const std::exception& error);

// Makes `path` an active member (a file that does not exist is recorded without size, time and
// identity) and answers its id. "File is outside the resolved Workspace root", "Ensure member commit
// returned no member ID".
st::Uuid ensure_member_on(SQLite::Database& db, const WorkspaceDescriptor& descriptor,
                          const std::filesystem::path& path, const std::string& basename);

// A stored property with its options (one option listing). "Failed to decode config for property {}: {}".
types::PropertyDef property_def_from_record(SQLite::Database& db, const st::PropertyRecord& record);
types::PropertyOption option_from_record(const st::OptionRecord& record);
// "Invalid property option ID {}: {}".
st::NewOption new_option(const types::PropertyOption& option);
// {"color":…,"icon":…} compact, members left out when absent; nothing when both are.
std::optional<std::string> option_presentation_json(const std::optional<types::OptionColor>& color,
                                                    const std::optional<std::string>& icon);
// The configuration without its options, compact; nothing when only options are set.
std::optional<std::string> definition_json_from_config(const types::PropertyConfig& config);

// A cell as stored (scalar, option ids) and its relation rows as one value; rows whose snapshot does
// not read are left out.
types::PropertyValue property_value_from_cell(const st::CellValueRecord& cell,
                                              const std::vector<st::RelationRecord>& relations);
// "Invalid relation display snapshot: {}".
// True when `path` is absolute, has no "." or ".." component and lies strictly below `root` (also
// absolute, without either), compared by components; a trailing separator of either is ignored.
bool path_lexically_inside(const std::string& root, const std::string& path);

// A display snapshot read from a bundle is a hint: its `filePath` is kept only when it lies inside the
// snapshot's own `workspacePath` (emptied otherwise); `fileId` and `targetWorkspaceId` come from the
// edge's columns.
types::RelationTarget relation_target_from_record(const st::RelationRecord& record);

// A text cell holds at most what a note may (16 MiB).
inline constexpr size_t kMaxTextCellBytes = 16u << 20;
// "scalar date range ends before it starts", "Text value is too large: {} bytes, at most {} bytes".
void check_scalar_bounds(const types::PropertyValue& value);
// The one scalar a value stores: its text, else its number (integer when whole and in range), else
// its date (or range), else its boolean; nothing otherwise. Checks the value's bounds first.
std::optional<st::ScalarWrite> scalar_write_from_property_value(const types::PropertyValue& value);

// "unix:{device}:{inode}" of the path itself (not a link's target); nothing when it cannot be read.
std::optional<std::string> platform_identity(const std::filesystem::path& path);

}  // namespace korvel::services::workspace::folder_domain
