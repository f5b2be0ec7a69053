// PDF thumbnails: the raw-body save keeps the posted bytes under the key of path, modification time,
// size and quality, a second save of one key keeps the first file, and the lookup finds it.
#include <sys/stat.h>
#include <utime.h>

#include "commands/registry.hpp"
#include "artifact_cache/registration.hpp"
#include "commands/thumbnails.hpp"
#include "lib/command_table.hpp"
#include "services/thumbnails/thumbnails.hpp"
#include "support/fake_app.hpp"
#include "thumbnails/support.hpp"
#include "utils/percent.hpp"

using namespace korvel;
using namespace thumbs_test;

namespace {

struct Env {
    korvel::testing::TempDir dir{"korvel-pdf-thumbs"};
    std::shared_ptr<artifact_cache::ArtifactCacheState> cache =
        artifact_cache::ArtifactCacheState::open(dir.path() / "cache");
    korvel::testing::FakeApp app;
    lib::CommandTable table;
    Env() { commands::register_thumbnail_commands(table); }

    korvel::testing::Answer save(const std::string& path, const std::string& size, const std::string& quality,
                                 std::string body) {
        korvel::testing::Answer a;
        ipc::Call c;
        c.request.command = "save_pdf_thumbnail_cmd";
        c.request.raw = true;
        c.request.body = std::move(body);
        c.request.headers = {{"X-Korvel-Path", path}, {"x-korvel-size", size}, {"X-Korvel-Quality", quality}};
        c.responder = std::make_shared<korvel::testing::RecordingResponder>(a);
        table.find(c.request.command)->run(c, app);
        return a;
    }
    korvel::testing::Answer lookup(const std::string& path, uint32_t size, int quality) {
        return korvel::testing::invoke(table, app, "try_resolve_pdf_thumbnail_cmd",
                                       {{"path", path}, {"size", size}, {"quality", quality}});
    }
};

std::string enc(const std::string& p) { return "%2F" + p.substr(1); }

}  // namespace

TEST(PdfThumbnails, SaveLookupKeysAndErrors) {
    Env e;
    const fs::path pdf = e.dir.path() / "a b.pdf";
    write_file(pdf, "%PDF-1.4 not really");
    auto a = e.save(pdf.string(), "256", "80", "jpegbytes");
    EXPECT_EQ(a.text, "Artifact Cache is not active");
    ASSERT_TRUE(artifact_cache::register_artifact_cache(e.app, e.cache));

    auto missing = e.lookup(pdf.string(), 256, 80);
    ASSERT_TRUE(missing.ok()) << missing.text;
    EXPECT_TRUE(missing.value.is_null());

    // The header carries the path percent-encoded; the body is stored as it came, not decoded.
    std::string encoded = pdf.string();
    for (size_t i = 0; (i = encoded.find(' ', i)) != std::string::npos;) encoded.replace(i, 1, "%20");
    a = e.save(encoded, "256", "80", "not a jpeg");
    ASSERT_EQ(a.kind, korvel::testing::Answer::Json) << a.text;
    const std::string stored = a.value.get<std::string>();
    EXPECT_TRUE(stored.find("/thumbnails/pdf-thumb/1/") != std::string::npos) << stored;
    EXPECT_TRUE(stored.ends_with(".jpg"));
    EXPECT_EQ(read_file(stored), "not a jpeg");
    EXPECT_EQ(fs::path(stored).stem().string().size(), 64u);

    // A second save of the key keeps the first file; the lookup finds it; another size is another file.
    a = e.save(encoded, "256", "80", "second");
    EXPECT_EQ(a.value.get<std::string>(), stored);
    EXPECT_EQ(read_file(stored), "not a jpeg");
    EXPECT_EQ(e.lookup(pdf.string(), 256, 80).value, stored);
    a = e.save(encoded, "128", "80", "small");
    EXPECT_NE(a.value.get<std::string>(), stored);

    // A modified PDF gets a new key.
    struct utimbuf t {
        1000, 1000
    };
    ASSERT_EQ(::utime(pdf.c_str(), &t), 0);
    EXPECT_TRUE(e.lookup(pdf.string(), 256, 80).value.is_null());

    // Errors, in the order of the steps.
    EXPECT_EQ(e.save(encoded, "256", "80", "").text, "PDF thumbnail bytes are empty");
    EXPECT_EQ(e.save(e.dir.path().string(), "256", "80", "x").text, "Path is not a file");
    EXPECT_EQ(e.save(enc((e.dir.path() / "none.pdf").string()), "256", "80", "x").text, "File does not exist");
    EXPECT_TRUE(e.lookup((e.dir.path() / "none.pdf").string(), 256, 80).text.starts_with("Failed to stat file: "));
    EXPECT_EQ(e.lookup(e.dir.path().string(), 256, 80).text, "Path is not a file");
    EXPECT_EQ(e.save(encoded, "256", "256", "x").text,
              "Invalid `X-Korvel-Quality` header: number too large to fit in target type");
    EXPECT_EQ(e.save("relative.pdf", "256", "80", "x").text,
              "Invalid `X-Korvel-Path` header: the path must be absolute");
    EXPECT_FALSE(e.lookup(pdf.string(), 256, 300).ok());
    for (auto& f : fs::recursive_directory_iterator(e.dir.path() / "cache"))
        EXPECT_EQ(f.path().filename().string().find(".tmp."), std::string::npos) << f.path();
}
