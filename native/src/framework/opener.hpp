#pragma once
// The system opener: files, folders and addresses open in the user's default applications, and items
// are shown in the file manager. Any thread; each call returns once the system has taken the request
// and throws korvel::Error with the system's reason when it cannot.
#include <string>
#include <vector>

typedef struct _GDesktopAppInfo GDesktopAppInfo;

namespace korvel::framework {

// Whether a desktop application can be started here: its program is found, and one that must run in a
// terminal finds a terminal emulator (GIO's launch would fail otherwise).
bool desktop_app_can_start(GDesktopAppInfo* app);

// Opens a file or folder with its default application; when that one cannot start, with the first
// application registered for the file's type that can.
void open_path(const std::string& path);
// Opens an address (web, mail, …) with the application registered for its scheme.
void open_url(const std::string& url);
// Shows the item selected in its folder in the file manager; without a file manager that can select
// items, opens the folder that holds it.
void reveal_path(const std::string& path);
void reveal_paths(const std::vector<std::string>& paths);

}  // namespace korvel::framework
