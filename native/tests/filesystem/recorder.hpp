/*
 * Builds a RegistrySteps whose callbacks append text entries to one shared list, so a test can
 * compare the exact sequence afterwards. Steps that consult the failing set log first and throw
 * second, which keeps the failed attempt visible in the list. The callbacks capture the Recorder's
 * address, so it must outlive them and must not be moved or copied in their place.
 */
#pragma once
// A RegistrySteps that records every registry and workspace-access call in order; any of them can be
// made to fail.
#include <set>
#include <string>
#include <vector>

#include "services/filesystem/registry_steps.hpp"
#include "utils/error.hpp"

namespace korvel::testing {

struct Recorder {
    std::vector<std::string> calls;
    std::set<std::string> failing;  // "relocate", "forget", "catalog", "refresh"
    bool access_ready = true;

    void maybe_fail(const std::string& what) {
        if (failing.count(what)) throw korvel::Error(what + " failed");
    }
    services::filesystem::RegistrySteps steps() {
        using services::filesystem::RegistrySteps;
        RegistrySteps r;
        r.relocate = [this](const std::string& a, const std::string& b) {
            calls.push_back("relocate " + a + " -> " + b);
            maybe_fail("relocate");
        };
        // Pairs {a,b} and {c,d} give two entries in the form relocate uses; the shared "relocate"
        // failure comes only after both are logged.
        r.relocate_all = [this](const RegistrySteps::Pairs& pairs) {
            for (const auto& [a, b] : pairs) calls.push_back("relocate " + a + " -> " + b);
            maybe_fail("relocate");
        };
        r.forget_under = [this](const std::vector<std::string>& paths) {
            std::string s = "forget";
            for (const auto& p : paths) s += " " + p;
            calls.push_back(s);
            maybe_fail("forget");
            return std::size_t{0};
        };
        // Controlled by access_ready instead of failing, and adds nothing to calls.
        r.require_access = [this] {
            if (!access_ready) throw korvel::Error("Workspace access is unavailable until Ready");
        };
        r.apply_catalog_move = [this](const std::string& a, const std::string& b) {
            calls.push_back("catalog " + a + " -> " + b);
            maybe_fail("catalog");
        };
        r.refresh_descriptors = [this] {
            calls.push_back("refresh");
            maybe_fail("refresh");
        };
        // Logs just the path count and never consults failing.
        r.invalidate_catalog_for_paths = [this](const std::vector<std::string>& paths) {
            calls.push_back("invalidate " + std::to_string(paths.size()));
        };
        return r;
    }
};

}  // namespace korvel::testing
