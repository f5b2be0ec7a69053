// The embedded asset table: lookup order, fallbacks, decompression.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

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
    {"/index.html", "<html>index</html>"},           {"/settings.html", "<html>settings</html>"},
    {"/author.html", "<html>author</html>"},         {"/docs/index.html", "<html>docs</html>"},
    {"/_app/immutable/entry/start.js", "export {}"}, {"/fonts/inter-roman-latin.woff2", std::string("wOF2\0\x01", 6)},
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

namespace {

// How many of the pages in [begin, end) are mapped into this process now, from /proc/self/pagemap
// (bit 63 of a page's entry: present). The count covers exactly the pages asked about: the kernel maps
// the pages around a faulting one too (fault-around), so the mapping's whole Rss depends on where
// the mapping happens to lie and is no measure of what was released.
long present_pages(uintptr_t begin, uintptr_t end) {
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Read with whole entries at a time: the file refuses a read that is not a multiple of 8 bytes.
    int fd = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    long present = 0;
    for (uintptr_t at = begin & ~(page - 1); at < end; at += page) {
        uint64_t entry = 0;
        if (pread(fd, &entry, sizeof entry, static_cast<off_t>(at / page * sizeof entry)) != sizeof entry) {
            close(fd);
            return -1;
        }
        if (entry >> 63) ++present;
    }
    close(fd);
    return present;
}

}  // namespace

TEST(AssetTable, ReleasesItsPagesOnlyWhenTheBytesAreAReadOnlyFileMapping) {
    // Bytes that do not compress, so the blob spans many pages.
    std::mt19937 random(7);
    std::string script(300 * 1024, ' ');
    for (char& c : script) c = static_cast<char>('!' + random() % 90);
    // A table in memory: nothing is dropped, the bytes stay as they were.
    TestTable memory({{"/index.html", std::string(64 * 1024, 'i')}, {"/app.js", script}});
    AssetTable in_memory = memory.table();
    EXPECT_FALSE(in_memory.release_resident_pages());
    ASSERT_TRUE(in_memory.serve("/app.js"));
    EXPECT_EQ(in_memory.serve("/app.js")->bytes, script);

    // The same bytes read from a file mapped read-only, as the executable's data is.
    std::string path = ::testing::TempDir() + "assets-blob-XXXXXX";
    int fd = mkstemp(path.data());
    ASSERT_GE(fd, 0);
    std::string blob = memory.blob + std::string(256 * 1024, '\0');  // whole pages past the entries
    ASSERT_EQ(write(fd, blob.data(), blob.size()), static_cast<ssize_t>(blob.size()));
    void* map = mmap(nullptr, blob.size(), PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    unlink(path.c_str());
    ASSERT_NE(map, MAP_FAILED);
    AssetTable mapped(memory.entries.data(), memory.entries.size(), static_cast<const unsigned char*>(map));
    ASSERT_TRUE(mapped.serve("/app.js"));
    // The whole pages of the bytes, as the table releases them.
    const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<uintptr_t>(map);
    const uintptr_t end = (base + memory.blob.size()) & ~(page - 1);
    const long pages = static_cast<long>((end - base) / page);
    ASSERT_GE(pages, 50);
    EXPECT_GE(present_pages(base, end), pages * 9 / 10) << "the pages read for the script";
    EXPECT_TRUE(mapped.release_resident_pages());
    EXPECT_EQ(present_pages(base, end), 0) << "the pages read for the assets are no longer the process's";
    // Read back from the file, unchanged.
    EXPECT_EQ(mapped.serve("/app.js")->bytes, script);
    EXPECT_EQ(mapped.serve("/index.html")->bytes, std::string(64 * 1024, 'i'));
    munmap(map, blob.size());
}
