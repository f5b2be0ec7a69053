#pragma once
// Two Workspace Folders in one temporary home for the relation commands: member files made on disk
// and catalogued, property rows read back with sqlite3, answers with their ids, paths and mutation
// versions replaced by stable labels so they can be compared as JSON text, and the write-step seam.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <string_view>

#include "commands/workspace/relations.hpp"
#include "folder_store/workspace_access/write_closures.hpp"
#include "workspace_commands/command_home.hpp"
#include "services/workspace/lifecycle_ops.hpp"

namespace wsrel {

namespace fs = std::filesystem;
namespace ws = korvel::services::workspace;
using json = nlohmann::json;
using wscmd::Reply;

struct RelHome : wscmd::CommandHome {
    ws::WorkspaceDescriptor S = local("Source");
    ws::WorkspaceDescriptor T = local("Target");
    std::map<std::string, std::string> labels;  // text in answers -> its label

    RelHome() {
        label(S.workspace_id, "S");
        label(T.workspace_id, "T");
    }
    ~RelHome() { korvel::commands::workspace::relation_write_step_hook = nullptr; }

    void label(const std::string& text, const std::string& name) { labels[text] = name; }

    // A file (or folder) made on disk and catalogued in `d`; its member id is labelled `name`.
    std::string member(const ws::WorkspaceDescriptor& d, const std::string& name, bool dir = false) {
        const std::string p = path(d, name);
        if (dir)
            fs::create_directories(p);
        else
            std::ofstream(p) << name;
        const std::string id =
            korvel::folder_store::workspace_access::closures::add_file_to_workspace(*access, d.root_path, p, name);
        label(id, name);
        return id;
    }

    // The answer with every labelled text replaced by "<label>", the home folder by "~", any other
    // UUID by "<uuid>" and every mutation version by 1.
    std::string scrub(std::string text) const {
        // Longest first, so a path is replaced before the root it begins with.
        std::vector<std::pair<std::string, std::string>> order(labels.begin(), labels.end());
        std::sort(order.begin(), order.end(),
                  [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
        for (const auto& [from, to] : order)
            for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size() + 2))
                text.replace(at, from.size(), "<" + to + ">");
        const std::string home = root.string();
        for (size_t at = text.find(home); at != std::string::npos; at = text.find(home, at + 1))
            text.replace(at, home.size(), "~");
        text = std::regex_replace(text, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}"),
                                  "<uuid>");
        return std::regex_replace(text, std::regex(R"("mutationVersion":[0-9]+)"), R"("mutationVersion":1)");
    }

    // A call that must succeed; its scrubbed text.
    std::string ok(const std::string& name, const json& args) {
        const Reply r = call(name, args);
        EXPECT_TRUE(r.ok) << name << ": " << r.text;
        return r.ok ? scrub(r.text) : "<failed> " + r.text;
    }
    Reply raw(const std::string& name, const json& args) { return call(name, args); }
    // A call that must fail; its text with labels.
    std::string fails(const std::string& name, const json& args) {
        const Reply r = call(name, args);
        return r.ok ? "<answered> " + r.text : scrub(r.text);
    }

    // The stored edges of `d` as "source member>target member" lines (labels), sorted.
    std::string edges(const ws::WorkspaceDescriptor& d) {
        const std::string rows = q(d, "SELECT source_member_id || '>' || target_member_id FROM relations ORDER BY 1");
        return scrub(rows);
    }
    // The property rows of `d`: "display name|definition" lines in display order.
    std::string property_rows(const ws::WorkspaceDescriptor& d) {
        return scrub(
            q(d, "SELECT display_name || '|' || ifnull(definition_json, '-') FROM properties ORDER BY display_order"));
    }

    // A relation property made by the command; its id is labelled `label`, a pair's counterpart
    // `counterpart_label` and the pair id "pair".
    std::string relation(const ws::WorkspaceDescriptor& in, const ws::WorkspaceDescriptor& into,
                         const std::string& label_, const std::string& counterpart_label = "") {
        const bool two_way = !counterpart_label.empty();
        const Reply r = call("create_relation_property_cmd", {{"workspacePath", in.root_path},
                                                              {"targetWorkspacePath", into.root_path},
                                                              {"displayName", label_},
                                                              {"counterpartDisplayName", counterpart_label},
                                                              {"direction", two_way ? "two-way" : "one-way"}});
        EXPECT_TRUE(r.ok) << r.text;
        if (!r.ok) return "";
        const std::string id = r.value["property"]["id"];
        label(id, label_);
        if (two_way) {
            label(r.value["counterpart"]["id"], counterpart_label);
            label(r.value["property"]["config"]["relationPairId"], "pair");
        }
        return id;
    }
    std::string id_of(const std::string& label_) const {
        for (const auto& [id, l] : labels)
            if (l == label_) return id;
        return "";
    }

    // The member id of `name` in `d` (made by a write), labelled `name`.
    void label_member(const ws::WorkspaceDescriptor& d, const std::string& name) {
        label(q(d, "SELECT member_id FROM members WHERE basename = '" + name + "'"), name);
    }
    // JSON fragments joined with "," in the order of their labels' ids (the order the store keeps).
    std::string by_id(std::vector<std::pair<std::string, std::string>> items) const {
        std::sort(items.begin(), items.end(),
                  [&](const auto& a, const auto& b) { return id_of(a.first) < id_of(b.first); });
        std::string out;
        for (const auto& [_, text] : items) out += (out.empty() ? "" : ",") + text;
        return out;
    }

    // Fails the step named `name` (its `nth` occurrence, counting from 1, or every one when 0) with `text`.
    void fail_step(std::string name, std::string text, int nth = 0) {
        auto seen = std::make_shared<int>(0);
        korvel::commands::workspace::relation_write_step_hook = [=](std::string_view step) {
            if (step != name) return;
            if (nth == 0 || ++*seen == nth) throw korvel::Error(text);
        };
    }
    // Several steps at once: each fails every time.
    void fail_steps(std::map<std::string, std::string> failures) {
        korvel::commands::workspace::relation_write_step_hook = [=](std::string_view step) {
            if (auto it = failures.find(std::string(step)); it != failures.end()) throw korvel::Error(it->second);
        };
    }
    void no_failures() { korvel::commands::workspace::relation_write_step_hook = nullptr; }

    // The folder renamed on disk and its registration moved the way the explorer's move path does.
    ws::WorkspaceDescriptor rename(const ws::WorkspaceDescriptor& d, const std::string& new_name) {
        const fs::path to = root / new_name;
        fs::rename(d.root_path, to);
        store->relocate_folder_path(d.root_path, to.string(), ws::lifecycle::now_unix_ms());
        access->refresh_descriptors();
        return access->descriptor_for_path(to.string());
    }
    // The folder out of reach, as on a drive that is not mounted: its root is gone, the registration
    // stays. Answers where it was put away.
    fs::path unmount(const ws::WorkspaceDescriptor& d) {
        const fs::path away = root / (fs::path(d.root_path).filename().string() + ".unmounted");
        fs::rename(d.root_path, away);
        return away;
    }
    // The workspace forgotten by the registry (the bundle stays behind).
    void forget(const ws::WorkspaceDescriptor& d) {
        access->remove_with_transition(d.workspace_id,
                                       [&] { ws::lifecycle::forget_workspace_by_id(*store, d.workspace_id); });
    }
};

// A stored target as answered (scrubbed): `folder` is the workspace's folder name, `ws` its label.
inline std::string stored(const std::string& folder, const std::string& ws_label, const std::string& name,
                          bool dir = false) {
    return R"({"workspacePath":"~/)" + folder + R"(","targetWorkspaceId":"<)" + ws_label + R"(>","fileId":"<)" + name +
           R"(>","filePath":"~/)" + folder + "/" + name + R"(","filename":")" + name + R"(","isDir":)" +
           (dir ? "true" : "false") + "}";
}
// A cell notice (scrubbed); `value` is its JSON text.
inline std::string notice(const std::string& folder, const std::string& ws_label, const std::string& file,
                          const std::string& property, const std::string& operation, const std::string& value) {
    return R"({"workspaceId":"<)" + ws_label + R"(>","workspacePath":"~/)" + folder + R"(","fileId":"<)" + file +
           R"(>","filePath":"~/)" + folder + "/" + file + R"(","propertyId":"<)" + property + R"(>","operation":")" +
           operation + R"(","value":)" + value + R"(,"mutationVersion":1})";
}
inline std::string relations_value(const std::string& list) { return R"({"relations":[)" + list + "]}"; }
inline std::string pending(const std::string& folder, const std::string& ws_label, const std::string& file,
                           const std::string& formula) {
    return notice(folder, ws_label, file, formula, "pending", R"({"formulaResult":{"status":"pending"}})");
}

// A target record as the interface sends it.
inline json target(const RelHome& h, const ws::WorkspaceDescriptor& d, const std::string& name, bool with_id = true) {
    json t = {{"workspacePath", d.root_path},
              {"fileId", h.id_of(name)},
              {"filePath", RelHome::path(d, name)},
              {"filename", name}};
    if (with_id) t["targetWorkspaceId"] = d.workspace_id;
    return t;
}

inline json set_args(const ws::WorkspaceDescriptor& d, const std::string& file, const std::string& property,
                     json targets) {
    return {{"workspacePath", d.root_path},
            {"filePath", RelHome::path(d, file)},
            {"filename", file},
            {"propertyId", property},
            {"targets", std::move(targets)}};
}

}  // namespace wsrel
