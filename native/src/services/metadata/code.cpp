/*
 * Recognises source and text files by extension and counts their lines, giving a map with the
 * single key "LineCount". One static list, split from a space-separated literal, supplies both the
 * reported extensions and the lookup set used by the check. Extraction goes from extension to size
 * to content, and only a failed stat gives an ExtractionError; the other early exits return an
 * empty map. A second extractor claims no extensions and gives an empty map for every path.
 */
#include "services/metadata/code.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <unordered_set>

#include <fmt/format.h>

namespace korvel::services::metadata::code {

namespace {

// The 300 code extensions, sorted, each once.
constexpr const char* kCodeExtensionList =
    "ada adb adoc ads ansible applescript asc asciidoc ash asm astro avsc awk babelrc bash bat bazel blade.php "
    "browserslistrc bson bzl c c++ cabal capnp carbon cbl cbor cc cfg cg cjs cl clj cljc cljs cmake cmd cob coffee "
    "comp conf config containerfile cpp cpy cql cr creole cs csh css cts cu cuh cxx d dart dash dhall dockerfile "
    "dockerignore dtd editorconfig edn eex ejs elm env envrc erb erl eslintrc eta ex exs f f03 f77 f90 f95 fbs fish "
    "fnl for frag fs fsi fsx fx gemfile gemspec geojson geom gitattributes gitconfig gitignore gitmodules glsl go gql "
    "gradle graphql groovy gvy h h++ haml handlebars hbs hcl heex hh hlsl hpp hrl hs htaccess htm html htpasswd hx "
    "hxml hxx ini ion j2 jade java jinja jinja2 jl js json json5 jsonc jsonl jsonld jsonnet jsx ksh kt kts leex less "
    "lhs libsonnet liquid lisp litcoffee lock lsp lua m make marko mediawiki metal mjs mk ml mli mm move msgpack mts "
    "mustache mysql n3 nasm ndjson nim nix njk nlogo nlogo3d nlogox nlogox3d nls nomad npmrc nu nunjucks nvmrc odin "
    "osascript owl pas pcss pgsql php php3 php4 php5 php7 phps phtml pkl pl plist plsql pm pod podspec postcss pp "
    "prettierrc pro prolog properties proto ps1 psd1 psm1 pug purs pxd pxi py python-version pyw pyx r rake rb rbw "
    "rdf re rei res resi rkt rmd rs ruby-version s sass sbt sc scala scm scpt scss sed sh slim sol sql ss star styl "
    "stylelintrc sv svelte svh swift t tcl tcsh tesc tese textile tf tfvars thrift tk tmpl toml tool-versions "
    "topojson tpl ts tsx ttl twig v vagrant vb vbe vbs vert vhdl vue vy wasm wast wat wgsl wiki wsf xhtml xml xsd xsl "
    "xslt yaml yarnrc yml zig zsh";

const std::vector<std::string>& code_extensions_list() {
    static const std::vector<std::string> list = [] {
        std::vector<std::string> v;
        std::istringstream in(kCodeExtensionList);
        for (std::string w; in >> w;) v.push_back(w);
        return v;
    }();
    return list;
}

// The views point into the strings of the static list, which is finished first and so also
// destroyed later; changing that list after this point would leave them dangling.
const std::unordered_set<std::string_view>& code_extension_set() {
    static const std::unordered_set<std::string_view> set(code_extensions_list().begin(), code_extensions_list().end());
    return set;
}

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

// The match is exact and case-sensitive: "rs" is found, "RS" is not, so extract passes the lowered
// extension.
bool CodeMetadataExtractor::is_supported_extension(std::string_view ext) {
    if (ext.empty()) return false;
    return code_extension_set().count(ext) > 0;
}

const std::vector<std::string>& CodeMetadataExtractor::supported_extensions() const { return code_extensions_list(); }

ExtractResult CodeMetadataExtractor::extract(const std::filesystem::path& path) const {
    auto ext = path_extension(path);
    if (!ext || !is_supported_extension(lowered_extension(path))) return MetadataMap{};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return ExtractionError{
            fmt::format("Failed to read file metadata: {} (os error {})", std::strerror(errno), errno)};
    // A file of exactly the limit is still counted; a larger one is given up before it is opened.
    if (static_cast<uint64_t>(st.st_size) > kMaxCountedBytes) return MetadataMap{};
    std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
    if (!f) return MetadataMap{};
    // Lines are runs of bytes ended by a line feed, plus a final run without one.
    char buf[8192];
    uint64_t lines = 0;
    // True while the bytes since the last line feed form an unfinished line. It lives outside the
    // read loop so that a line spanning several buffers counts once.
    bool open_run = false;
    for (;;) {
        size_t n = std::fread(buf, 1, sizeof buf, f.get());
        if (n == 0) {
            // A read error also shows up as zero bytes, and a partial count is dropped rather than
            // reported.
            if (std::ferror(f.get())) return MetadataMap{};
            break;
        }
        const char* p = buf;
        const char* end = buf + n;
        while (p < end) {
            const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (!nl) {
                open_run = true;
                break;
            }
            ++lines;
            open_run = false;
            p = static_cast<const char*>(nl) + 1;
        }
    }
    // "a\nb" has one line feed and an open run, giving 2; "a\n" gives 1 and an empty file 0.
    if (open_run) ++lines;
    return MetadataMap{{"LineCount", std::to_string(lines)}};
}

// The result is a reference, so the empty list has to be static to outlive the call.
const std::vector<std::string>& GenericMetadataExtractor::supported_extensions() const {
    static const std::vector<std::string> none;
    return none;
}

ExtractResult GenericMetadataExtractor::extract(const std::filesystem::path&) const { return MetadataMap{}; }

}  // namespace korvel::services::metadata::code
