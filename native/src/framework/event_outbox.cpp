#include "framework/event_outbox.hpp"

#include <glib.h>

#include <algorithm>

#include <nlohmann/json.hpp>

namespace korvel::framework {

namespace {

// `text` as a single-quoted string literal: JSON text has no raw control characters, so only the
// quote, the backslash and line breaks (whitespace outside JSON strings) need escaping.
void append_literal(std::string& out, std::string_view text) {
    out += '\'';
    size_t run = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* esc = nullptr;
        switch (text[i]) {
            case '\\': esc = "\\\\"; break;
            case '\'': esc = "\\'"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            default: continue;
        }
        out.append(text.substr(run, i - run));
        out += esc;
        run = i + 1;
    }
    out.append(text.substr(run));
    out += '\'';
}

// D(name, text): one event. S(name, text, key, slices): the slices parsed one at a time, with a pause
// for the page's other work whenever 8 ms have passed, then the event. A failing handler never stops
// the events after it (the bridge's dispatcher isolates handlers; this guards the rest).
constexpr std::string_view kPrelude =
    "var b=window.__KORVEL_IPC__;if(!b)return;"
    "function D(n,t){try{b.dispatch(n,JSON.parse(t));}catch(e){}}"
    "async function S(n,t,k,p){try{var o=JSON.parse(t),l=[],s=performance.now();"
    "for(var i=0;i<p.length;i++){var a=JSON.parse(p[i]);for(var j=0;j<a.length;j++)l.push(a[j]);"
    "if(i+1<p.length&&performance.now()-s>8){await new Promise(function(r){setTimeout(r,0);});s=performance.now();}}"
    "o[k]=l;b.dispatch(n,o);}catch(e){}}";

}  // namespace

std::string event_statement(std::string_view event, const EventText& payload) {
    std::string name = nlohmann::json(std::string(event)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    size_t size = payload.json.size() + name.size() + 64;
    for (auto& s : payload.slices) size += s.size() + 3;
    std::string out;
    out.reserve(size + size / 32);
    if (payload.list_key.empty()) {
        out += "D(";
        out += name;
        out += ',';
        append_literal(out, payload.json);
        out += ");";
        return out;
    }
    out += "await S(";
    out += name;
    out += ',';
    append_literal(out, payload.json);
    out += ',';
    append_literal(out, payload.list_key);
    out += ",[";
    for (size_t i = 0; i < payload.slices.size(); ++i) {
        if (i) out += ',';
        append_literal(out, payload.slices[i]);
    }
    out += "]);";
    return out;
}

std::string batch_script(const std::vector<std::shared_ptr<const std::string>>& statements) {
    size_t size = kPrelude.size();
    for (auto& s : statements) size += s->size();
    std::string out;
    out.reserve(size);
    out += kPrelude;
    for (auto& s : statements) out += *s;
    return out;
}

std::shared_ptr<EventOutbox> EventOutbox::create(Sender sender) { return std::make_shared<EventOutbox>(std::move(sender)); }

EventOutbox::EventOutbox(Sender sender) : sender_(std::move(sender)) {}

EventOutbox::~EventOutbox() { disarm_watchdog(); }

void EventOutbox::send(const std::string& event, const std::string& replaces, std::shared_ptr<const std::string> statement) {
    if (closed_ || !statement) return;
    if (!replaces.empty())
        std::erase_if(waiting_, [&](const Item& it) { return it.key == replaces && it.event == event; });
    waiting_.push_back({event, replaces, std::move(statement)});
    pump();
}

void EventOutbox::close() {
    closed_ = true;
    waiting_.clear();
    disarm_watchdog();
}

void EventOutbox::pump() {
    if (closed_ || in_flight_ || waiting_.empty()) return;
    std::vector<std::shared_ptr<const std::string>> batch;
    for (auto& it : waiting_) batch.push_back(std::move(it.statement));
    waiting_.clear();
    std::uint64_t id = ++batch_;
    in_flight_ = true;
    arm_watchdog();
    std::weak_ptr<EventOutbox> weak = weak_from_this();
    sender_(batch_script(batch), [weak, id] {
        if (auto self = weak.lock()) self->taken(id);
    });
}

void EventOutbox::taken(std::uint64_t batch) {
    if (batch != batch_ || !in_flight_) return;  // a batch given up on, finishing late
    in_flight_ = false;
    disarm_watchdog();
    pump();
}

void EventOutbox::give_up_waiting() {
    disarm_watchdog();
    in_flight_ = false;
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
