#pragma once
// The POSIX helpers (platform/posix) under the names the file operations and their callers use.
#include "platform/posix/posix.hpp"

namespace korvel::services::filesystem {

using platform::posix::canonical_path;
using platform::posix::entry_exists;
using platform::posix::Fd;
using platform::posix::file_name_of;
using platform::posix::join_path;
using platform::posix::kMaxNameBytes;
using platform::posix::lossy_utf8;
using platform::posix::lstat_path;
using platform::posix::open_regular_for_read;
using platform::posix::os_error;
using platform::posix::parent_of;
using platform::posix::random_uuid;
using platform::posix::RegularFile;
using platform::posix::rename_noreplace;
using platform::posix::rename_noreplace_at;
using platform::posix::stat_path;
using platform::posix::sync_directory;
using platform::posix::temp_sibling_name;

}  // namespace korvel::services::filesystem
