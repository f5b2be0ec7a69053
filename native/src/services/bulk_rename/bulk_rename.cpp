/*
 * Renames a batch of files or folders within their own folders as one transaction. validate_plan
 * turns a plan into work items; bulk_rename then moves every item to a temporary name, from there
 * to its destination, and last updates the registry and the catalogs. A journal with each item's
 * paths, device and inode is written before the first rename, and on failure roll_back uses each
 * item's current path and stage to put it back. At start, recover_unfinished takes journals whose
 * lock is free and either finishes their registry step or rolls them back.
 */
#include "services/bulk_rename/bulk_rename.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "services/atomic_text/atomic_text.hpp"
#include "services/filesystem/crash_point.hpp"
#include "services/filesystem/owned_lock.hpp"
#include "platform/posix/posix.hpp"
#include "utils/decode.hpp"
#include "utils/error.hpp"
#include "utils/log.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::bulk_rename {

namespace fs = std::filesystem;
namespace fsx = services::filesystem;
using json = nlohmann::json;

// ---- records ----------------------------------------------------------------------------------

BulkRenamePath BulkRenamePath::decode_node(const decode::Node& v) {
    // Takes either a two-element array, source first, or an object with both fields. The size is
    // checked before the elements are read, so parts[0] and parts[1] exist below.
    BulkRenamePath p;
    if (v.kind() == decode::Node::Kind::Array) {
        if (v.size() != 2) decode::invalid_value(v, "a tuple of size 2");
        std::vector<std::string> parts;
        v.elements([&](const decode::Node& e) { parts.push_back(decode::from_node<std::string>(e)); });
        p.source = parts[0];
        p.destination = parts[1];
        return p;
    }
    decode::RecordReader(v, "struct BulkRenamePath")
        .required("source", p.source)
        .required("destination", p.destination)
        .read();
    return p;
}

void to_json(json& j, const BulkRenamePath& p) { j = json{{"source", p.source}, {"destination", p.destination}}; }

namespace {

const char* phase_text(Phase p) {
    switch (p) {
        case Phase::Validation:
            return "validation";
        case Phase::Staging:
            return "staging";
        case Phase::Commit:
            return "commit";
        case Phase::Registry:
            return "registry";
        case Phase::Rollback:
            return "rollback";
    }
    // Catches a value with no case above, so the JSON still gets a phase name.
    return "validation";
}

}  // namespace

void to_json(json& j, const BulkRenameOutcome& o) {
    j = json::object();
    // A committed outcome carries the renamed pairs and nothing else; message, phase and recovery
    // appear only in a failed one, so a reader must look at status first.
    if (o.committed) {
        j["status"] = "committed";
        j["renamed"] = o.renamed;
        return;
    }
    j["status"] = "failed";
    j["message"] = o.message;
    j["phase"] = phase_text(o.phase);
    json rec = json::array();
    // currentPath is null when roll_back found nothing at the item's last known path.
    for (const auto& r : o.recovery)
        rec.push_back(json{{"originalPath", r.original_path},
                           {"currentPath", r.current_path ? json(*r.current_path) : json(nullptr)},
                           {"error", r.error}});
    j["recovery"] = std::move(rec);
}

namespace {

std::string new_uuid() { return platform::posix::random_uuid(); }

// Looks at the entry itself with lstat, so a symbolic link counts as present even when its target
// is missing.
bool exists_nofollow(const fs::path& p) { return platform::posix::lstat_path(p.string()).has_value(); }

// A path's components joined by "/" (empty ones dropped), so that equal component lists give equal keys.
std::string component_key(const fs::path& p) {
    // The root component is "/" itself, so no second slash is put after it: "/w//a/" gives "/w/a".
    // Only slashes are evened out; "." and ".." stay as components and links are not resolved.
    std::string key;
    for (const auto& c : p) {
        const std::string s = c.string();
        if (s.empty()) continue;
        if (!key.empty() && key.back() != '/') key += '/';
        key += s;
    }
    return key;
}

BulkRenameOutcome failed(std::string message, Phase phase, std::vector<BulkRenameRecoveryPath> recovery = {}) {
    BulkRenameOutcome o;
    o.message = std::move(message);
    o.phase = phase;
    o.recovery = std::move(recovery);
    return o;
}

// Returns the complaint about a name, or nothing when it passes. The caller adds the destination
// path to the text.
std::optional<std::string> name_rule(const std::string& name) {
    if (name.empty()) return "Destination name cannot be empty";
    if (name == "." || name == "..") return fmt::format("\"{}\" is not a valid destination name", name);
    if (name.find('/') != std::string::npos || name.find('\0') != std::string::npos)
        return "Destination name contains a path separator or null character";
    return std::nullopt;
}

}  // namespace

// ---- validation -------------------------------------------------------------------------------

Validation validate_plan(const std::vector<BulkRenamePath>& plan) {
    // Checks run entry by entry first, then across the whole plan, and the first failure ends the
    // call with an error and no items. The disk is only read. What passes here can still change
    // before the renames happen, so the run relies on rename_noreplace as well.
    Validation v;
    auto fail = [&](std::string m) {
        v.items.clear();
        v.error = std::move(m);
        return v;
    };
    if (plan.empty()) return fail("Bulk Rename plan is empty");
    std::unordered_set<std::string> sources_seen, dests_seen;
    for (const auto& e : plan) {
        const fs::path s(e.source), d(e.destination);
        if (!s.is_absolute() || !d.is_absolute()) return fail("Bulk Rename paths must be absolute");
        if (component_key(s) == component_key(d))
            return fail(fmt::format("Source and destination are identical: {}", e.source));
        // A source may end in a slash: "/w/a/" has no filename and its parent_path is "/w/a", so
        // the folder is one step further up. A destination gets no such allowance: "/w/b/" yields
        // the folder "/w/b", which differs from "/w" and is refused.
        const fs::path sp = s.has_filename() ? s.parent_path() : s.parent_path().parent_path();
        const fs::path dp = d.parent_path();
        // The has_relative_path comparison covers the root: for source "/" and destination "/x"
        // both folders come out as "/", yet only the destination has a relative part, so the pair
        // is refused.
        if (s.has_relative_path() != d.has_relative_path() || component_key(sp) != component_key(dp))
            return fail(fmt::format("Bulk Rename cannot move an item to another folder: {}", e.destination));
        const std::string name = d.filename().string();
        // The destination goes into the journal's JSON, and dumping that throws on text that is
        // not valid UTF-8.
        if (!d.has_filename() || name == "." || name == ".." || !utils::is_valid_utf8(name))
            return fail(fmt::format("Destination has no valid filename: {}", e.destination));
        if (auto rule = name_rule(name)) return fail(fmt::format("{}: {}", *rule, e.destination));
        if (!exists_nofollow(s)) return fail(fmt::format("Source path no longer exists: {}", e.source));
        // Compared as raw text. Two spellings of one source, such as "/w/a" and "/w//a", get past
        // this line and are caught by the nesting check below.
        if (!sources_seen.insert(e.source).second) return fail(fmt::format("Duplicate source path: {}", e.source));
        if (!dests_seen.insert(e.destination).second)
            return fail(fmt::format("Duplicate destination path: {}", e.destination));
    }
    // Nesting: the first (A, B) in plan order where B's source lies under A's source.
    {
        // emplace keeps the first entry for a key, so a later entry with the same key finds an
        // index other than its own.
        std::unordered_map<std::string, size_t> index;  // component key of a source → first entry
        for (size_t i = 0; i < plan.size(); ++i) index.emplace(component_key(plan[i].source), i);
        // The smallest pair wins, A compared before B. For the plan "/w/a/b", "/w/a" the index
        // holds 0 and 1; entry 0 finds its parent at 1, giving (1, 0), and entry 1 finds nothing,
        // so the message names "/w/a/b".
        std::optional<std::pair<size_t, size_t>> worst;
        for (size_t b = 0; b < plan.size(); ++b) {
            const fs::path src(plan[b].source);
            const std::string own = component_key(src);
            std::optional<size_t> a_min;
            // The entry itself under another spelling of the same path counts as nesting too.
            if (auto it = index.find(own); it != index.end() && it->second != b) a_min = it->second;
            for (fs::path p = src.parent_path(); !p.empty(); p = p.parent_path()) {
                if (auto it = index.find(component_key(p)); it != index.end() && it->second != b)
                    a_min = a_min ? std::min(*a_min, it->second) : it->second;
                // The parent of "/" is "/" again, so without this stop the climb would never end.
                if (p == p.parent_path()) break;
            }
            if (a_min && (!worst || std::make_pair(*a_min, b) < *worst)) worst = std::make_pair(*a_min, b);
        }
        if (worst)
            return fail(fmt::format("A selected folder and its descendant cannot be renamed together: {}",
                                    plan[worst->second].source));
    }
    // Occupied destinations must be freed by an entry of the plan.
    {
        std::unordered_set<std::string> source_texts;
        for (const auto& e : plan) source_texts.insert(e.source);
        // Filled at the first occupied destination that needs it and then reused, so a plan
        // without such a destination resolves no paths.
        std::optional<std::set<std::string>> canon_sources;  // existing non-link sources, resolved
        for (const auto& e : plan) {
            const auto dst = platform::posix::lstat_path(e.destination);
            if (!dst) continue;
            if (source_texts.count(e.destination)) continue;
            bool freed = false;
            // The resolved comparison lets a destination match a source written differently, for
            // example "/w//b" against a source "/w/b". A link is left out because resolving it
            // gives its target's path, not its own; it counts as freed only when its text equals a
            // source's.
            if (!S_ISLNK(dst->st_mode)) {
                if (!canon_sources) {
                    canon_sources.emplace();
                    for (const auto& s : plan) {
                        auto st = platform::posix::lstat_path(s.source);
                        if (!st || S_ISLNK(st->st_mode)) continue;
                        if (auto c = platform::posix::canonical_path(s.source))
                            canon_sources->insert(component_key(*c));
                    }
                }
                if (auto c = platform::posix::canonical_path(e.destination))
                    freed = canon_sources->count(component_key(*c)) > 0;
            }
            if (!freed) return fail(fmt::format("Destination is occupied outside this rename: {}", e.destination));
        }
    }
    for (const auto& e : plan) {
        // current starts at the source and follows the item through each rename; roll_back moves
        // the item from there.
        WorkItem w;
        w.source_text = e.source;
        w.destination_text = e.destination;
        w.source = e.source;
        w.destination = e.destination;
        w.current = w.source;
        v.items.push_back(std::move(w));
    }
    return v;
}

fs::path unique_sibling(const fs::path& folder, const std::string& label, size_t position) {
    // The check reserves nothing, so the caller still needs a rename that refuses an occupied
    // target. Besides the random part, position and attempt keep the names within a run apart;
    // after 100 taken names it throws.
    for (int attempt = 0; attempt < 100; ++attempt) {
        fs::path candidate = folder / fmt::format(".korvel-{}-{}-{}-{}", label, new_uuid(), position, attempt);
        if (!exists_nofollow(candidate)) return candidate;
    }
    throw Error::format("Could not reserve a temporary rename path in {}", folder.string());
}

// A dry run: a plan that passes is reported as committed with the whole plan as renamed, though no
// file has been moved.
BulkRenameOutcome validate(const std::vector<BulkRenamePath>& plan) {
    auto v = validate_plan(plan);
    if (v.error) return failed(*v.error, Phase::Validation);
    BulkRenameOutcome o;
    o.committed = true;
    o.renamed = plan;
    return o;
}

// bulk_rename has a parameter with this name, which hides the function inside its body.
fs::path journal_dir(const fs::path& home) { return home / "state" / "bulk-rename"; }

// ---- the journal ------------------------------------------------------------------------------

namespace {

// One run as the journal records it. Items are found again by their identity (device and inode),
// which a rename keeps, at one of the places the run can have put them.
struct JournalItem {
    std::string source;
    std::string destination;
    std::string staged;    // the temporary name chosen before staging
    std::string rollback;  // the temporary name chosen for a rollback, or empty
    dev_t dev = 0;
    ino_t ino = 0;
};

// A journal belongs to the process that runs it: its lock file "<run>.lock" is held (flock) for the
// whole run, and recovery touches only journals whose lock is free.
fs::path lock_path(const fs::path& journal_file) {
    // Works on a copy, since replace_extension changes the path it is called on: "ab.json" gives
    // "ab.lock" in the same folder.
    fs::path p = journal_file;
    return p.replace_extension(".lock");
}

// Used on both sides: bulk_rename fills one and rewrites it as the run advances, while
// recover_unfinished loads one with read and gives it the lock it took. items runs parallel to the
// vector of work items, index for index, and roll_back depends on that.
struct Journal {
    fs::path file;
    std::optional<fsx::OwnedLock> lock;
    std::string state;      // "staging" (staging and commit), "registry", "rollback"
    int registry_pass = 0;  // registry passes begun (see RegistryPlan)
    bool two_pass = false;
    std::vector<JournalItem> items;

    // Rewrites the whole journal through atomic_replace. It has to be called before the step it
    // announces; otherwise a crash during that step would leave a journal that knows nothing of
    // it.
    void write() const {
        json j = json::object();
        j["version"] = 1;
        j["state"] = state;
        j["registryPass"] = registry_pass;
        j["twoPass"] = two_pass;
        json list = json::array();
        for (const auto& i : items)
            list.push_back(json{{"source", i.source},
                                {"destination", i.destination},
                                {"staged", i.staged},
                                {"rollback", i.rollback},
                                {"dev", static_cast<uint64_t>(i.dev)},
                                {"ino", static_cast<uint64_t>(i.ino)}});
        j["items"] = std::move(list);
        atomic_text::atomic_replace(file.string(), j.dump());
    }

    // The run is over: the journal goes, then its lock.
    void remove() {
        // The order matters: with the lock gone first, recover_unfinished in another process could
        // take this journal for an abandoned one and roll back finished work.
        std::error_code ec;
        fs::remove(file, ec);
        platform::posix::sync_directory(file.parent_path().string());
        if (lock) lock->remove();
        lock.reset();
    }

    // state, items, source and destination must be present or this throws; the other fields read
    // here fall back to defaults. The lock is not set, so the caller moves in the one it holds.
    static Journal read(const fs::path& file) {
        auto r = atomic_text::read_whole_file(file.string());
        if (!r.bytes) throw Error(r.cause);
        const json j = decode::parse(*r.bytes);
        Journal jr;
        jr.file = file;
        jr.state = j.at("state").get<std::string>();
        jr.registry_pass = j.value("registryPass", 0);
        jr.two_pass = j.value("twoPass", false);
        for (const auto& i : j.at("items")) {
            JournalItem it;
            it.source = i.at("source").get<std::string>();
            it.destination = i.at("destination").get<std::string>();
            it.staged = i.value("staged", "");
            it.rollback = i.value("rollback", "");
            it.dev = static_cast<dev_t>(i.value("dev", uint64_t{0}));
            it.ino = static_cast<ino_t>(i.value("ino", uint64_t{0}));
            jr.items.push_back(std::move(it));
        }
        return jr;
    }
};

// The registry step. When no destination is also a source of the plan, the pairs are handed over
// as they are. Otherwise (a swap, a cycle, a chain) relocating a→b and then b→c would carry a's
// registrations on to c, so the registry takes the same road as the files: every source to its
// temporary name first, then every temporary name to its destination.
struct RegistryPlan {
    using Pairs = fsx::RegistrySteps::Pairs;
    // Compares keys instead of raw text, so a destination "/w//b" still matches a source "/w/b". A
    // single match puts the whole plan on two passes.
    static bool needs_two_passes(const std::vector<JournalItem>& items) {
        std::unordered_set<std::string> sources;
        for (const auto& i : items) sources.insert(component_key(i.source));
        return std::any_of(items.begin(), items.end(),
                           [&](const JournalItem& i) { return sources.count(component_key(i.destination)) > 0; });
    }
    // Traced for the swap of a and b with temporary names ta and tb: pass 1 gives (a, ta), (b, tb)
    // and pass 2 gives (ta, b), (tb, a). Without two passes the pass number is ignored.
    static Pairs forward(const Journal& j, int pass) {
        Pairs p;
        for (const auto& i : j.items) {
            if (!j.two_pass)
                p.emplace_back(i.source, i.destination);
            else if (pass == 1)
                p.emplace_back(i.source, i.staged);
            else
                p.emplace_back(i.staged, i.destination);
        }
        return p;
    }
    // Two-pass relocations name temporary names that are gone once the files are in place.
    static void relocate(const fsx::RegistrySteps& registry, const Journal& j, const Pairs& pairs) {
        if (j.two_pass && registry.relocate_all_staged)
            registry.relocate_all_staged(pairs);
        else
            registry.relocate_all(pairs);
    }
    // Undoes the passes begun; each reversal only moves what a pass put at its new paths.
    static void revert(const fsx::RegistrySteps& registry, const Journal& j) {
        // Runs one pass backwards, (a, b) becoming (b, a). A failure is logged and goes no
        // further, so that the files are still put back afterwards.
        auto run = [&](Pairs pairs) {
            for (auto& pr : pairs) std::swap(pr.first, pr.second);
            try {
                relocate(registry, j, pairs);
            } catch (const std::exception& e) {
                log::warn("Bulk Rename: reverting Workspace Folder paths failed: {}", e.what());
            }
        };
        if (!j.two_pass) {
            if (j.registry_pass >= 1) run(forward(j, 1));
            return;
        }
        // Last pass first: registrations at the destinations go to the temporary names, and then
        // from there to the sources. registry_pass counts passes begun, not finished, so a pass
        // that failed midway is undone too.
        if (j.registry_pass >= 2) run(forward(j, 2));
        if (j.registry_pass >= 1) run(forward(j, 1));
    }
};

// Compares device and inode, so another file that now sits at the path is not mistaken for the
// item. With lstat a link is judged by its own identity, not its target's.
bool is_item(const fs::path& p, const JournalItem& i) {
    auto st = platform::posix::lstat_path(p.string());
    return st && st->st_dev == i.dev && st->st_ino == i.ino;
}

// Puts items back, as the run's rollback: committed items first go aside to a temporary name, then
// every staged item returns to its source. Temporary names are journaled before they are used.
std::vector<BulkRenameRecoveryPath> roll_back(std::vector<WorkItem>& items, Journal* journal,
                                              const fsx::RegistrySteps* registry) {
    // A value here means the item could not be put back. It holds the reason, stops further moves
    // of that item and becomes its recovery record.
    std::vector<std::optional<std::string>> recorded(items.size());
    if (journal) {
        if (registry) RegistryPlan::revert(*registry, *journal);
        // Once this state is on disk, a recovery after a crash also goes backwards, since recover
        // moves forward only from "registry".
        journal->state = "rollback";
        for (size_t i = 0; i < items.size(); ++i) {
            if (items[i].stage != Stage::Committed) continue;
            const fs::path parent = items[i].source.parent_path();
            if (parent.empty() || !items[i].source.has_relative_path()) continue;
            try {
                journal->items[i].rollback = unique_sibling(parent, "bulk-rename-rollback", i).string();
            } catch (const std::exception&) {
                journal->items[i].rollback.clear();
            }
        }
        // A failed write does not stop the rollback; the items still go back by what is held in
        // memory.
        try {
            journal->write();
        } catch (const std::exception& e) {
            log::warn("Bulk Rename: the journal could not be updated for the rollback: {}", e.what());
        }
        fsx::crash_point("bulk-rename:rollback-journaled");
    }
    // Going straight back would block on a swap: with a's item at b and b's item at a, renaming
    // the first to a is refused because the second is there. Once both are aside, both sources are
    // free.
    for (size_t i = 0; i < items.size(); ++i) {
        auto& w = items[i];
        if (w.stage != Stage::Committed) continue;
        const fs::path parent = w.source.parent_path();
        if (parent.empty() || !w.source.has_relative_path()) {
            recorded[i] = "Original path has no parent folder";
            continue;
        }
        fs::path aside;
        if (journal && !journal->items[i].rollback.empty() && !exists_nofollow(journal->items[i].rollback)) {
            aside = journal->items[i].rollback;
        } else {
            try {
                aside = unique_sibling(parent, "bulk-rename-rollback", i);
            } catch (const std::exception& e) {
                recorded[i] = e.what();
                continue;
            }
        }
        if (const int err = platform::posix::rename_noreplace(w.current.string(), aside.string()); err != 0) {
            recorded[i] =
                fmt::format("Could not stage the renamed item for recovery: {}", platform::posix::os_error(err));
            continue;
        }
        // From here the item looks like one that never got past staging, so the next loop handles
        // both kinds alike.
        w.current = aside;
        w.stage = Stage::Staged;
    }
    fsx::crash_point("bulk-rename:rollback-aside");
    // rename_noreplace also spares whatever has taken the source path since; the item then stays
    // at its temporary name and is reported.
    for (size_t i = 0; i < items.size(); ++i) {
        auto& w = items[i];
        if (w.stage != Stage::Staged || recorded[i]) continue;
        if (const int err = platform::posix::rename_noreplace(w.current.string(), w.source.string()); err != 0) {
            recorded[i] = fmt::format("Could not restore the original path: {}", platform::posix::os_error(err));
            continue;
        }
        w.current = w.source;
        w.stage = Stage::Unmoved;
    }
    std::vector<BulkRenameRecoveryPath> recovery;
    for (size_t i = 0; i < items.size(); ++i) {
        if (!recorded[i]) continue;
        BulkRenameRecoveryPath r;
        r.original_path = items[i].source_text;
        // Set only when something is still at that path. The text may lose detail, because the
        // JSON output needs valid UTF-8.
        if (exists_nofollow(items[i].current)) r.current_path = platform::posix::lossy_utf8(items[i].current.string());
        r.error = *recorded[i];
        recovery.push_back(std::move(r));
    }
    if (journal) {
        // The journal goes only when there is nothing to report. Otherwise it stays on disk, so
        // that recover_unfinished can try again at a later start.
        if (recovery.empty())
            journal->remove();
        else {
            log::warn("Bulk Rename: {} item(s) could not be put back; the journal {} keeps their names",
                      recovery.size(), journal->file.string());
        }
    }
    return recovery;
}

BulkRenameOutcome failed_run(std::string message, Phase phase, std::vector<WorkItem>& items, Journal* journal,
                             const fsx::RegistrySteps* registry) {
    // The caller's phase is kept only when the rollback leaves nothing behind. A failed commit
    // reports Commit when the items went back, but Rollback as soon as one is stuck; the message
    // remains that of the first failure.
    auto recovery = roll_back(items, journal, registry);
    const Phase reported = recovery.empty() ? phase : Phase::Rollback;
    return failed(std::move(message), reported, std::move(recovery));
}

// The catalogs follow the renames. With a frame (opened before the first rename on disk, its writer
// locks held all the while) every workspace takes the whole plan at once: sources to temporary names
// and on to their destinations when the plan swaps or chains names, else straight to them; no
// reconcile runs between the renames on disk and their catalog moves. Without one, item by item.
void catalog_follow_up(const fsx::RegistrySteps& registry, const std::vector<WorkItem>& items,
                       std::unique_ptr<fsx::CatalogFrame> frame, bool two_pass) {
    // The fallback when a catalog move fails: it hands both ends of every pair to the registry.
    // Its own errors are dropped, because the files are already renamed and the run counts as
    // committed.
    const auto invalidate = [&] {
        std::vector<std::string> paths;
        for (const auto& w : items) {
            paths.push_back(w.source_text);
            paths.push_back(w.destination_text);
        }
        try {
            registry.invalidate_catalog_for_paths(paths);
        } catch (const std::exception&) {}
    };
    if (frame) {
        bool failed = false;
        try {
            // Without two passes, only first is filled and the empty second is skipped. With two,
            // a swap of a and b becomes (a, ta), (b, tb) and then (ta, b), (tb, a). These
            // temporary names are made for the catalogs; no file is renamed to them.
            fsx::CatalogFrame::Pairs first, second;
            for (size_t i = 0; i < items.size(); ++i) {
                if (!two_pass) {
                    first.emplace_back(items[i].source_text, items[i].destination_text);
                    continue;
                }
                const fs::path parent = items[i].source.parent_path();
                if (parent.empty()) throw Error("no parent");
                const std::string name =
                    (parent / fmt::format(".korvel-catalog-bulk-rename-{}-{}", new_uuid(), i)).string();
                first.emplace_back(items[i].source_text, name);
                second.emplace_back(name, items[i].destination_text);
            }
            for (const auto* pass : {&first, &second}) {
                if (pass->empty()) continue;
                // A value in the result stands for an error. One failed move does not end the
                // pass, nor keep the second from running; invalidate afterwards covers the paths
                // of the whole plan.
                for (const auto& e : frame->apply(*pass)) failed = failed || e.has_value();
            }
        } catch (const std::exception&) {
            failed = true;
        }
        // Dropping the frame ends its hold on the writer locks, before the descriptors are
        // refreshed and before any invalidation.
        frame.reset();
        try {
            registry.refresh_descriptors();
        } catch (const std::exception&) {}
        if (failed) invalidate();
        return;
    }
    // Without access the catalogs are left alone, and the run still ends as committed.
    try {
        registry.require_access();
    } catch (const std::exception&) {
        return;
    }
    try {
        registry.refresh_descriptors();
    } catch (const std::exception&) {}
    try {
        // The names are all made before the first move, so a failure while making them leaves no
        // catalog half moved. Every item then leaves its source before one arrives at a
        // destination, so swaps and chains need no separate case here.
        std::vector<std::string> names;
        for (size_t i = 0; i < items.size(); ++i) {
            const fs::path parent = items[i].source.parent_path();
            if (parent.empty()) throw Error("no parent");
            names.push_back((parent / fmt::format(".korvel-catalog-bulk-rename-{}-{}", new_uuid(), i)).string());
        }
        for (size_t i = 0; i < items.size(); ++i) registry.apply_catalog_move(items[i].source_text, names[i]);
        for (size_t i = 0; i < items.size(); ++i) registry.apply_catalog_move(names[i], items[i].destination_text);
    } catch (const std::exception&) {
        invalidate();
    }
}

}  // namespace

// The failure path of a run that keeps no journal (and the name the rest of the system knows).
BulkRenameOutcome failed_with_rollback(const std::string& message, Phase phase, std::vector<WorkItem>& items) {
    // With a null journal roll_back does not touch the registry, and it picks the names for
    // setting items aside as it goes.
    return failed_run(message, phase, items, nullptr, nullptr);
}

// ---- a run ------------------------------------------------------------------------------------

BulkRenameOutcome bulk_rename(const fsx::RegistrySteps& registry, const fs::path& journal_dir,
                              const std::vector<BulkRenamePath>& plan) {
    // Until the journal is written nothing has been moved, so errors up to there return failed
    // directly. From the first rename on they go through failed_run, which puts the items back.
    auto v = validate_plan(plan);
    if (v.error) return failed(*v.error, Phase::Validation);
    auto& items = v.items;

    Journal journal;
    journal.state = "staging";
    journal.items.resize(items.size());
    for (size_t i = 0; i < items.size(); ++i) {
        auto& w = items[i];
        auto& j = journal.items[i];
        j.source = w.source_text;
        j.destination = w.destination_text;
        const fs::path parent = w.source.parent_path();
        if (parent.empty() || !w.source.has_relative_path())
            return failed(fmt::format("Source path has no parent folder: {}", w.source_text), Phase::Staging);
        try {
            j.staged = unique_sibling(parent, "bulk-rename", i).string();
        } catch (const std::exception& e) {
            return failed(e.what(), Phase::Staging);
        }
        // Taken while the item is still at its source, because later this is what tells it from
        // another file at the same path. lstat records a link itself, in line with is_item.
        auto st = platform::posix::lstat_path(w.source_text);
        if (!st)
            return failed(fmt::format("Could not stage {}: {}", w.source_text, platform::posix::os_error(errno)),
                          Phase::Staging);
        j.dev = st->st_dev;
        j.ino = st->st_ino;
    }
    journal.two_pass = RegistryPlan::needs_two_passes(journal.items);
    try {
        std::error_code ec;
        if (!fs::is_directory(journal_dir)) {
            fs::create_directories(journal_dir, ec);
            if (ec) throw Error(ec.message());
            platform::posix::sync_directory(journal_dir.parent_path().string());
        }
        journal.file = journal_dir / (new_uuid() + ".json");
        // The lock comes before the file: a journal visible without a held lock would look
        // abandoned to recover_unfinished in another process.
        journal.lock.emplace(fsx::OwnedLock::create(lock_path(journal.file)));
        journal.write();
    } catch (const std::exception& e) {
        journal.remove();
        return failed(fmt::format("Could not write the Bulk Rename journal: {}", e.what()), Phase::Staging);
    }
    fsx::crash_point("bulk-rename:journaled");

    // The catalogs' writer locks from the first rename on disk to the last catalog move. Every
    // destination lies in its source's folder, so the sources name every workspace touched.
    std::unique_ptr<fsx::CatalogFrame> frame;
    // A validated plan is not empty, so items.front() exists. On a failed run the frame lives
    // until this function returns, so its locks cover the rollback too.
    if (registry.open_catalog_frame) {
        try {
            registry.require_access();
            std::vector<std::string> sources;
            for (const auto& w : items) sources.push_back(w.source_text);
            frame = registry.open_catalog_frame(sources, items.front().source.parent_path().string());
        } catch (const std::exception&) {
            frame.reset();  // no workspace access yet: the catalogs are left to the reconciler
        }
    }

    // Staging: every source to its temporary name.
    for (size_t i = 0; i < items.size(); ++i) {
        auto& w = items[i];
        const std::string& tmp = journal.items[i].staged;
        if (const int err = platform::posix::rename_noreplace(w.source.string(), tmp); err != 0)
            return failed_run(fmt::format("Could not stage {}: {}", w.source_text, platform::posix::os_error(err)),
                              Phase::Staging, items, &journal, &registry);
        // Both fields change only after the rename has succeeded, because roll_back goes by them.
        // If the third item fails, the first two are Staged and go back, while the third is still
        // at its source.
        w.current = tmp;
        w.stage = Stage::Staged;
        if (i == 0) fsx::crash_point("bulk-rename:staging");
    }
    fsx::crash_point("bulk-rename:staged");

    // Commit: every temporary name to its destination. The journal needs no new state for it: until
    // the registry step begins, recovery finds each item by its identity and puts it back.
    for (size_t i = 0; i < items.size(); ++i) {
        // Every source has been vacated by now, which is what lets a swap through: a and b sit at
        // ta and tb, then ta goes to b and tb goes to a.
        auto& w = items[i];
        // The rename itself refuses an occupied destination (RENAME_NOREPLACE), so nothing that appeared
        // there since the validation is ever replaced.
        if (const int err = platform::posix::rename_noreplace(w.current.string(), w.destination.string()); err != 0) {
            std::string m =
                err == EEXIST
                    ? fmt::format("Destination became occupied before commit: {}", w.destination_text)
                    : fmt::format("Could not commit {}: {}", w.destination_text, platform::posix::os_error(err));
            return failed_run(std::move(m), Phase::Commit, items, &journal, &registry);
        }
        w.current = w.destination;
        w.stage = Stage::Committed;
        if (i == 0) fsx::crash_point("bulk-rename:committing");
    }
    fsx::crash_point("bulk-rename:committed");

    // Registry.
    journal.state = "registry";
    try {
        for (int pass = 1; pass <= (journal.two_pass ? 2 : 1); ++pass) {
            // The number is on disk before the pass starts, so after a crash recovery knows the
            // highest pass that may have begun. With 2 recorded, pass 1 had completed.
            journal.registry_pass = pass;
            journal.write();
            RegistryPlan::relocate(registry, journal, RegistryPlan::forward(journal, pass));
            fsx::crash_point(pass == 1 ? "bulk-rename:registry" : "bulk-rename:registry-2");
        }
    } catch (const std::exception& e) {
        // The files are all in place here, but registrations may be half moved. failed_run first
        // reverts the passes begun, the failing one included, and then moves the files back.
        return failed_run(fmt::format("Could not update Workspace Folder paths: {}", e.what()), Phase::Registry, items,
                          &journal, &registry);
    }
    // The point of no return: without its journal, no later start rolls this run back. The
    // catalogs come after it, and trouble there leaves the outcome committed. remove does not
    // clear two_pass, which is still needed below.
    journal.remove();

    BulkRenameOutcome o;
    o.committed = true;
    o.renamed = plan;
    catalog_follow_up(registry, items, std::move(frame), journal.two_pass);
    return o;
}

// ---- recovery at start ------------------------------------------------------------------------

namespace {

void recover(Journal& j, const fsx::RegistrySteps& registry) {
    // Work items are rebuilt from what is on disk, since the crash may have come between a rename
    // and the next journal write. The journal supplies the candidate places, and identity says
    // which of them holds the item.
    std::vector<WorkItem> items(j.items.size());
    bool all_at_destination = true;
    for (size_t i = 0; i < j.items.size(); ++i) {
        const auto& ji = j.items[i];
        auto& w = items[i];
        w.source_text = ji.source;
        w.destination_text = ji.destination;
        w.source = ji.source;
        w.destination = ji.destination;
        // The test is identity, not presence. Take a swap of a and b that stopped with the first
        // item at b and the second at tb: the first matches at its destination b and becomes
        // Committed, the second matches at tb and becomes Staged.
        if (!ji.rollback.empty() && is_item(ji.rollback, ji)) {
            w.current = ji.rollback;
            w.stage = Stage::Staged;
        } else if (!ji.staged.empty() && is_item(ji.staged, ji)) {
            w.current = ji.staged;
            w.stage = Stage::Staged;
        } else if (is_item(ji.destination, ji)) {
            w.current = ji.destination;
            w.stage = Stage::Committed;
        } else {
            w.current = ji.source;  // at its source, or gone
            w.stage = Stage::Unmoved;
        }
        if (w.stage != Stage::Committed) all_at_destination = false;
    }
    // Both conditions count. Items that are all at their destinations under "staging" are put
    // back, since no registry pass had begun; under "registry" with one item elsewhere, the run is
    // rolled back, registry included.
    if (j.state == "registry" && all_at_destination) {
        // Every item had reached its destination: finish the registry step.
        try {
            // Starts at the recorded pass, which may have been partly or wholly done before the
            // crash, so relocate can be given the same pairs twice. max covers a journal without a
            // pass number, which is read as 0.
            for (int pass = std::max(1, j.registry_pass); pass <= (j.two_pass ? 2 : 1); ++pass) {
                j.registry_pass = pass;
                j.write();
                RegistryPlan::relocate(registry, j, RegistryPlan::forward(j, pass));
            }
            j.remove();
            log::info("Bulk Rename: finished an interrupted run of {} item(s)", items.size());
            return;
        } catch (const std::exception& e) {
            log::warn("Bulk Rename: finishing an interrupted run failed ({}); rolling it back", e.what());
        }
    }
    // Also reached when finishing failed; registry_pass then holds the last pass tried, so the
    // revert includes it.
    auto recovery = roll_back(items, &j, &registry);
    for (const auto& r : recovery)
        log::warn("Bulk Rename: {} could not be put back ({}); it is at {}", r.original_path, r.error,
                  r.current_path.value_or("(nothing)"));
    if (recovery.empty()) log::info("Bulk Rename: rolled back an interrupted run of {} item(s)", items.size());
}

}  // namespace

// Returns how many journals were read and processed, counting those whose items could not all be
// put back. A missing directory gives 0; journals that are still locked or cannot be read are not
// counted.
size_t recover_unfinished(const fs::path& dir, const fsx::RegistrySteps& registry) {
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return 0;
    // The listing is complete before anything is deleted, so the removals below do not disturb the
    // directory iteration.
    std::vector<fs::path> files, temps, locks;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.front() == '.') {
            // A journal write cut short leaves its hidden temporary file; the journal itself is whole.
            if (name.find(".json.korvel-autosave-") != std::string::npos) temps.push_back(e.path());
            continue;
        }
        if (e.path().extension() == ".json")
            files.push_back(e.path());
        else if (e.path().extension() == ".lock")
            locks.push_back(e.path());
    }
    // Directory order is unspecified; sorting makes the order of recovery repeatable.
    std::sort(files.begin(), files.end());
    size_t handled = 0;
    for (const auto& f : files) {
        // A journal whose lock is held belongs to a run that is still going on in another process.
        auto lock = fsx::OwnedLock::try_take(lock_path(f), true);
        if (!lock) {
            log::info("Bulk Rename: the run {} is still going on in another process", f.filename().string());
            continue;
        }
        // Checked again under the lock, because the run may have ended between the listing and the
        // moment its lock came free.
        if (!platform::posix::entry_exists(f.string())) {
            lock->remove();  // it ended meanwhile
            continue;
        }
        try {
            Journal j = Journal::read(f);
            // From here the journal owns the lock, so its remove can take away both files at the
            // end.
            j.lock = std::move(lock);
            recover(j, registry);
            ++handled;
        } catch (const std::exception& e) {
            log::warn("Bulk Rename: the journal {} cannot be read: {}", f.string(), e.what());
        }
    }
    // Left-overs of runs that have ended: a temporary journal write, a lock whose journal is gone.
    for (const auto& t : temps) {
        const std::string name = t.filename().string();
        // Cuts the run's name out of the hidden one: in ".ab.json.korvel-autosave-7" the marker
        // starts at 3, so two characters from position 1 give "ab" and the journal is "ab.json".
        const fs::path run = dir / (name.substr(1, name.find(".json.korvel-autosave-") - 1) + ".json");
        // A missing or free lock means that no run is writing. Under a held lock the file stays,
        // as it may be a write in progress.
        if (!platform::posix::entry_exists(lock_path(run).string())) {
            fs::remove(t, ec);
        } else if (auto lock = fsx::OwnedLock::try_take(lock_path(run), false)) {
            fs::remove(t, ec);
        }
    }
    for (const auto& l : locks) {
        fs::path journal = l;
        // A run creates its lock before its journal, so a lock on its own may belong to a run that
        // is just starting. try_take does not get that one, and it stays.
        if (platform::posix::entry_exists(journal.replace_extension(".json").string())) continue;
        if (auto lock = fsx::OwnedLock::try_take(l, false)) lock->remove();
    }
    return handled;
}

}  // namespace korvel::services::bulk_rename
