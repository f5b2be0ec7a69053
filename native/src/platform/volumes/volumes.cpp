/*
 * Answers questions about volumes from sysfs and GIO, and detaches volumes. GIO work is posted to
 * the main loop while the calling thread waits on a future with a time limit, so whatever the
 * posted work uses must outlive a caller that gave up. Ejecting goes in stages: `eject_or_unmount`
 * repeats `eject_once` while the volume is busy, and turns to the umount command only when GIO has
 * no suitable mount for the path.
 */
#include "platform/volumes/volumes.hpp"

#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "framework/app_handle.hpp"
#include "utils/error.hpp"
#include "utils/process.hpp"
#include "utils/gobject.hpp"

namespace korvel::platform::volumes {

namespace fs = std::filesystem;

namespace {

// A file that cannot be read gives "", so a missing sysfs attribute counts as not set.
std::string read_first_line(const fs::path& p) {
    std::ifstream in(p);
    std::string s;
    std::getline(in, s);
    return s;
}

// Takes ownership of a GLib string and frees it; null becomes "".
std::string take_string(char* s) {
    std::string out = s ? s : "";
    g_free(s);
    return out;
}

}  // namespace

DeviceFacts block_device_facts(const std::string& device, const std::string& sysfs_root) {
    DeviceFacts f;
    if (!device.starts_with("/dev/")) return f;
    std::error_code ec;
    // Resolves links such as those under /dev/disk/by-uuid to the kernel's device name, since
    // sysfs lists devices only by that name.
    fs::path dev = fs::weakly_canonical(device, ec);
    if (ec) dev = device;
    fs::path node = fs::path(sysfs_root) / dev.filename();
    fs::path real = fs::canonical(node, ec);
    if (ec) return f;
    // Only a partition's sysfs folder holds a "partition" file, and the "removable" flag belongs
    // to the whole disk. For sdb1 the flag is therefore read from the parent folder, sdb.
    fs::path disk = fs::exists(real / "partition", ec) ? real.parent_path() : real;
    f.removable = read_first_line(disk / "removable") == "1";
    // The resolved path runs through the buses the device hangs on, so a USB device has a
    // component such as "usb1" in it. The unresolved /sys/class/block path would not show this.
    f.usb = real.string().find("/usb") != std::string::npos;
    return f;
}

std::vector<GioMount> gio_mounts(framework::AppHandle& app) {
    // Shared with the posted task, so a late answer still has a valid promise to fill after this
    // function has returned.
    auto promise = std::make_shared<std::promise<std::vector<GioMount>>>();
    auto future = promise->get_future();
    app.run_on_main([promise] {
        std::vector<GioMount> out;
        utils::GObjectRef<GVolumeMonitor> monitor(g_volume_monitor_get());
        GList* mounts = g_volume_monitor_get_mounts(monitor.get());
        for (GList* l = mounts; l; l = l->next) {
            auto* mount = G_MOUNT(l->data);
            utils::GObjectRef<GFile> root(g_mount_get_root(mount));
            if (g_file_is_native(root.get()) && g_file_has_uri_scheme(root.get(), "file"))
                continue;  // in the mount table
            GioMount m;
            m.path = take_string(g_file_get_path(root.get()));
            // A mount without a local path cannot be reached through ordinary file calls, so it is
            // left out.
            if (m.path.empty()) continue;
            m.uri = take_string(g_file_get_uri(root.get()));
            m.label = take_string(g_mount_get_name(mount));
            m.can_eject = g_mount_can_eject(mount);
            m.can_unmount = g_mount_can_unmount(mount);
            out.push_back(std::move(m));
        }
        // The list and a reference to each mount in it belong to the caller.
        g_list_free_full(mounts, g_object_unref);
        monitor.reset();
        promise->set_value(std::move(out));
    });
    if (future.wait_for(std::chrono::milliseconds(750)) != std::future_status::ready) return {};
    return future.get();
}

namespace {

struct EjectOutcome {
    enum Kind { Done, NoGioMount, Busy, Failed } kind = Done;
    std::string text;  // Busy and Failed: the system's text
};

// Lives on the heap and changes hands: `eject_once` creates it, the posted task takes it over, and
// `finish` frees it once the operation has started. A caller that timed out therefore leaves
// nothing dangling.
struct EjectJob {
    std::promise<EjectOutcome> done;
    bool eject = false;
};

// Completes the operation started in `eject_once`. `eject` was recorded there because GIO requires
// the finish function that matches the call that was started.
void finish(GObject* source, GAsyncResult* res, gpointer data) {
    std::unique_ptr<EjectJob> job(static_cast<EjectJob*>(data));
    GError* err = nullptr;
    gboolean ok = job->eject ? g_mount_eject_with_operation_finish(G_MOUNT(source), res, &err)
                             : g_mount_unmount_with_operation_finish(G_MOUNT(source), res, &err);
    if (ok) {
        job->done.set_value({});
    } else {
        // Busy is kept apart from other errors because it is the only outcome that
        // `eject_or_unmount` tries again.
        EjectOutcome out{g_error_matches(err, G_IO_ERROR, G_IO_ERROR_BUSY) ? EjectOutcome::Busy : EjectOutcome::Failed,
                         err && err->message ? err->message : "Unknown error"};
        if (err) g_error_free(err);
        job->done.set_value(std::move(out));
    }
}

}  // namespace

namespace {

// One eject (or unmount) of the GIO mount at exactly `path`, on the main loop.
EjectOutcome eject_once(framework::AppHandle& app, const std::string& path) {
    auto job = std::make_unique<EjectJob>();
    auto future = job->done.get_future();
    app.run_on_main([path, raw = job.release()]() mutable {
        std::unique_ptr<EjectJob> job(raw);
        utils::GObjectRef<GFile> file(g_file_new_for_path(path.c_str()));
        utils::GErrorRef err;  // no mount there: the answer below says so
        GMount* mount = g_file_find_enclosing_mount(file.get(), nullptr, err.out());
        if (!mount) {
            job->done.set_value({EjectOutcome::NoGioMount, {}});
            return;
        }
        // Only the mount at exactly this path: never the volume that merely contains it.
        utils::GObjectRef<GMount> m(mount);
        utils::GObjectRef<GFile> root(g_mount_get_root(mount));
        std::string root_path = take_string(g_file_get_path(root.get()));
        // Compared as text. For "/media/u/stick/docs" GIO finds the mount at "/media/u/stick",
        // which differs, so the stick is left alone.
        if (root_path != path) {
            job->done.set_value({EjectOutcome::NoGioMount, {}});
            return;
        }
        job->eject = g_mount_can_eject(mount);
        // A mount that GIO can neither eject nor unmount is reported like a missing one, which
        // lets the umount command have a try.
        if (!job->eject && !g_mount_can_unmount(mount)) {
            job->done.set_value({EjectOutcome::NoGioMount, {}});
            return;
        }
        // From here `finish` owns the job; keeping the `unique_ptr` would free it while the
        // operation is still running.
        EjectJob* j = job.release();
        if (j->eject)
            g_mount_eject_with_operation(mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, finish, j);
        else
            g_mount_unmount_with_operation(mount, G_MOUNT_UNMOUNT_NONE, nullptr, nullptr, finish, j);
    });
    // `finish` runs on the main loop, so this must not be called from that loop's thread: the wait
    // would block the very answer it waits for. A timeout only ends the waiting; the operation is
    // not cancelled and may still complete.
    if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready)
        throw Error("Timed out waiting for the volume to eject");
    return future.get();
}

}  // namespace

void eject_or_unmount(framework::AppHandle& app, const std::string& path) {
    // A NUL byte would cut the path short in the C calls below, so "/media/a", NUL, "b" would act
    // on "/media/a".
    if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
        throw Error::format("Not a mounted volume: {}", path);
    // A volume that was just opened is busy for a moment while the reads of its first listing (its
    // icons, previews, the folder's watch) finish; the eject is tried again for a few seconds before
    // the system's "busy" is the answer.
    EjectOutcome result;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (true) {
        result = eject_once(app, path);
        // The deadline is checked after an attempt, so at least one is made, and a slow one can
        // run past the 4 seconds.
        if (result.kind != EjectOutcome::Busy || std::chrono::steady_clock::now() >= give_up) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    if (result.kind == EjectOutcome::Done) return;
    // Failed, or still Busy at the deadline. A real refusal by GIO is never retried with umount.
    if (result.kind != EjectOutcome::NoGioMount) throw Error(result.text);
    // No GIO mount for this path (a mount GIO does not show, such as one under /mnt): umount(8).
    namespace p = utils::process;
    p::Command cmd("umount");
    // "--" ends the options, so the path can only be read as an operand.
    cmd.arg("--").arg(path);
    cmd.stdin_mode = p::Command::Stdin::Null;
    auto r = p::command_output_with_timeout(cmd, std::chrono::seconds(30), 1 << 16);
    if (auto* e = std::get_if<p::CommandOutputError>(&r)) throw Error::format("Failed to run umount: {}", e->message());
    auto& out = std::get<p::CommandOutput>(r);
    if (!out.status.success()) {
        std::string text = out.stderr_bytes;
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
        // Without any error output, the exit status serves as the message, so the error is never
        // blank for want of text from umount.
        throw Error(text.empty() ? out.status.to_string() : text);
    }
}

}  // namespace korvel::platform::volumes
