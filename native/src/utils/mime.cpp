/*
 * Maps a path to a category by looking up its lowercased extension in a table built on first use.
 * The path is cut to its last component, then to the text after the last dot, and folded to lower
 * case in a stack buffer when it is short ASCII or through to_lower otherwise. Labels are then
 * chosen from the category, with a directory flag taking precedence over the name.
 */
#include "utils/mime.hpp"

#include <string>
#include <unordered_map>

#include "utils/unicode_case.hpp"
#include "utils/utf8.hpp"

namespace korvel::utils::mime {

namespace {

using Table = std::unordered_map<std::string_view, MimeCategory>;

// The keys are views of string literals, which live as long as the program, so the table owns no
// text. They must be written in lower case, because lookups use the folded extension. An extension
// listed twice keeps the category added first, since emplace does not overwrite.
const Table& table() {
    static const Table t = [] {
        Table m;
        auto add = [&](MimeCategory c, std::initializer_list<std::string_view> exts) {
            for (auto e : exts) m.emplace(e, c);
        };
        add(MimeCategory::Image, {"png",  "jpg",  "jpeg", "gif", "bmp", "tif", "tiff", "svg", "ico", "webp", "heic",
                                  "heif", "avif", "raw",  "dng", "cr2", "cr3", "crw",  "nef", "nrw", "arw",  "srf",
                                  "sr2",  "orf",  "rw2",  "raf", "pef", "ptx", "rwl",  "srw", "x3f", "dcr",  "kdc",
                                  "3fr",  "fff",  "iiq",  "mef", "mrw", "erf", "mos",  "bay", "psd", "dds"});
        add(MimeCategory::Video,
            {"mp4", "m4v", "ogg", "ogv", "mov", "avi", "mkv", "mpg", "3gp", "wmv", "flv", "webm", "mpeg"});
        add(MimeCategory::Audio,
            {"mp3", "wav", "aac", "m4a", "wma", "oga", "aif", "flac", "opus", "aiff", "ogg_audio"});
        add(MimeCategory::Document, {"md", "pdf", "doc", "xls", "ppt", "odt", "ods", "odp", "rtf", "mdc", "mkd", "csv",
                                     "docx", "xlsx", "pptx", "epub", "mdown", "markdown"});
        add(MimeCategory::PlainText, {"txt", "log", "text"});
        add(MimeCategory::Code,
            {"c",    "h",    "js",   "ts",   "sh",   "py",   "rb",    "rs",    "go",   "cc",   "cs",
             "kt",   "mjs",  "tsx",  "jsx",  "htm",  "css",  "xml",   "yml",   "ini",  "cfg",  "zsh",
             "cpp",  "cxx",  "hpp",  "php",  "kts",  "sql",  "vue",   "json",  "html", "scss", "sass",
             "less", "yaml", "toml", "conf", "bash", "java", "swift", "svelte"});
        add(MimeCategory::Archive, {"7z", "gz", "xz", "zip", "rar", "tar", "bz2", "dmg", "iso", "gzip"});
        return m;
    }();
    return t;
}

// Trailing slashes are dropped first, so "/a/b.png/" gives "b.png". The last character is kept,
// which leaves "/" for a path of slashes alone; that has no name and gives an empty view.
std::string_view last_component(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    if (p == "/") return {};
    auto slash = p.rfind('/');
    return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

}  // namespace

MimeCategory get_file_category(std::string_view path) {
    std::string_view name = last_component(path);
    if (name.empty() || name == "." || name == "..") return MimeCategory::Unknown;
    auto dot = name.rfind('.');
    // A leading dot marks a hidden name, not an extension: ".json" is Unknown, while "a.tar.gz" is
    // looked up as "gz".
    if (dot == std::string_view::npos || dot == 0) return MimeCategory::Unknown;
    std::string_view ext = name.substr(dot + 1);
    if (ext.empty() || !is_valid_utf8(ext)) return MimeCategory::Unknown;
    char small[16];
    // The buffer only spares an allocation and does not limit the result: a longer extension, or
    // one with a byte from 0x80 up, leaves this path and is folded whole by to_lower.
    bool ascii = ext.size() <= sizeof small;
    for (size_t i = 0; ascii && i < ext.size(); ++i) {
        unsigned char c = (unsigned char)ext[i];
        if (c >= 0x80) {
            ascii = false;
            break;
        }
        small[i] = (c >= 'A' && c <= 'Z') ? char(c + 32) : char(c);
    }
    const Table& t = table();
    if (ascii) {
        auto it = t.find(std::string_view(small, ext.size()));
        return it == t.end() ? MimeCategory::Unknown : it->second;
    }
    std::string lower = to_lower(ext);
    auto it = t.find(lower);
    return it == t.end() ? MimeCategory::Unknown : it->second;
}

std::string_view category_label(MimeCategory c) {
    // There is no default case: Unknown, and a value without a case of its own, reach the return
    // after the switch.
    switch (c) {
        case MimeCategory::Image:
            return "Image";
        case MimeCategory::Video:
            return "Video";
        case MimeCategory::Audio:
            return "Audio";
        case MimeCategory::Document:
            return "Document";
        case MimeCategory::PlainText:
            return "Plain text";
        case MimeCategory::Code:
            return "Code";
        case MimeCategory::Archive:
            return "Archive";
        case MimeCategory::Folder:
            return "Folder";
        case MimeCategory::Unknown:
            break;
    }
    return "Unknown";
}

std::string_view file_kind_label(std::string_view path, bool is_dir) {
    // The flag is tested before the name, so a directory called "photos.png" is still a "Folder".
    if (is_dir) return "Folder";
    return category_label(get_file_category(path));
}

}  // namespace korvel::utils::mime
