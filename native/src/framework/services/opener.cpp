// The system opener ("plugin:opener|…"): addresses and paths open in the user's default applications,
// within the scopes of the application's capability; items are shown in the file manager. The system
// calls run on the blocking pool so that a slow file manager never holds up the windows.
#include "framework/opener.hpp"

#include "framework/capability.hpp"
#include "framework/services.hpp"
#include "framework/services/args.hpp"
#include "utils/runtime.hpp"

namespace korvel::framework::services {

namespace {

// Runs `work` off the main loop and answers with null or its failure.
void answer_later(std::shared_ptr<ipc::Responder> responder, std::function<void()> work) {
    runtime::spawn_blocking([responder = std::move(responder), work = std::move(work)] {
        try {
            work();
            responder->resolve(nullptr);
        } catch (const std::exception& e) {
            responder->reject(e.what());
        }
    });
}

}  // namespace

Service opener() {
    Service s;
    s.name = "opener";
    s.async_ops["plugin:opener|open_url"] = [](App&, const ipc::Request& r, std::shared_ptr<ipc::Responder> out) {
        auto url = args::req<std::string>(r, "url");
        if (!opener_url_allowed(url))
            throw Error(fmt::format("{} not allowed: the address {} is outside the opener's scope", r.command, url));
        answer_later(std::move(out), [url] { open_url(url); });
    };
    s.async_ops["plugin:opener|open_path"] = [](App&, const ipc::Request& r, std::shared_ptr<ipc::Responder> out) {
        auto path = args::req<std::string>(r, "path");
        if (!opener_path_allowed(path))
            throw Error(fmt::format("{} not allowed: the path {} is outside the opener's scope", r.command, path));
        answer_later(std::move(out), [path] { open_path(path); });
    };
    s.async_ops["plugin:opener|reveal_item_in_dir"] = [](App&, const ipc::Request& r,
                                                         std::shared_ptr<ipc::Responder> out) {
        std::vector<std::string> paths;
        if (auto many = args::opt<std::vector<std::string>>(r, "paths"))
            paths = std::move(*many);
        else
            paths.push_back(args::req<std::string>(r, "path"));
        for (auto& p : paths)
            if (!opener_path_allowed(p))
                throw Error(fmt::format("{} not allowed: the path {} is outside the opener's scope", r.command, p));
        answer_later(std::move(out), [paths] { reveal_paths(paths); });
    };
    return s;
}

}  // namespace korvel::framework::services
