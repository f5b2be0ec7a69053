#pragma once
// An event's payload written as JSON text by its sender.
#include <string>
#include <vector>

namespace korvel::framework {

// The payload as JSON text; optionally one list of it kept apart as slices (JSON arrays) that are put,
// joined in order, under `list_key` of the object (whatever `json` holds there is replaced). The page
// parses the slices one at a time, so a very long list (a folder's whole listing) never holds it up
// for long.
struct EventText {
    std::string json;
    std::string list_key;
    std::vector<std::string> slices;
};

}  // namespace korvel::framework
