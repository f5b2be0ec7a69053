// Every run of this binary gets a home Trash of its own: $XDG_DATA_HOME is set before anything asks
// GLib for it (GLib reads it once per process).
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "filesystem/support.hpp"

namespace korvel::testing {

namespace {

struct TrashHome {
    std::filesystem::path dir;
    TrashHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-trash-home-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir = tmpl;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~TrashHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

TrashHome& home() {
    static TrashHome h;
    return h;
}

// Set at load time, before main and before any test touches GIO.
[[maybe_unused]] const bool installed = (home(), true);

}  // namespace

fs::path trash_home() { return home().dir / "Trash"; }

}  // namespace korvel::testing
