#include "framework/app_impl.hpp"

#include <gio/gunixfdlist.h>
#include <sys/socket.h>

namespace korvel::framework {

namespace {

// Answers through the originating scheme request, on the main loop, from any thread.
class SchemeResponder final : public ipc::Responder {
public:
    explicit SchemeResponder(WebKitURISchemeRequest* req) : req_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req))) {}
    ~SchemeResponder() override {
        if (!answered()) {
            // Never leave a call hanging: the dispatcher went away without answering.
            auto* r = req_;
            post_main([r] {
                finish_request(r, 400, "text/plain; charset=utf-8", "the command ended without an answer");
                g_object_unref(r);
            });
        } else {
            auto* r = req_;
            post_main([r] { g_object_unref(r); });
        }
    }

protected:
    // Each queued answer holds its own reference on the request until it has been sent.
    void send_json(json value) override {
        auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
        std::string body = utils::json_text::compact(value);
        post_main([r, body = std::move(body)]() mutable {
            finish_request(r, 200, "application/json", std::move(body));
            g_object_unref(r);
        });
    }
    void send_bytes(ipc::Bytes bytes) override {
        auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
        post_main([r, b = std::move(bytes)]() mutable {
            finish_request(r, 200, b.content_type, std::move(b.data));
            g_object_unref(r);
        });
    }
    void send_error(std::string message) override {
        auto* r = WEBKIT_URI_SCHEME_REQUEST(g_object_ref(req_));
        post_main([r, m = std::move(message)]() mutable {
            finish_request(r, 400, "text/plain; charset=utf-8", std::move(m));
            g_object_unref(r);
        });
    }

private:
    WebKitURISchemeRequest* req_;
};

// Reads a request body on the main loop without blocking it (raw bodies can be large), then calls
// `done` with the bytes, or with nothing when the read failed. With a `limit`, a body that grows past
// it is not read further: `done` gets nothing and `too_large`.
void read_body_async(WebKitURISchemeRequest* req, size_t limit,
                     std::function<void(std::optional<std::string>, bool too_large)> done) {
    GInputStream* in = webkit_uri_scheme_request_get_http_body(req);
    if (!in) {
        done(std::string(), false);
        return;
    }
    struct Read {
        GInputStream* in;
        size_t limit;
        std::string body;
        std::function<void(std::optional<std::string>, bool)> done;
    };
    auto* rd = new Read{in, limit, {}, std::move(done)};
    struct Step {
        static void next(Read* rd) {
            g_input_stream_read_bytes_async(rd->in, 1 << 20, G_PRIORITY_DEFAULT, nullptr, &Step::got, rd);
        }
        static void got(GObject*, GAsyncResult* res, gpointer data) {
            auto* rd = static_cast<Read*>(data);
            GError* err = nullptr;
            GBytes* bytes = g_input_stream_read_bytes_finish(rd->in, res, &err);
            if (!bytes) {
                g_clear_error(&err);
                finish(rd, std::nullopt, false);
                return;
            }
            gsize n = 0;
            const char* p = static_cast<const char*>(g_bytes_get_data(bytes, &n));
            if (n == 0) {
                g_bytes_unref(bytes);
                finish(rd, std::move(rd->body), false);
                return;
            }
            if (rd->limit != 0 && rd->body.size() + n > rd->limit) {
                g_bytes_unref(bytes);
                finish(rd, std::nullopt, true);
                return;
            }
            rd->body.append(p, n);
            g_bytes_unref(bytes);
            next(rd);
        }
        static void finish(Read* rd, std::optional<std::string> body, bool too_large) {
            auto done = std::move(rd->done);
            g_object_unref(rd->in);
            delete rd;
            done(std::move(body), too_large);
        }
    };
    Step::next(rd);
}

bool json_body(const ipc::Request& r) {
    return r.header("Content-Type").value_or("application/json").starts_with("application/json");
}

// The most bytes a call's JSON body may have; 0 for a raw body (no bound).
size_t json_body_limit(const ipc::Request& r) {
    if (!json_body(r)) return 0;
    for (const char* c : kWholeFileJsonCommands)
        if (r.command == c) return kWholeFileJsonBodyLimit;
    return kJsonBodyLimit;
}

// Any thread. A JSON body becomes the call's arguments; any other body stays raw bytes. The failure's
// text, or nothing.
std::optional<std::string> parse_call_body(ipc::Request& r, std::string body) {
    if (!json_body(r)) {
        r.raw = true;
        r.body = std::move(body);
        return std::nullopt;
    }
    try {
        // Bounded nesting; a key that an object repeats is refused, never decided by its last value.
        r.args = body.empty() ? json::object() : decode::parse(body, decode::Duplicates::Refuse);
    } catch (const decode::DuplicateField& e) {
        return r.command.starts_with("plugin:")
                   ? fmt::format("invalid JSON payload: {}", e.what())
                   : fmt::format("invalid args `{}` for command `{}`: {}", e.top_key, excerpt(r.command), e.what());
    } catch (const std::exception& e) {
        return std::string("invalid JSON payload: ") + e.what();
    }
    return std::nullopt;
}

ipc::Headers read_headers(WebKitURISchemeRequest* req) {
    ipc::Headers out;
    SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(req);
    if (!h) return out;
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer data) {
            static_cast<ipc::Headers*>(data)->emplace_back(name, value);
        },
        &out);
    return out;
}

}  // namespace

// --- schemes ------------------------------------------------------------------------------------------

namespace {

void finish_asset(WebKitURISchemeRequest* req, const std::string& path, std::optional<ServedAsset> asset) {
    if (!asset) {
        GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset %s not found", path.c_str());
        webkit_uri_scheme_request_finish_error(req, err);
        g_error_free(err);
        return;
    }
    std::string type = asset->mime;
    if (type.starts_with("text/")) type += "; charset=utf-8";
    finish_request(req, 200, type, std::move(asset->bytes));
}

// An embedded file at least this large (compressed) is decompressed off the main loop.
constexpr size_t kDecompressOnMainLimit = 16 * 1024;

}  // namespace

void AppImpl::handle_asset(WebKitURISchemeRequest* req) {
    note_activity("an asset request");
    std::string path = utils::percent_decode(uri_path(webkit_uri_scheme_request_get_uri(req)));
    std::optional<ServedAsset> asset;
    if (serve_generated_asset(path, asset)) return finish_asset(req, path, std::move(asset));
    WinRec* w = find_view(webkit_uri_scheme_request_get_web_view(req));
    std::string label = w ? w->label : std::string();
    // The page's large scripts are decompressed on the blocking pool while the window goes on
    // drawing and answering (the page asks for many at once when it starts).
    auto compressed = ctx.assets.find(path.empty() || path == "/" ? "/index.html" : path);
    if (compressed && compressed->size() >= kDecompressOnMainLimit) {
        g_object_ref(req);
        runtime::spawn_blocking([req, path, label, table = &ctx.assets] {
            auto served = std::make_shared<std::optional<ServedAsset>>(table->serve(path));
            if (*served && !label.empty()) filter_document(label, **served);
            post_main([req, path, served] {
                finish_asset(req, path, std::move(*served));
                g_object_unref(req);
            });
        });
        return;
    }
    auto served = ctx.assets.serve(path);
    if (served && !label.empty()) filter_document(label, *served);
    finish_asset(req, path, std::move(served));
}

void AppImpl::handle_ipc(WebKitURISchemeRequest* req) {
    note_activity("a command from the page");
    const char* method = webkit_uri_scheme_request_get_http_method(req);
    WinRec* w = find_view(webkit_uri_scheme_request_get_web_view(req));
    const char* page_uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    bool local = page_uri && g_str_has_prefix(page_uri, "korvel://localhost/");
    if (!w || !local) {
        // Only the application's own pages reach the command channel.
        finish_request(req, 403, "text/plain; charset=utf-8", "the command channel is not available to this page");
        return;
    }
    // Only the top-level page of the window: its document must be ours (Origin), and the call must
    // carry this launch's secret, which only that page's bridge holds. A frame inside the page (a
    // sandboxed preview, HTML that reached the page) has neither, and runs nothing.
    ipc::Headers headers = read_headers(req);
    std::optional<std::string> origin, secret;
    for (auto& [k, v] : headers) {
        if (g_ascii_strcasecmp(k.c_str(), "Origin") == 0)
            origin = v;
        else if (g_ascii_strcasecmp(k.c_str(), kChannelHeader) == 0)
            secret = v;
    }
    if (origin != std::optional<std::string>(kPageOrigin)) {
        finish_request(req, 403, "text/plain; charset=utf-8", "the command channel is not available to this caller");
        return;
    }
    if (method && g_strcmp0(method, "OPTIONS") == 0) {
        finish_request(req, 204, "text/plain", "");
        return;
    }
    if (!secret || !same_secret(*secret, channel_secret)) {
        finish_request(req, 403, "text/plain; charset=utf-8", "the command channel is not available to this caller");
        return;
    }
    std::erase_if(headers, [](const auto& h) { return g_ascii_strcasecmp(h.first.c_str(), kChannelHeader) == 0; });
    ipc::Request r;
    r.command = utils::percent_decode(uri_path(webkit_uri_scheme_request_get_uri(req)).substr(1));
    r.headers = std::move(headers);
    r.window = w->label;
    // Bodies are read without blocking the main loop, and large JSON bodies are parsed off it; calls
    // are still dispatched in the order they arrived: a call whose body is ready early waits for the
    // calls before it (it never waits for a later one).
    uint64_t ticket = next_ipc_ticket++;
    g_object_ref(req);
    // A body of JSON arguments is bounded before it is read whole and parsed; raw bodies (file writes)
    // are not.
    const size_t limit = json_body_limit(r);
    read_body_async(
        req, limit,
        [this, req, ticket, limit, r = std::move(r)](std::optional<std::string> body, bool too_large) mutable {
            if (too_large) {
                call_ready(req, ticket, std::move(r),
                           fmt::format(
                               "the request body is larger than {} bytes, the most a command with JSON arguments takes",
                               limit),
                           413);
                return;
            }
            if (!body) {
                call_ready(req, ticket, std::move(r), "the request body could not be read");
                return;
            }
            if (body->size() < kParseOnMainLimit) {
                auto failure = parse_call_body(r, std::move(*body));
                call_ready(req, ticket, std::move(r), std::move(failure));
                return;
            }
            try {
                runtime::spawn_blocking([this, req, ticket, r = std::move(r), body = std::move(*body)]() mutable {
                    auto failure = parse_call_body(r, std::move(body));
                    post_main([this, req, ticket, r = std::move(r), failure = std::move(failure)]() mutable {
                        call_ready(req, ticket, std::move(r), std::move(failure));
                    });
                });
            } catch (const std::exception& e) {
                call_ready(req, ticket, ipc::Request{},
                           fmt::format("the request body could not be read: {}", e.what()));
            }
        });
}

// The call of `ticket` can go (or fail with `failure`); it and every later call that is ready run now.
void AppImpl::call_ready(WebKitURISchemeRequest* req, uint64_t ticket, ipc::Request r,
                         std::optional<std::string> failure, unsigned status) {
    ready_ipc.emplace(ticket, [this, req, status, r = std::move(r), failure = std::move(failure)]() mutable {
        if (failure)
            finish_request(req, status, "text/plain; charset=utf-8", std::move(*failure));
        else
            dispatch_ipc(std::move(r), std::make_shared<SchemeResponder>(req));
        g_object_unref(req);
    });
    for (auto it = ready_ipc.find(next_ipc_dispatch); it != ready_ipc.end(); it = ready_ipc.find(next_ipc_dispatch)) {
        auto run = std::move(it->second);
        ready_ipc.erase(it);
        ++next_ipc_dispatch;
        run();
    }
}

void AppImpl::dispatch_ipc(ipc::Request r, std::shared_ptr<ipc::Responder> responder) {
    WinRec* w = find(r.window);
    if (!w) {
        responder->reject("the calling window has closed");
        return;
    }
    bool local = true;  // checked when the request arrived

    if (r.command.starts_with("plugin:")) {
        std::string refusal = ctx.capability->check(w->label, r.command, local);
        if (!refusal.empty()) {
            responder->reject(refusal);
            return;
        }
        if (auto async = async_ops.find(r.command); async != async_ops.end()) {
            try {
                async->second(*self, r, responder);
            } catch (const std::exception& e) {
                responder->reject(e.what());
            }
            return;
        }
        try {
            responder->resolve(builtin_op(r.command, r));
        } catch (const std::exception& e) {
            responder->reject(e.what());
        }
        return;
    }
    std::string name = r.command;
    ipc::Call call{std::move(r), std::move(responder)};
    auto answer = call.responder;
    if (!handler || !handler(std::move(call))) answer->reject(fmt::format("Command {} not found", excerpt(name)));
}

// --- command sockets ------------------------------------------------------------------------------------

namespace {

// Answers through the page's command socket, from any thread.
class ChannelResponder final : public ipc::Responder {
public:
    ChannelResponder(std::shared_ptr<PageChannels::Connection> to, uint32_t id) : to_(std::move(to)), id_(id) {}
    ~ChannelResponder() override {
        // Never leave a call hanging: the dispatcher went away without answering.
        if (!answered()) to_->answer(id_, 400, "text/plain; charset=utf-8", "the command ended without an answer");
        post_main([] { note_activity("an answer to the page"); });
    }

protected:
    void send_json(json value) override { to_->answer(id_, 200, "application/json", utils::json_text::compact(value)); }
    void send_bytes(ipc::Bytes bytes) override { to_->answer(id_, 200, bytes.content_type, bytes.data); }
    void send_error(std::string message) override { to_->answer(id_, 400, "text/plain; charset=utf-8", message); }

private:
    std::shared_ptr<PageChannels::Connection> to_;
    uint32_t id_;
};

}  // namespace

void AppImpl::channel_call(const std::shared_ptr<PageChannels::Connection>& from, ChannelCall call) {
    post_main([] { note_activity("a command from the page"); });
    // The socket belongs to a window's page; the call must still carry this launch's secret, which
    // only the bridge of our top-level page holds.
    std::optional<std::string> secret;
    for (auto& [k, v] : call.headers)
        if (g_ascii_strcasecmp(k.c_str(), kChannelHeader) == 0) secret = v;
    if (!secret || !same_secret(*secret, channel_secret)) {
        from->answer(call.id, 403, "text/plain; charset=utf-8", "the command channel is not available to this caller");
        return;
    }
    std::erase_if(call.headers, [](const auto& h) { return g_ascii_strcasecmp(h.first.c_str(), kChannelHeader) == 0; });
    ipc::Request r;
    r.command = std::move(call.command);
    r.headers = std::move(call.headers);
    r.window = from->label();
    r.off_main_loop = true;
    if (const size_t limit = json_body_limit(r); limit != 0 && call.body.size() > limit) {
        from->answer(
            call.id, 413, "text/plain; charset=utf-8",
            fmt::format("the request body is larger than {} bytes, the most a command with JSON arguments takes",
                        limit));
        return;
    }
    auto responder = std::make_shared<ChannelResponder>(from, call.id);
    // A large JSON body is parsed where its command runs (the router's job): this thread hands every
    // call of the page on in order, and a 40 MiB parse here held up each call behind it.
    if (json_body(r) && call.body.size() >= kParseOnMainLimit && !r.command.starts_with("plugin:")) {
        r.deferred_body = [body = std::make_shared<std::string>(std::move(call.body))](ipc::Request& req) {
            return parse_call_body(req, std::move(*body));
        };
    } else if (auto failure = parse_call_body(r, std::move(call.body))) {
        responder->reject(std::move(*failure));
        return;
    }
    // The framework's own operations touch windows: they run on the main loop. Every other command
    // goes to the router from here, in the order the page sent it.
    if (r.command.starts_with("plugin:")) {
        post_main([this, r = std::move(r), responder]() mutable { dispatch_ipc(std::move(r), responder); });
        return;
    }
    std::string name = r.command;
    ipc::Call c{std::move(r), responder};
    if (!handler || !handler(std::move(c))) responder->reject(fmt::format("Command {} not found", excerpt(name)));
}

bool AppImpl::channel_asked(WebKitWebView* view, WebKitUserMessage* message) {
    if (g_strcmp0(webkit_user_message_get_name(message), "korvel:channel") != 0) return false;
    WinRec* w = find_view(view);
    int pair[2];
    if (!w || !channels || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        // No socket: the page sends its commands through the scheme.
        webkit_user_message_send_reply(message, webkit_user_message_new("korvel:channel", nullptr));
        return true;
    }
    channels->add(pair[0], w->label);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[1], 1);  // takes the descriptor
    webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list("korvel:channel", nullptr, fds));
    return true;
}

void AppImpl::handle_file(WebKitURISchemeRequest* req) {
    note_activity("a file request");
    WinRec* w = find_view(webkit_uri_scheme_request_get_web_view(req));
    const char* page_uri = w ? webkit_web_view_get_uri(w->view) : nullptr;
    if (!w || !page_uri || !g_str_has_prefix(page_uri, "korvel://localhost/")) {
        finish_request(req, 403, "text/plain; charset=utf-8", "local files are not available to this page");
        return;
    }
    std::optional<std::string> range, origin;
    for (auto& [k, v] : read_headers(req)) {
        if (g_ascii_strcasecmp(k.c_str(), "Range") == 0)
            range = v;
        else if (g_ascii_strcasecmp(k.c_str(), "Origin") == 0)
            origin = v;
    }
    // Our pages and the (sandboxed, origin "null") preview frames they make; the proof in the URL
    // decides, and a document of any other origin is refused outright.
    if (origin && *origin != kPageOrigin && *origin != "null") {
        finish_request(req, 403, "text/plain; charset=utf-8", "local files are not available to this caller");
        return;
    }
    // The raw path of the URL: the proof and the percent-encoded path are decoded strictly.
    std::string url_path;
    {
        std::string_view u(webkit_uri_scheme_request_get_uri(req));
        if (auto p = u.find("://"); p != std::string_view::npos) {
            u.remove_prefix(p + 3);
            auto slash = u.find('/');
            u = slash == std::string_view::npos ? std::string_view() : u.substr(slash);
        }
        if (auto q = u.find_first_of("?#"); q != std::string_view::npos) u = u.substr(0, q);
        url_path = std::string(u);
    }
    LocalFileTarget target = local_file_target(url_path, file_proof);
    if (target.status) {
        finish_request(req, target.status, "text/plain; charset=utf-8", target.refusal);
        return;
    }
    std::string path = std::move(target.path);
    LocalFileScope scope = local_file_scope(ctx.config.local_file_allowlist, self->data_dir(), self->cache_dir());
    // Files are read on the blocking pool: a slow or hung mount must not freeze the windows.
    g_object_ref(req);
    const bool preview = wants_preview_document(webkit_uri_scheme_request_get_uri(req));
    runtime::spawn_blocking([req, preview, path = std::move(path), range = std::move(range), scope = std::move(scope)] {
        auto resp = std::make_shared<LocalFileResponse>(preview ? serve_preview_document(path, scope)
                                                                : serve_local_file(path, range, scope));
        GInputStream* in = nullptr;
        if (resp->stream) {
            // Large whole files stream from disk instead of being read into memory first.
            GFile* file = g_file_new_for_path(resp->resolved.c_str());
            in = G_INPUT_STREAM(g_file_read(file, nullptr, nullptr));
            g_object_unref(file);
        }
        post_main([req, resp, in, path] {
            if (resp->stream && !in) {
                finish_request(req, 404, "text/plain; charset=utf-8", fmt::format("{} cannot be read", excerpt(path)));
            } else if (resp->stream) {
                finish_with_stream(req, 200, resp->content_type, in, (gint64)resp->size, resp->headers);
                g_object_unref(in);
            } else {
                finish_request(req, resp->status, resp->content_type, std::move(resp->body), resp->headers);
            }
            g_object_unref(req);
        });
    });
}

}  // namespace korvel::framework
