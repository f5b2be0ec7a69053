// OS information for the interface's platform detection.
#include <sys/utsname.h>

#include <clocale>
#include <cstdlib>

#include "framework/services.hpp"

namespace korvel::framework::services {

namespace {
// Checks the variables in POSIX order of precedence, and the first usable one wins. Unset, empty,
// "C" and "POSIX" values name no language and are passed over. For example, LC_ALL="" with
// LANG="de_DE.UTF-8" gives "de-DE".
std::string locale_tag() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (!v || !*v || std::string_view(v) == "C" || std::string_view(v) == "POSIX") continue;
        std::string s(v);
        // With neither '.' nor '@' in the value, find_first_of returns npos and substr keeps the
        // whole text.
        s = s.substr(0, s.find_first_of(".@"));
        for (auto& c : s)
            if (c == '_') c = '-';
        return s;
    }
    return "en-US";
}
}  // namespace

Service os_info() {
    Service s;
    s.name = "os";
    s.ops["plugin:os|platform"] = [](App&, const ipc::Request&) -> json { return "linux"; };
    s.ops["plugin:os|os_type"] = [](App&, const ipc::Request&) -> json { return "linux"; };
    s.ops["plugin:os|family"] = [](App&, const ipc::Request&) -> json { return "unix"; };
    s.ops["plugin:os|exe_extension"] = [](App&, const ipc::Request&) -> json { return ""; };
    s.ops["plugin:os|arch"] = [](App&, const ipc::Request&) -> json {
        struct utsname u;
        // A failed uname leaves the struct unfilled, so it is not read.
        if (uname(&u) != 0) return "unknown";
        std::string m = u.machine;
        // Some systems call the same 64-bit architecture "amd64"; the page sees one spelling for
        // both.
        return m == "amd64" ? "x86_64" : m;
    };
    s.ops["plugin:os|version"] = [](App&, const ipc::Request&) -> json {
        struct utsname u;
        return uname(&u) == 0 ? std::string(u.release) : std::string("unknown");
    };
    s.ops["plugin:os|locale"] = [](App&, const ipc::Request&) -> json { return locale_tag(); };
    return s;
}

}  // namespace korvel::framework::services
