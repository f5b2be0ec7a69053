#pragma once
// An in-memory application for tests: windows are records in a table, events and window requests are
// recorded, and any operation can be made to fail. Commands can be called through the real dispatcher
// of a command table with `invoke`.
//
//     korvel::testing::FakeApp app;
//     app.open_window("main", {1600, 1200}, {100, 50});
//     auto a = korvel::testing::invoke(korvel::lib::command_table(), app, "open_settings_window_cmd",
//                                      {{"initialCategory", "appearance"}});
//     EXPECT_TRUE(a.ok());
#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "framework/app_handle.hpp"
#include "framework/ipc.hpp"
#include "lib/command_table.hpp"
#include "utils/error.hpp"

namespace korvel::testing {

using json = nlohmann::json;

class FakeApp : public framework::AppHandle {
public:
    struct Window {
        framework::WindowSpec spec;  // as created (or as opened by the test)
        framework::WindowInfo info;  // what window_info answers
        int reloads = 0;
    };
    struct Event {
        std::string target;  // "*" for emit_all
        std::string event;
        json payload;
    };

    // The monitor new windows are on (logical units); none: windows are on no monitor.
    std::optional<framework::MonitorInfo> monitor = framework::MonitorInfo{{0, 0}, {1920, 1080}, 1};
    std::filesystem::path resources = "/nonexistent/resources";
    std::filesystem::path data = "/nonexistent/data";
    std::filesystem::path cache = "/nonexistent/cache";
    std::string app_version = "1.2.3";

    // Operation names that fail: "create", "show", "focus", "title", "size", "position", "info",
    // "transparent", "close", "emit", "reload", "labels". A failing operation throws korvel::Error
    // "<op> failed"; `create`, `show` and friends on a missing window answer false as the framework does.
    std::set<std::string> failing;

    // Adds an open window (visible) with a logical outer size and position.
    Window& open_window(const std::string& label, framework::LogicalSize size = {1600, 1200},
                        framework::LogicalPosition pos = {0, 0}, double scale = 1) {
        std::lock_guard lock(mutex_);
        Window w;
        w.spec.label = label;
        w.spec.width = size.width;
        w.spec.height = size.height;
        w.spec.position = pos;
        w.info.label = label;
        w.info.outer_size = w.info.inner_size = size;
        w.info.outer_position = pos;
        w.info.scale_factor = scale;
        w.info.visible = true;
        w.info.monitor = monitor;
        return windows_[label] = w;
    }

    bool has_window(const std::string& label) const {
        std::lock_guard lock(mutex_);
        return windows_.count(label) > 0;
    }
    Window window(const std::string& label) const {
        std::lock_guard lock(mutex_);
        return windows_.at(label);
    }
    Window& window_ref(const std::string& label) {
        std::lock_guard lock(mutex_);
        return windows_.at(label);
    }
    std::vector<Event> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    // Calls `f` with each event in order, under the lock and without a copy: for tests that poll
    // while large payloads keep coming (a copy of every listing each time slows the senders down).
    template <typename F>
    void visit_events(F&& f) const {
        std::lock_guard lock(mutex_);
        for (const auto& e : events_) f(e);
    }
    // Every request made of a window, in order: "create korvel-settings", "size main 1296x810",
    // "position main 72,45", "show x", "focus x", "title x ''", "close x", "transparent x on", …
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    void clear_requests() {
        std::lock_guard lock(mutex_);
        requests_.clear();
        events_.clear();
    }
    // Called for a close request (the window-event hook); the window closes afterwards unless the
    // hook returns false.
    std::function<bool(FakeApp&, const std::string&)> on_close_request;

    // Whether an event's list kept apart in slices (a listing's entries) is expanded into its payload;
    // off, the payload holds the event's other members only.
    bool keep_event_lists = true;

    // AppHandle
    void emit_all_text(const std::string& event, framework::EventText payload,
                       const std::string& replaces = {}) override {
        if (keep_event_lists) return framework::AppHandle::emit_all_text(event, std::move(payload), replaces);
        emit_all(event, json::parse(payload.json));
    }
    void emit_all(const std::string& event, const json& payload) override {
        check("emit");
        std::lock_guard lock(mutex_);
        events_.push_back({"*", event, payload});
    }
    bool emit_to(const std::string& label, const std::string& event, const json& payload) override {
        check("emit");
        std::lock_guard lock(mutex_);
        if (!windows_.count(label)) return false;
        events_.push_back({label, event, payload});
        return true;
    }
    std::vector<std::string> window_labels() override {
        check("labels");
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (auto& [k, _] : windows_) out.push_back(k);
        return out;
    }
    std::optional<framework::WindowInfo> window_info(const std::string& label) override {
        check("info");
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return std::nullopt;
        return it->second.info;
    }
    void create_window(const framework::WindowSpec& spec) override {
        check("create");
        std::lock_guard lock(mutex_);
        if (windows_.count(spec.label)) throw Error(fmt::format("a window labelled \"{}\" already exists", spec.label));
        Window w;
        w.spec = spec;
        w.info.label = spec.label;
        w.info.url = spec.url;
        w.info.title = spec.title;
        w.info.outer_size = w.info.inner_size = {spec.width, spec.height};
        w.info.monitor = monitor;
        if (spec.position) {
            w.info.outer_position = *spec.position;
        } else if (monitor) {
            w.info.outer_position = {monitor->position.x + (monitor->size.width - spec.width) / 2,
                                     monitor->position.y + (monitor->size.height - spec.height) / 2};
        }
        w.info.visible = spec.visible;
        windows_[spec.label] = w;
        requests_.push_back("create " + spec.label);
    }
    bool request_close(const std::string& label) override {
        check("close");
        {
            std::lock_guard lock(mutex_);
            if (!windows_.count(label)) return false;
            requests_.push_back("close " + label);
        }
        bool closes = on_close_request ? on_close_request(*this, label) : true;
        if (closes) {
            std::lock_guard lock(mutex_);
            windows_.erase(label);
        }
        return true;
    }
    bool destroy_window(const std::string& label) override {
        std::lock_guard lock(mutex_);
        requests_.push_back("destroy " + label);
        return windows_.erase(label) > 0;
    }
    bool show_window(const std::string& label) override {
        return op("show", label, "show " + label, [](Window& w) { w.info.visible = true; });
    }
    bool focus_window(const std::string& label) override {
        return op("focus", label, "focus " + label, [](Window& w) { w.info.focused = true; });
    }
    bool set_window_title(const std::string& label, const std::string& title) override {
        return op("title", label, "title " + label + " '" + title + "'", [&](Window& w) { w.info.title = title; });
    }
    bool set_window_position(const std::string& label, framework::LogicalPosition pos) override {
        return op("position", label, fmt::format("position {} {},{}", label, pos.x, pos.y),
                  [&](Window& w) { w.info.outer_position = pos; });
    }
    bool set_window_size(const std::string& label, framework::LogicalSize size) override {
        return op("size", label, fmt::format("size {} {}x{}", label, size.width, size.height),
                  [&](Window& w) { w.info.outer_size = w.info.inner_size = size; });
    }
    bool navigate_window(const std::string& label, const std::string& url) override {
        return op("navigate", label, "navigate " + label + " " + url, [&](Window& w) { w.info.url = url; });
    }
    bool reload_window(const std::string& label) override {
        return op("reload", label, "reload " + label, [](Window& w) { ++w.reloads; });
    }
    bool set_window_transparent(const std::string& label, bool transparent) override {
        return op("transparent", label, fmt::format("transparent {} {}", label, transparent ? "on" : "off"),
                  [](Window&) {});
    }
    std::optional<framework::MonitorInfo> monitor_of(const std::string& label) override {
        check("info");
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return std::nullopt;
        return it->second.info.monitor;
    }
    std::filesystem::path resource_dir() override { return resources; }
    std::filesystem::path data_dir() override { return data; }
    std::filesystem::path cache_dir() override { return cache; }
    std::string version() override { return app_version; }
    void exit(int status) override { exit_status = status; }
    void restart() override { restarted = true; }
    void run_on_main(std::function<void()> f) override { f(); }

    std::optional<int> exit_status;
    bool restarted = false;

private:
    void check(const std::string& name) const {
        std::lock_guard lock(mutex_);
        if (failing.count(name)) throw Error(name + " failed");
    }
    template <typename F>
    bool op(const std::string& name, const std::string& label, std::string record, F&& change) {
        check(name);
        std::lock_guard lock(mutex_);
        auto it = windows_.find(label);
        if (it == windows_.end()) return false;
        requests_.push_back(std::move(record));
        change(it->second);
        return true;
    }

    mutable std::recursive_mutex mutex_;
    std::map<std::string, Window> windows_;
    std::vector<Event> events_;
    std::vector<std::string> requests_;
};

// The answer of one call through a command's dispatcher.
struct Answer {
    enum Kind { None, Json, Bytes, Error } kind = None;
    json value;                // Json
    std::string text;          // Bytes: the data; Error: the message
    std::string content_type;  // Bytes
    int count = 0;             // how many answers were given (exactly one is right)

    bool ok() const { return kind == Json || kind == Bytes; }
};

class RecordingResponder : public ipc::Responder {
public:
    explicit RecordingResponder(Answer& a) : a_(a) {}

protected:
    void send_json(json v) override {
        a_.kind = Answer::Json;
        a_.value = std::move(v);
        ++a_.count;
    }
    void send_bytes(ipc::Bytes b) override {
        a_.kind = Answer::Bytes;
        a_.text = std::move(b.data);
        a_.content_type = std::move(b.content_type);
        ++a_.count;
    }
    void send_error(std::string m) override {
        a_.kind = Answer::Error;
        a_.text = std::move(m);
        ++a_.count;
    }

private:
    Answer& a_;
};

// Calls `name` of `table` through its dispatcher, on this thread, from the window `window`, with the
// request headers `headers`.
inline Answer invoke(const lib::CommandTable& table, framework::AppHandle& app, const std::string& name,
                     json args = json::object(), const std::string& window = "main", ipc::Headers headers = {}) {
    Answer a;
    const auto* entry = table.find(name);
    if (!entry) {
        a.kind = Answer::Error;
        a.text = "no such command: " + name;
        return a;
    }
    ipc::Call call;
    call.request.command = name;
    call.request.args = std::move(args);
    call.request.window = window;
    call.request.headers = std::move(headers);
    call.responder = std::make_shared<RecordingResponder>(a);
    entry->run(call, app);
    return a;
}

}  // namespace korvel::testing
