#pragma once
// The live directory runtime: open directory sessions and watch leases.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvel::directory_runtime {

struct DirectorySession;
struct WatchLease;

struct DirectoryRuntime {
    std::map<std::string, std::shared_ptr<DirectorySession>> sessions;
    std::map<std::string, std::shared_ptr<WatchLease>> leases;
};

class DirectoryRuntimeState {
public:
    static std::shared_ptr<DirectoryRuntimeState> create() { return std::make_shared<DirectoryRuntimeState>(); }
    std::mutex mutex;
    DirectoryRuntime runtime;
};

}  // namespace korvel::directory_runtime
