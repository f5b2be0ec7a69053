#include "framework/event_outbox.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include <nlohmann/json.hpp>

#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace korvel::framework {

namespace {

std::string js_string(std::string_view s) {
    return nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// D(name, texts): one event. S(name, texts, key, expand): the slices (texts after the first) parsed one
// at a time, each dropped once read and its items pushed onto the list (by `expand` when the sender
// wrote them in a form of its own), with a pause for the page's other work whenever 8 ms have passed,
// then the event. A failing handler never stops the events after it (the bridge's dispatcher isolates
// handlers; this guards the rest).
constexpr std::string_view kPrelude =
    "var b=window.__KORVEL_IPC__;if(!b)return;"
    "function D(n,a){try{b.dispatch(n,JSON.parse(a[0]));}catch(e){}}"
    "async function S(n,a,k,e){try{var o=JSON.parse(a[0]),l=[],s=performance.now();"
    "for(var i=1;i<a.length;i++){var x=JSON.parse(a[i]);a[i]=null;if(e)e(x,l);else for(var "
    "j=0;j<x.length;j++)l.push(x[j]);"
    "if(i+1<a.length&&performance.now()-s>8){await new Promise(function(r){setTimeout(r,0);});s=performance.now();}}"
    "o[k]=l;b.dispatch(n,o);}catch(e){}}";

}  // namespace

std::string arg_name(size_t i) { return "a" + std::to_string(i); }

EventBatch make_batch(const std::vector<std::pair<std::string, std::shared_ptr<const EventText>>>& events) {
    EventBatch out;
    out.body = kPrelude;
    size_t next = 0;  // the number of the next argument
    for (auto& [name, payload] : events) {
        out.args.push_back(payload);
        std::string texts = "[" + arg_name(next++);
        for (size_t i = 0; i < payload->slices.size(); ++i) texts += "," + arg_name(next++);
        texts += "]";
        if (payload->list_key.empty()) {
            out.body += "D(" + js_string(name) + "," + texts + ");";
        } else {
            out.body += "await S(" + js_string(name) + "," + texts + "," + js_string(payload->list_key);
            if (!payload->expand_script.empty()) {
                out.body += ",";
                out.body += payload->expand_script;
            }
            out.body += ");";
        }
    }
    return out;
}

namespace {

// A string variant over the bytes of `text` (with the NUL after them, as a serialised string ends),
// keeping `owner` alive while the variant lives.
GVariant* text_variant(const std::shared_ptr<const EventText>& owner, const std::string& text) {
    using Hold = std::shared_ptr<const EventText>;
    GBytes* bytes = g_bytes_new_with_free_func(
        text.c_str(), text.size() + 1, [](gpointer p) { delete static_cast<Hold*>(p); }, new Hold(owner));
    // Trusted: every payload was made valid UTF-8 on its sender's thread.
    GVariant* v = g_variant_new_from_bytes(G_VARIANT_TYPE_STRING, bytes, TRUE);
    g_bytes_unref(bytes);
    return v;
}

}  // namespace

GVariant* batch_arguments(const EventBatch& batch) {
    GVariantBuilder dict;
    g_variant_builder_init(&dict, G_VARIANT_TYPE_VARDICT);
    size_t next = 0;
    for (const auto& p : batch.args) {
        g_variant_builder_add(&dict, "{sv}", arg_name(next++).c_str(), text_variant(p, p->json));
        for (auto& s : p->slices) g_variant_builder_add(&dict, "{sv}", arg_name(next++).c_str(), text_variant(p, s));
    }
    return g_variant_builder_end(&dict);
}

namespace {

// No byte above 0x7f: checked eight bytes at a time (a listing is mostly ASCII, and tens of megabytes).
bool all_ascii(std::string_view s) {
    size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        std::uint64_t w;
        std::memcpy(&w, s.data() + i, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; i < s.size(); ++i)
        if (static_cast<unsigned char>(s[i]) & 0x80) return false;
    return true;
}

}  // namespace

void make_valid_utf8(std::string& text) {
    if (all_ascii(text) || utils::is_valid_utf8(text)) return;
    char* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    text = fixed;
    g_free(fixed);
}

std::shared_ptr<EventOutbox> EventOutbox::create(Sender sender) {
    return std::make_shared<EventOutbox>(std::move(sender));
}

EventOutbox::EventOutbox(Sender sender) : sender_(std::move(sender)) {}

EventOutbox::~EventOutbox() { disarm_watchdog(); }

void EventOutbox::send(const std::string& event, const std::string& replaces,
                       std::shared_ptr<const EventText> payload) {
    if (closed_ || !payload) return;
    if (!replaces.empty())
        std::erase_if(waiting_, [&](const Item& it) { return it.key == replaces && it.event == event; });
    waiting_.push_back({event, replaces, std::move(payload)});
    pump();
}

void EventOutbox::close() {
    closed_ = true;
    waiting_.clear();
    disarm_watchdog();
    delivered_up_to(UINT64_MAX);
}

void EventOutbox::when_delivered(std::function<void()> then) {
    if (closed_ || (!in_flight_ && waiting_.empty())) {
        then();
        return;
    }
    // What waits goes out as the next batch, all of it together.
    waiters_.emplace_back(waiting_.empty() ? batch_ : batch_ + 1, std::move(then));
}

void EventOutbox::delivered_up_to(std::uint64_t batch) {
    std::vector<std::function<void()>> ready;
    std::erase_if(waiters_, [&](auto& w) {
        if (w.first > batch) return false;
        ready.push_back(std::move(w.second));
        return true;
    });
    for (auto& f : ready) f();
}

void EventOutbox::pump() {
    if (closed_ || in_flight_ || waiting_.empty()) return;
    std::vector<std::pair<std::string, std::shared_ptr<const EventText>>> events;
    for (auto& it : waiting_) events.emplace_back(std::move(it.event), std::move(it.payload));
    waiting_.clear();
    std::uint64_t id = ++batch_;
    in_flight_ = true;
    arm_watchdog();
    std::weak_ptr<EventOutbox> weak = weak_from_this();
    sender_(make_batch(events), [weak, id] {
        if (auto self = weak.lock()) self->taken(id);
    });
}

void EventOutbox::taken(std::uint64_t batch) {
    if (batch != batch_ || !in_flight_) return;  // a batch given up on, finishing late
    in_flight_ = false;
    disarm_watchdog();
    delivered_up_to(batch);
    pump();
}

void EventOutbox::give_up_waiting() {
    disarm_watchdog();
    in_flight_ = false;
    delivered_up_to(batch_);
    ++batch_;
    pump();
}

void EventOutbox::arm_watchdog() {
    disarm_watchdog();
    auto* weak = new std::weak_ptr<EventOutbox>(weak_from_this());
    watchdog_ = g_timeout_add_seconds_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(kStuckLimit.count()),
        [](gpointer data) -> gboolean {
            if (auto self = static_cast<std::weak_ptr<EventOutbox>*>(data)->lock()) {
                self->watchdog_ = 0;  // this source ends with the return below
                log::warn("a page has not finished a batch of events in {} s: the events after it go now",
                          kStuckLimit.count());
                self->give_up_waiting();
            }
            return G_SOURCE_REMOVE;
        },
        weak, [](gpointer data) { delete static_cast<std::weak_ptr<EventOutbox>*>(data); });
}

void EventOutbox::disarm_watchdog() {
    if (watchdog_) g_source_remove(watchdog_);
    watchdog_ = 0;
}

}  // namespace korvel::framework
