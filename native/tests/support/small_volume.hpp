#pragma once
// A small tmpfs of its own, mounted for one test (the tests run as root) and unmounted at the end,
// with a watcher that records the least free space seen while something runs; and a private
// temporary folder for a whole test program.
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace korvel::testing {

class SmallVolume {
public:
    SmallVolume(const std::filesystem::path& at, uint64_t bytes) : at_(at) {
        std::filesystem::create_directories(at_);
        const std::string opts = "size=" + std::to_string(bytes);
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, opts.c_str()) != 0)
            throw std::runtime_error("cannot mount a tmpfs at " + at_.string());
    }
    ~SmallVolume() { ::umount2(at_.c_str(), MNT_DETACH); }
    SmallVolume(const SmallVolume&) = delete;
    SmallVolume& operator=(const SmallVolume&) = delete;

    const std::filesystem::path& path() const { return at_; }
    uint64_t size() const { return stat().f_blocks * stat().f_frsize; }
    uint64_t free() const { return stat().f_bavail * stat().f_frsize; }

    // Runs `f` while a second thread samples the free space; returns the least seen.
    template <class F>
    uint64_t least_free_while(F&& f) const {
        std::atomic<bool> done{false};
        std::atomic<uint64_t> least{free()};
        std::thread watcher([&] {
            while (!done) {
                least = std::min<uint64_t>(least, free());
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        try {
            f();
        } catch (...) {
            done = true;
            watcher.join();
            throw;
        }
        done = true;
        watcher.join();
        return std::min<uint64_t>(least, free());
    }

private:
    struct statvfs stat() const {
        struct statvfs v {};
        ::statvfs(at_.c_str(), &v);
        return v;
    }
    std::filesystem::path at_;
};

}  // namespace korvel::testing

namespace korvel::testing {

// The temporary folder of the process on a tmpfs of its own (TMPDIR points into it until the end):
// extractions keep a free-space reserve of the volume they write to, so tests that extract must not
// depend on how full the machine's own disk is.
class PrivateTmp : public ::testing::Environment {
public:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-private-tmp-XXXXXX").string();
        if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        at_ = tmpl;
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=4g") != 0)
            throw std::runtime_error("cannot mount a tmpfs at " + at_);
        if (const char* t = std::getenv("TMPDIR")) old_ = t;
        ::setenv("TMPDIR", at_.c_str(), 1);
    }
    void TearDown() override {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        ::umount2(at_.c_str(), MNT_DETACH);
        ::rmdir(at_.c_str());
    }

private:
    std::string at_;
    std::optional<std::string> old_;
};

}  // namespace korvel::testing
