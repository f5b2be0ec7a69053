#pragma once
// The short texts a user names things with: tag labels, property names, option texts, workspace
// names. They are shown in one line of the window and carried in every snapshot, so each is bounded
// and holds only printable text: at most 256 characters (code points), no C0 or C1 control character
// (U+0000–U+001F, U+007F–U+009F) and no directional control (U+200E, U+200F, U+202A–U+202E,
// U+2066–U+2069), which would show the text other than it is stored.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::utils {

inline constexpr size_t kMaxLabelChars = 256;

// Why `text` cannot be such a label, with `what` naming it ("Tag label"), or nothing:
// "{what} is longer than 256 characters", "{what} contains a control character",
// "{what} is not valid UTF-8 text".
std::optional<std::string> label_text_problem(std::string_view text, std::string_view what);

// The same check, thrown as korvel::Error with that text.
void check_label_text(std::string_view text, std::string_view what);

// What a file name made from outside text (a dropped image's name, a captured page's title) never
// keeps: the directional marks, embeddings, overrides and isolates (U+061C, U+200E, U+200F,
// U+202A–U+202E, U+2066–U+2069), which show a name in another order than it is ("\u202Egpj.exe"
// shown as "exe.jpg"), and the invisible U+200B, U+FEFF and the line and paragraph separators
// U+2028, U+2029.
bool is_hidden_name_character(uint32_t cp);

}  // namespace korvel::utils
