// The release notes of a version for the interface's What's New dialog. The page cannot reach the
// network itself; the fetch goes through here with its limits (services/release_notes).
#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/release_notes/fetch.hpp"
#include "utils/runtime.hpp"

// The release-notes service of the maker is a build setting.
#ifndef KORVEL_RELEASE_NOTES_BASE
#define KORVEL_RELEASE_NOTES_BASE "https://releases.korvel.app"
#endif

namespace korvel::commands {

namespace release_notes {

// The service's JSON answer as text; the interface reads it (and treats any failure as "no notes").
std::string fetch_release_notes_cmd(std::string version) {
    return runtime::run_blocking(
        [version = std::move(version)] { return services::release_notes::fetch(KORVEL_RELEASE_NOTES_BASE, version); });
}

}  // namespace release_notes

void register_release_notes_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("fetch_release_notes_cmd", &release_notes::fetch_release_notes_cmd, arg<std::string>("version"));
}

}  // namespace korvel::commands
