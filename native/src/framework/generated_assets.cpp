/*
 * Holds a process-wide list of path prefixes with their routes, one document filter and one
 * fingerprint number. Registration and lookup share one mutex; the number is atomic instead.
 * Serving copies the callable out under the lock and calls it after release, so a route or filter
 * may take its time or register another without a deadlock.
 */
#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "framework/assets.hpp"

namespace korvel::framework {

namespace {
std::mutex g_mutex;
std::vector<std::pair<std::string, GeneratedAssetRoute>>& routes() {
    static std::vector<std::pair<std::string, GeneratedAssetRoute>> r;
    return r;
}
}  // namespace

void add_generated_asset_route(std::string prefix, GeneratedAssetRoute route) {
    std::lock_guard lock(g_mutex);
    for (auto& [p, r] : routes())
        if (p == prefix) {
            // Replaced in place, so the prefix keeps its position in the match order.
            r = std::move(route);
            return;
        }
    routes().emplace_back(std::move(prefix), std::move(route));
}

bool serve_generated_asset(std::string_view path, std::optional<ServedAsset>& out) {
    GeneratedAssetRoute route;
    std::string_view rest;
    {
        std::lock_guard lock(g_mutex);
        // The first registered match wins, not the longest: with "a/" added before "a/b/", the
        // path "a/b/c" goes to "a/" with the rest "b/c".
        for (auto& [p, r] : routes())
            if (path.starts_with(p)) {
                route = r;
                rest = path.substr(p.size());
                break;
            }
    }
    if (!route) return false;
    out = route(rest);
    return true;
}

namespace {
DocumentFilter& document_filter() {
    static DocumentFilter f;
    return f;
}

std::atomic<uint64_t> g_interface_fingerprint{0};
}  // namespace

void set_interface_fingerprint(uint64_t fingerprint) { g_interface_fingerprint = fingerprint; }
uint64_t interface_fingerprint() { return g_interface_fingerprint; }

void set_document_filter(DocumentFilter filter) {
    std::lock_guard lock(g_mutex);
    document_filter() = std::move(filter);
}

void filter_document(std::string_view label, ServedAsset& asset) {
    if (asset.mime != "text/html") return;
    DocumentFilter filter;
    {
        std::lock_guard lock(g_mutex);
        filter = document_filter();
    }
    if (filter) filter(label, asset);
}

}  // namespace korvel::framework
