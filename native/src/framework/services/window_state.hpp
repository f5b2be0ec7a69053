#pragma once
// Window geometry memory: the size, position and maximized state of each window, by label, in one
// JSON file of the application's data folder:
//   {"main": {"x": 80, "y": 60, "width": 1400, "height": 900, "maximized": false}}
// (logical pixels; "x" and "y" are absent when the platform does not tell windows where they are).
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework::window_state {

using json = nlohmann::json;

constexpr const char* kFileName = ".window-state.json";

struct Geometry {
    std::optional<double> x, y;
    double width = 0, height = 0;
    bool maximized = false;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
};

// What a window's current state says, as the window shows it.
struct Observed {
    std::optional<double> x, y;
    double width = 0, height = 0;  // the size it would have when not maximized or fullscreen
    bool maximized = false;
    bool fullscreen = false;
};

// What to apply to a window being restored.
struct Plan {
    std::optional<std::pair<double, double>> size;      // width, height
    std::optional<std::pair<double, double>> position;  // x, y
    bool maximized = false;
};

// Entries that are not usable (no positive finite size) are dropped.
std::map<std::string, Geometry> from_json(const json& doc);
json to_json(const std::map<std::string, Geometry>& all);

// A missing or unreadable file gives no entries.
std::map<std::string, Geometry> read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, const std::map<std::string, Geometry>& all);

// The geometry to remember: a maximized or fullscreen window keeps the size and position it had
// before (from `previous`), so that it comes back to them when it is unmaximized.
std::optional<Geometry> remember(const std::optional<Geometry>& previous, const Observed& now);

// The size always (shrunk to the largest monitor); the position only when the window's title strip
// would be on one of `monitors`, so a window never comes back out of reach.
Plan plan_restore(const Geometry& saved, const std::vector<Rect>& monitors);

}  // namespace korvel::framework::window_state
