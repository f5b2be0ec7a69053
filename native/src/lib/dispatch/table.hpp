#pragma once
// The command table's parts: a named command with its kind and its arguments' sources, and the
// dispatcher that decodes a call, runs the command and answers. Every command family fills a
// CommandTable with them; lib/command_table.hpp holds the table of every command.
//
// A command is an ordinary C++ function. Its family's file registers it with one line:
//
//     table.sync("get_config_path_cmd", &get_config_path_cmd);
//     table.async("read_directory", &read_directory, arg<std::string>("path"),
//                 opt<std::string>("activeWorkspaceRoot"));
//     table.sync("delete_file_cmd", &delete_file_cmd, state<FolderStoreState>("folderStore"),
//                arg<std::string>("path"));
//     table.sync_on_workspace_lane("workspacePath", "get_properties_cmd", &get_properties_cmd,
//                                  state<FolderStoreState>("folderStore"), path("workspacePath"));
//
// Sources, in the order of the function's parameters:
//   arg<T>(key)      required JSON value under `key`          → T
//   opt<T>(key)      optional JSON value (missing or null)   → std::optional<T>
//   state<S>(key)    the registered shared state of type S   → S&  (key only names it in failures;
//                    the call keeps the state alive)
//   app()            the application handle                  → framework::AppHandle&
//   window()         the calling window                      → const framework::CallingWindow&
//   raw()            the request as it came (body, headers)  → const ipc::Request&
//
// Paths. A path argument is decoded like `arg`/`opt`, and refused when it holds a NUL byte (the
// system would cut the path there and act on another file) and, for a file-system location, when it
// is not absolute (it would be resolved against the process's working directory):
//   path(key), opt_path(key)   an absolute path                          → std::string / optional
//   paths(key)                 a list of absolute paths                  → std::vector<std::string>
//   path_text(key)             a file name or relative path, no NUL      → std::string
//   opt_path_text(key)                                                   → std::optional<std::string>
//   path_record<T>(key)        a record of paths: no text inside holds NUL → T
//
// The result: void answers null; ipc::Bytes answers raw bytes; json or any type with a JSON form
// (nlohmann `to_json`) answers its JSON. A korvel::Error (or any exception) answers its message.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "framework/app_handle.hpp"
#include "utils/json_text.hpp"
#include "framework/ipc.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"

namespace korvel::framework {
struct CallingWindow {
    std::string label;
    AppHandle& app;
};
}  // namespace korvel::framework

namespace korvel::lib::dispatch {

using json = nlohmann::json;

enum class CommandKind { Sync, Async };

struct CallContext {
    const ipc::Request& request;
    framework::AppHandle& app;
    framework::CallingWindow window;
};

template <typename T>
struct JsonArg {
    const char* key;
};
template <typename T>
struct OptArg {
    const char* key;
};
template <typename S>
struct StateArg {
    const char* key;
};
struct AppArg {};
struct WindowArg {};
struct RawArg {};

// How a path argument is checked: every text inside for NUL, the text itself (or each element of a
// list) for being absolute.
template <typename T>
struct PathArg {
    const char* key;
    bool required;
    bool absolute;
};

template <typename T>
JsonArg<T> arg(const char* key) {
    return {key};
}
template <typename T>
OptArg<T> opt(const char* key) {
    return {key};
}
template <typename S>
StateArg<S> state(const char* key) {
    return {key};
}
inline PathArg<std::string> path(const char* key) { return {key, true, true}; }
inline PathArg<std::optional<std::string>> opt_path(const char* key) { return {key, false, true}; }
inline PathArg<std::vector<std::string>> paths(const char* key) { return {key, true, true}; }
inline PathArg<std::string> path_text(const char* key) { return {key, true, false}; }
inline PathArg<std::optional<std::string>> opt_path_text(const char* key) { return {key, false, false}; }
template <typename T>
PathArg<T> path_record(const char* key) {
    return {key, true, false};
}
inline AppArg app() { return {}; }
inline WindowArg window() { return {}; }
inline RawArg raw() { return {}; }

namespace detail {

// The error text of a failed call, with every long text of the call (argument strings and object
// keys at any depth, header values, also percent-decoded) that it repeats cut to its short excerpt:
// whatever a service put into its message, a huge input never comes back whole.
std::string bounded_error_text(std::string message, const ipc::Request& request);

[[noreturn]] void fail_arg(const CallContext& ctx, const char* key, const std::string& cause);
// The JSON value under `key`, or null when the key is missing; fails for a raw payload.
const json* lookup(const CallContext& ctx, const char* key);
[[noreturn]] void fail_state(const CallContext& ctx, const char* key);

template <typename T>
T decode(const JsonArg<T>& a, CallContext& ctx) {
    const json* v = lookup(ctx, a.key);
    if (!v) fail_arg(ctx, a.key, fmt::format("command {} missing required key {}", ctx.request.command, a.key));
    try {
        return decode::from_json<T>(*v);
    } catch (const std::exception& e) {
        fail_arg(ctx, a.key, e.what());
    }
}

template <typename T>
std::optional<T> decode(const OptArg<T>& a, CallContext& ctx) {
    const json* v = lookup(ctx, a.key);
    if (!v || v->is_null()) return std::nullopt;
    try {
        return decode::from_json<T>(*v);
    } catch (const std::exception& e) {
        fail_arg(ctx, a.key, e.what());
    }
}

// The refusal of a path value, or nothing when it may be used: a NUL byte anywhere inside; a text
// (or a list element) that is not absolute when `absolute`.
std::optional<std::string> path_fault(const json& v, bool absolute);

template <typename T>
T decode(const PathArg<T>& a, CallContext& ctx) {
    const json* v = lookup(ctx, a.key);
    if (!v && a.required)
        fail_arg(ctx, a.key, fmt::format("command {} missing required key {}", ctx.request.command, a.key));
    if (!v || (!a.required && v->is_null())) return T{};
    T value;
    try {
        value = decode::from_json<T>(*v);
    } catch (const std::exception& e) {
        fail_arg(ctx, a.key, e.what());
    }
    if (auto fault = path_fault(*v, a.absolute)) fail_arg(ctx, a.key, *fault);
    return value;
}

// Holds a shared state for the length of a call (even if it is unregistered meanwhile) and hands
// the command a reference.
template <typename S>
struct StateRef {
    std::shared_ptr<S> state;
    operator S&() const { return *state; }
};

template <typename S>
StateRef<S> decode(const StateArg<S>& a, CallContext& ctx) {
    auto s = ctx.app.states().try_get<S>();
    if (!s) fail_state(ctx, a.key);
    return StateRef<S>{std::move(s)};
}

inline framework::AppHandle& decode(const AppArg&, CallContext& ctx) { return ctx.app; }
inline const framework::CallingWindow& decode(const WindowArg&, CallContext& ctx) { return ctx.window; }
inline const ipc::Request& decode(const RawArg&, CallContext& ctx) { return ctx.request; }

template <typename R>
void answer(ipc::Responder& r, R&& value) {
    using V = std::decay_t<R>;
    if constexpr (std::is_same_v<V, ipc::Bytes>) {
        r.resolve_bytes(std::forward<R>(value));
    } else if constexpr (std::is_same_v<V, json>) {
        r.resolve(std::forward<R>(value));
    } else if constexpr (std::is_same_v<V, nlohmann::ordered_json>) {
        // Keys in the order the command put them (a plain json value sorts them).
        r.resolve_bytes(ipc::Bytes{utils::json_text::compact(value), "application/json"});
    } else {
        json j = value;
        r.resolve(std::move(j));
    }
}

// Whether a source is the required absolute path argument under `key` (a workspace's root).
template <typename S>
bool is_root_path(const S&, const char*) {
    return false;
}
inline bool is_root_path(const PathArg<std::string>& a, const char* key) {
    return a.required && a.absolute && std::string_view(a.key) == key;
}

// Thrown by argument decoding: the call's whole failure text.
class ArgumentError : public Error {
public:
    using Error::Error;
};

}  // namespace detail

class CommandTable {
public:
    using Dispatcher = std::function<void(ipc::Call&, framework::AppHandle&)>;
    struct Entry {
        CommandKind kind;
        Dispatcher run;  // decodes, runs and answers the call
        // A synchronous command with a lane runs there (one at a time, in arrival order, on the
        // blocking pool) instead of on the command thread, so that its long work never holds up
        // the other synchronous commands.
        std::string lane;
        // A synchronous command whose lane is named by one of its arguments (a workspace's root
        // path): calls naming the same text queue on one lane, calls naming others run beside them.
        // A call without that argument as a string runs on the command thread (and fails there).
        std::string lane_argument;
        // A short read that the command thread would otherwise run (no lane, no work that can take
        // long or hang): when the command thread has nothing queued or running, the thread that
        // received the call runs it at once in its place, with the same order kept.
        bool quick = false;
        // When set, asked first each time: false sends the call to the command thread after all
        // (what it would read could make it wait, so it must not hold up the thread that received it).
        bool (*quick_when)() = nullptr;
    };

    template <typename F, typename... Sources>
    void sync(const char* name, F fn, Sources... sources) {
        add(name, CommandKind::Sync, make(fn, sources...));
    }
    template <typename F, typename... Sources>
    void sync_on_lane(const char* lane, const char* name, F fn, Sources... sources) {
        add(name, CommandKind::Sync, make(fn, sources...), lane);
    }
    // A synchronous command that runs on the lane of the workspace whose root its path argument
    // `root` names (one of its sources, `path(root)`), not on the command thread: one workspace's
    // calls queue only behind its own, in arrival order, and never hold up another workspace or
    // another subsystem's commands.
    template <typename F, typename... Sources>
    void sync_on_workspace_lane(const char* root, const char* name, F fn, Sources... sources) {
        if (!(detail::is_root_path(sources, root) || ...)) no_root_argument(name, root);
        add(name, CommandKind::Sync, make(fn, sources...), "", root);
    }
    template <typename F, typename... Sources>
    void async(const char* name, F fn, Sources... sources) {
        add(name, CommandKind::Async, make(fn, sources...));
    }
    // Marks the registered synchronous command `name` (without a lane) as quick, when `when` (if
    // given) says so at the call.
    void quick(const char* name, bool (*when)() = nullptr);

    const Entry* find(std::string_view name) const;
    size_t size() const { return entries_.size(); }
    std::vector<std::string> names() const;

private:
    void add(const char* name, CommandKind kind, Dispatcher d, const char* lane = "", const char* lane_argument = "");
    [[noreturn]] static void no_root_argument(const char* name, const char* root);

    template <typename F, typename... Sources>
    static Dispatcher make(F fn, Sources... sources) {
        return [fn, sources...](ipc::Call& call, framework::AppHandle& app) {
            CallContext ctx{call.request, app, framework::CallingWindow{call.request.window, app}};
            try {
                // Braced initialisation decodes the arguments left to right; the first failure stops.
                std::tuple<decltype(detail::decode(sources, ctx))...> args{detail::decode(sources, ctx)...};
                using R = decltype(std::apply(fn, args));
                if constexpr (std::is_void_v<R>) {
                    std::apply(fn, args);
                    call.responder->resolve(nullptr);
                } else {
                    detail::answer(*call.responder, std::apply(fn, args));
                }
            } catch (const std::exception& e) {
                call.responder->reject(detail::bounded_error_text(e.what(), call.request));
            } catch (...) {
                call.responder->reject("command failed with an unknown error");
            }
        };
    }

    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace korvel::lib::dispatch
