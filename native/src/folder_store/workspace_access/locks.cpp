/*
 * Takes and releases the runtime's named locks, hands out the places of the maintenance gate and
 * turns a root path into its registry key. A lock or place belongs to a move-only guard that gives
 * it back when destroyed or assigned over. Poison marks are looked at after the wait as well, so
 * work queued behind a failure is refused too. Successful acquisitions are reported to the calling
 * thread's recorder, if it has set one.
 */
#include "folder_store/workspace_access/locks.hpp"

#include <fmt/format.h>

#include "services/workspace/file_rows.hpp"

namespace korvel::folder_store::workspace_access {

namespace fs = std::filesystem;

namespace {
thread_local LockRecorder* thread_recorder = nullptr;
thread_local LockRecorder thread_recorder_storage;
}  // namespace

int lock_rank(std::string_view name) {
    if (name == "descriptor transition" || name == "maintenance") return 1;
    if (name == "global maintenance") return 2;
    if (name == "writer") return 3;
    if (name == "registry") return 4;
    if (name == "state") return 5;
    return 0;
}

// An empty function switches recording off, because the pointer then becomes null. Both variables
// are thread-local, so other threads are unaffected.
void set_thread_lock_recorder(LockRecorder recorder) {
    thread_recorder_storage = std::move(recorder);
    thread_recorder = thread_recorder_storage ? &thread_recorder_storage : nullptr;
}

void record_lock_event(std::string_view name, bool acquired) {
    if (thread_recorder) (*thread_recorder)(name, acquired);
}

bool NamedMutex::poisoned() const {
    std::lock_guard g(flag_mutex_);
    return poisoned_;
}

void NamedMutex::mark_poisoned() {
    std::lock_guard g(flag_mutex_);
    poisoned_ = true;
}

HeldLock& HeldLock::operator=(HeldLock&& other) noexcept {
    if (this != &other) {
        // The lock held so far must be given up first; overwriting the pointer would leave that
        // mutex locked.
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
    }
    return *this;
}

void HeldLock::poison() {
    if (mutex_) mutex_->mark_poisoned();
}

void HeldLock::release() noexcept {
    if (!mutex_) return;
    // Clearing the pointer first makes a second release do nothing. The name is read after the
    // unlock, so the mutex object must outlive this call.
    NamedMutex* m = std::exchange(mutex_, nullptr);
    m->raw().unlock();
    record_lock_event(m->name(), false);
}

Error poisoned_error(std::string_view name) {
    return Error(fmt::format("Workspace runtime {} lock was poisoned", name));
}

HeldLock lock(NamedMutex& mutex) {
    mutex.raw().lock();
    // Checked only once the mutex is held, since the previous holder may have set the mark during
    // the wait.
    if (mutex.poisoned()) {
        mutex.raw().unlock();
        throw poisoned_error(mutex.name());
    }
    record_lock_event(mutex.name(), true);
    return HeldLock(&mutex);
}

MaintenanceGate::Permit& MaintenanceGate::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        gate_ = std::exchange(other.gate_, nullptr);
    }
    return *this;
}

void MaintenanceGate::Permit::release() noexcept {
    if (!gate_) return;
    MaintenanceGate* g = std::exchange(gate_, nullptr);
    {
        std::lock_guard lk(g->mutex_);
        if (g->poisoned_) return;
        if (g->running_ > 0) --g->running_;
    }
    g->wake_.notify_one();
    record_lock_event("global maintenance", false);
}

MaintenanceGate::Permit MaintenanceGate::acquire() {
    std::unique_lock lk(mutex_);
    if (poisoned_) throw poisoned_error("global maintenance");
    // Checked again after each wake, as another thread may have taken the place. With capacity 2
    // and two running, a third caller waits until the count falls to 1.
    while (running_ >= capacity_) {
        wake_.wait(lk);
        if (poisoned_) throw Error("Workspace global maintenance lock was poisoned");
    }
    ++running_;
    lk.unlock();
    record_lock_event("global maintenance", true);
    return Permit(this);
}

uint32_t MaintenanceGate::running() const {
    std::lock_guard lk(mutex_);
    return running_;
}

void MaintenanceGate::mark_poisoned() {
    {
        std::lock_guard lk(mutex_);
        poisoned_ = true;
    }
    wake_.notify_all();
}

MaintenanceGate& MaintenanceGate::global() {
    static MaintenanceGate gate(2);
    return gate;
}

std::string normalized_root(const fs::path& path) {
    std::error_code ec;
    fs::path chosen = fs::canonical(path, ec);
    if (ec) {
        chosen = path;
        // For a folder that does not exist yet: if /a/link leads to /b, then /a/link/new becomes
        // /b/new.
        if (path.has_parent_path() && path.has_filename()) {
            std::error_code pec;
            const fs::path parent = fs::canonical(path.parent_path(), pec);
            if (!pec) chosen = parent / path.filename();
        }
    }
    return services::workspace::types::lossy_utf8(chosen.native());
}

}  // namespace korvel::folder_store::workspace_access
