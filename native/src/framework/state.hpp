#pragma once
// Shared states: one value of each type, registered with the application and handed by the dispatcher
// to every command that declares it. A state guards its own content.
#include <any>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace korvel::framework {

class StateRegistry {
public:
    // Registers `value` unless a state of that type exists; true when it was registered.
    template <typename S>
    bool manage(std::shared_ptr<S> value) {
        std::unique_lock lock(mutex_);
        return states_.emplace(std::type_index(typeid(S)), std::static_pointer_cast<void>(std::move(value))).second;
    }

    template <typename S>
    std::shared_ptr<S> try_get() const {
        std::shared_lock lock(mutex_);
        auto it = states_.find(std::type_index(typeid(S)));
        if (it == states_.end()) return nullptr;
        return std::static_pointer_cast<S>(it->second);
    }

    // Removes a state (a reset that closes a service); commands that already hold it keep it alive.
    template <typename S>
    void unmanage() {
        std::unique_lock lock(mutex_);
        states_.erase(std::type_index(typeid(S)));
    }

private:
    mutable std::shared_mutex mutex_;
    std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace korvel::framework
