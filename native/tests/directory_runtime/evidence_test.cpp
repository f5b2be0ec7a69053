// Path rules and the mapping of watcher events onto change evidence.
#include <gtest/gtest.h>

#include "directory_runtime/evidence.hpp"
#include "directory_runtime/listing.hpp"
#include "directory_runtime/helpers.hpp"
#include "services/filesystem/listing.hpp"

using namespace korvel;
using namespace korvel::directory_runtime;
namespace fse = korvel::platform::fs_events;
using K = DirectoryEvidenceKind;

// These rules work on the text of the paths: trailing slashes are ignored, case counts, and "."
// segments are not resolved. A child is exactly one level down, so "/a/b/c" is outside "/a".
TEST(Evidence, PathRules) {
    EXPECT_TRUE(paths_equal("/a/b", "/a/b/"));
    EXPECT_TRUE(paths_equal("/a/b", "/a/b//"));
    EXPECT_FALSE(paths_equal("/a/b", "/a/B"));
    EXPECT_FALSE(paths_equal("/a/./b", "/a/b"));
    EXPECT_TRUE(is_root_or_child("/a", "/a/b"));
    EXPECT_TRUE(is_root_or_child("/a", "/a/"));
    EXPECT_FALSE(is_root_or_child("/a", "/a/b/c"));
    EXPECT_FALSE(is_root_or_child("/a", "/"));
    EXPECT_TRUE(is_root_or_child("/", "/"));
    // Outer blanks and the trailing slash go even when the folder does not exist; resolving links,
    // checked below, needs a real path, so a missing one keeps its cleaned text.
    EXPECT_EQ(normalize_session_path(" /no/such/dir/"), "/no/such/dir");
    korvel::testing::Tree t;
    std::filesystem::create_directory(t / "d");
    std::filesystem::create_symlink(t / "d", t / "l");
    for (auto p : {t.str("d") + "/", "  " + t.str("d") + " ", t.str("l")})
        EXPECT_EQ(normalize_session_path(p), t.str("d")) << p;
}

TEST(Evidence, MapsEveryEventKind) {
    // The defaults let cases that do not concern modifications or renames leave out the last two
    // arguments.
    auto ev = [](fse::EventKind k, std::vector<std::string> paths, fse::ModifyKind m = fse::ModifyKind::Any,
                 fse::RenameMode r = fse::RenameMode::Any) {
        fse::NotifyEvent e;
        e.kind = k;
        e.modify = m;
        e.rename = r;
        e.paths = std::move(paths);
        return e;
    };
    using EK = fse::EventKind;
    using MK = fse::ModifyKind;
    using RM = fse::RenameMode;
    struct Case {
        const char* what;
        fse::NotifyEvent event;
        // An empty list means the event is dropped. The lists are compared whole, so order and
        // number of the entries count: a data event with two paths must give two changes in the
        // order of its paths.
        std::vector<DirectoryEvidence> want;
    } cases[] = {
        {"access", ev(EK::Access, {"/a/x"}), {}},
        {"create child", ev(EK::Create, {"/a/x"}), {{K::Create, "/a/x", {}, {}}}},
        {"create root", ev(EK::Create, {"/a"}), {DirectoryEvidence::overflow()}},
        {"create grandchild", ev(EK::Create, {"/a/x/y"}), {}},
        {"remove root", ev(EK::Remove, {"/a/"}), {DirectoryEvidence::root_gone("/a/")}},
        {"remove grandchild", ev(EK::Remove, {"/a/x/y"}), {}},
        {"data",
         ev(EK::Modify, {"/a/x", "/a"}, MK::Data),
         {{K::ContentChange, "/a/x", {}, {}}, {K::ContentChange, "/a", {}, {}}}},
        {"metadata", ev(EK::Modify, {"/a/x"}, MK::Metadata), {{K::ContentChange, "/a/x", {}, {}}}},
        {"rename pair", ev(EK::Modify, {"/a/x", "/a/y"}, MK::Name, RM::Both), {{K::Rename, {}, "/a/x", "/a/y"}}},
        {"rename onto root", ev(EK::Modify, {"/b/x", "/a"}, MK::Name, RM::Both), {DirectoryEvidence::root_gone("/a")}},
        {"rename elsewhere", ev(EK::Modify, {"/b/x", "/c/y"}, MK::Name, RM::Both), {}},
        {"rename one path", ev(EK::Modify, {"/a/x"}, MK::Name, RM::Both), {{K::Ambiguous, {}, {}, {}}}},
        {"rename from", ev(EK::Modify, {"/a/x"}, MK::Name, RM::From), {{K::Ambiguous, {}, {}, {}}}},
        {"rename from elsewhere", ev(EK::Modify, {"/b/x"}, MK::Name, RM::From), {}},
        {"modify other no paths", ev(EK::Modify, {}, MK::Other), {{K::Ambiguous, {}, {}, {}}}},
        {"other", ev(EK::Other, {"/a/x"}), {DirectoryEvidence::overflow()}},
    };
    // Each case is mapped for a session on "/a". Changes two levels down are dropped, creating the
    // root itself gives an overflow, and removing it or renaming something onto it reports the
    // root as gone. A rename known only by half, or a modification without paths, becomes
    // ambiguous, unless its one path lies elsewhere, as "/b/x" does.
    for (auto& c : cases) EXPECT_EQ(map_notify_event("/a", c.event), c.want) << c.what;
}

TEST(Evidence, AbsentFieldsAreLeftOut) {
    // Empty optional fields must be missing from the object, not written as null. The whole text
    // is compared, so key order matters as well; it is alphabetical, which puts fromPath before
    // kind.
    json j = DirectoryEvidence{K::Remove, "/a/x", {}, {}};
    EXPECT_EQ(j.dump(), R"({"kind":"remove","path":"/a/x"})");
    json r = DirectoryEvidence{K::Rename, {}, "/a/x", "/a/y"};
    EXPECT_EQ(r.dump(), R"({"fromPath":"/a/x","kind":"rename","toPath":"/a/y"})");
}

TEST(Evidence, PatchKeepsOnlyDirectChildren) {
    korvel::testing::Tree t;
    std::filesystem::create_directories(t / "A");
    std::filesystem::create_directories(t / "B");
    korvel::testing::write_file(t / "A/keep");
    korvel::testing::write_file(t / "B/moved");
    auto a = services::filesystem::read_directory_shallow_with_roots(t.str("A"), std::nullopt, nullptr);
    // By now the file exists only in B, so its entry is read there and given its old path in A,
    // which makes a listing that is out of date in the way a session's would be.
    a.push_back(services::filesystem::get_path_entry(t.str("B/moved")));
    a.back().path = t.str("A/moved");  // as it was listed before the move
    // A move from A into B, reported to A's session as a rename pair.
    auto patched =
        listing::apply_evidence_to_listing(t.str("A"), a, {{K::Rename, {}, t.str("A/moved"), t.str("B/moved")}});
    ASSERT_TRUE(patched);
    // The source of the rename is taken out, and the target is not added because it is a child of
    // B, not of A.
    ASSERT_EQ(patched->size(), 1u);
    EXPECT_EQ((*patched)[0].name, "keep");
    // A create of a path that is not a child of the folder adds nothing.
    patched = listing::apply_evidence_to_listing(t.str("A"), a, {{K::Create, t.str("B/moved"), {}, {}}});
    ASSERT_TRUE(patched);
    // Two again, because patching returns a new list and leaves its input alone: a still holds
    // keep and the stale moved entry.
    EXPECT_EQ(patched->size(), 2u);
    // A changed path that cannot be examined asks for a re-read.
    EXPECT_FALSE(listing::apply_evidence_to_listing(t.str("A"), a, {{K::Create, t.str("A/gone"), {}, {}}}));
}
