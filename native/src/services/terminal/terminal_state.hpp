#pragma once
// The terminal manager: terminal sessions by id.
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace korvel {

struct TerminalSession;

struct TerminalState {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<TerminalSession>> terminals;
};

}  // namespace korvel
