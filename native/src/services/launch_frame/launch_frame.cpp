/*
 * Turns a copy of the window's markup into a small JSON file and, at a later load, back into an
 * HTML block, provided nothing it depended on has changed. Saving checks the page's record piece
 * by piece, computes a signature for each folder it names and writes everything in one
 * replacement. Loading repeats the structural checks, recomputes those signatures from disk and
 * gives nothing at the first difference, so the page then starts without a copy. Both directions
 * share the folder signature, the markup filter and one entry budget that runs across all folders
 * of a frame. The block is finally spliced into the document as text.
 */
#include "services/launch_frame/launch_frame.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "utils/decode.hpp"
#include "utils/fnv.hpp"
#include "utils/log.hpp"
#include "utils/safe_file.hpp"

namespace korvel::services::launch_frame {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// What one directory entry adds to the signature. The kind is 'd', 'l', 'f' or 'o' for directory,
// symbolic link, regular file or anything else, and '?' when the entry could not be examined.
struct Entry {
    std::string name;
    char kind;
    uint64_t size;
    int64_t mtime_ns;
};

// Sixteen digits with leading zeros, so 255 becomes 00000000000000ff. Signatures and build numbers
// are stored and compared as this text, which keeps all 64 bits whatever a JSON reader does with
// large numbers.
std::string hex(uint64_t v) { return fmt::format("{:016x}", v); }

// The stored markup goes into the document as it stands; what could make it more than a picture of
// the window (scripts, frames, other documents' parts, styles fetched from elsewhere) is never kept.
bool markup_is_inert(std::string_view markup) {
    // The names are matched as prefixes without a closing bracket, so attributes may follow and
    // "<frame" also covers "<frameset". "</template" is listed because current_block wraps the
    // markup in a template, which such a tag would end early.
    static constexpr std::string_view kRefused[] = {"<script", "<iframe", "<object", "<embed",    "<meta",
                                                    "<base",   "<link",   "<frame",  "<template", "</template"};
    // HTML tag names ignore case, so the search runs on a lower-cased copy; the markup itself is
    // stored unchanged.
    std::string lower(markup);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (auto tag : kRefused)
        if (lower.find(tag) != std::string::npos) return false;
    return true;
}

// Makes text fit for a double-quoted attribute: {"w":1} becomes {&quot;w&quot;:1}. Working
// character by character means the ampersands it writes are not escaped again.
std::string escape_attribute(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

}  // namespace

// Lists the folder through one descriptor, sorts what it found and hashes it. The budget in
// max_entries is lowered only on success, so a caller passes the same variable for several folders
// to limit their total.
std::optional<uint64_t> folder_signature(const fs::path& folder, bool dot_files, size_t& max_entries) {
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // On success the directory stream owns the descriptor and closedir closes it; only on failure
    // does it have to be closed here.
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return std::nullopt;
    }
    std::vector<Entry> entries;
    bool ok = true;
    // readdir returns null both at the end and on an error, and only errno tells them apart, so it
    // has to be cleared first.
    errno = 0;
    while (dirent* d = ::readdir(dir)) {
        std::string_view name = d->d_name;
        if (name == "." || name == ".." || (!dot_files && name.front() == '.')) continue;
        // Tested before adding, so a folder with exactly max_entries entries still passes and one
        // more gives up. Skipped dot files do not count.
        if (entries.size() >= max_entries) {
            ok = false;
            break;
        }
        struct stat st {};
        if (::fstatat(fd, d->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Gone between the listing and the look: the folder is changing, which the signature
            // must not hide.
            entries.push_back({std::string(name), '?', 0, 0});
            continue;
        }
        char kind = S_ISDIR(st.st_mode) ? 'd' : S_ISLNK(st.st_mode) ? 'l' : S_ISREG(st.st_mode) ? 'f' : 'o';
        entries.push_back({std::string(name), kind, static_cast<uint64_t>(st.st_size),
                           static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
    if (errno != 0) ok = false;
    ::closedir(dir);
    if (!ok) return std::nullopt;
    max_entries -= entries.size();
    // The order readdir gives is not specified and can differ between runs, so without sorting an
    // unchanged folder could get another signature.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
    utils::Fnv1a h;
    h.number(entries.size());
    for (const auto& e : entries) {
        h.bytes(e.name);
        // A file name cannot contain a zero byte, so this marks where the name ends and the kind
        // begins; otherwise two different listings could feed the hash the same bytes.
        h.byte(0);
        h.byte(static_cast<unsigned char>(e.kind));
        h.number(e.size);
        h.number(static_cast<uint64_t>(e.mtime_ns));
    }
    return h.value();
}

SaveResult save(const fs::path& file, const json& frame, uint64_t build) {
    // A refusal also deletes the stored file, so an earlier frame is not shown in place of the one
    // turned down. A failed removal is ignored.
    auto refuse = [&](std::string reason) {
        std::error_code ec;
        fs::remove(file, ec);
        return SaveResult{false, std::move(reason)};
    };
    if (!frame.is_object()) return refuse("the frame is not a record");
    const json* markup = frame.contains("markup") ? &frame["markup"] : nullptr;
    const json* check = frame.contains("check") ? &frame["check"] : nullptr;
    const json* folders = frame.contains("folders") ? &frame["folders"] : nullptr;
    if (!markup || !markup->is_string() || !check || !check->is_object() || !folders || !folders->is_array())
        return refuse("the frame needs its markup, its checks and its folders");
    const auto& text = markup->get_ref<const std::string&>();
    if (text.size() > kMaxMarkupBytes) return refuse("the frame's markup is too large");
    if (!markup_is_inert(text)) return refuse("the frame's markup holds parts that are never kept");
    std::string check_text = check->dump();
    if (check_text.size() > kMaxCheckBytes) return refuse("the frame's checks are too large");
    if (folders->empty() || folders->size() > kMaxFolders) return refuse("the frame shows no folder, or too many");
    bool dot_files = frame.value("dotFiles", false);
    json stored_folders = json::array();
    // One budget for the whole frame: with 5000 allowed, a first folder of 3000 entries leaves
    // 2000 for those after it.
    size_t budget = kMaxEntries;
    for (const auto& f : *folders) {
        if (!f.is_string()) return refuse("a folder of the frame is not a path");
        const auto& path = f.get_ref<const std::string&>();
        // The signature is taken through a C string, which a zero byte would cut short, so the
        // folder read would differ from the path stored.
        if (path.empty() || path.front() != '/' || path.find('\0') != std::string::npos)
            return refuse("a folder of the frame is not an absolute path");
        auto signature = folder_signature(path, dot_files, budget);
        if (!signature) return refuse(fmt::format("the folder {} cannot be read or holds too many entries", path));
        stored_folders.push_back({{"path", path}, {"signature", hex(*signature)}});
    }
    json stored = {{"version", 1},    {"build", hex(build)},   {"markup", text},
                   {"check", *check}, {"dotFiles", dot_files}, {"folders", std::move(stored_folders)}};
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    // Only this user reads it: it shows names from folders that may be private.
    if (auto failure = utils::files::replace_file(file, stored.dump(), 0600))
        return SaveResult{false,
                          fmt::format("the frame could not be written ({}: {})", failure->step, failure->message())};
    return SaveResult{true, {}};
}

// Reads the stored frame and checks it afresh instead of relying on save having done so. A missing
// file, unreadable JSON, another version or build, or a changed folder all give no block.
std::optional<std::string> current_block(const fs::path& file, uint64_t build) {
    std::string bytes;
    if (utils::files::read_whole(file, bytes) != 0) return std::nullopt;
    const std::optional<json> parsed = decode::try_parse(bytes);
    if (!parsed) return std::nullopt;
    const json& stored = *parsed;
    if (!stored.is_object() || stored.value("version", 0) != 1 || stored.value("build", std::string()) != hex(build))
        return std::nullopt;
    auto markup = stored.find("markup");
    auto check = stored.find("check");
    auto folders = stored.find("folders");
    if (markup == stored.end() || !markup->is_string() || check == stored.end() || !check->is_object() ||
        folders == stored.end() || !folders->is_array() || folders->empty())
        return std::nullopt;
    const auto& text = markup->get_ref<const std::string&>();
    // The markup goes into the page unescaped, so its size and content are tested again on what
    // the file holds now.
    if (text.size() > kMaxMarkupBytes || !markup_is_inert(text)) return std::nullopt;
    bool dot_files = stored.value("dotFiles", false);
    // Starts from the same limit as in save and walks the folders in their stored order, so
    // unchanged folders use up the same amounts.
    size_t budget = kMaxEntries;
    for (const auto& f : *folders) {
        if (!f.is_object() || !f.contains("path") || !f["path"].is_string() || !f.contains("signature"))
            return std::nullopt;
        auto signature = folder_signature(f["path"].get<std::string>(), dot_files, budget);
        // Compared as JSON against text, so a stored signature that is not a string simply counts
        // as different.
        if (!signature || f["signature"] != hex(*signature)) {
            log::debug("The stored first frame is out of date: {} changed", f["path"].get<std::string>());
            return std::nullopt;
        }
    }
    // Hidden until the launch script has checked the window (a frame before the script would show a
    // copy for the wrong size). The copy lives in a shadow tree of its own, so that nothing that looks
    // for the interface's elements (its own code, the tests) finds the copy's; its inner part is inert
    // and the outer one takes the pointer, so nothing reaches the interface mounting underneath.
    return fmt::format(
        "<div id=\"korvel-launch-frame\" aria-hidden=\"true\" data-check=\"{}\" "
        "style=\"visibility:hidden;position:fixed;inset:0;z-index:2147483647;overflow:hidden\">"
        "<template shadowrootmode=\"open\"><div inert style=\"display:contents\">{}</div></template></div>"
        "<script src=\"/launch-frame.js\"></script>",
        escape_attribute(check->dump()), text);
}

// Finds the first lower-case "<body" and the next '>' after it, then inserts there: <body
// class="a"><p> becomes <body class="a">, the block, <p>. The tag's attributes must therefore hold
// no '>'.
std::string insert_after_body_start(std::string html, std::string_view block) {
    size_t at = html.find("<body");
    if (at == std::string::npos) return html;
    size_t end = html.find('>', at);
    if (end == std::string::npos) return html;
    html.insert(end + 1, block);
    return html;
}

}  // namespace korvel::services::launch_frame
