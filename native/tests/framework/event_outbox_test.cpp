// Events on their way into a page: order, the wait for the page, and events that a newer one replaces.
#include <gtest/gtest.h>

#include <glib.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/event_outbox.hpp"

using namespace korvel::framework;

namespace {

// A page that finishes batches when the test says so. Each event's payload text is a short tag.
struct Page {
    std::vector<std::vector<std::string>> batches;  // the tags of each batch, in the order sent
    std::vector<EventOutbox::Done> pending;
    std::shared_ptr<EventOutbox> outbox = EventOutbox::create([this](const EventBatch& batch, EventOutbox::Done done) {
        std::vector<std::string> tags;
        for (auto& a : batch.args) tags.push_back(a->json);
        batches.push_back(tags);
        pending.push_back(std::move(done));
    });
    void finish_all() {
        auto p = std::move(pending);
        pending.clear();
        for (auto& d : p) d();
    }
    void send(const std::string& event, const std::string& key, const std::string& tag) {
        outbox->send(event, key, std::make_shared<const EventText>(EventText{tag, {}, {}}));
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

TEST(EventOutbox, AWaiterRunsOnceThePageHasTakenEveryEventSentBeforeIt) {
    Page page;
    std::vector<std::string> ran;
    auto waiter = [&](const char* name) { return [&ran, name] { ran.push_back(name); }; };
    page.outbox->when_delivered(waiter("idle"));  // nothing on its way: at once
    EXPECT_EQ(ran, (std::vector<std::string>{"idle"}));

    page.send("e", "", "1");
    page.outbox->when_delivered(waiter("after 1"));  // 1 is in the page
    page.send("e", "", "2");
    page.outbox->when_delivered(waiter("after 2"));  // 2 waits for the batch before
    page.send("e", "", "3");
    page.finish_all();  // the batch of 1 is done; 2 and 3 go out together
    EXPECT_EQ(ran, (std::vector<std::string>{"idle", "after 1"}));
    EXPECT_EQ(page.batches, (Batches{{"1"}, {"2", "3"}}));
    page.finish_all();
    EXPECT_EQ(ran, (std::vector<std::string>{"idle", "after 1", "after 2"}));

    // A batch given up on counts as taken; a closing outbox lets every waiter go.
    page.send("e", "", "4");
    page.outbox->when_delivered(waiter("after 4"));
    page.send("e", "", "5");
    page.outbox->when_delivered(waiter("after 5"));
    page.outbox->give_up_waiting();
    EXPECT_EQ(ran.back(), "after 4");
    page.outbox->close();
    EXPECT_EQ(ran.back(), "after 5");
    EXPECT_EQ(ran.size(), 5u);
}

TEST(EventOutbox, PayloadsTravelBesideTheBodyExactlyAsWritten) {
    // Quotes, backslashes, line breaks and non-ASCII text are not escaped: nothing of a payload is source.
    auto plain = std::make_shared<const EventText>(EventText{"{\"name\":\"it's \\\"x\\\"\\\\y\n\u2028\"}", {}, {}});
    auto sliced = std::make_shared<const EventText>(
        EventText{R"({"entries":[],"x":1})", "entries", {"[1,2]", "[\"it's\",\"\u00e9\\n\"]", "[]"}});
    // A sender's own slice form: its expander follows the list key.
    auto empty = std::make_shared<const EventText>(EventText{R"({"entries":[]})", "entries", {}, "function(x,l){}"});
    EventBatch batch = make_batch({{"fs-change", plain}, {"directory-change", sliced}, {"it's \"odd\"", empty}});
    // The body names the arguments in order; only event names and the list key appear in it, as literals.
    const std::string statements =
        R"(D("fs-change",[a0]);await S("directory-change",[a1,a2,a3,a4],"entries");await S("it's \"odd\"",[a5],"entries",function(x,l){});)";
    ASSERT_GT(batch.body.size(), statements.size());
    EXPECT_EQ(batch.body.substr(batch.body.size() - statements.size()), statements) << batch.body;
    ASSERT_EQ(batch.args.size(), 3u);

    GVariant* args = g_variant_ref_sink(batch_arguments(batch));
    plain.reset();
    sliced.reset();
    batch = {};  // the variant holds the payloads itself
    ASSERT_TRUE(g_variant_is_of_type(args, G_VARIANT_TYPE_VARDICT));
    std::vector<std::string> texts;
    for (size_t i = 0; i < g_variant_n_children(args); ++i) {
        GVariant* v = g_variant_lookup_value(args, arg_name(i).c_str(), G_VARIANT_TYPE_STRING);
        ASSERT_TRUE(v) << i;
        texts.emplace_back(g_variant_get_string(v, nullptr));
        g_variant_unref(v);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"{\"name\":\"it's \\\"x\\\"\\\\y\n\u2028\"}", R"({"entries":[],"x":1})",
                                               "[1,2]", "[\"it's\",\"\u00e9\\n\"]", "[]", R"({"entries":[]})"}));
    g_variant_unref(args);
}

TEST(EventOutbox, TextThatIsNotUtf8IsMendedBeforeItTravels) {
    std::string ok = "{\"n\":\"caf\u00e9 \xc3\xa9\"}";
    std::string same = ok;
    make_valid_utf8(same);
    EXPECT_EQ(same, ok);
    std::string bad = "{\"n\":\"a\xff\xc3\"}";
    make_valid_utf8(bad);
    EXPECT_EQ(bad, "{\"n\":\"a\xef\xbf\xbd\xef\xbf\xbd\"}");
}
