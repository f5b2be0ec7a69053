#pragma once
// File helpers of the folder store tests (the sqlite3 tool, temporary folders and error_of come from
// the app.db test helpers).
#include <fstream>
#include <sstream>

#include "app_store/helpers.hpp"

namespace testutil {

inline void write_file(const fs::path& p, const std::string& text) {
    if (p.has_parent_path()) fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace testutil
