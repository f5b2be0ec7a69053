// The generated code extension list: sorted and unique (the lookup relies on it), and its members are
// the code, data, config and markup rows of the interface's table.
#include <gtest/gtest.h>

#include <algorithm>

#include "utils/code_file_extensions.hpp"

using korvel::utils::code_file_extensions;
using korvel::utils::is_code_file_extension;

TEST(CodeFileExtensions, SortedUniqueAndLookedUp) {
    auto exts = code_file_extensions();
    ASSERT_GT(exts.size(), 250u);
    EXPECT_TRUE(std::adjacent_find(exts.begin(), exts.end(), [](auto a, auto b) { return !(a < b); }) == exts.end());
    for (auto e : {"ts", ".TS", "json", "gitignore", "html", "dockerfile", "c++"})
        EXPECT_TRUE(is_code_file_extension(e)) << e;
    for (auto e : {"png", "txt", "md", "", "."}) EXPECT_FALSE(is_code_file_extension(e)) << e;
}
