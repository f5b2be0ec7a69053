// The artifact cache: generations and their checksummed documents, publishing, the byte budget with
// its running total, clears (also by another process and with a kill during the publish), damaged
// documents replaced at start-up, stale temporary files swept.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>

#include <regex>

#include "artifact_cache/runtime.hpp"
#include "thumbnails/support.hpp"
#include "support/test_hooks.hpp"

using namespace korvel::artifact_cache;
using namespace thumbs_test;

namespace {

// A cache with one published generation, `first`, stamped 1000. ArtifactCacheState::open is given
// `dir`, the parent, and finds this same cache in its artifact-cache folder.
struct Cache {
    korvel::testing::TempDir dir{"korvel-cache"};
    ArtifactCache cache{dir.path() / "artifact-cache"};
    std::string first = new_generation_id();
    Cache() {
        // Staging has to come before publishing, which refuses a generation whose folder does not
        // exist. The nullopt says that no generation is expected to be current yet.
        cache.stage_fresh(first, 1000);
        cache.publish(first, std::nullopt, 1000);
    }
    fs::path pointer() const { return cache.pointer_path(); }
};

}  // namespace

TEST(ArtifactGenerations, DocumentsAndTheirChecks) {
    Cache c;
    auto cur = c.cache.current();
    ASSERT_TRUE(cur);
    EXPECT_EQ(cur->manifest.generation_id, c.first);
    EXPECT_EQ(cur->path, c.cache.generations_dir() / c.first);
    // Staging makes the four namespace folders, so writers find them as soon as the generation is
    // published.
    for (const char* ns : {"thumbnails", "metadata", "media-proxies", "provider-payloads"})
        EXPECT_TRUE(fs::is_directory(cur->path / ns));

    // The written form: indented envelope, payload first, no final newline; checksum over the canonical text.
    const std::string text = read_file(c.pointer());
    // Sixteen characters reach exactly to the brace that opens the payload, so this pins both the
    // key order and the indent of two spaces.
    EXPECT_EQ(text.substr(0, 16), "{\n  \"payload\": {");
    EXPECT_NE(text.back(), '\n');
    EXPECT_EQ(checksum_of(canonical_text(CurrentGenerationPointer{1, c.first, 1000})),
              nlohmann::json::parse(text)["checksum"]);
    // The canonical text is compact, with the fields in a fixed order. The doubled braces are
    // fmt's escape for single ones.
    EXPECT_EQ(canonical_text(CurrentGenerationPointer{1, c.first, 1000}),
              fmt::format(R"({{"formatVersion":1,"generationId":"{}","publishedAtUnixMs":1000}})", c.first));

    // Re-indented with an unknown key: still valid.
    auto doc = nlohmann::json::parse(text);
    // The checksum is left as it was. It still matches because it is computed from the decoded
    // fields, in which the extra key has no place.
    doc["payload"]["extra"] = 5;
    // Parsing and dumping also sorts the keys, so "checksum" now comes before "payload": the order
    // in the file does not matter to the reader either.
    write_file(c.pointer(), doc.dump(7));
    EXPECT_TRUE(c.cache.current());

    struct Case {
        const char* what;
        std::function<void()> damage;
        std::string expected;  // a regular expression
    };
    const std::string orig = text;
    const std::string ptr = c.pointer().string();
    // The cases run in order on one cache and build on each other: the manifest cases need the
    // valid pointer that is put back before them, and the last one deletes the generation, so it
    // has to stay last.
    std::vector<Case> cases = {
        {"upper-case checksum",
         [&] {
             auto d = nlohmann::json::parse(orig);
             std::string s = d["checksum"];
             // The digits have the same value in upper case, but the checksum is compared as text
             // and must be in lower case.
             for (auto& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
             d["checksum"] = s;
             write_file(c.pointer(), d.dump(2));
         },
         "invalid Artifact Cache: checksum mismatch for .*current.json"},
        {"bad json", [&] { write_file(c.pointer(), "{"); },
         "invalid Artifact Cache: failed to decode .*current.json: .*"},
        {"format 2",
         [&] {
             // envelope_text adds a matching checksum, so the document passes that test and is
             // refused for its format number alone.
             CurrentGenerationPointer p{2, c.first, 5};
             write_file(c.pointer(), envelope_text(p));
         },
         "invalid Artifact Cache: current pointer has an incompatible format"},
        {"link to a valid pointer",
         [&] {
             // The content behind the link is valid; being a link is enough for the refusal.
             write_file(c.dir / "elsewhere.json", orig);
             fs::remove(c.pointer());
             fs::create_symlink(c.dir / "elsewhere.json", c.pointer());
         },
         "invalid Artifact Cache: checksummed document is not an owned regular file: .*"},
        {"manifest with namespaces reordered",
         [&] {
             // Puts the good pointer back, so that reading gets as far as the manifest.
             write_file(c.pointer(), orig);
             // The same four names with the first two swapped: the order is part of the contract,
             // not just the set.
             ArtifactGenerationManifest m{
                 1, c.first, 1, {"metadata", "thumbnails", "media-proxies", "provider-payloads"}};
             fs::remove(c.cache.generations_dir() / c.first / "generation.json");
             write_file(c.cache.generations_dir() / c.first / "generation.json", envelope_text(m));
         },
         "invalid Artifact Cache: generation .* has an unexpected namespace contract"},
        {"manifest of another generation",
         [&] {
             // Well formed and with a matching checksum, but its id is not the one of the folder
             // it lies in.
             ArtifactGenerationManifest m{1, new_generation_id(), 1, namespace_contract()};
             write_file(c.cache.generations_dir() / c.first / "generation.json", envelope_text(m));
         },
         "invalid Artifact Cache: generation .* has incompatible identity or format"},
        {"generation deleted", [&] { fs::remove_all(c.cache.generations_dir() / c.first); },
         "artifact generation is missing: .*"},
    };
    for (auto& k : cases) {
        // Without this the next write would go through the link into elsewhere.json and leave the
        // link in place, and that case would report the link instead of its own damage.
        if (fs::is_symlink(c.pointer())) fs::remove(c.pointer());
        k.damage();
        // regex_match needs the whole message to match, so the expected texts cannot be mere
        // prefixes. current() is called again for the failure text; it fails afresh each time.
        EXPECT_TRUE(std::regex_match(error_of([&] { c.cache.current(); }), std::regex(k.expected)))
            << k.what << ": " << error_of([&] { c.cache.current(); });
    }

    // A dangling link, or no pointer at all: no current generation.
    fs::remove(c.pointer());
    EXPECT_FALSE(c.cache.current());
    // Unlike the link to a valid pointer above, which is an error, a link to nothing counts as no
    // pointer.
    fs::create_symlink(c.dir / "nothing", c.pointer());
    EXPECT_FALSE(c.cache.current());
}

TEST(ArtifactGenerations, PublishingRules) {
    Cache c;
    const std::string second = new_generation_id();
    // The expected current generation is right here; the call fails because `second` has not been
    // staged.
    EXPECT_EQ(error_of([&] { c.cache.publish(second, c.first, 2); }), "artifact generation is missing: " + second);
    c.cache.stage_fresh(second, 2);
    EXPECT_EQ(error_of([&] { c.cache.stage_fresh(second, 3); }), "artifact generation already exists: " + second);
    // Publishing is a compare and swap: the caller says which generation it believes is current,
    // and a wrong belief changes nothing. Here it claims none while `first` is published.
    EXPECT_EQ(error_of([&] { c.cache.publish(second, std::nullopt, 2); }),
              fmt::format("artifact generation changed while publishing (expected None, found Some({}))", c.first));
    {
        // The parent takes no lock with this descriptor; opening it shows that the earlier publish
        // left the lock file in place.
        int fd = ::open((c.cache.root / ".publish.lock").c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        pid_t pid = ::fork();
        if (pid == 0) {  // another process holds the lock
            // flock locks belong to the open file description, which fork shares with the parent.
            // Opening the file again gives the child a lock that is its own.
            int f2 = ::open((c.cache.root / ".publish.lock").c_str(), O_RDWR);
            ::flock(f2, LOCK_EX);
            ::sleep(30);
            ::_exit(0);
        }
        ::usleep(200000);
        // The pause above gives the child time to take the lock. A held lock is an error for the
        // caller, not something to wait for until it is released.
        EXPECT_EQ(error_of([&] { c.cache.publish(second, c.first, 2); }), "artifact generation publisher is busy");
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ::close(fd);
    }
    // The kernel drops the lock when the child dies. The refused attempts have not harmed the
    // staged generation, so the same call now succeeds.
    EXPECT_EQ(c.cache.publish(second, c.first, 2).manifest.generation_id, second);
}

TEST(ArtifactCacheRuntime, NamesAreChecked) {
    Cache c;
    auto s = ArtifactCacheState::open(c.dir.path());
    const std::string hex16 = "0123456789abcdef";
    struct Case {
        // "Bad" with "xyz" breaks two rules and reports the fingerprint, so that is checked before
        // the provider. Of the two bad fingerprints before it, one has 15 digits and the other has
        // 16 characters ending in a letter that is not hexadecimal. Upper-case hexadecimal digits
        // are accepted.
        std::string provider, fingerprint, ext, expected;
    } cases[] = {
        {"Image-Thumb", hex16, "jpg", "invalid Artifact Cache: invalid artifact provider id: Image-Thumb"},
        {"", hex16, "jpg", "invalid Artifact Cache: invalid artifact provider id: "},
        {"image-thumb", "0123456789abcde", "jpg", "invalid Artifact Cache: invalid artifact fingerprint"},
        {"image-thumb", "0123456789abcdeg", "jpg", "invalid Artifact Cache: invalid artifact fingerprint"},
        {"Bad", "xyz", "jpg", "invalid Artifact Cache: invalid artifact fingerprint"},
        {"image-thumb", hex16, "JPG", "invalid Artifact Cache: invalid artifact extension: JPG"},
        {"image-thumb", hex16, "", "invalid Artifact Cache: invalid artifact extension: "},
        {"image-thumb", "0123456789ABCDEF", "jpg", "no error"},
    };
    for (const auto& k : cases)
        EXPECT_EQ(error_of([&] { s->entry_path(0, k.provider, 1, k.fingerprint, k.ext); }), k.expected) << k.provider;
    // The first argument is an index into the namespace list, where 1 is "metadata". The folders
    // below the generation are namespace, provider and version, in that order.
    EXPECT_EQ(s->provider_dir(1, "file-meta", 1), c.cache.generations_dir() / c.first / "metadata" / "file-meta" / "1");
}

TEST(ArtifactCacheRuntime, BudgetOldestFirstWithARunningTotal) {
    Cache c;
    auto s = ArtifactCacheState::open(c.dir.path(), 1000);
    auto dir = s->provider_dir(0, "image-thumb", 1);
    // Exactly the budget: nothing goes. Temporary files and the manifest never count.
    for (int i = 0; i < 10; ++i) {
        fs::path f = dir / fmt::format("{:016x}.jpg", i);
        write_file(f, std::string(100, 'x'));
        timespec t[2] = {{1000 + i, 0}, {1000 + i, 0}};
        ::utimensat(AT_FDCWD, f.c_str(), t, 0);
    }
    // At 5000 bytes, this file would break the budget by itself if temporary names were counted.
    write_file(dir / "aaaaaaaaaaaaaaaa.tmp.jpg", std::string(5000, 't'));
    auto r = s->after_write();
    EXPECT_EQ(r.total_bytes, 1000u);
    EXPECT_EQ(r.evicted_files, 0u);
    EXPECT_EQ(s->diagnostics().file_count, 10u);

    // Many small writes below the budget: counted, not walked each time.
    const auto walks = s->budget_walks();
    const auto reads = s->document_reads();
    fs::path extra = dir / "ffffffffffffffff.jpg";
    write_file(extra, "");
    // The file is empty, so the running total stays at 1000 and none of the 500 notes gives cause
    // for a walk of the folders.
    for (int i = 0; i < 500; ++i) s->note_write(extra);
    EXPECT_EQ(s->budget_walks(), walks);
    EXPECT_EQ(s->document_reads(), reads) << "the verified pointer is remembered";

    // One byte over: the oldest file goes, the same one a full pass would pick.
    fs::path one = dir / "eeeeeeeeeeeeeeee.jpg";
    write_file(one, "1");
    // The total becomes 1001 and sets off one walk. Removing the 100 bytes of file 0 brings it to
    // 901, so file 1 can stay.
    s->note_write(one);
    EXPECT_EQ(s->budget_walks(), walks + 1);
    EXPECT_FALSE(fs::exists(dir / fmt::format("{:016x}.jpg", 0)));
    EXPECT_TRUE(fs::exists(dir / fmt::format("{:016x}.jpg", 1)));
    EXPECT_TRUE(fs::exists(dir / "aaaaaaaaaaaaaaaa.tmp.jpg")) << "a fresh temporary file stays";
    EXPECT_EQ(s->diagnostics().evicted_files, 1u);
}

TEST(ArtifactCacheRuntime, StaleTemporariesAreSwept) {
    Cache c;
    auto s = ArtifactCacheState::open(c.dir.path());
    auto dir = s->provider_dir(0, "video-thumb", 1);
    // Two forms of temporary name, with and without a random part. They differ in age too, and age
    // is what decides: the first is dated near 1970 below, the second has just been written.
    fs::path old_tmp = dir / "0123456789abcdef.tmp.1234abcd.jpg", new_tmp = dir / "0123456789abcdef.tmp.jpg";
    write_file(old_tmp, "x");
    write_file(new_tmp, "y");
    timespec t[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, old_tmp.c_str(), t, 0);
    // The sweep is part of opening. A recent temporary file may belong to a write that is still
    // running, so it is left alone.
    auto again = ArtifactCacheState::open(c.dir.path());  // the next start
    EXPECT_FALSE(fs::exists(old_tmp));
    EXPECT_TRUE(fs::exists(new_tmp));
}

TEST(ArtifactCacheRuntime, ClearHereAndInAnotherProcessIsAnnounced) {
    Cache c;
    // The sweep removes only folders whose name is a generation id; this one must survive it.
    fs::create_directories(c.cache.generations_dir() / "not-a-uuid");
    const std::string orphan = new_generation_id();
    // Staged but never published, as a process that stopped between the two steps would leave it.
    c.cache.stage_fresh(orphan, 5);
    fs::create_directories(c.dir / "thumbnails");  // an earlier version's folder
    auto s = ArtifactCacheState::open(c.dir.path());
    EXPECT_FALSE(fs::exists(c.cache.generations_dir() / orphan));
    EXPECT_TRUE(fs::exists(c.cache.generations_dir() / "not-a-uuid"));
    EXPECT_FALSE(fs::exists(c.dir / "thumbnails"));

    std::vector<std::string> announced;
    s->set_generation_listener([&](const std::string& id) { announced.push_back(id); });
    write_file(s->provider_dir(0, "image-thumb", 1) / "0123456789abcdef.jpg", "x");
    // Read after opening, which has already removed the orphan, so the difference below counts the
    // clear alone.
    const auto removed = s->diagnostics().removed_generations;
    s->clear();
    auto now = s->current();
    ASSERT_TRUE(now);
    EXPECT_NE(now->manifest.generation_id, c.first);
    EXPECT_FALSE(fs::exists(c.cache.generations_dir() / c.first));
    EXPECT_EQ(s->diagnostics().removed_generations, removed + 1);
    EXPECT_EQ(s->diagnostics().file_count, 0u);
    EXPECT_EQ(announced, std::vector<std::string>{now->manifest.generation_id});
    // Version, provider and namespace are three levels, so three parents up is the generation
    // folder. The state follows the new generation without being opened again.
    EXPECT_EQ(s->provider_dir(0, "image-thumb", 1).parent_path().parent_path().parent_path(), now->path);

    // Another process clears: the next call here sees it and announces it.
    pid_t pid = ::fork();
    if (pid == 0) {
        // After the fork the child has its own copy of the memory, so `s` and `announced` in the
        // parent stay as they were; the parent can learn of this clear only from the disk. _exit
        // skips the destructors, which would otherwise delete the shared temporary folder.
        auto other = ArtifactCacheState::open(c.dir.path());
        other->clear();
        ::_exit(0);
    }
    int st = 0;
    ::waitpid(pid, &st, 0);
    auto after = s->provider_dir(0, "image-thumb", 1);
    // The listener runs inside the provider_dir call above. One entry from the clear here and one
    // from the other process make two.
    ASSERT_EQ(announced.size(), 2u);
    EXPECT_NE(announced[1], now->manifest.generation_id);
    EXPECT_TRUE(after.string().find(announced[1]) != std::string::npos);
}

TEST(ArtifactCacheRuntime, KilledDuringThePublishOfAClear) {
    KORVEL_NEEDS_TEST_HOOKS();
    for (const char* point : {"atomic-replace:written", "atomic-replace:renamed"}) {
        Cache c;
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setenv("KORVEL_TEST_CRASH_AT", point, 1);
            // The variable is set in the child alone, so the parent can open the cache afterwards
            // without being stopped.
            auto s = ArtifactCacheState::open(c.dir.path());
            s->clear();
            ::_exit(0);
        }
        int st = 0;
        ::waitpid(pid, &st, 0);
        // A normal exit would mean that the crash point was never reached, and the checks below
        // would prove nothing.
        ASSERT_TRUE(WIFSIGNALED(st)) << point;
        // The pointer names a complete generation: the old one, or the new one after the rename.
        auto cur = c.cache.current();
        ASSERT_TRUE(cur) << point;
        // Stopped after writing the temporary file, the pointer still names the old generation;
        // stopped after the rename, it names the new one. Both sides of the comparison are
        // booleans that have to agree.
        EXPECT_EQ(cur->manifest.generation_id == c.first, std::string(point) == "atomic-replace:written") << point;
        auto s = ArtifactCacheState::open(c.dir.path());
        size_t gens = 0;
        // is_directory adds 1 for a folder and 0 for anything else.
        for (auto& e : fs::directory_iterator(c.cache.generations_dir())) gens += e.is_directory();
        EXPECT_EQ(gens, 1u) << "the next start sweeps the other generation";
    }
}

TEST(ArtifactCacheRuntime, DamagedDocumentsAreReplacedAtStart) {
    for (int damage = 0; damage < 3; ++damage) {
        Cache c;
        if (damage == 0) write_file(c.pointer(), "not json");
        // The pointer stays valid here, and the damage is one level down, in the manifest it leads
        // to.
        if (damage == 1) write_file(c.cache.generations_dir() / c.first / "generation.json", "{}");
        if (damage == 2) {
            CurrentGenerationPointer p{1, new_generation_id(), 1};  // names a generation that is gone
            write_file(c.pointer(), envelope_text(p));
        }
        // Confirms that plain reading reports the damage, so the repair below has something to
        // repair.
        ASSERT_NE(error_of([&] { c.cache.current(); }), "no error");
        std::optional<std::string> replaced;
        // `replaced` is filled when something had to be given up. A new generation is then made
        // and published, so current(), which threw a moment ago, works again.
        auto gen = c.cache.current_or_fresh(7, &replaced);
        EXPECT_TRUE(replaced) << damage;
        EXPECT_NE(gen.manifest.generation_id, c.first);
        EXPECT_EQ(c.cache.current()->manifest.generation_id, gen.manifest.generation_id);
        auto s = ArtifactCacheState::open(c.dir.path());
        EXPECT_NO_THROW(s->provider_dir(0, "image-thumb", 1));
    }
    // A link in the pointer's place is replaced, never written through.
    {
        Cache c;
        // If the repair wrote to the path without removing the link first, this text would be
        // overwritten.
        write_file(c.dir / "victim.txt", "mine");
        fs::remove(c.pointer());
        fs::create_symlink(c.dir / "victim.txt", c.pointer());
        std::optional<std::string> replaced;
        c.cache.current_or_fresh(9, &replaced);
        EXPECT_TRUE(replaced);
        EXPECT_EQ(read_file(c.dir / "victim.txt"), "mine");
        EXPECT_FALSE(fs::is_symlink(c.pointer()));
        EXPECT_TRUE(c.cache.current());
    }
    // No cache at all: the first generation is made.
    korvel::testing::TempDir empty;
    EXPECT_NO_THROW(ArtifactCacheState::open(empty.path()));
}
