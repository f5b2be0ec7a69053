// The saved views and column layouts of ordinary folders through the program's router and pools: a
// burst of layout writes sent one after another, without waiting, while the store is busy with other
// work keeps the last one, and a read sent after them sees it.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "folder_store/state.hpp"
#include "lib/router.hpp"
#include "support/fake_app.hpp"
#include "support/temp_dir.hpp"

using korvel::testing::FakeApp;
using korvel::testing::TempDir;
using json = nlohmann::json;

namespace {

// Answers arrive on the pools' threads; the test waits for all of them.
struct Answers {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::pair<size_t, std::string>> got;  // call index, error text or JSON

    bool wait_for(size_t n) {
        std::unique_lock l(m);
        return cv.wait_for(l, std::chrono::seconds(60), [&] { return got.size() >= n; });
    }
};

class Responder : public korvel::ipc::Responder {
public:
    Responder(Answers& a, size_t index) : a_(a), index_(index) {}

protected:
    void send_json(json v) override { add(v.dump()); }
    void send_bytes(korvel::ipc::Bytes b) override { add(b.data); }
    void send_error(std::string m) override { add("error: " + m); }

private:
    void add(std::string text) {
        std::lock_guard l(a_.m);
        a_.got.emplace_back(index_, std::move(text));
        a_.cv.notify_all();
    }
    Answers& a_;
    size_t index_;
};

std::string layout(int width) {
    return json{{"columns", json::array({json{{"id", "name"}, {"visible", true}, {"width", width}, {"order", 0}}})},
                {"calculationRowVisible", false}}
        .dump();
}

}  // namespace

TEST(FolderSettingsCommands, WritesSentInOrderAreKeptInOrder) {
    TempDir home{"korvel-folder-settings"};
    FakeApp app;
    auto store = korvel::folder_store::FolderStoreState::open_or_create(home.path());
    app.states().manage(store);
    korvel::lib::Router router(korvel::lib::command_table(), app, korvel::lib::runtime_executors());
    const std::string folder = (home.path() / "folder").string();
    std::filesystem::create_directory(folder);

    for (int round = 0; round < 5; ++round) {
        // Other work holds the store meanwhile, so every write of the burst is waiting for it at once.
        std::promise<void> inside;
        std::thread busy([&] {
            store->update_ordinary_saved_views(folder, 1, [&](json list, bool) {
                inside.set_value();
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                return list;
            });
        });
        inside.get_future().wait();
        Answers answers;
        constexpr int kWrites = 40;
        for (int i = 0; i < kWrites; ++i) {
            korvel::ipc::Request r;
            r.command = "set_directory_column_layout_cmd";
            r.args = {{"directoryPath", folder}, {"columnConfigJson", layout(100 + round * 100 + i)}};
            ASSERT_TRUE(router.handle({std::move(r), std::make_shared<Responder>(answers, i)}));
        }
        korvel::ipc::Request read;
        read.command = "get_directory_column_layout_cmd";
        read.args = {{"directoryPath", folder}};
        ASSERT_TRUE(router.handle({std::move(read), std::make_shared<Responder>(answers, kWrites)}));
        ASSERT_TRUE(answers.wait_for(kWrites + 1));
        busy.join();
        for (const auto& [index, text] : answers.got) EXPECT_EQ(text.rfind("error", 0), std::string::npos) << text;
        EXPECT_EQ(store->ordinary_column_layout_json(folder), layout(100 + round * 100 + kWrites - 1))
            << "round " << round;
        const auto seen =
            std::find_if(answers.got.begin(), answers.got.end(), [](const auto& a) { return a.first == kWrites; });
        ASSERT_NE(seen, answers.got.end());
        EXPECT_EQ(json::parse(seen->second), json(layout(100 + round * 100 + kWrites - 1)))
            << "the read came after every write";
    }
}
