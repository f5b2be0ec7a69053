/*
 * A seccomp filter parks the helper's file writes, and its listener descriptor lets the parent see
 * and release them. The constructor opens a socket pair before the fork; install_in_child sets the
 * filter and sends the listener through it, and take_listener collects it on the other side. After
 * that the parent alternates receive, which turns a parked call's arguments into a byte count, and
 * allow, which answers by the call's id. If the set-up does not succeed, the listener stays -1 and
 * receive returns nothing.
 */
#include "services/archive/write_leash.hpp"

#include <errno.h>
#include <limits.h>
#include <stddef.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>

#if defined(__x86_64__)
// System-call numbers differ between architectures, so the filter is built only where this is
// defined.
#define KORVEL_LEASH_ARCH AUDIT_ARCH_X86_64
#elif defined(__aarch64__)
#define KORVEL_LEASH_ARCH AUDIT_ARCH_AARCH64
#endif

namespace korvel::services::archive {

namespace {

// Letting a waiting call go on unchanged came with Linux 5.5.
bool kernel_can_continue() {
    struct utsname u {};
    if (::uname(&u) != 0) return false;
    int major = 0, minor = 0;
    if (std::sscanf(u.release, "%d.%d", &major, &minor) != 2) return false;
    // Without that ability allow could not release a parked call. Releases 5.15 and 6.1 pass, 5.4
    // does not, and an unreadable release counts as too old.
    return major > 5 || (major == 5 && minor >= 5);
}

// The one-byte message that carries the listener (or says there is none), with room for one
// descriptor; the same on both ends, and safe to use between fork and exec.
struct Message {
    char has;
    struct iovec iov {
        &has, 1
    };
    alignas(struct cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    struct msghdr msg {};

    // `msg` and `iov` point into the object itself, so a copy would refer to the original's
    // buffers.
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;
    // The receiver passes true before knowing what will come, since room for a descriptor must be
    // offered in advance.
    explicit Message(bool with_descriptor) : has(with_descriptor ? 1 : 0) {
        msg.msg_iov = &iov;
        msg.msg_iovlen = 1;
        if (with_descriptor) {
            msg.msg_control = control;
            msg.msg_controllen = sizeof control;
        }
    }
    // Needs a message built with room for a descriptor; otherwise there is no control header to
    // fill.
    void put(int fd) {
        struct cmsghdr* c = CMSG_FIRSTHDR(&msg);
        c->cmsg_level = SOL_SOCKET;
        c->cmsg_type = SCM_RIGHTS;
        c->cmsg_len = CMSG_LEN(sizeof(int));
        copy(reinterpret_cast<const unsigned char*>(&fd), CMSG_DATA(c));
    }
    // Gives -1 when no descriptor came along.
    int take() {
        int fd = -1;
        for (struct cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c))
            if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len == CMSG_LEN(sizeof(int)))
                copy(CMSG_DATA(c), reinterpret_cast<unsigned char*>(&fd));
        return fd;
    }
    // Byte by byte: no library call after fork.
    static void copy(const unsigned char* from, unsigned char* to) {
        for (size_t i = 0; i < sizeof(int); ++i) to[i] = from[i];
    }
};

}  // namespace

WriteLeash::WriteLeash() {
#ifdef KORVEL_LEASH_ARCH
    int pair[2];
    // SEQPACKET keeps the message whole and reports a closed peer; CLOEXEC keeps both ends out of
    // the executed helper.
    if (kernel_can_continue() && ::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) == 0) {
        parent_end_ = pair[0];
        child_end_ = pair[1];
    }
#endif
}

WriteLeash::~WriteLeash() {
    for (int fd : {parent_end_, child_end_, listener_})
        if (fd >= 0) ::close(fd);
}

void WriteLeash::install_in_child(int allowed_fd) const noexcept {
    if (child_end_ < 0) return;
    int listener = -1;
#ifdef KORVEL_LEASH_ARCH
    // The kernel demands this of an unprivileged process before it accepts a filter.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0) {
        // A negative value becomes 0, which exempts nothing further because descriptors below 3
        // pass anyway.
        const auto fd_allowed = static_cast<__u32>(allowed_fd < 0 ? 0 : allowed_fd);
        // Writes to a descriptor from 3 up (but `allowed_fd`) wait for the parent, as do the calls
        // that reserve or copy file space; everything else, and another architecture's calls, go on.
        struct sock_filter filter[] = {
            /* 0 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
            /* 1 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, KORVEL_LEASH_ARCH, 1, 0),
            /* 2 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            /* 3 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
            /* 4 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_write, 8, 0),
            /* 5 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwrite64, 7, 0),
            /* 6 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_writev, 6, 0),
            /* 7 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev, 5, 0),
            /* 8 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_pwritev2, 4, 0),
            /* 9 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_fallocate, 3, 0),
            /* 10 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_copy_file_range, 5, 0),
            /* 11 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_sendfile, 4, 0),
            /* 12 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
            // The descriptor: the low half of the first argument (both architectures are little-endian).
            /* 13 */ BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, args[0])),
            /* 14 */ BPF_JUMP(BPF_JMP | BPF_JGE | BPF_K, 3, 0, 2),
            /* 15 */ BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, fd_allowed, 1, 0),
            /* 16 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            /* 17 */ BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        // Jumps count from the next instruction: a match at 4 skips 8 and lands on 13, the
        // descriptor test, while one at 10 skips 5 and lands on 16, waiting whatever the
        // descriptor. Inserting an instruction means recounting them.
        struct sock_fprog program {
            static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter
        };
        // With this flag the call returns the listener. The filter already binds this process, but
        // sendmsg and close are not among the parked calls, so the hand-over below cannot block on
        // it.
        listener = static_cast<int>(
            ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
    }
#else
    (void)allowed_fd;
#endif
    // The listener goes to the parent; one byte says whether there is one.
    Message m(listener >= 0);
    if (listener >= 0) m.put(listener);
    (void)::sendmsg(child_end_, &m.msg, MSG_NOSIGNAL);
    // The message carries its own reference, so the helper need not keep one.
    if (listener >= 0) ::close(listener);
}

void WriteLeash::take_listener() {
    // With the parent's copy closed, a child that dies before sending ends the wait below instead
    // of leaving it hanging.
    if (child_end_ >= 0) ::close(child_end_), child_end_ = -1;
    if (parent_end_ < 0) return;
    Message m(true);
    ssize_t got;
    while ((got = ::recvmsg(parent_end_, &m.msg, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR) {}
    ::close(parent_end_), parent_end_ = -1;
    if (got == 1 && m.has == 1) listener_ = m.take();
}

std::optional<WriteLeash::Write> WriteLeash::receive() const {
    if (listener_ < 0) return std::nullopt;
    // The kernel requires this structure to be zeroed before it is filled in.
    struct seccomp_notif req {};
    if (::ioctl(listener_, SECCOMP_IOCTL_NOTIF_RECV, &req) != 0) return std::nullopt;
    Write w{req.id, 0};
    const auto& a = req.data.args;
    // The length sits at a different argument in each call: third for write, fourth for fallocate
    // and sendfile, fifth for copy_file_range.
    switch (req.data.nr) {
        case __NR_write:
        case __NR_pwrite64:
            w.bytes = a[2];
            break;
        case __NR_fallocate:
            w.bytes = a[3];
            break;
        case __NR_copy_file_range:
            w.bytes = a[4];
            break;
        case __NR_sendfile:
            w.bytes = a[3];
            break;
        default: {
            // writev and its kin: the lengths of the pieces, read from the waiting thread.
            const size_t count = a[2] > IOV_MAX ? IOV_MAX : static_cast<size_t>(a[2]);
            struct iovec pieces[IOV_MAX];
            struct iovec local {
                pieces, count * sizeof(struct iovec)
            };
            struct iovec remote {
                reinterpret_cast<void*>(a[1]), count * sizeof(struct iovec)
            };
            const ssize_t got = ::process_vm_readv(static_cast<pid_t>(req.pid), &local, 1, &remote, 1, 0);
            // Only whole entries that were read are added up: pieces of 100 and 50 bytes give 150.
            for (size_t i = 0; got > 0 && i < static_cast<size_t>(got) / sizeof(struct iovec); ++i)
                w.bytes += pieces[i].iov_len;
        }
    }
    return w;
}

void WriteLeash::allow(const Write& w) const {
    struct seccomp_notif_resp resp {};
    resp.id = w.id;
    // The kernel then carries out the call itself; it requires the value and error fields to be
    // zero, as the initializer leaves them.
    resp.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
    (void)::ioctl(listener_, SECCOMP_IOCTL_NOTIF_SEND, &resp);
}

}  // namespace korvel::services::archive
