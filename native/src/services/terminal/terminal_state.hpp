#pragma once
// The terminal manager as the commands reach it: one mutex over the sessions by id. Each command holds
// it for its whole operation; the session threads never take it.
#include <memory>
#include <mutex>

#include "services/terminal/terminal_manager.hpp"

namespace korvel {

struct TerminalState {
    std::mutex mutex;
    services::terminal::TerminalManager manager;
};

}  // namespace korvel
