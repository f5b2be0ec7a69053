#include "lib/dispatch/table.hpp"

#include <algorithm>
#include <cassert>

#include "utils/percent.hpp"

namespace korvel::lib::dispatch {

namespace detail {

namespace {

void long_texts(const json& v, int depth, std::vector<std::string>& out) {
    if (out.size() >= 256 || depth > 32) return;
    if (v.is_string()) {
        const auto& t = v.get_ref<const std::string&>();
        if (t.size() > kEchoLimit) out.push_back(t);
    } else if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            if (it.key().size() > kEchoLimit) out.push_back(it.key());
            long_texts(it.value(), depth + 1, out);
        }
    } else if (v.is_array()) {
        for (const auto& e : v) long_texts(e, depth + 1, out);
    }
}

}  // namespace

std::string bounded_error_text(std::string message, const ipc::Request& request) {
    if (message.size() <= kEchoLimit) return message;
    std::vector<std::string> texts;
    if (!request.raw) long_texts(request.args, 0, texts);
    for (const auto& [name, value] : request.headers) {
        if (value.size() > kEchoLimit) texts.push_back(value);
        std::string decoded = utils::percent_decode(value);
        if (decoded.size() > kEchoLimit && decoded != value) texts.push_back(std::move(decoded));
    }
    // Longest first, so a text that contains another is cut whole.
    std::sort(texts.begin(), texts.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
    for (const auto& t : texts) {
        if (message.size() <= kEchoLimit) break;
        const std::string cut = excerpt(t);
        for (size_t at = message.find(t); at != std::string::npos; at = message.find(t, at + cut.size()))
            message.replace(at, t.size(), cut);
    }
    return message;
}

void fail_arg(const CallContext& ctx, const char* key, const std::string& cause) {
    throw ArgumentError(fmt::format("invalid args `{}` for command `{}`: {}", key, ctx.request.command, cause));
}

const json* lookup(const CallContext& ctx, const char* key) {
    if (ctx.request.raw)
        fail_arg(ctx, key,
                 fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                             ctx.request.command, key));
    if (!ctx.request.args.is_object()) return nullptr;
    auto it = ctx.request.args.find(key);
    return it == ctx.request.args.end() ? nullptr : &*it;
}

namespace {

bool holds_nul(const json& v) {
    switch (v.type()) {
        case json::value_t::string:
            return v.get_ref<const std::string&>().find('\0') != std::string::npos;
        case json::value_t::array:
            for (const auto& e : v)
                if (holds_nul(e)) return true;
            return false;
        case json::value_t::object:
            for (const auto& [k, e] : v.items())
                if (k.find('\0') != std::string::npos || holds_nul(e)) return true;
            return false;
        default:
            return false;
    }
}

bool absolute_text(const json& v) {
    return !v.is_string() || (!v.get_ref<const std::string&>().empty() && v.get_ref<const std::string&>()[0] == '/');
}

}  // namespace

std::optional<std::string> path_fault(const json& v, bool absolute) {
    if (holds_nul(v)) return std::string("the path contains a NUL byte");
    if (!absolute) return std::nullopt;
    if (v.is_array()) {
        for (size_t i = 0; i < v.size(); ++i)
            if (!absolute_text(v[i]))
                return fmt::format("the path at index {} is not absolute: {}", i,
                                   excerpt(v[i].get_ref<const std::string&>()));
    } else if (!absolute_text(v)) {
        return fmt::format("the path is not absolute: {}", excerpt(v.get_ref<const std::string&>()));
    }
    return std::nullopt;
}

void fail_state(const CallContext& ctx, const char* key) {
    throw ArgumentError(fmt::format(
        "state `{}` needed by command `{}` is not registered with the application (the service has not been started)",
        key, ctx.request.command));
}

}  // namespace detail

void CommandTable::add(const char* name, CommandKind kind, Dispatcher d, const char* lane, const char* lane_argument) {
    bool inserted = entries_.emplace(name, Entry{kind, std::move(d), lane, lane_argument, false, nullptr}).second;
    assert(inserted && "a command name is registered twice");
    (void)inserted;
}

void CommandTable::no_root_argument(const char* name, const char* root) {
    throw std::logic_error(fmt::format("command {} has no path argument {} to name its workspace's lane", name, root));
}

void CommandTable::quick(const char* name, bool (*when)()) {
    auto it = entries_.find(name);
    if (it == entries_.end() || it->second.kind != CommandKind::Sync || !it->second.lane.empty() ||
        !it->second.lane_argument.empty())
        throw std::logic_error(fmt::format("no synchronous command {} of the command thread to mark quick", name));
    it->second.quick = true;
    it->second.quick_when = when;
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
    auto it = entries_.find(std::string(name));
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
    std::vector<std::string> out;
    for (auto& [k, _] : entries_) out.push_back(k);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace korvel::lib::dispatch
