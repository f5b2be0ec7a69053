#pragma once
// The named locks of the workspace access runtime, the process-wide maintenance gate and the key under
// which the registry files a workspace root.
//
// Lock order, outermost first (a thread holding a lock of a later row never waits for one of an
// earlier row):
//   1. a slot's "descriptor transition" or its "maintenance" lock (no operation holds both)
//   2. a place in the "global maintenance" gate (at most 2 maintenance writes in the process)
//   3. a slot's "writer" lock
//   4. the "registry" lock (map work only)
//   5. a slot's "state" lock (copies and counter updates only)
// A slot's connection mutex is taken under rows 1 to 3 or alone, never together with "registry" or
// "state". No operation holds the locks of two slots at once. The folder store's own mutex comes after
// all of them.
//
// Poisoning: work that is aborted by an unexpected failure (any exception other than korvel::Error,
// which is the ordinary error result) while it holds a named lock marks that lock. A marked lock is
// never cleared: every later acquisition releases it at once and fails with "Workspace runtime {} lock
// was poisoned". Only the unnamed connection mutex is repaired (its connection is discarded).
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "utils/error.hpp"

namespace korvel::folder_store::workspace_access {

// The order rank of a lock name (1 to 5 above); 0 for the connection mutex.
int lock_rank(std::string_view name);

// Acquisition events of the calling thread, for tests that check the lock order: `acquired` is true
// when a lock is taken, false when it is released. Nothing is recorded while no recorder is set.
using LockRecorder = std::function<void(std::string_view name, bool acquired)>;
void set_thread_lock_recorder(LockRecorder recorder);
void record_lock_event(std::string_view name, bool acquired);

// A mutex with a name and a poison mark.
class NamedMutex {
public:
    explicit NamedMutex(const char* name) : name_(name) {}
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    std::string_view name() const { return name_; }
    bool poisoned() const;
    void mark_poisoned();

    // Raw access for the guard and for the gate's condition variable.
    std::mutex& raw() { return mutex_; }

private:
    const char* name_;
    std::mutex mutex_;
    mutable std::mutex flag_mutex_;
    bool poisoned_ = false;
};

// A held named lock; released when it goes out of scope (or by `release`).
class HeldLock {
public:
    HeldLock() = default;
    HeldLock(HeldLock&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    HeldLock& operator=(HeldLock&& other) noexcept;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    ~HeldLock() { release(); }

    bool held() const { return mutex_ != nullptr; }
    // Marks the lock poisoned (still held; the mark stays after the release).
    void poison();
    void release() noexcept;

private:
    friend HeldLock lock(NamedMutex& mutex);
    explicit HeldLock(NamedMutex* m) : mutex_(m) {}
    NamedMutex* mutex_ = nullptr;
};

// Blocks until the mutex is free. A poisoned one is released again at once:
// "Workspace runtime {} lock was poisoned" with its name.
HeldLock lock(NamedMutex& mutex);

// "Workspace runtime {} lock was poisoned"
Error poisoned_error(std::string_view name);

// Runs f; an exception other than korvel::Error poisons every held lock given before it passes on.
template <typename F, typename... Locks>
decltype(auto) run_guarded(F&& f, Locks&... locks) {
    try {
        return std::forward<F>(f)();
    } catch (const Error&) {
        throw;
    } catch (...) {
        (locks.poison(), ...);
        throw;
    }
}

// The process-wide maintenance gate: at most `capacity` maintenance writes at a time.
class MaintenanceGate {
public:
    explicit MaintenanceGate(uint32_t capacity = 2) : capacity_(capacity) {}

    class Permit {
    public:
        Permit() = default;
        Permit(Permit&& other) noexcept : gate_(std::exchange(other.gate_, nullptr)) {}
        Permit& operator=(Permit&& other) noexcept;
        Permit(const Permit&) = delete;
        Permit& operator=(const Permit&) = delete;
        ~Permit() { release(); }
        void release() noexcept;

    private:
        friend class MaintenanceGate;
        explicit Permit(MaintenanceGate* g) : gate_(g) {}
        MaintenanceGate* gate_ = nullptr;
    };

    // Waits for a place. "Workspace runtime global maintenance lock was poisoned" when the gate is
    // poisoned before the wait, "Workspace global maintenance lock was poisoned" when found so after one.
    Permit acquire();
    uint32_t running() const;
    void mark_poisoned();

    // The one gate of the process.
    static MaintenanceGate& global();

private:
    const uint32_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    uint32_t running_ = 0;
    bool poisoned_ = false;
};
using GlobalMaintenancePermit = MaintenanceGate::Permit;

// The canonical path when it exists; else the canonical parent joined with the final name; else the
// path unchanged; as text with invalid UTF-8 replaced by U+FFFD. Never fails.
std::string normalized_root(const std::filesystem::path& path);

}  // namespace korvel::folder_store::workspace_access
