#pragma once
// The profile database (data/profile.db): creation, opening (with the upgrade from version 2),
// verification against the exact schema, and the state row. Every failure is a ProfileStoreError.
//
// The connection is opened without SQLite's in-process mutex (its owner serialises it); SQLite's file
// locking stays on, since a second process (the capture host) may open the same file.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <SQLiteCpp/Database.h>

#include "folder_store/error.hpp"

namespace korvel::folder_store {

namespace structured {
class StatementCache;
}

struct ProfileSeed {
    std::string profile_id;  // lower-case hyphenated UUID
    uint64_t created_at_unix_ms = 0;
    uint32_t profile_epoch = 2;

    // A new random profile id, the current time (0 before the epoch) and epoch 2.
    static ProfileSeed fresh();
};

struct ProfileState {
    std::string profile_id;
    std::string store_generation;
    uint32_t profile_epoch = 0;
    uint32_t schema_version = 0;
    uint64_t commit_revision = 0;
    uint64_t outbox_retention_floor = 0;
};

class ProfileStore {
public:
    // Creates a new store at path (which must not exist) and verifies it. A failure after the path was
    // reserved removes the file and its -wal/-shm companions.
    static ProfileStore create(const std::filesystem::path& path, const ProfileSeed& seed);
    // Opens an existing store read-write: configure, upgrade from version 2, verify.
    static ProfileStore open(const std::filesystem::path& path);

    static void configure(SQLite::Database& db);
    static ProfileState verify(SQLite::Database& db);
    static ProfileState state(SQLite::Database& db);

    SQLite::Database& connection() { return db_; }
    // The statements kept for the connection (fixed texts only), made on first use. Like the
    // connection, they are used only by the store's owner, under its serialisation.
    structured::StatementCache& statements();

    // A moved store keeps no statements: its cache was made for the connection object it leaves.
    ProfileStore(ProfileStore&& other) noexcept;
    ProfileStore& operator=(ProfileStore&&) = delete;
    ProfileStore(const ProfileStore&) = delete;
    ProfileStore& operator=(const ProfileStore&) = delete;
    ~ProfileStore();

private:
    explicit ProfileStore(SQLite::Database db);
    SQLite::Database db_;
    std::unique_ptr<structured::StatementCache> statements_;  // finalized before the connection closes
};

// (type, name, sql) of every schema object but SQLite's own, ordered by type then name.
using SchemaEntry = std::tuple<std::string, std::string, std::optional<std::string>>;
std::vector<SchemaEntry> schema_fingerprint(SQLite::Database& db);
void verify_exact_schema(SQLite::Database& db);

// Removes path, path-wal and path-shm; every failure is ignored.
void cleanup_created_store(const std::filesystem::path& path);

// Builds a new verified store at path without ever leaving a half-made file there: the store is made
// under a temporary sibling name, verified, closed and then renamed into place. When something
// appeared at path meanwhile (another process made the store), the temporary file is removed and
// AlreadyExists is thrown.
void create_profile_store_in_place(const std::filesystem::path& path, const ProfileSeed& seed);

// A new random version-4 UUID, lower-case hyphenated.
std::string new_uuid_v4();

}  // namespace korvel::folder_store
