// Link previews of web pages for the Markdown editor's bookmark cards (services/link_preview).
#include <nlohmann/json.hpp>

#include "commands/registry.hpp"
#include "lib/dispatch/table.hpp"
#include "services/link_preview/link_preview.hpp"
#include "utils/runtime.hpp"

namespace korvel::commands {

namespace link_preview {

namespace lp = services::link_preview;
using json = nlohmann::json;

namespace {
json or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }
}  // namespace

json fetch_link_preview_cmd(const std::string& url) {
    // The exchange waits on the network: it runs on the blocking pool, not on a task thread.
    const lp::LinkPreviewResult r = runtime::run_blocking([&] { return lp::fetch_link_preview(url); });
    json out = json::object();
    out["title"] = or_null(r.title);
    out["description"] = or_null(r.description);
    out["image"] = or_null(r.image);
    out["favicon"] = or_null(r.favicon);
    return out;
}

// The card's picture or icon, fetched under the link preview's rule: a data: address, so the page
// never loads a remote address itself.
std::string fetch_link_image_cmd(const std::string& url) {
    return runtime::run_blocking([&] { return lp::image_data_url(lp::fetch_link_image(url)); });
}

}  // namespace link_preview

void register_link_preview_commands(lib::dispatch::CommandTable& t) {
    using namespace lib::dispatch;
    t.async("fetch_link_preview_cmd", &link_preview::fetch_link_preview_cmd, arg<std::string>("url"));
    t.async("fetch_link_image_cmd", &link_preview::fetch_link_image_cmd, arg<std::string>("url"));
}

}  // namespace korvel::commands
