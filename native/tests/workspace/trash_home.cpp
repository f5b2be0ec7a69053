// Every run of this binary gets a home Trash of its own: $XDG_DATA_HOME is set before anything asks
// GLib for it (GLib reads it once per process), so the explorer's deletes in these tests never reach
// the user's Trash.
#include <stdlib.h>

#include <filesystem>
#include <string>

namespace {

struct TrashHome {
    std::filesystem::path dir;
    TrashHome() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "korvel-ws-trash-home-XXXXXX").string();
        if (::mkdtemp(tmpl.data())) dir = tmpl;
        ::setenv("XDG_DATA_HOME", dir.c_str(), 1);
    }
    ~TrashHome() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

[[maybe_unused]] TrashHome trash_home;

}  // namespace
