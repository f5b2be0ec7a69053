#pragma once
// Files dropped on a window from other programs (or from a drag this program handed to the system and
// that came back): a drop target on the window turns the drag into the page's events
// "korvel://drag-enter", "korvel://drag-over", "korvel://drag-leave" and "korvel://drag-drop" with
// {paths, uris, position}. `file://` items become paths; every other item of the URI list (the address
// of an image dragged out of a browser, with or without its HTML) is handed over as it came in `uris`,
// for the page to import. A drag without a URI list (bare HTML, text, image bytes) is left to the web
// view's own drag events. Positions are in physical pixels of the web view (its CSS pixels times the
// device pixel ratio).
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework::file_drop {

inline constexpr const char* kEnterEvent = "korvel://drag-enter";
inline constexpr const char* kOverEvent = "korvel://drag-over";
inline constexpr const char* kLeaveEvent = "korvel://drag-leave";
inline constexpr const char* kDropEvent = "korvel://drag-drop";

// The local paths of a dropped file list, in order; items that are not local files are left out.
std::vector<std::string> local_paths(GdkFileList* files);

// The items of a dropped file list that are not local files (web addresses), as URIs, in order.
std::vector<std::string> other_uris(GdkFileList* files);

// Whether a drag with these formats is ours to take (one that carries a URI list).
bool accepts(GdkContentFormats* formats);

// The page's payload for a drop at view point (x, y) with the view's scale factor.
nlohmann::json drop_payload(const std::vector<std::string>& paths, double x, double y, int scale,
                            const std::vector<std::string>& uris = {});

using Deliver = std::function<void(const std::string& event, const nlohmann::json& payload)>;

// Adds the drop target to `window`; positions are measured in `view`. `deliver` runs on the main loop.
void install(GtkWindow* window, GtkWidget* view, Deliver deliver);

}  // namespace korvel::framework::file_drop
