#pragma once
// What the capture host does for each operation: Workspace Folders as destinations, a captured page
// saved as a new Markdown file in a destination's root with property values, and the desktop
// application asked to show a saved capture. Nothing is cached between requests.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "capture_host/protocol.hpp"
#include "services/workspace/types.hpp"

namespace korvel::folder_store {
class FolderStoreState;
}

namespace korvel::capture_host {

// The property definition as the extension sees it.
protocol::PropertyWire property_wire(const services::workspace::types::PropertyDef& def);
// The cell value a capture writes for one property, or nothing when the value does not fit its type.
std::optional<services::workspace::types::PropertyValue> cell_value_for(
    const services::workspace::types::PropertyDef& def, const protocol::WriteValue& value);

class CaptureHost {
public:
    struct Workspace {
        std::string name;
        std::optional<std::string> icon;
        std::string root_path;
    };
    // Starts the desktop application, or brings it forward; throws the system's text.
    using Launcher = std::function<void()>;

    // Opens the home tree's profile store with this process's own workspace access registry.
    static CaptureHost boot();
    explicit CaptureHost(std::shared_ptr<folder_store::FolderStoreState> store, Launcher launcher = {});

    std::vector<protocol::DestinationWire> list_destinations();
    protocol::DestinationWire destination_for_folder_id(const std::string& folder_id);
    Workspace lookup_workspace(const std::string& folder_id);
    protocol::WriteResult write(const protocol::WritePayload& payload);
    void open(const protocol::OpenPayload& payload);

private:
    std::shared_ptr<folder_store::FolderStoreState> store_;
    Launcher launcher_;
};

// Starts this executable without arguments, detached from the host's standard streams.
void launch_desktop_application();

}  // namespace korvel::capture_host
