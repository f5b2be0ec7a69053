// The embedded asset table: lookup order, fallbacks, decompression.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "framework/assets.hpp"

using namespace korvel::framework;

namespace {

std::string compress(const std::string& s) {
    std::string out(BrotliEncoderMaxCompressedSize(s.size()) + 16, '\0');
    size_t n = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, s.size(),
                          reinterpret_cast<const uint8_t*>(s.data()), &n, reinterpret_cast<uint8_t*>(out.data()));
    out.resize(n);
    return out;
}

// A table made like the generated one: sorted keys into one blob.
struct TestTable {
    std::string blob;
    std::vector<std::string> keys;
    std::vector<EmbeddedAsset> entries;

    explicit TestTable(std::vector<std::pair<std::string, std::string>> files, bool damage_settings = false) {
        std::sort(files.begin(), files.end());
        for (auto& [k, v] : files) {
            std::string c = compress(v);
            if (damage_settings && k == "/settings.html") c = "not brotli at all";
            keys.push_back(k);
            entries.push_back({nullptr, blob.size(), c.size()});
            blob += c;
        }
        for (size_t i = 0; i < keys.size(); ++i) entries[i].key = keys[i].c_str();
    }
    AssetTable table() const {
        return AssetTable(entries.data(), entries.size(), reinterpret_cast<const unsigned char*>(blob.data()));
    }
};

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"/index.html", "<html>index</html>"},
    {"/settings.html", "<html>settings</html>"},
    {"/author.html", "<html>author</html>"},
    {"/docs/index.html", "<html>docs</html>"},
    {"/_app/immutable/entry/start.js", "export {}"},
    {"/fonts/inter-roman-latin.woff2", std::string("wOF2\0\x01", 6)},
};

}  // namespace

TEST(Assets, LookupOrderAndFallbacks) {
    TestTable t(kFiles);
    auto table = t.table();
    struct Case {
        const char* request;
        const char* served;
        const char* mime;
    } cases[] = {
        {"/", "/index.html", "text/html"},
        {"", "/index.html", "text/html"},
        {"/index.html", "/index.html", "text/html"},
        {"/settings", "/settings.html", "text/html"},
        {"/settings.html", "/settings.html", "text/html"},
        {"/author", "/author.html", "text/html"},
        {"/docs", "/docs/index.html", "text/html"},
        {"/_app/immutable/entry/start.js", "/_app/immutable/entry/start.js", "text/javascript"},
        {"/fonts/inter-roman-latin.woff2", "/fonts/inter-roman-latin.woff2", "font/woff2"},
        {"/no/such/page", "/index.html", "text/html"},
        {"settings", "/settings.html", "text/html"},  // a path without a root gets one
        {"/Settings", "/index.html", "text/html"},    // keys are exact
    };
    for (auto& c : cases) {
        auto a = table.serve(c.request);
        ASSERT_TRUE(a) << c.request;
        EXPECT_EQ(a->key, c.served) << c.request;
        EXPECT_EQ(a->mime, c.mime) << c.request;
    }
    EXPECT_EQ(table.serve("/settings")->bytes, "<html>settings</html>");
    EXPECT_EQ(table.serve("/fonts/inter-roman-latin.woff2")->bytes, std::string("wOF2\0\x01", 6));
}

TEST(Assets, DamagedEntryCountsAsMissingAndEmptyTableServesNothing) {
    TestTable t(kFiles, /*damage_settings=*/true);
    auto a = t.table().serve("/settings");
    ASSERT_TRUE(a);
    EXPECT_EQ(a->key, "/index.html");
    EXPECT_FALSE(AssetTable().serve("/"));
    EXPECT_FALSE(brotli_decompress("garbage"));
}

TEST(Assets, EveryRequestDecompressesAfresh) {
    TestTable t(kFiles);
    auto table = t.table();
    auto a = table.serve("/index.html");
    a->bytes[0] = 'X';
    EXPECT_EQ(table.serve("/index.html")->bytes, "<html>index</html>");
}
