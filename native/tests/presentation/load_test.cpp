// Reading presentation.json: missing, present (with the hash of its exact bytes) or isolated, and the
// hash of one file of a bundle.
#include <sys/stat.h>

#include "presentation/fixture.hpp"

using namespace ptest;

// Puts one kind of presentation.json at a time into a bundle directory made by hand and compares
// three readers on it: inspect_presentation_file for the classification, load_presentation_at for
// the state and document a caller gets, and regular_file_hash for the hash alone. No store is
// opened, so the tests rest on the file system and not on a database. In the first test the cases
// share one path, so each has to clear what the one before it left there.
TEST(PresentationLoad, SortsTheFileIntoMissingPresentOrIsolated) {
    testutil::TempDir d;
    const fs::path root = d / "b";
    fs::create_directories(root);
    const fs::path file = root / "presentation.json";

    EXPECT_TRUE(inspect_presentation_file(root).missing());
    // An absent file gives no hash rather than an error; the last test shows that other failures
    // of the lookup throw.
    EXPECT_EQ(regular_file_hash(file, "presentation.json"), std::nullopt);
    auto loaded = load_presentation_at(root);
    EXPECT_EQ(loaded.state, PresentationLoadState::Missing);
    EXPECT_EQ(loaded.document, StructuredPresentationDocument{});
    EXPECT_EQ(loaded.document.presentation_revision, 0u);

    // Revision 0 written out is a loaded document, not a missing one.
    write_file(file, text_of(named("Zero"), 0));
    loaded = load_presentation_at(root);
    EXPECT_EQ(loaded.state, PresentationLoadState::Loaded);
    EXPECT_EQ(loaded.document.folder_display.name, "Zero");
    EXPECT_EQ(loaded.isolation_reason, std::nullopt);

    struct Case {
        std::string name;
        std::function<void()> make;
        std::string reason;
    };
    // Both the version and the link case start from this text, so the one thing they change is the
    // only possible reason for isolation.
    const std::string valid = text_of(named("Valid"), 3);
    const std::vector<Case> cases = {
        {"empty file", [&] { write_file(file, ""); }, "Structured Folder presentation is invalid: "},
        {"an array", [&] { write_file(file, "[]"); }, "Structured Folder presentation is invalid: "},
        {"version 2",
         [&] {
             // 20 is the length of `"documentVersion": 1`, with the single space the encoder
             // writes. Should that spacing change, find returns npos and replace throws, so the
             // case cannot pass unnoticed on an unaltered text.
             std::string t = valid;
             t.replace(t.find("\"documentVersion\": 1"), 20, "\"documentVersion\": 2");
             write_file(file, t);
         },
         "Structured Folder presentation version 2 is not supported"},
        {"a directory", [&] { fs::create_directory(file); },
         "presentation.json must be a regular file inside its bundle"},
        {"a link to a valid document",
         [&] {
             // The target is a readable document outside the bundle: a reader that followed the
             // link would report Loaded here.
             write_file(d / "elsewhere.json", valid);
             fs::create_symlink(d / "elsewhere.json", file);
         },
         "presentation.json must be a regular file inside its bundle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes a file, an empty or full directory, or a link itself without its target. Without
        // it create_directory and create_symlink would meet the previous case's file.
        fs::remove_all(file);
        c.make();
        auto f = inspect_presentation_file(root);
        ASSERT_TRUE(f.invalid());
        EXPECT_TRUE(f.invalid()->reason.starts_with(c.reason)) << f.invalid()->reason;
        loaded = load_presentation_at(root);
        EXPECT_EQ(loaded.state, PresentationLoadState::Isolated);
        EXPECT_EQ(loaded.document, StructuredPresentationDocument{});
        EXPECT_EQ(loaded.isolation_reason, f.invalid()->reason);
    }
    // The hash refuses what is not a regular file instead of reading through it.
    EXPECT_EQ(error_of([&] { regular_file_hash(file, "presentation.json"); }),
              "presentation.json must be a regular file inside its bundle");
    // The second argument is only the label used in the message; the path here is the bundle
    // directory itself.
    EXPECT_EQ(error_of([&] { regular_file_hash(root, "pending presentation stage"); }),
              "pending presentation stage must be a regular file inside its bundle");
}

TEST(PresentationLoad, HashesTheExactBytes) {
    testutil::TempDir d;
    const fs::path root = d / "b";
    const std::string text = text_of(named("Same"), 4);
    write_file(root / "presentation.json", text);
    auto a = inspect_presentation_file(root);
    ASSERT_TRUE(a.present());
    // BLAKE3 of "abc", as published with the reference implementation.
    EXPECT_EQ(content_hash("abc"), "blake3:6437b3ac38465133ffb63b75273a8db548c558465d79db03fd359c6cd5bd9d85");
    EXPECT_EQ(a.present()->hash, content_hash(text));
    // 7 characters of "blake3:" and 64 hex digits for the 32 bytes of the digest.
    EXPECT_EQ(a.present()->hash.size(), 71u);
    EXPECT_EQ(regular_file_hash(root / "presentation.json", "presentation.json"), a.present()->hash);

    // White space after the JSON value decodes to the same document, so only a hash of the raw
    // text can tell the two files apart.
    write_file(root / "presentation.json", text + "\n  ");
    auto b = inspect_presentation_file(root);
    ASSERT_TRUE(b.present());
    EXPECT_EQ(b.present()->document, a.present()->document);
    EXPECT_NE(b.present()->hash, a.present()->hash);
}

TEST(PresentationLoad, AFailingFileSystemIsAnErrorNotAnEmptyDocument) {
    testutil::TempDir d;
    const fs::path root = d / "b";
    fs::create_directories(root);
    ::mkfifo((root / "presentation.json").c_str(), 0600);  // not a regular file: isolated, never opened
    // Opening a FIFO for reading waits for a writer, so a reader that opened before checking the
    // type would hang here.
    EXPECT_EQ(load_presentation_at(root).state, PresentationLoadState::Isolated);
    fs::remove(root / "presentation.json");
    // A "bundle root" that is a file: the metadata read fails with something other than "not found".
    write_file(d / "file", "x");
    EXPECT_EQ(error_of([&] { load_presentation_at(d / "file"); }),
              "failed to inspect Structured Folder presentation: Not a directory");
    // The path goes through a regular file, which the system reports as ENOTDIR. That must not be
    // taken for "no such file", which would give an empty optional.
    EXPECT_EQ(error_of([&] { regular_file_hash(d / "file" / "x", "presentation.json"); }),
              "failed to inspect Structured Folder file: Not a directory");
}
