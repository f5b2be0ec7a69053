#pragma once
// The records of an exact cell request's answer and the staging of its Rollup cells. The operations
// themselves are WorkspaceAccess::exact_cells and WorkspaceAccess::exact_rollup_values
// (workspace_access.hpp; bodies in exact_cells.cpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <SQLiteCpp/Database.h>
#include <nlohmann/json.hpp>

#include "services/workspace/types.hpp"
#include "folder_store/workspace_access_types.hpp"
#include "services/workspace/values_read.hpp"

namespace korvel::folder_store::workspace_access {

namespace wtypes = services::workspace::types;
using services::workspace::values::StagedRollupValues;
using workspace_access_types::WorkspaceCellDemand;
using workspace_access_types::WorkspaceCellKey;
using workspace_access_types::WorkspaceCellRequest;

struct WorkspaceCellResponse {
    uint32_t version = 1;
    std::string workspace_id;
    uint64_t request_revision = 0;
    uint64_t schema_revision = 0;
    uint64_t catalog_revision = 0;
    std::vector<wtypes::WorkspacePropertyCell> cells;
};
// {"version","workspaceId","requestRevision","schemaRevision","catalogRevision","cells"}
nlohmann::ordered_json to_json(const WorkspaceCellResponse& r);

// A requested Rollup cell to be computed on its target workspace.
struct StagedRollup {
    enum class TargetKind { Id, Path };
    TargetKind kind = TargetKind::Id;
    std::string target;  // the workspace id or the folder path
    std::vector<wtypes::RelationTarget> related;
    wtypes::PropertyDef rollup;
    WorkspaceCellKey cell;
};

// The marker of a Rollup cell that cannot be computed.
wtypes::PropertyValue rollup_unavailable_value();

// The value of one Rollup cell from its related targets, reading source values on `db` with the
// target's `target_properties` (both null for "count-related" and for a cell without targets);
// services::workspace::values::evaluate_rollup_with_conn with the rollup's configuration. Never fails.
wtypes::PropertyValue evaluate_rollup_with_conn(SQLite::Database* db, const wtypes::PropertyDef& rollup,
                                                const std::vector<wtypes::RelationTarget>& related,
                                                const std::vector<wtypes::PropertyDef>* target_properties);

}  // namespace korvel::folder_store::workspace_access
