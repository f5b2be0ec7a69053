// The file commands through the real command table: arguments, raw bodies and headers, answers.
#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>
#include <csignal>
#include <thread>
#include <signal.h>
#include <sys/wait.h>

#include "filesystem/support.hpp"
#include "folder_store/state.hpp"
#include "folder_store/workspace_access/init.hpp"
#include "lib/command_table.hpp"
#include "services/atomic_text/atomic_text.hpp"
#include "services/bulk_rename/bulk_rename.hpp"
#include "startup_updates/startup.hpp"
#include "support/fake_app.hpp"
#include "support/test_hooks.hpp"

using korvel::lib::CommandKind;
using korvel::services::atomic_text::revision;
using korvel::testing::Answer;
using korvel::testing::FakeApp;
using korvel::testing::lexists;
using korvel::testing::read_file;
using korvel::testing::TempDir;
using korvel::testing::write_file;
using json = nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Runs a command by name through the real command table with JSON arguments, so argument parsing
// and its error texts are tested along with the command. A missing or malformed argument therefore
// comes back as an answer to compare.
Answer call(FakeApp& app, const std::string& name, json args) {
    return korvel::testing::invoke(korvel::lib::command_table(), app, name, std::move(args));
}

// Builds the IPC call by hand, because the binary writes take their bytes from the request body
// and their arguments from headers. With `raw` false the given body is dropped and an empty JSON
// object is sent instead, which is how the tests provoke the refusal of a body that isn't raw. The
// name must be registered, since the result of `find` is used directly.
Answer raw_call(FakeApp& app, const std::string& name, std::string body, korvel::ipc::Headers headers,
                bool raw = true) {
    Answer a;
    korvel::ipc::Call c;
    c.request.command = name;
    c.request.raw = raw;
    if (raw)
        c.request.body = std::move(body);
    else
        c.request.args = json::object();
    c.request.headers = std::move(headers);
    c.request.window = "main";
    // The responder records into the local answer, which is returned as soon as `run` comes back,
    // with no waiting. That suits the two commands sent this way, `write_binary_file_cmd` and
    // `write_plugin_binary_file_cmd`, which are both registered as Sync.
    c.responder = std::make_shared<korvel::testing::RecordingResponder>(a);
    korvel::lib::command_table().find(name)->run(c, app);
    return a;
}

// Percent-encodes a path for a header, byte by byte, leaving only ASCII letters, digits and `-_.~`
// as they are. A slash becomes `%2F`, a space `%20`, and the two UTF-8 bytes of `ü` become
// `%C3%BC`.
std::string enc(const std::string& p) {
    std::string out;
    // The loop variable must be unsigned: `std::isalnum` is undefined for negative values, and a
    // plain `char` can be negative for the bytes of a non-ASCII name.
    for (unsigned char ch : p) {
        if (std::isalnum(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~')
            out += static_cast<char>(ch);
        else
            out += fmt::format("%{:02X}", ch);
    }
    return out;
}

// An app whose folder store is open and whose workspace access has been initialised, the state the
// file commands need before they will move anything. `home` is declared before `app`, so it is
// destroyed after it and the directory outlives the app that uses the store in it.
struct Ready {
    TempDir home{"korvel-home"};
    FakeApp app;
    Ready() {
        auto store = korvel::folder_store::FolderStoreState::open_or_create(home.path());
        korvel::folder_store::workspace_access::init_workspace_access(*store);
        app.states().manage(store);
    }
};

}  // namespace

// Pins whether each command is registered as Sync or Async. Changing a kind in the table means
// moving the name to the other list here.
TEST(FileCommands, RegisteredWithTheirKinds) {
    const char* sync[] = {"check_conflicts_cmd",
                          "create_directory_cmd",
                          "rename_path_cmd",
                          "delete_file_cmd",
                          "delete_files_cmd",
                          "flatten_directory_cmd",
                          "bulk_rename_paths_cmd",
                          "validate_bulk_rename_paths_cmd",
                          "write_text_file_cmd",
                          "write_binary_file_cmd",
                          "write_plugin_binary_file_cmd"};
    const char* async[] = {"copy_files_cmd",
                           "symlink_files_cmd",
                           "move_files_cmd",
                           "read_text_file_cmd",
                           "read_binary_file_cmd",
                           "read_markdown_file_cmd",
                           "read_plugin_text_file_cmd",
                           "read_plugin_binary_file_cmd",
                           "write_plugin_text_file_cmd",
                           "autosave_markdown_file_cmd"};
    for (const char* n : sync) {
        // An unknown name yields a null pointer. The ASSERT ends the test there, before the next
        // line would dereference it.
        ASSERT_NE(korvel::lib::command_table().find(n), nullptr) << n;
        EXPECT_EQ(korvel::lib::command_table().find(n)->kind, CommandKind::Sync) << n;
    }
    for (const char* n : async) {
        ASSERT_NE(korvel::lib::command_table().find(n), nullptr) << n;
        EXPECT_EQ(korvel::lib::command_table().find(n)->kind, CommandKind::Async) << n;
    }
}

// One sequence on a shared directory: each step relies on what the earlier ones left in `dst`, so
// the calls can't be reordered.
TEST(FileCommands, CopyMoveAndDeleteThroughTheChannel) {
    Ready r;
    TempDir d;
    write_file(d / "src/f.txt", "f");
    fs::create_directories(d / "dst");
    auto a = call(r.app, "copy_files_cmd",
                  {{"sources", {(d / "src/f.txt").string()}},
                   {"destDir", (d / "dst").string()},
                   {"conflictResolution", "rename"}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(a.value[0]["success"], true);
    // The key is present although this first copy met no file of the same name, so a caller can
    // read it without testing for it first.
    EXPECT_TRUE(a.value[0].contains("was_renamed"));
    // The destination is checked even when there is nothing to copy: an empty source list doesn't
    // turn a missing folder into a success.
    a = call(r.app, "copy_files_cmd",
             {{"sources", json::array()}, {"destDir", (d / "none").string()}, {"conflictResolution", "rename"}});
    EXPECT_EQ(a.text, "Destination directory does not exist");
    a = call(r.app, "copy_files_cmd", {{"sources", json::array()}, {"destDir", (d / "dst").string()}});
    EXPECT_EQ(a.kind, Answer::Error);  // conflictResolution is required
    a = call(r.app, "move_files_cmd",
             {{"sources", {(d / "src/f.txt").string()}},
              {"destDir", (d / "dst").string()},
              {"conflictResolution", "rename"}});
    ASSERT_TRUE(a.ok()) << a.text;
    // The earlier copy already put `f.txt` into `dst`, so the move has to pick the next free name.
    // The field holds that new name, not a flag.
    EXPECT_EQ(a.value[0]["was_renamed"], "f (1).txt");
    a = call(r.app, "delete_files_cmd", {{"paths", {(d / "dst/f.txt").string(), (d / "dst/f (1).txt").string()}}});
    ASSERT_TRUE(a.ok()) << a.text;
    EXPECT_TRUE(fs::is_empty(d / "dst"));
    a = call(r.app, "create_directory_cmd", {{"path", (d / "dst/new").string()}});
    EXPECT_TRUE(a.ok());
    a = call(r.app, "rename_path_cmd", {{"path", (d / "dst/new").string()}, {"newName", "renamed"}});
    EXPECT_EQ(a.value, (d / "dst/renamed").string());
    // The explicit `json::array` calls matter: nlohmann::json reads a braced list of string-first
    // pairs as an object, which would turn the list of source and destination pairs into a map.
    a = call(r.app, "validate_bulk_rename_paths_cmd",
             {{"paths", json::array({json::array({(d / "dst/renamed").string(), (d / "dst/again").string()})})}});
    EXPECT_EQ(a.value["status"], "committed");
}

TEST(FileCommands, MoveBeforeActivationTouchesNothing) {
    // `Ready` is deliberately not used: the store is managed, but `init_workspace_access` has not
    // run on it.
    FakeApp app;
    TempDir d;
    write_file(d / "a", "a");
    auto store = korvel::folder_store::FolderStoreState::open_or_create(d.path());  // no workspace access yet
    app.states().manage(store);
    // The destination doesn't exist either, so getting the access message shows that access is
    // checked before the destination is looked at.
    auto a = call(app, "move_files_cmd",
                  {{"sources", {(d / "a").string()}}, {"destDir", "/nonexistent"}, {"conflictResolution", "skip"}});
    EXPECT_EQ(a.text, "Workspace access is unavailable until Ready");
}

TEST(FileContent, PlainReadsAndWrites) {
    Ready r;
    TempDir d;
    // The byte 0xFF can't occur anywhere in valid UTF-8. The text read must refuse it, while the
    // binary read hands the same byte back unchanged.
    write_file(d / "bad.txt", "\xFF");
    auto a = call(r.app, "read_text_file_cmd", {{"path", (d / "bad.txt").string()}});
    EXPECT_EQ(a.text, "Failed to read file '" + (d / "bad.txt").string() + "': stream did not contain valid UTF-8");
    a = call(r.app, "read_binary_file_cmd", {{"path", (d / "bad.txt").string()}});
    ASSERT_EQ(a.kind, Answer::Bytes);
    EXPECT_EQ(a.text, "\xFF");
    a = call(r.app, "write_text_file_cmd", {{"path", (d / "t.txt").string()}, {"content", "hello"}});
    EXPECT_TRUE(a.ok());
    EXPECT_EQ(call(r.app, "read_text_file_cmd", {{"path", (d / "t.txt").string()}}).value, "hello");
    // The parent folder `no` is missing, and a write must fail rather than create it, which the
    // check below confirms.
    a = call(r.app, "write_text_file_cmd", {{"path", (d / "no/t.txt").string()}, {"content", "x"}});
    EXPECT_EQ(a.text, "Failed to write file '" + (d / "no/t.txt").string() + "': No such file or directory");
    EXPECT_FALSE(lexists(d / "no"));

    // The name has spaces and a non-ASCII letter, so the write lands in the right place only if
    // the header is percent-decoded to the exact UTF-8 bytes.
    const std::string target = (d / "b i n ü.bin").string();
    // The header name is in lower case here and in mixed case further down, and both must be
    // found. The body is built with an explicit length because it starts with a NUL, at which a
    // plain C string would end.
    a = raw_call(r.app, "write_binary_file_cmd", std::string("\0\1\2", 3), {{"x-korvel-path", enc(target)}});
    EXPECT_TRUE(a.ok()) << a.text;
    EXPECT_EQ(read_file(target), std::string("\0\1\2", 3));
    // Both the header and the raw body are missing. The header is the one reported, which fixes
    // the order of the checks; the next call supplies the header and so reaches the body check.
    a = raw_call(r.app, "write_binary_file_cmd", "", {}, false);
    EXPECT_EQ(a.text, "Missing `X-Korvel-Path` header");
    a = raw_call(r.app, "write_binary_file_cmd", "", {{"X-Korvel-Path", enc(target)}}, false);
    EXPECT_EQ(a.text, "Request body must be raw bytes");
    // `%FF` is a well-formed escape, but it decodes to a byte that isn't UTF-8. Only the start of
    // the message is compared.
    a = raw_call(r.app, "write_binary_file_cmd", "x", {{"X-Korvel-Path", "%FF"}});
    EXPECT_EQ(a.text.rfind("Invalid `X-Korvel-Path` encoding: ", 0), 0u) << a.text;
}

TEST(FileCommands, NulAndRelativePathsAreRefusedBeforeAnythingIsTouched) {
    Ready r;
    TempDir d;
    write_file(d / "victim.txt", "keep");
    const std::string victim = (d / "victim.txt").string();
    // The system would cut the path at the NUL and trash (or overwrite) victim.txt.
    auto a = call(r.app, "delete_file_cmd", {{"path", victim + std::string("\0x", 2)}});
    EXPECT_EQ(a.text, "invalid args `path` for command `delete_file_cmd`: the path contains a NUL byte");
    // The `%00` is appended after encoding, so it reaches the command as an escape and decodes to
    // a real NUL between the victim's path and `.bak`. Passed through `enc`, its percent sign
    // would become `%25` and the name would hold no NUL.
    a = raw_call(r.app, "write_binary_file_cmd", "evil", {{"X-Korvel-Path", enc(victim) + "%00.bak"}});
    EXPECT_EQ(a.text, "Invalid `X-Korvel-Path` encoding: the path contains a NUL byte");
    a = raw_call(r.app, "write_plugin_binary_file_cmd", "evil", {{"X-Korvel-Path", enc(victim) + "%00"}});
    EXPECT_EQ(a.text, "Invalid `X-Korvel-Path` encoding: the path contains a NUL byte");
    EXPECT_EQ(read_file(d / "victim.txt"), "keep");
    // A bad escape is no encoding: refused, not written under the literal name "%zz".
    for (const std::string& tail : {std::string("/%zz"), std::string("/%4"), std::string("/a%")}) {
        // The tails are added unencoded to keep their percent signs. They cover three ways to be
        // malformed: two characters that aren't hex digits, a single digit, and nothing after the
        // sign.
        a = raw_call(r.app, "write_binary_file_cmd", "evil", {{"X-Korvel-Path", enc(d.path().string()) + tail}});
        EXPECT_EQ(a.text, "Invalid `X-Korvel-Path` encoding: a bad percent escape") << tail;
    }
    EXPECT_FALSE(lexists(d / "%zz"));
    EXPECT_FALSE(lexists(d / "%4"));
    EXPECT_FALSE(lexists(d / "a%"));

    // A relative path would be resolved against the process's working directory.
    const fs::path cwd = fs::current_path();
    // The working directory belongs to the whole process, so it is put back below before the
    // temporary directory goes away. The checks in between are EXPECTs, which don't leave the test
    // early and so can't skip the restore.
    fs::current_path(d.path());
    // If the path were accepted, the folder would appear as `made` in the temporary directory,
    // which is why that name is looked for afterwards.
    a = call(r.app, "create_directory_cmd", {{"path", "made"}});
    EXPECT_EQ(a.text, "invalid args `path` for command `create_directory_cmd`: the path is not absolute: made");
    a = call(r.app, "write_text_file_cmd", {{"path", "victim.txt"}, {"content", "x"}});
    EXPECT_EQ(a.text, "invalid args `path` for command `write_text_file_cmd`: the path is not absolute: victim.txt");
    // The value decodes without trouble here, so the message speaks of the header and not of its
    // encoding, unlike the NUL and bad escape cases above.
    a = raw_call(r.app, "write_binary_file_cmd", "x", {{"X-Korvel-Path", "victim.txt"}});
    EXPECT_EQ(a.text, "Invalid `X-Korvel-Path` header: the path is not absolute: victim.txt");
    // The current directory does exist, yet `.` is answered like a missing folder, since a
    // relative path isn't resolved.
    a = call(r.app, "resolve_explorer_directory_cmd", {{"path", "."}});
    EXPECT_EQ(a.text, "Directory does not exist");
    fs::current_path(cwd);
    EXPECT_FALSE(lexists(d / "made"));
    EXPECT_EQ(read_file(d / "victim.txt"), "keep");
    // "~" still means the home folder.
    EXPECT_TRUE(call(r.app, "resolve_explorer_directory_cmd", {{"path", "~"}}).ok());
}

TEST(FileContent, ReadsTakeRegularFilesOnlyAndAreBounded) {
    Ready r;
    TempDir d;
    namespace at = korvel::services::atomic_text;
    // A link to a device that never ends, a FIFO without a writer (and a link to one), a sparse text
    // of 400 MB and a sparse binary past the binary bound.
    fs::create_symlink("/dev/zero", d / "zero.txt");
    ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
    fs::create_symlink(d / "fifo", d / "fifo-link.md");
    // Six ASCII bytes followed by the two bytes of `ü`, so the text ends at byte 8. The prefix
    // reads below cut on either side of that point.
    write_file(d / "big.txt", "hello \xC3\xBC");
    // Growing the file fills it with zero bytes, which are valid UTF-8. The size is 400 × 1048576
    // = 419430400 bytes, the number expected in the error text.
    fs::resize_file(d / "big.txt", 400u << 20);
    write_file(d / "huge.bin", "x");
    // One byte past the limit, the smallest size that must be refused.
    fs::resize_file(d / "huge.bin", at::kMaxBinaryFileRead + 1);

    // Every call must answer: a reader that waits on the FIFO is let go by a writer, and fails.
    auto answered = [&](const std::string& name, json args) {
        // The call runs on its own thread so that a command stuck in a blocking open shows up as a
        // failure after 60 seconds and not as a hung test run.
        auto job = std::async(std::launch::async, [&] { return call(r.app, name, args); });
        if (job.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << name << " waits on " << args.dump();
            // With O_NONBLOCK, opening a FIFO for writing fails at once if nobody is reading, so
            // this clean-up can't block itself. If a reader is waiting, the open releases it, and
            // the close then gives it end of file.
            int fd = ::open((d / "fifo").c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
        }
        // Waits for the job to end, which keeps the references captured by the lambda valid for as
        // long as the thread uses them.
        return job.get();
    };
    const std::string no = "not a regular file";
    for (const char* file : {"zero.txt", "fifo", "fifo-link.md"}) {
        const std::string p = (d / file).string();
        const std::string failed = "Failed to read file '" + p + "': " + no;
        // The error text shows where each command stops. The guarded writes fail in the read that
        // works out the current revision, before any content is written, and the thumbnail
        // commands have wording of their own.
        struct {
            const char* command;
            json args;
            std::string error;
        } cases[] = {
            {"read_text_file_cmd", {{"path", p}}, failed},
            {"read_text_file_cmd", {{"path", p}, {"maxBytes", 100}}, failed},
            {"read_binary_file_cmd", {{"path", p}}, failed},
            {"read_markdown_file_cmd", {{"path", p}}, failed},
            {"read_plugin_text_file_cmd", {{"path", p}}, failed},
            {"read_plugin_binary_file_cmd", {{"path", p}}, failed},
            {"autosave_markdown_file_cmd",
             {{"path", p}, {"content", "x"}, {"expectedRevision", "r"}},
             "Failed to read file '" + p + "' for revision check: " + no},
            {"write_plugin_text_file_cmd",
             {{"path", p}, {"content", "x"}},
             "Failed to read file '" + p + "' for revision check: " + no},
            {"read_text_thumbnail_prefix_cmd",
             {{"path", p}},
             "Failed to open text thumbnail source '" + p + "': " + no},
            {"read_binary_thumbnail_prefix_cmd",
             {{"path", p}},
             "Failed to open text thumbnail source '" + p + "': " + no},
        };
        for (auto& c : cases) EXPECT_EQ(answered(c.command, c.args).text, c.error) << c.command << " " << file;
    }

    const std::string big = (d / "big.txt").string();
    // The text limit is 64 × 1048576 = 67108864 bytes. It covers the text, markdown and plugin
    // text reads alike; the binary read below has a larger one, 512 × 1048576 = 536870912.
    const std::string too_large = "Failed to read file '" + big +
                                  "': the file is too large to read (419430400 bytes; the limit is 67108864 bytes)";
    EXPECT_EQ(answered("read_text_file_cmd", {{"path", big}}).text, too_large);
    EXPECT_EQ(answered("read_markdown_file_cmd", {{"path", big}}).text, too_large);
    EXPECT_EQ(answered("read_plugin_text_file_cmd", {{"path", big}}).text, too_large);
    const std::string huge = (d / "huge.bin").string();
    EXPECT_EQ(answered("read_binary_file_cmd", {{"path", huge}}).text,
              "Failed to read file '" + huge +
                  "': the file is too large to read (536870913 bytes; the limit is 536870912 bytes)");
    // The preview's prefix: only what is asked for is read; a character cut at its end is dropped.
    EXPECT_EQ(answered("read_text_file_cmd", {{"path", big}, {"maxBytes", 7}}).value, "hello ");
    // Eight bytes end exactly after `ü`, so it is kept. The limit of 7 above falls between its two
    // bytes, so only the six bytes before it came back.
    EXPECT_EQ(answered("read_text_file_cmd", {{"path", big}, {"maxBytes", 8}}).value, "hello \xC3\xBC");
    // Past byte 8 the file holds only zero bytes, each a complete character, so nothing is dropped
    // at the cut and the full 1000 bytes return.
    EXPECT_EQ(answered("read_text_file_cmd", {{"path", big}, {"maxBytes", 1000}}).value.get<std::string>().size(),
              1000u);
    write_file(d / "short.txt", "ab\xFF");
    // The prefix stops before the bad byte, so the text is accepted: validity is judged on what
    // was asked for, not on the whole file.
    EXPECT_EQ(answered("read_text_file_cmd", {{"path", (d / "short.txt").string()}, {"maxBytes", 2}}).value, "ab");
    // Here the limit lies beyond the end of the three-byte file, so 0xFF is included. It can't be
    // the start of a cut character, so it is an error and isn't trimmed away.
    EXPECT_EQ(answered("read_text_file_cmd", {{"path", (d / "short.txt").string()}, {"maxBytes", 100}}).text,
              "Failed to read file '" + (d / "short.txt").string() + "': stream did not contain valid UTF-8");
    // A guarded write over a file of any size still finds its revision.
    const std::string rev = at::current_revision(big).value();
    EXPECT_EQ(rev.size(), 64u);
}

TEST(FileContent, GuardedPluginWrites) {
    Ready r;
    TempDir d;
    const std::string p = (d / "plugin.json").string();
    // A null expected revision means that the file must not exist yet. It doesn't, so it is
    // created.
    auto a = call(r.app, "write_plugin_text_file_cmd", {{"path", p}, {"content", "v1"}, {"expectedRevision", nullptr}});
    EXPECT_EQ(a.value, json({{"status", "saved"}, {"revision", revision("v1")}}));
    // Leaving the argument out has the same meaning as null: the file now exists, so the write is
    // refused and the answer names the revision on disk.
    a = call(r.app, "write_plugin_text_file_cmd", {{"path", p}, {"content", "v2"}});
    EXPECT_EQ(a.value, json({{"status", "conflict"}, {"actual_revision", revision("v1")}}));
    a = call(r.app, "write_plugin_text_file_cmd",
             {{"path", p}, {"content", "v2"}, {"expectedRevision", revision("v1")}});
    EXPECT_EQ(a.value["status"], "saved");
    // The revision of `v1` was right for the previous write but is stale after it, so a second
    // writer holding it can't overwrite `v2`.
    a = call(r.app, "write_plugin_text_file_cmd",
             {{"path", p}, {"content", "v3"}, {"expectedRevision", revision("v1")}});
    EXPECT_EQ(a.value, json({{"status", "conflict"}, {"actual_revision", revision("v2")}}));
    // An empty string is still an expectation, unlike null, and a missing file can't meet it. The
    // null `actual_revision` tells the caller that there is no file.
    a = call(r.app, "write_plugin_text_file_cmd",
             {{"path", (d / "missing").string()}, {"content", "x"}, {"expectedRevision", ""}});
    EXPECT_EQ(a.value, json({{"status", "conflict"}, {"actual_revision", nullptr}}));
    a = call(r.app, "read_plugin_text_file_cmd", {{"path", p}});
    EXPECT_EQ(a.value, json({{"content", "v2"}, {"revision", revision("v2")}}));

    // The binary write reads its arguments from headers.
    const std::string b = (d / "data.bin").string();
    // Headers carry only strings, so there is no null to send. An empty expected revision stands
    // for no expectation, as the first write below shows by creating the file.
    auto hdr = [&](const std::string& expected, const std::string& overwrite) {
        return korvel::ipc::Headers{
            {"X-Korvel-Path", enc(b)}, {"X-Korvel-Expected-Revision", expected}, {"X-Korvel-Overwrite", overwrite}};
    };
    a = raw_call(r.app, "write_plugin_binary_file_cmd", "0123456789", hdr("", "false"));
    EXPECT_EQ(a.value["status"], "saved");
    // Only the exact text `true` switches overwriting on. Other spellings leave the guard in
    // place, so a stale revision still gives a conflict.
    for (const char* ow : {"TRUE", "1"}) {
        a = raw_call(r.app, "write_plugin_binary_file_cmd", "changed", hdr("stale", ow));
        EXPECT_EQ(a.value["status"], "conflict") << ow;
    }
    a = raw_call(r.app, "write_plugin_binary_file_cmd", "forced", hdr("stale", "true"));
    EXPECT_EQ(a.value, json({{"status", "saved"}, {"revision", revision("forced")}}));
    write_file(b, "0123456789");
    a = call(r.app, "read_plugin_binary_file_cmd", {{"path", b}});
    ASSERT_EQ(a.kind, Answer::Bytes);
    // The answer is the revision text followed directly by the file's bytes, with no separator, so
    // a reader has to split it by the length of the revision. For an empty file only the revision
    // is left.
    EXPECT_EQ(a.text, revision("0123456789") + "0123456789");
    write_file(d / "empty", "");
    EXPECT_EQ(call(r.app, "read_plugin_binary_file_cmd", {{"path", (d / "empty").string()}}).text, revision(""));
}

TEST(FileContent, MarkdownAutosave) {
    Ready r;
    TempDir d;
    const std::string p = (d / "note.md").string();
    write_file(p, "# a");
    auto read = call(r.app, "read_markdown_file_cmd", {{"path", p}});
    const std::string rev = read.value["revision"];
    auto a = call(r.app, "autosave_markdown_file_cmd", {{"path", p}, {"content", "# b"}, {"expectedRevision", rev}});
    EXPECT_EQ(a.value, json({{"status", "saved"}, {"revision", revision("# b")}}));
    // Reuses the revision from the first read. The save above changed the file, so this is the
    // case of an editor that missed a change.
    a = call(r.app, "autosave_markdown_file_cmd", {{"path", p}, {"content", "# c"}, {"expectedRevision", rev}});
    EXPECT_EQ(a.value, json({{"status", "conflict"}, {"actual_revision", revision("# b")}}));
    fs::remove(p);
    a = call(r.app, "autosave_markdown_file_cmd", {{"path", p}, {"content", "# c"}, {"expectedRevision", rev}});
    // A deleted note is reported as `missing`, where the plugin write answers a conflict with a
    // null revision. The file must not be recreated, or an autosave would bring back a note the
    // user removed.
    EXPECT_EQ(a.value, json({{"status", "missing"}}));
    EXPECT_FALSE(lexists(p));
    // `force` writes in spite of both the missing file and the stale revision, but
    // `expectedRevision` must still be sent.
    a = call(r.app, "autosave_markdown_file_cmd",
             {{"path", p}, {"content", "# c"}, {"expectedRevision", rev}, {"force", true}});
    EXPECT_EQ(a.value["status"], "saved");
    EXPECT_EQ(read_file(p), "# c");
    a = call(r.app, "autosave_markdown_file_cmd", {{"path", p}, {"content", "x"}});
    EXPECT_EQ(a.kind, Answer::Error);  // expectedRevision is required
}

// A bulk rename cut short by kill -9 is put back by the next start-up.
TEST(StartUp, RollsBackAnInterruptedBulkRename) {
    KORVEL_NEEDS_TEST_HOOKS();
    TempDir world;
    // `KORVEL_HOME` is set before the fork, so parent and child share one home, and the journal
    // the child leaves there is found by the parent's start-up.
    const fs::path home = world / "home";
    ::setenv("KORVEL_HOME", home.c_str(), 1);
    write_file(world / "files/a", "A");
    write_file(world / "files/b", "B");
    // The child is forked while this process still has one thread (a start-up leaves threads whose
    // locks a forked child could inherit held), and makes the home tree of an earlier start itself.
    const pid_t pid = ::fork();
    if (pid == 0) {
        {
            // The block ends before the crash variable is set, so this first start-up completes
            // and only the rename that follows can be cut short.
            FakeApp first;
            first.data = world / "xdg-data";
            korvel::startup_updates::run_startup_updates(first);
        }
        ::setenv("KORVEL_TEST_CRASH_AT", "bulk-rename:committing", 1);
        Ready r;
        // The two files swap names, so neither can be renamed straight onto its destination
        // without overwriting the other. A crash in the middle of that is the hardest state to put
        // back.
        call(r.app, "bulk_rename_paths_cmd",
             {{"paths",
               {{{"source", (world / "files/a").string()}, {"destination", (world / "files/b").string()}},
                {{"source", (world / "files/b").string()}, {"destination", (world / "files/a").string()}}}}});
        ::_exit(0);
    }
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // With WNOHANG the result is 0 while the child still runs, so the loop can watch the deadline.
    // On the deadline the child is killed and reaped before the test fails.
    while (::waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            FAIL() << "the child did not reach its crash point within 120 s";
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A child that never reaches the crash point leaves through `_exit(0)`, which isn't a death by
    // signal, so the test stops here.
    ASSERT_TRUE(WIFSIGNALED(status));
    // The leftover journal proves that the rename really was interrupted; without it the checks
    // below could pass with nothing rolled back.
    ASSERT_FALSE(fs::is_empty(korvel::services::bulk_rename::journal_dir(home)));
    FakeApp app;
    app.data = world / "xdg-data";
    korvel::startup_updates::run_startup_updates(app);
    EXPECT_EQ(read_file(world / "files/a"), "A");
    EXPECT_EQ(read_file(world / "files/b"), "B");
    // Exactly the two original names remain, so no intermediate file from the swap is left behind.
    // The emptied journal means a later start has nothing to repeat.
    EXPECT_EQ(std::distance(fs::directory_iterator(world / "files"), fs::directory_iterator()), 2);
    EXPECT_TRUE(fs::is_empty(korvel::services::bulk_rename::journal_dir(home)));
    ::unsetenv("KORVEL_HOME");
}
