#pragma once
// A fresh folder under the system's temporary folder, removed (read-only parts included) at the end.
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

namespace korvel::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "korvel-test")
        : TempDir(std::filesystem::temp_directory_path(), prefix) {}
    // Under another folder (another volume, for one).
    TempDir(const std::filesystem::path& base, const std::string& prefix) {
        std::string tmpl = (base / (prefix + "-XXXXXX")).string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

}  // namespace korvel::testing
