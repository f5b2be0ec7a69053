#pragma once
// A leash on what a helper process writes to files. Set up between fork and exec, a system-call
// filter makes the helper wait, at every write to a descriptor other than its standard ones (and at
// every fallocate, copy_file_range and sendfile), until this process has been told of it and answered:
// what it may still write is then counted before the bytes land, however late a busy machine lets this
// process run. Where the kernel refuses the filter, the helper runs unleashed and `listener()` is -1.
#include <cstdint>
#include <optional>

namespace korvel::services::archive {

class WriteLeash {
public:
    WriteLeash();
    ~WriteLeash();
    WriteLeash(const WriteLeash&) = delete;
    WriteLeash& operator=(const WriteLeash&) = delete;

    // In the child, after its descriptors are in place and before exec; only calls that are safe
    // after fork. `allowed_fd` may be written without a question (the exec report pipe), as may 0–2.
    void install_in_child(int allowed_fd) const noexcept;
    // In the parent, right after the fork: takes the child's listener (or learns that there is none).
    void take_listener();
    int listener() const { return listener_; }

    // One waiting write of the helper: its size in bytes (what it asks to write at most).
    struct Write {
        uint64_t id = 0;
        uint64_t bytes = 0;
    };
    // The write the helper waits on, when the listener is readable; nothing when it went away.
    std::optional<Write> receive() const;
    // Lets the write go on.
    void allow(const Write& w) const;

private:
    int parent_end_ = -1;
    int child_end_ = -1;
    int listener_ = -1;
};

}  // namespace korvel::services::archive
