#pragma once
// Several domain intents committed in one transaction (domain.cpp beside commit_structured_domain_on).
#include <cstdint>
#include <filesystem>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/structured/domain.hpp"

namespace korvel::folder_store {

// One transaction (one sync instead of one per intent). Each intent is applied and finalized exactly as
// its own commit would be, so the commit revision rises by one per intent and every commit of the
// result is the one a single commit would have answered. A failure rolls the whole batch back. A member
// note cannot be batched (InvalidData "member notes cannot be committed in a batch"). Errors are
// converted with map_structured_error.
std::vector<structured::StructuredDomainCommit> commit_structured_domain_batch_on(
    SQLite::Database& db, std::vector<structured::StructuredDomainIntent> intents, uint64_t commit_time);

}  // namespace korvel::folder_store
