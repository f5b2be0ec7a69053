// Events on their way into a page: order, the wait for the page, and events that a newer one replaces.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/event_outbox.hpp"

using namespace korvel::framework;

namespace {

// A page that finishes batches when the test says so. Statements are short tags ending in ";".
struct Page {
    std::vector<std::vector<std::string>> batches;  // the tags of each batch, in the order sent
    std::vector<EventOutbox::Done> pending;
    std::shared_ptr<EventOutbox> outbox = EventOutbox::create([this](const std::string& body, EventOutbox::Done done) {
        static const std::string prelude = batch_script({});
        EXPECT_EQ(body.substr(0, prelude.size()), prelude);
        std::vector<std::string> tags;
        for (size_t at = prelude.size(); at < body.size();) {
            size_t end = body.find(';', at);
            tags.push_back(body.substr(at, end - at));
            at = end + 1;
        }
        batches.push_back(tags);
        pending.push_back(std::move(done));
    });
    void finish_all() {
        auto p = std::move(pending);
        pending.clear();
        for (auto& d : p) d();
    }
    void send(const std::string& event, const std::string& key, const std::string& tag) {
        outbox->send(event, key, std::make_shared<const std::string>(tag + ";"));
    }
};

using Batches = std::vector<std::vector<std::string>>;

}  // namespace

TEST(EventOutbox, ThePageGetsTheLatestListingOfAFolderWhileItIsBusy) {
    Page page;
    // The folder's listings replace each other; its fs-change events (sent without a key) stay.
    page.send("directory-change", "/a", "dc1 /a");
    EXPECT_EQ(page.batches, (Batches{{"dc1 /a"}}));  // an idle page gets it at once
    // The page is busy with it: newer listings of /a replace waiting ones, everything else waits its turn.
    page.send("fs-change", "", "fs1 /a");
    page.send("directory-change", "/a", "dc2 /a");
    page.send("fs-change", "", "fs2 /a");
    page.send("progress", "", "p1");
    page.send("directory-change", "/b", "dc1 /b");
    page.send("directory-change", "/a", "dc3 /a");
    page.send("fs-change", "", "fs3 /a");
    EXPECT_EQ(page.batches.size(), 1u);
    EXPECT_EQ(page.outbox->waiting(), 6u);
    page.finish_all();
    // One batch, a subsequence in sending order: each listing the page gets is followed by its fs-change.
    EXPECT_EQ(page.batches.back(), (std::vector<std::string>{"fs1 /a", "fs2 /a", "p1", "dc1 /b", "dc3 /a", "fs3 /a"}));
    page.send("progress", "", "p3");
    EXPECT_EQ(page.batches.size(), 2u);  // waits for the batch before
    page.finish_all();
    EXPECT_EQ(page.batches.back(), (std::vector<std::string>{"p3"}));
}

TEST(EventOutbox, APageThatNeverFinishesIsNotWaitedForEver) {
    Page page;
    page.send("e", "", "1");
    page.send("e", "", "2");
    page.outbox->give_up_waiting();  // what the watchdog does after kStuckLimit
    EXPECT_EQ(page.batches, (Batches{{"1"}, {"2"}}));
    page.send("e", "", "3");
    page.pending.front()();  // the first batch finishing late does not count for the second
    EXPECT_EQ(page.batches.size(), 2u);
    page.pending.back()();
    EXPECT_EQ(page.batches.back(), (std::vector<std::string>{"3"}));
    // A closed outbox (its view is going) sends nothing more.
    page.finish_all();
    page.outbox->close();
    page.send("e", "", "4");
    EXPECT_EQ(page.batches.size(), 3u);
}

TEST(EventOutbox, PayloadsTravelAsTextForJsonParse) {
    EXPECT_EQ(event_statement("e", {R"({"name":"it's \"x\"\\y","n":[1,2]})", {}, {}}),
              R"(D("e",'{"name":"it\'s \\"x\\"\\\\y","n":[1,2]}');)");
    EXPECT_EQ(event_statement("e", {"{\n\"a\":1\r}", {}, {}}), "D(\"e\",'{\\n\"a\":1\\r}');");
    EXPECT_EQ(event_statement("directory-change", {R"({"entries":[],"x":1})", "entries", {"[1,2]", "[\"it's\"]"}}),
              R"(await S("directory-change",'{"entries":[],"x":1}','entries',['[1,2]','["it\'s"]']);)");
}
