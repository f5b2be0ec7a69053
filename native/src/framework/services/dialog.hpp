#pragma once
// The parts of the system dialogs that do not need a display: the button sets of a message dialog and
// the answer each way of closing it gives, and the file-type filters of the file dialogs.
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace korvel::framework::dialog {

enum class Buttons { Ok, OkCancel, YesNo };
enum class Response { Ok, Cancel, Yes, No, Closed };

// "Ok" (the default when absent), "OkCancel", "YesNo"; throws korvel::Error for anything else.
Buttons parse_buttons(std::string_view text);
// The answer text: "Ok", "Cancel", "Yes" or "No". Closing the dialog without a button answers the
// negative choice ("Cancel", "No"), or "Ok" when that is the only button.
std::string answer(Buttons buttons, Response response);

struct Filter {
    std::string name;
    std::vector<std::string> extensions;  // without the leading ".", as given ("png", "tar.gz")
};
// [{"name": "Images", "extensions": ["png", "jpg"]}]; throws korvel::Error on a malformed list.
std::vector<Filter> parse_filters(const nlohmann::json& value);

}  // namespace korvel::framework::dialog
