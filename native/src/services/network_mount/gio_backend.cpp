// The system side of a share mount: GIO/GVfs mounts the smb URL on the application's main loop and
// asks for the password through a GMountOperation answered in process, the caller's lookup tells where
// a share is mounted already, and libsecret keeps the password.
#include <gio/gio.h>
#include <string.h>

#include <future>
#include <memory>
#include <utility>

#include "framework/app_handle.hpp"
#include "services/network_mount/address.hpp"
#include "services/network_mount/mount.hpp"
#include "platform/volumes/volumes.hpp"
#include "utils/error.hpp"

namespace korvel::services::network_mount {

namespace {

// One mount on the main loop; the promise carries nothing (mounted) or the error text.
struct MountJob {
    std::promise<std::optional<std::string>> done;
    MountCredentials creds;
    int asked = 0;
    ~MountJob() {
        if (creds.password && !creds.password->empty()) explicit_bzero(creds.password->data(), creds.password->size());
    }
};

void on_ask_password(GMountOperation* op, const char* /*message*/, const char* default_user, const char* default_domain,
                     GAskPasswordFlags flags, gpointer data) {
    auto* job = static_cast<MountJob*>(data);
    // A second question means the first answer was refused: stop rather than ask again and again.
    if (job->asked++ > 0) {
        g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
        return;
    }
    const bool has_password = job->creds.password && !job->creds.password->empty();
    if (job->creds.username.empty() && !has_password && (flags & G_ASK_PASSWORD_ANONYMOUS_SUPPORTED)) {
        g_mount_operation_set_anonymous(op, TRUE);
        g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
        return;
    }
    if (flags & G_ASK_PASSWORD_NEED_USERNAME)
        g_mount_operation_set_username(
            op, job->creds.username.empty() ? (default_user ? default_user : "") : job->creds.username.c_str());
    if (flags & G_ASK_PASSWORD_NEED_DOMAIN) g_mount_operation_set_domain(op, default_domain ? default_domain : "");
    if (flags & G_ASK_PASSWORD_NEED_PASSWORD)
        g_mount_operation_set_password(op, has_password ? job->creds.password->c_str() : "");
    // The password lives in the Secret Service item this process writes; GVfs keeps no copy of its own.
    g_mount_operation_set_password_save(op, G_PASSWORD_SAVE_NEVER);
    g_mount_operation_reply(op, G_MOUNT_OPERATION_HANDLED);
}

void on_ask_question(GMountOperation* op, const char*, const char**, gpointer) {
    g_mount_operation_reply(op, G_MOUNT_OPERATION_ABORTED);
}

struct MountCall {
    std::unique_ptr<MountJob> job;
    GMountOperation* op;
};

void mount_finished(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<MountCall> call(static_cast<MountCall*>(data));
    GError* err = nullptr;
    const gboolean ok = g_file_mount_enclosing_volume_finish(G_FILE(source), res, &err);
    if (ok || (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_ALREADY_MOUNTED))) {
        call->job->done.set_value(std::nullopt);
    } else if (err && g_error_matches(err, G_IO_ERROR, G_IO_ERROR_FAILED_HANDLED) && call->job->asked > 1) {
        call->job->done.set_value(std::string("The server refused the user name or password."));
    } else {
        call->job->done.set_value(std::string(err && err->message && *err->message ? err->message : "unknown error"));
    }
    if (err) g_error_free(err);
    g_object_unref(call->op);
    g_object_unref(source);
}

class SystemBackend final : public MountBackend {
public:
    SystemBackend(framework::AppHandle& app, FindMount find_mount) : app_(app), find_mount_(std::move(find_mount)) {}

    std::optional<std::string> find_mount(const std::string& canonical) override { return find_mount_(canonical); }

    void store_password(const CredentialKey& key, const std::string& password) override {
        secret_store(key, "Network share " + canonical_smb_url(key.server, key.path, key.port), password);
    }

    std::optional<StoredCredential> lookup_password(const CredentialKey& key) override { return secret_lookup(key); }

    void mount(const std::string& url, const MountCredentials& creds) override {
        auto job = std::make_unique<MountJob>();
        job->creds = creds;
        auto future = job->done.get_future();
        app_.run_on_main([url, raw = job.release()] {
            auto* call = new MountCall{std::unique_ptr<MountJob>(raw), g_mount_operation_new()};
            g_signal_connect(call->op, "ask-password", G_CALLBACK(on_ask_password), call->job.get());
            g_signal_connect(call->op, "ask-question", G_CALLBACK(on_ask_question), call->job.get());
            GFile* file = g_file_new_for_uri(url.c_str());
            g_file_mount_enclosing_volume(file, G_MOUNT_MOUNT_NONE, call->op, nullptr, mount_finished, call);
        });
        // The command's own limit bounds the whole job; this wait only keeps a lost answer from hanging it.
        if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
            throw Error("the system did not answer");
        if (auto e = future.get()) throw Error(*e);
    }

    void unmount(const std::string& mount_path) override { platform::volumes::eject_or_unmount(app_, mount_path); }

private:
    framework::AppHandle& app_;
    FindMount find_mount_;
};

}  // namespace

std::unique_ptr<MountBackend> system_backend(framework::AppHandle& app, FindMount find_mount) {
    return std::make_unique<SystemBackend>(app, std::move(find_mount));
}

}  // namespace korvel::services::network_mount
