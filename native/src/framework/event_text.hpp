#pragma once
// An event's payload written as JSON text by its sender.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace korvel::framework {

// The payload as JSON text; optionally one list of it kept apart as slices (JSON arrays) that are put,
// joined in order, under `list_key` of the object (whatever `json` holds there is replaced). The page
// parses the slices one at a time, so a very long list (a folder's whole listing) never holds it up
// for long.
//
// A sender may write its slices in a compact form of its own (a listing as rows of values, a tenth of
// its objects' text) and give both ways back to the items: `expand_script`, the source of a page
// function `(slice, list)` that pushes the items of one parsed slice onto `list`, and `expand`, the
// same for handles without a page. The script is a constant of the sender's code, never outside input.
struct EventText {
    std::string json;
    std::string list_key;
    std::vector<std::string> slices;
    std::string_view expand_script = {};
    void (*expand)(const nlohmann::json& slice, nlohmann::json& list) = nullptr;
};

}  // namespace korvel::framework
