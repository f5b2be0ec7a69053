// Store in home (portable to local) while other processes on the same home tree write the workspace:
// a second Korvel writing cells and notes in a loop (a child with a folder store of its own), and the
// browser capture writing captures (the program itself in its capture-host mode, fed `write` frames on
// its standard input as the browser feeds it). Every write a writer was told succeeded must be in the
// bundle the registry names afterwards, and that bundle must pass SQLite's integrity check.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "folder_store/structured/bundle_write.hpp"
#include "folder_store/workspace_access/init.hpp"
#include "folder_store/workspace_access/workspace_access.hpp"
#include "services/workspace/db_schema.hpp"
#include "services/workspace/lifecycle_ops.hpp"
#include "services/workspace/properties.hpp"
#include "services/workspace/values_write.hpp"
#include "services/workspace_access_ops/notes.hpp"
#include "support/test_hooks.hpp"
#include "workspace/helpers.hpp"

using namespace wstest;
namespace lc = korvel::services::workspace::lifecycle;
namespace types = korvel::services::workspace::types;
namespace wa = korvel::folder_store::workspace_access;
using korvel::folder_store::FolderAuthorityIntent;
using Clock = std::chrono::steady_clock;

namespace {

const std::string kBusy(korvel::folder_store::structured::kBundleInUseText);
const std::string kConversionInUse =
    "failed to settle Structured Folder journal before copying: the workspace is in use by another Korvel window or "
    "the browser capture; close it there and try again";

std::vector<std::string> lines_of(const fs::path& file) {
    std::vector<std::string> out;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

void append_line(const fs::path& file, const std::string& line) {
    std::ofstream(file, std::ios::app) << line << '\n' << std::flush;
}

std::shared_ptr<FolderStoreState> open_store(const fs::path& home) {
    auto store = FolderStoreState::open(home, home / "data/profile.db");
    wa::init_workspace_access(*store);
    return store;
}

// The writers started and not yet stopped: a case that ends early (a failed assertion) ends them
// with its fixture, so none writes on into a removed folder or holds the test's output open.
std::vector<pid_t>& live_writers() {
    static std::vector<pid_t> pids;
    return pids;
}

// A child process writing until `dir/stop` exists: each acknowledged write is a line of `dir/acks`,
// each refusal "error {text}" in `dir/errors`.
template <typename Step>
pid_t start_writer(const fs::path& dir, Step step) {
    fs::create_directories(dir);
    const pid_t pid = ::fork();
    if (pid != 0) {
        if (pid > 0) live_writers().push_back(pid);
        return pid;
    }
    int rc = 0;
    try {
        auto write_once = step();
        for (int i = 0; !fs::exists(dir / "stop"); ++i) {
            try {
                append_line(dir / "acks", write_once(i));
            } catch (const std::exception& e) {
                append_line(dir / "errors", e.what());
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "writer: %s\n", e.what());
        rc = 1;
    }
    ::_exit(rc);
}

std::string wait_child(pid_t pid, bool stopped_ok = false) {
    int status = 0;
    ::waitpid(pid, &status, stopped_ok ? WUNTRACED : 0);
    if (WIFSTOPPED(status)) return "stopped";
    if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
    return "exit " + std::to_string(WEXITSTATUS(status));
}

bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

const char* const kExtension = "abcdefghijklmnopabcdefghijklmnop";

// The program in its capture-host mode on a pair of pipes, with `home` as its home tree and `user` as
// the user's home (where it registers its manifests). Closing its input ends it.
class HostProcess {
public:
    HostProcess(const fs::path& home, const fs::path& user) {
        fs::create_directories(user);
        int to[2], from[2];
        if (::pipe2(to, O_CLOEXEC) != 0 || ::pipe2(from, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(to[0], 0);
            ::dup2(from[1], 1);
            ::setenv("KORVEL_HOME", home.c_str(), 1);
            ::setenv("HOME", user.c_str(), 1);
            ::setenv("XDG_CONFIG_HOME", (user / ".config").c_str(), 1);
            ::setenv("XDG_DATA_HOME", (user / ".local/share").c_str(), 1);
            ::setenv("XDG_CACHE_HOME", (user / ".cache").c_str(), 1);
            const std::string origin = std::string("chrome-extension://") + kExtension + "/";
            ::execl(KORVEL_PROGRAM, "korvel", "--capture-host", origin.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(to[0]);
        ::close(from[1]);
        in_ = to[1];
        out_ = from[0];
    }
    ~HostProcess() {
        ::close(in_);
        ::close(out_);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // One frame out (its length in native byte order, then the JSON), one frame back.
    std::string exchange(const std::string& body) {
        const uint32_t n = static_cast<uint32_t>(body.size());
        std::string frame(reinterpret_cast<const char*>(&n), 4);
        frame += body;
        write_all(frame);
        uint32_t len = 0;
        read_all(reinterpret_cast<char*>(&len), 4);
        std::string answer(len, '\0');
        read_all(answer.data(), len);
        return answer;
    }

private:
    void write_all(const std::string& bytes) {
        for (size_t at = 0; at < bytes.size();) {
            const ssize_t n = ::write(in_, bytes.data() + at, bytes.size() - at);
            if (n <= 0) throw std::runtime_error("the capture host stopped reading");
            at += static_cast<size_t>(n);
        }
    }
    void read_all(char* to, size_t size) {
        for (size_t at = 0; at < size;) {
            const ssize_t n = ::read(out_, to + at, size - at);
            if (n <= 0) throw std::runtime_error("the capture host ended without an answer");
            at += static_cast<size_t>(n);
        }
    }
    pid_t pid_ = -1;
    int in_ = -1, out_ = -1;
};

// A portable workspace holding `big` 8 MiB text cells (six by default, so that its copy takes a moment),
// a "Seq" property for the writers and 1,000 small files for them to write to.
struct Fixture {
    Home h;
    ws::WorkspaceDescriptor w = h.portable("w");
    fs::path home = h.root / "home";
    std::string seq;

    ~Fixture() {
        for (pid_t pid : live_writers()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
        live_writers().clear();
    }

    explicit Fixture(int big = 6) {
        auto access = (wa::init_workspace_access(*h.store), h.store->workspace_access());
        auto property = [&](const std::string& name) {
            return access
                ->with_workspace_write_for_path(w.root_path, wa::WorkspaceChangeKind::Properties,
                                                [&](SQLite::Database& db, const ws::WorkspaceDescriptor&) {
                                                    return ws::properties::create_property_with_conn(
                                                        db, name, name, types::PropertyType::Text, std::nullopt);
                                                })
                .id;
        };
        const std::string body = property("Body");
        seq = property("Seq");
        for (int i = 0; i < 1000; ++i) std::ofstream(fs::path(w.root_path) / ("f-" + std::to_string(i) + ".txt")) << i;
        for (int i = 0; i < big; ++i) {
            const fs::path file = fs::path(w.root_path) / ("big-" + std::to_string(i) + ".txt");
            std::ofstream(file) << i;
            types::PropertyValue v;
            v.value_text = std::string(8 << 20, static_cast<char>('a' + i));
            set(*h.store, *access, file.string(), body, v);
        }
        access->registered_slot(w.workspace_id)->database().close();  // a fork would inherit it
    }

    static void set(FolderStoreState& store, wa::WorkspaceAccess& access, const std::string& file,
                    const std::string& property, const types::PropertyValue& v) {
        const std::string root = fs::path(file).parent_path().string();
        access.with_workspace_write_for_path(
            root, wa::WorkspaceChangeKind::Catalog, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& d) {
                return ws::values::set_file_property_value_with_folder_store(
                    store, db, d, file, fs::path(file).filename().string(), property, v);
            });
    }

    // A second Korvel: "Seq" of f-{n}.txt set to "v-{n}", every 7th write a note on that file.
    pid_t cell_writer(const fs::path& dir, int first) {
        return start_writer(dir, [this, first] {
            auto store = open_store(home);
            return std::function<std::string(int)>([this, store, first](int i) {
                const int n = (first + i) % 1000;
                const std::string file = (fs::path(w.root_path) / ("f-" + std::to_string(n) + ".txt")).string();
                if (i % 7 == 6) {
                    const std::string text = "note " + std::to_string(n) + " " + std::to_string(first + i);
                    korvel::services::workspace_access_ops::notes::set_file_note_in_workspace(
                        *store->workspace_access(), w.root_path, file, text);
                    return "note f-" + std::to_string(n) + ".txt=" + text;
                }
                types::PropertyValue v;
                v.value_text = "v-" + std::to_string(first + i);
                set(*store, *store->workspace_access(), file, seq, v);
                return "f-" + std::to_string(n) + ".txt=" + *v.value_text;
            });
        });
    }

    // The browser capture as the browser runs it: `korvel --capture-host chrome-extension://{id}/` with
    // this home tree, `write` frames sent back to back, each answer read before the next is sent; an
    // answer that is not ok is the writer's refusal with the host's message.
    pid_t capture_writer(const fs::path& dir, int first) {
        std::ofstream(home / "config.toml") << "[capture]\nchrome_extension_ids = [\"" << kExtension << "\"]\n";
        return start_writer(dir, [this, dir, first] {
            auto host = std::make_shared<HostProcess>(home, dir / "user");
            return std::function<std::string(int)>([this, host, first](int i) {
                const std::string title = "capture " + std::to_string(first + i);
                const nlohmann::json request = {{"v", 1},
                                                {"id", std::to_string(i)},
                                                {"op", "write"},
                                                {"payload",
                                                 {{"folderId", w.workspace_id},
                                                  {"title", title},
                                                  {"markdown", "# " + title + "\n"},
                                                  {"properties", nlohmann::json::array()}}}};
                const nlohmann::json answer = nlohmann::json::parse(host->exchange(request.dump()));
                if (answer.at("id") != std::to_string(i))
                    throw std::runtime_error("answer out of turn: " + answer.dump());
                if (!answer.value("ok", false))
                    throw std::runtime_error(answer.at("error").at("message").get<std::string>());
                return answer.at("data").at("memberId").get<std::string>();
            });
        });
    }

    fs::path bundle() { return lc::resolve_workspace_descriptor_exact(*h.store, w.root_path).value().storage_root; }

    // What the registered bundle fails to hold of the acknowledged writes (empty when all are there).
    std::vector<std::string> missing(const fs::path& cells, const fs::path& captures) {
        const fs::path db = bundle() / "metadata.db";
        std::set<std::string> stored;
        std::istringstream rows(
            sql(db,
                "SELECT m.relative_path || '=' || v.text_value FROM members m JOIN member_scalar_values v "
                "USING (member_id) WHERE v.property_id = '" +
                    seq + "';"));
        for (std::string r; std::getline(rows, r);) stored.insert(r);
        std::istringstream ids(sql(db, "SELECT member_id FROM members;"));
        for (std::string r; std::getline(ids, r);) stored.insert(r);
        // A cell or note written again later holds only its last value: the last acknowledgement counts.
        std::map<std::string, std::string> last;
        for (const auto& a : lines_of(cells / "acks")) last[a.substr(0, a.find('='))] = a;
        std::vector<std::string> out;
        auto store = open_store(home);
        for (const auto& [key, ack] : last) {
            if (key.starts_with("note ")) {
                const std::string file = (fs::path(w.root_path) / key.substr(5)).string();
                const auto note = korvel::services::workspace_access_ops::notes::get_file_note_in_workspace(
                    *store->workspace_access(), w.root_path, file);
                if (note.value_or("") != ack.substr(ack.find('=') + 1)) out.push_back(ack);
            } else if (!stored.contains(ack)) {
                out.push_back(ack);
            }
        }
        for (const auto& id : lines_of(captures / "acks"))
            if (!stored.contains(id)) out.push_back("capture " + id);
        return out;
    }

    // The refusals the writers met other than the busy text.
    static std::vector<std::string> unexpected_errors(const fs::path& dir) {
        std::vector<std::string> out;
        for (const auto& e : lines_of(dir / "errors"))
            if (e != kBusy) out.push_back(e);
        return out;
    }

    void close_own_connection() {
        if (auto slot = h.store->workspace_access()->registered_slot(w.workspace_id)) slot->database().close();
    }

    void convert(ws::WorkspaceStorageMode to) {
        h.store->commit_authority(w.root_path, {FolderAuthorityIntent::ConvertStorage{to}}, lc::now_unix_ms());
    }
};

size_t count(const fs::path& file) { return lines_of(file).size(); }

void stop(const fs::path& dir, pid_t pid) {
    std::ofstream(dir / "stop") << "";
    EXPECT_EQ(wait_child(pid), "exit 0") << dir;
    std::erase(live_writers(), pid);
}

}  // namespace

// Both writers run while the other process's Store in home is stopped inside its copy: no write
// commits meanwhile (what waits out SQLite's wait answers the busy text), the writers follow the
// conversion to the new bundle, and every acknowledged write is in it, whole.
TEST(StoreInHomeBesideWriters, APauseInsideTheCopyLosesNothing) {
    KORVEL_NEEDS_TEST_HOOKS();
    Fixture f;
    const fs::path cells = f.h.root / "cells", captures = f.h.root / "captures";
    const pid_t cell = f.cell_writer(cells, 0);
    const pid_t capture = f.capture_writer(captures, 0);
    ASSERT_TRUE(wait_for([&] { return count(cells / "acks") >= 10 && count(captures / "acks") >= 3; }));

    const pid_t converter = ::fork();
    if (converter == 0) {
        ::setenv("KORVEL_TEST_PAUSE_AT", "convert:copying", 1);
        try {
            auto store = FolderStoreState::open(f.home, f.home / "data/profile.db");
            store->commit_authority(f.w.root_path,
                                    {FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Local}},
                                    lc::now_unix_ms());
        } catch (const std::exception& e) {
            std::fprintf(stderr, "converter: %s\n", e.what());
            ::_exit(1);
        }
        ::_exit(0);
    }
    ASSERT_EQ(wait_child(converter, true), "stopped");
    // The hold keeps out even a reader of the file.
    EXPECT_NE(run("sqlite3 -cmd '.timeout 0' " + quote(fs::path(f.w.storage_root) / "metadata.db") +
                  " 'SELECT count(*) FROM members;' 2>&1 || true")
                  .find("locked"),
              std::string::npos);
    const size_t held_cells = count(cells / "acks"), held_captures = count(captures / "acks");
    std::this_thread::sleep_for(std::chrono::seconds(7));
    // One write may have finished its commit just before the hold and written its line after it.
    EXPECT_LE(count(cells / "acks"), held_cells + 1);
    EXPECT_LE(count(captures / "acks"), held_captures + 1);

    ::kill(converter, SIGCONT);
    EXPECT_EQ(wait_child(converter), "exit 0");
    const size_t after_cells = count(cells / "acks"), after_captures = count(captures / "acks");
    EXPECT_TRUE(wait_for(
        [&] { return count(cells / "acks") >= after_cells + 10 && count(captures / "acks") >= after_captures + 3; }));
    stop(cells, cell);
    stop(captures, capture);

    EXPECT_EQ(f.bundle(), f.home / "workspaces" / f.w.workspace_id);
    EXPECT_FALSE(fs::exists(f.w.storage_root));
    EXPECT_EQ(sql(f.bundle() / "metadata.db", "PRAGMA integrity_check;"), "ok");
    EXPECT_EQ(f.missing(cells, captures), std::vector<std::string>{});
    EXPECT_EQ(Fixture::unexpected_errors(cells), std::vector<std::string>{});
    EXPECT_EQ(Fixture::unexpected_errors(captures), std::vector<std::string>{});
}

// Twenty rounds, each a Store in home while both writers write without pause, then Make Portable
// once they stopped (with writers running it is refused: its journal cannot settle). Every round:
// the conversion succeeds, every acknowledged write is in the registered bundle and it passes the
// integrity check; no writer is refused with anything but the busy text.
TEST(StoreInHomeBesideWriters, TwentyRoundsOfContinuousWritesLoseNothing) {
    Fixture f(1);  // one large cell: twenty copies each way stay within a CI run's budget
    size_t acknowledged = 0, found = 0, refused = 0, conversions_refused = 0;
    const auto start = Clock::now();
    int rounds = 0;
    for (int round = 0; round < 20; ++round, ++rounds) {
        SCOPED_TRACE("round " + std::to_string(round));
        const fs::path cells = f.h.root / ("cells-" + std::to_string(round));
        const fs::path captures = f.h.root / ("captures-" + std::to_string(round));
        const pid_t cell = f.cell_writer(cells, round * 1000);
        const pid_t capture = f.capture_writer(captures, round * 1000);
        ASSERT_TRUE(wait_for([&] { return count(cells / "acks") >= 5 && count(captures / "acks") >= 2; }));
        // Writers that never pause may keep the copy hold from a gap between their transactions for the
        // conversion's whole patience; it then refuses in words, with nothing changed, and the user's next
        // try is a new conversion. Such refusals are counted; a round in which every try is refused fails.
        std::string refusal;
        const fs::path portable = f.bundle();
        for (int attempt = 0; attempt < 4; ++attempt) {
            refusal = error_or_empty([&] { f.convert(ws::WorkspaceStorageMode::Local); });
            if (refusal.empty()) break;
            EXPECT_EQ(refusal, kConversionInUse);
            ++conversions_refused;
            EXPECT_EQ(f.bundle(), portable) << "a refused conversion leaves the binding as it was";
        }
        EXPECT_EQ(refusal, "");
        const size_t c = count(cells / "acks"), k = count(captures / "acks");
        EXPECT_TRUE(wait_for([&] { return count(cells / "acks") >= c + 5 && count(captures / "acks") >= k + 2; }));
        stop(cells, cell);
        stop(captures, capture);
        EXPECT_EQ(sql(f.bundle() / "metadata.db", "PRAGMA integrity_check;"), "ok");
        const std::vector<std::string> lost = f.missing(cells, captures);
        EXPECT_EQ(lost, std::vector<std::string>{});
        EXPECT_EQ(Fixture::unexpected_errors(cells), std::vector<std::string>{});
        EXPECT_EQ(Fixture::unexpected_errors(captures), std::vector<std::string>{});
        const size_t acked = count(cells / "acks") + count(captures / "acks");
        acknowledged += acked;
        found += acked - std::min(acked, lost.size());
        refused += count(cells / "errors") + count(captures / "errors");

        f.close_own_connection();
        EXPECT_EQ(error_or_empty([&] { f.convert(ws::WorkspaceStorageMode::Portable); }), "");
        EXPECT_EQ(sql(f.bundle() / "metadata.db", "PRAGMA integrity_check;"), "ok");
        EXPECT_EQ(f.missing(cells, captures), std::vector<std::string>{});
        f.close_own_connection();
        if (HasFailure()) break;
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf(
        "%d rounds in %.1f s: %zu writes acknowledged, %zu found in the registered bundle, %zu busy answers, "
        "%zu conversions refused as in use\n",
        rounds, seconds, acknowledged, found, refused, conversions_refused);
    EXPECT_EQ(found, acknowledged);
}

// A process started while another holds the workspace inside its Store in home lists it at once,
// present, and its reads (a cell, the schema) answer the busy text, never the raw lock failure.
TEST(StoreInHomeBesideWriters, AFreshProcessListsAHeldWorkspaceAtOnceAndReadsAnswerBusy) {
    KORVEL_NEEDS_TEST_HOOKS();
    Fixture f;
    const pid_t converter = ::fork();
    if (converter == 0) {
        ::setenv("KORVEL_TEST_PAUSE_AT", "convert:copying", 1);
        try {
            auto store = FolderStoreState::open(f.home, f.home / "data/profile.db");
            store->commit_authority(f.w.root_path,
                                    {FolderAuthorityIntent::ConvertStorage{ws::WorkspaceStorageMode::Local}},
                                    lc::now_unix_ms());
        } catch (const std::exception& e) {
            ::_exit(1);
        }
        ::_exit(0);
    }
    ASSERT_EQ(wait_child(converter, true), "stopped");
    const fs::path out = f.h.root / "reader";
    const pid_t reader = start_writer(out, [&] {
        return std::function<std::string(int)>([&](int) -> std::string {
            auto store = open_store(f.home);
            std::ostringstream line;
            const auto start = Clock::now();
            const auto listed = lc::list_workspace_folder_summaries(*store);
            const auto ms = [&] {
                return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            };
            line << "listed " << listed.size() << " " << (listed.at(0).status == ws::FolderRecordStatus::Active) << " "
                 << (ms() < 2000);
            line << " | cell " << error_or_empty([&] {
                store->workspace_access()->with_workspace_read_for_path(
                    f.w.root_path, [&](SQLite::Database& db, const ws::WorkspaceDescriptor& d) {
                        return ws::values::get_file_property_value_inner(
                            db, d, (fs::path(f.w.root_path) / "big-0.txt").string(), f.seq);
                    });
            });
            line << " | schema "
                 << error_or_empty([&] { ws::db::get_schema_from_folder_store(*store, f.w.root_path); });
            std::ofstream(out / "stop") << "";
            return line.str();
        });
    });
    EXPECT_EQ(wait_child(reader), "exit 0");
    ::kill(converter, SIGCONT);
    EXPECT_EQ(wait_child(converter), "exit 0");
    EXPECT_EQ(lines_of(out / "acks"), std::vector<std::string>{"listed 1 1 1 | cell " + kBusy + " | schema " + kBusy});
}
