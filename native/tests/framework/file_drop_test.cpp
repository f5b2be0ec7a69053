// What a drop from another program hands the page: local paths, and the other addresses of its URI list.
#include <gtest/gtest.h>

#include "framework/file_drop.hpp"

namespace fd = korvel::framework::file_drop;

// Feeds hand-made GDK file lists and content formats to the drop helpers and checks what they
// extract. A list is split in two, local paths and remaining URIs, each in the order of the list,
// and drop_payload puts both into the JSON for the page. A null list or null formats count as
// nothing dropped.
TEST(FileDrop, TurnsFileUrisIntoPathsAndLeavesOthersOut) {
    GFile* files[] = {g_file_new_for_uri("file:///tmp/a%20b.txt"), g_file_new_for_uri("https://example.org/x.png"),
                      g_file_new_for_path("/srv/data/ünï.md")};
    GdkFileList* list = gdk_file_list_new_from_array(files, 3);
    EXPECT_EQ(fd::local_paths(list), (std::vector<std::string>{"/tmp/a b.txt", "/srv/data/ünï.md"}));
    EXPECT_EQ(fd::other_uris(list), (std::vector<std::string>{"https://example.org/x.png"}));
    // The list holds its own references to the files, so the array's references are released
    // separately.
    g_boxed_free(GDK_TYPE_FILE_LIST, list);
    for (auto* f : files) g_object_unref(f);
    EXPECT_TRUE(fd::local_paths(nullptr).empty());
    EXPECT_TRUE(fd::other_uris(nullptr).empty());
}

TEST(FileDrop, TakesEveryDragWithAUriList) {
    // Turning the builder into formats also frees it; the caller owns the result and unrefs it
    // after the check.
    auto formats = [](std::initializer_list<const char*> types) {
        GdkContentFormatsBuilder* b = gdk_content_formats_builder_new();
        for (auto* t : types) gdk_content_formats_builder_add_mime_type(b, t);
        return gdk_content_formats_builder_free_to_formats(b);
    };
    struct Case {
        std::initializer_list<const char*> types;
        bool taken;
    };
    for (const Case& c : {Case{{"text/uri-list"}, true}, Case{{"text/uri-list", "text/plain"}, true},
                          Case{{"text/uri-list", "text/html"}, true}, Case{{"text/plain"}, false},
                          Case{{"text/html"}, false}, Case{{"image/png"}, false}}) {
        GdkContentFormats* f = formats(c.types);
        EXPECT_EQ(fd::accepts(f), c.taken) << gdk_content_formats_to_string(f);
        gdk_content_formats_unref(f);
    }
    EXPECT_FALSE(fd::accepts(nullptr));
}

TEST(FileDrop, PositionsAreInPhysicalPixelsOfTheView) {
    // Scaling comes before rounding: 10.4 * 2 = 20.8 gives 21 and 20.6 * 2 = 41.2 gives 41.
    // Rounding first would give 20 and 42. Without other URIs the uris member is left out.
    auto p = fd::drop_payload({"/a"}, 10.4, 20.6, 2);
    EXPECT_EQ(p.dump(), R"({"paths":["/a"],"position":{"x":21.0,"y":41.0}})");
    EXPECT_EQ(fd::drop_payload({}, 1, 1, 1, {"https://example.org/x.png"}).dump(),
              R"({"paths":[],"position":{"x":1.0,"y":1.0},"uris":["https://example.org/x.png"]})");
}
