// The display-free parts of the system dialogs.
#include <gtest/gtest.h>

#include "framework/services/dialog.hpp"
#include "utils/error.hpp"

namespace dlg = korvel::framework::dialog;
using json = nlohmann::json;

// Checks, without a display, how dialog settings and outcomes become values. Button names are read
// into a set, a set and a response together give the answer text, and file filters are read from
// JSON, with malformed input ending in korvel::Error.
TEST(DialogButtons, EachWayOfClosingGivesItsAnswer) {
    using B = dlg::Buttons;
    using R = dlg::Response;
    EXPECT_EQ(dlg::parse_buttons(""), B::Ok);
    EXPECT_EQ(dlg::parse_buttons("OkCancel"), B::OkCancel);
    EXPECT_EQ(dlg::parse_buttons("YesNo"), B::YesNo);
    EXPECT_THROW(dlg::parse_buttons("okcancel"), korvel::Error);
    struct Case {
        B buttons;
        // Closed means no button was pressed. It takes the negative answer of its set, Cancel or
        // No, and Ok where Ok is the only button.
        R response;
        const char* answer;
    } cases[] = {
        {B::Ok, R::Ok, "Ok"},
        {B::Ok, R::Closed, "Ok"},
        {B::OkCancel, R::Ok, "Ok"},
        {B::OkCancel, R::Cancel, "Cancel"},
        {B::OkCancel, R::Closed, "Cancel"},
        {B::YesNo, R::Yes, "Yes"},
        {B::YesNo, R::No, "No"},
        {B::YesNo, R::Closed, "No"},
    };
    for (auto& c : cases) EXPECT_EQ(dlg::answer(c.buttons, c.response), c.answer);
}

TEST(DialogFilters, ReadsNamedExtensionListsAndRefusesMalformedOnes) {
    auto f = dlg::parse_filters(json::parse(R"([{"name": "Images", "extensions": ["png", ".JPG"]},
                                                {"name": "All", "extensions": ["*"]}])"));
    ASSERT_EQ(f.size(), 2u);
    EXPECT_EQ(f[0].name, "Images");
    // The dot in front of ".JPG" is dropped, while its upper case stays.
    EXPECT_EQ(f[0].extensions, (std::vector<std::string>{"png", "JPG"}));
    EXPECT_TRUE(dlg::parse_filters(nullptr).empty());
    // In order: an object instead of a list, no name, no extensions, a number as extension, a
    // slash inside one, and a lone dot, which leaves nothing once the dot is dropped.
    for (const char* bad : {R"({"name": "x"})", R"([{"extensions": ["a"]}])", R"([{"name": "x"}])",
                            R"([{"name": "x", "extensions": [1]}])", R"([{"name": "x", "extensions": ["a/b"]}])",
                            R"([{"name": "x", "extensions": ["."]}])"})
        EXPECT_THROW(dlg::parse_filters(json::parse(bad)), korvel::Error) << bad;
}
