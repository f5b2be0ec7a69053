/*
 * Lists a folder once, keeps the entries whose lowercased stem and extension both appear in two
 * fixed tables, and sorts them by their positions there. The order of the tables is thus the order
 * of preference.
 */
#include "services/folder_image/folder_image.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "utils/error.hpp"
#include "utils/utf8.hpp"
#include "utils/text.hpp"

namespace korvel::services::folder_image {

namespace fs = std::filesystem;

namespace {

using utils::text::ascii_lower;

// The position doubles as the sort key: "jpg" in kExtensions gives 1, and a word that is absent
// gives nothing.
template <size_t N>
std::optional<int> rank_in(const std::array<const char*, N>& names, const std::string& lower) {
    for (size_t i = 0; i < N; ++i)
        if (lower == names[i]) return static_cast<int>(i);
    return std::nullopt;
}

constexpr std::array<const char*, 2> kStems = {"cover", "folder"};
constexpr std::array<const char*, 4> kExtensions = {"png", "jpg", "jpeg", "webp"};

struct Candidate {
    int stem_rank;
    int ext_rank;
    fs::path path;
};

}  // namespace

std::vector<fs::path> list_candidates(const fs::path& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) throw Error::format("Failed to read directory: {}", ec.message());
    std::vector<Candidate> kept;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) throw Error::format("Failed to read directory entry: {}", ec.message());
        const fs::path& p = it->path();
        const fs::path name = p.filename();
        // stem() of ".cover.png" is ".cover": hidden names never match.
        const std::string stem = name.stem().string();
        std::string ext = name.extension().string();
        // extension() keeps its dot, so ".JPG" becomes "JPG"; a bare "cover" leaves an empty
        // string, which has no rank.
        if (!ext.empty()) ext.erase(0, 1);
        if (!utils::is_valid_utf8(name.string())) continue;
        auto sr = rank_in(kStems, ascii_lower(stem));
        auto er = rank_in(kExtensions, ascii_lower(ext));
        if (!sr || !er) continue;
        std::error_code sec;
        if (!fs::is_regular_file(p, sec)) continue;  // follows links; a broken one is skipped
        kept.push_back({*sr, *er, p});
    }
    // A failed increment turns the iterator into the end one, so the loop just stops; without this
    // check a partial listing would pass for a whole one.
    if (ec) throw Error::format("Failed to read directory entry: {}", ec.message());
    // "Cover.png" and "cover.png" tie on both ranks, so the path decides and the result does not
    // depend on directory order.
    std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
        if (a.stem_rank != b.stem_rank) return a.stem_rank < b.stem_rank;
        if (a.ext_rank != b.ext_rank) return a.ext_rank < b.ext_rank;
        return a.path < b.path;
    });
    std::vector<fs::path> out;
    out.reserve(kept.size());
    for (auto& c : kept) out.push_back(std::move(c.path));
    return out;
}

}  // namespace korvel::services::folder_image
