/*
 * Gathers a bundle's metadata from its files and turns it into JSON. get_macos_app_metadata parses
 * Info.plist once, takes the executable's name from it, lets macho::read_file supply the
 * architectures and signature, and fills the remaining fields from both. The architectures must be
 * in place before set_architecture_flags derives its two flags from them.
 */
#include "services/macos_app/bundle.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "services/macos_app/macho.hpp"
#include "services/macos_app/plist.hpp"
#include "utils/error.hpp"
#include "utils/unicode_case.hpp"

namespace korvel::services::macos_app {

namespace fs = std::filesystem;

namespace {

// Follows symbolic links, so a dangling link counts as missing, as does a path that cannot be
// examined.
bool exists(const std::string& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0;
}

// An absent value becomes JSON null, which keeps its key in the object.
nlohmann::ordered_json opt(const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
}

// The first character's upper-case mapping, the rest unchanged.
std::string capitalise(const std::string& w) {
    if (w.empty()) return w;
    // The UTF-8 lead byte gives the character's length, so a multi-byte letter reaches to_upper
    // whole: "é" starts with 0xC3, which gives 2.
    size_t n = 1;
    const auto c = static_cast<unsigned char>(w[0]);
    if (c >= 0xF0)
        n = 4;
    else if (c >= 0xE0)
        n = 3;
    else if (c >= 0xC0)
        n = 2;
    // A text cut off inside a character is shorter than its lead byte announces; without the
    // clamp, substr(n) would throw.
    n = std::min(n, w.size());
    return utils::to_upper(w.substr(0, n)) + w.substr(n);
}

}  // namespace

nlohmann::ordered_json to_json(const AppMetadata& m) {
    nlohmann::ordered_json j;
    j["version"] = opt(m.version);
    j["bundleId"] = opt(m.bundle_id);
    j["architectures"] = m.architectures;
    j["isUniversal"] = m.is_universal;
    j["isAppleSiliconNative"] = m.is_apple_silicon_native;
    j["build"] = opt(m.build);
    j["minMacos"] = opt(m.min_macos);
    j["category"] = opt(m.category);
    j["copyright"] = opt(m.copyright);
    j["isSigned"] = m.is_signed;
    j["isFromAppStore"] = m.is_from_app_store;
    j["isSandboxed"] = m.is_sandboxed;
    j["signingInfo"] = opt(m.signing_info);
    return j;
}

std::string category_words(std::string v) {
    static const std::string prefix = "public.app-category.";
    while (v.compare(0, prefix.size(), prefix) == 0) v.erase(0, prefix.size());
    std::string out;
    size_t start = 0;
    for (;;) {
        size_t dash = v.find('-', start);
        // The test of start covers a leading dash, when out is still empty: "-games" becomes "
        // Games". Empty pieces are kept, so a double dash gives two spaces.
        if (!out.empty() || start > 0) out += ' ';
        out += capitalise(v.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
        if (dash == std::string::npos) break;
        start = dash + 1;
    }
    return out;
}

void set_architecture_flags(AppMetadata& m) {
    m.is_apple_silicon_native = false;
    for (auto& a : m.architectures)
        if (a == "arm64") m.is_apple_silicon_native = true;
    // {"x86_64", "arm64"} sets both flags, {"arm64"} just the native one, and {"i386", "x86_64"}
    // neither.
    m.is_universal = m.architectures.size() >= 2 && m.is_apple_silicon_native;
}

std::string bundle_stem(const std::string& bundle) {
    fs::path p(bundle);
    // "/x/Viewer.app/" has an empty last component, so the parent, "/x/Viewer.app", is used
    // instead. For "/" the parent is "/" again and the result is empty.
    if (!p.has_filename()) p = p.parent_path();
    return p.filename().empty() ? std::string() : p.stem().string();
}

AppMetadata get_macos_app_metadata(const std::string& bundle) {
    if (!exists(bundle)) throw Error("App path does not exist");
    const std::string info = (fs::path(bundle) / "Contents/Info.plist").string();
    if (!exists(info)) throw Error("Info.plist not found");
    AppMetadata m;
    auto plist = read_plist_file(info);
    auto key = [&](const char* k) -> std::optional<std::string> {
        // One parse for every key, with the same trimming as a single read.
        if (!plist) return std::nullopt;
        return dict_string(*plist, k);
    };
    std::string exe = key("CFBundleExecutable").value_or(bundle_stem(bundle));
    // The name must be a single component below Contents/MacOS. Joining an absolute path would
    // even replace everything to its left, so such names give way to the bundle's own.
    if (exe.find('/') != std::string::npos || exe == ".." || exe == ".") exe = bundle_stem(bundle);
    const auto summary = macho::read_file((fs::path(bundle) / "Contents/MacOS" / exe).string());
    m.architectures = summary.architectures;
    set_architecture_flags(m);
    // Means that a slice carries a signature load command; signing_info can still be null when
    // neither a certificate subject nor a team identifier was found.
    m.is_signed = summary.signed_;
    if (summary.signed_) {
        if (summary.signature.leaf_subject)
            m.signing_info = summary.signature.leaf_subject;
        else if (summary.signature.team_id)
            m.signing_info = summary.signature.team_id;
        if (summary.signature.entitlements) {
            auto ent = parse_plist(*summary.signature.entitlements);
            // The root's type is tested first because the lookup by key applies to dictionaries
            // alone.
            m.is_sandboxed = ent && plist_get_node_type(ent->root) == PLIST_DICT &&
                             plist_dict_get_item(ent->root, "com.apple.security.app-sandbox") != nullptr;
        }
    }
    if (auto c = key("LSApplicationCategoryType")) m.category = category_words(*c);
    m.version = key("CFBundleShortVersionString");
    m.bundle_id = key("CFBundleIdentifier");
    m.build = key("CFBundleVersion");
    m.min_macos = key("LSMinimumSystemVersion");
    m.copyright = key("NSHumanReadableCopyright");
    m.is_from_app_store = exists((fs::path(bundle) / "Contents/_MASReceipt/receipt").string());
    return m;
}

}  // namespace korvel::services::macos_app
