#pragma once
// Shared fixtures of the file-operation tests: files made on the spot, a second volume (a small
// loop-mounted ext4 image under /media/<user>, where a removable drive appears) and the home Trash,
// which every test binary points at a folder of its own (see trash_home.cpp).
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace korvel::testing {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& content, mode_t mode = 0644) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
    ::chmod(p.c_str(), mode);
}

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline bool lexists(const fs::path& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Runs argv, returns its exit status.
inline int run(const std::vector<std::string>& argv) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        std::vector<char*> a;
        for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(null, 1);
        ::dup2(null, 2);
        ::execvp(a[0], a.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The folder that holds the home Trash of this test binary ($XDG_DATA_HOME/Trash).
fs::path trash_home();

// A fresh ext4 volume mounted under /media/<user>/, unmounted and removed at the end.
class LoopVolume {
public:
    // fs_type "ext4", or "xfs" (with reflinks: copies can share their data)
    explicit LoopVolume(const std::string& fs_type = "ext4") {
        const std::string user = ::getenv("USER") ? ::getenv("USER") : "root";
        fs::create_directories("/media/" + user);
        std::string tmpl = "/media/" + user + "/korvel-vol-XXXXXX";
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        mount_ = tmpl;
        image_ = (image_dir_.path() / "volume.img").string();
        if (run({"truncate", "-s", fs_type == "xfs" ? "320M" : "64M", image_}) != 0)
            throw std::runtime_error("truncate failed");
        const std::vector<std::string> mkfs =
            fs_type == "xfs" ? std::vector<std::string>{"mkfs.xfs", "-q", "-f", "-m", "reflink=1", image_}
                             : std::vector<std::string>{"mkfs.ext4", "-q", "-F", image_};
        if (run(mkfs) != 0) throw std::runtime_error("mkfs failed");
        if (run({"mount", "-o", "loop", image_, mount_.string()}) != 0)
            throw std::runtime_error("mount -o loop failed");
        fs::permissions(mount_, fs::perms::all);
    }
    ~LoopVolume() {
        run({"umount", "-l", mount_.string()});
        std::error_code ec;
        fs::remove(mount_, ec);
    }
    const fs::path& path() const { return mount_; }

private:
    TempDir image_dir_{"korvel-vol-img"};
    std::string image_;
    fs::path mount_;
};

}  // namespace korvel::testing
