/*
 * Runs exiftool for camera-raw files and ffprobe for videos, and turns their JSON output into flat
 * text maps. In both extractors extract_with_status looks up the tool, builds the command, runs it
 * under the time limit through run_tool and passes the standard output to a parser; extract takes
 * the same path and drops the status. The parsers differ in strictness: the raw one skips values
 * it cannot use, while the video one rejects the whole report when a member it checks has the
 * wrong type. Between runs the extractors keep only the tool's location and the limit.
 */
#include "services/metadata/external.hpp"

#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "utils/decode.hpp"
#include "utils/process.hpp"
#include "utils/utf8.hpp"

namespace korvel::services::metadata {

namespace {

namespace proc = utils::process;
using nlohmann::json;

std::string trim_ws(const std::string& s) {
    const char* ws = " \t\n\r\f\v";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Runs the tool; the standard output of a successful run, nothing for any failure; `timed_out`
// tells the time-out apart.
std::optional<std::string> run_tool(const proc::Command& cmd, std::chrono::milliseconds limit, bool& timed_out) {
    timed_out = false;
    auto r = proc::command_output_with_timeout(cmd, limit);
    if (auto* err = std::get_if<proc::CommandOutputError>(&r)) {
        timed_out = err->is_timed_out();
        return std::nullopt;
    }
    auto& out = std::get<proc::CommandOutput>(r);
    // A nonzero exit status discards the output, even if the tool had already printed usable JSON.
    if (!out.status.success()) return std::nullopt;
    return std::move(out.stdout_bytes);
}

std::optional<double> read_double(const std::string& text) {
    const std::string t = trim_ws(text);
    if (t.empty()) return std::nullopt;
    double v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // The whole text must be a number: "25fps" stops at "f" and gives nothing. from_chars ignores
    // the locale and takes no leading plus sign, but it does read "inf" and "nan".
    if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
    return v;
}

}  // namespace

namespace raw {

std::optional<std::string> value_to_string(const json& v) {
    switch (v.type()) {
        case json::value_t::null:
            return std::nullopt;
        case json::value_t::boolean:
            return v.get<bool>() ? "true" : "false";
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            return v.dump();
        case json::value_t::string: {
            std::string t = trim_ws(v.get<std::string>());
            if (t.empty()) return std::nullopt;
            return t;
        }
        // Elements are joined through the same conversion, so nested arrays flatten and empty
        // elements vanish: ["a", null, " ", [1, 2]] becomes "a, 1, 2". An array with no usable
        // element gives nothing, not an empty text.
        case json::value_t::array: {
            std::string out;
            bool any = false;
            for (const auto& e : v) {
                auto s = value_to_string(e);
                if (!s) continue;
                if (any) out += ", ";
                out += *s;
                any = true;
            }
            if (!any) return std::nullopt;
            return out;
        }
        default:
            return std::nullopt;
    }
}

MetadataMap map_from_output(const std::string& stdout_bytes) {
    MetadataMap map;
    const std::optional<json> parsed = decode::try_parse(stdout_bytes);
    if (!parsed) return map;
    const json& doc = *parsed;
    // One path is passed per run, so only the first object is read; any other shape gives the
    // empty map.
    if (!doc.is_array() || doc.empty() || !doc[0].is_object()) return map;
    for (const auto& [k, v] : doc[0].items()) {
        if (k == "SourceFile" || k == "ExifTool") continue;
        if (auto s = value_to_string(v)) map[k] = std::move(*s);
    }
    // Fills a target that exiftool did not report itself, from the first source present. With
    // ImageWidth 6000 and ExifImageWidth 5984, Width becomes "6000"; the source keys stay in the
    // map.
    auto derive = [&](const char* target, std::initializer_list<const char*> sources) {
        if (map.count(target)) return;
        for (const char* s : sources)
            if (auto it = map.find(s); it != map.end()) {
                map[target] = it->second;
                return;
            }
    };
    derive("Width", {"ImageWidth", "ExifImageWidth", "RawImageFullWidth"});
    derive("Height", {"ImageHeight", "ExifImageHeight", "RawImageFullHeight"});
    return map;
}

}  // namespace raw

namespace video {

// "30000/1001" gives "29.970" and "25" gives "25.000". "0/0" is how ffprobe writes an unknown
// rate; the empty answer lets map_from_report try its second source.
std::optional<std::string> frame_rate(const std::string& text) {
    const std::string t = trim_ws(text);
    if (t.empty() || t == "0/0" || t == "N/A") return std::nullopt;
    double rate = 0;
    if (const auto slash = t.find('/'); slash != std::string::npos) {
        auto n = read_double(t.substr(0, slash));
        auto d = read_double(t.substr(slash + 1));
        if (!n || !d || *n <= 0 || *d <= 0) return std::nullopt;
        rate = *n / *d;
    } else {
        auto v = read_double(t);
        if (!v) return std::nullopt;
        rate = *v;
    }
    // A NaN passes the comparisons above, since each of them is false for it, and a division can
    // overflow to infinity; isfinite stops both. For text without a slash, this is also where zero
    // and negative rates are refused.
    if (!std::isfinite(rate) || rate <= 0) return std::nullopt;
    return fmt::format("{:.3f}", rate);
}

// The first usable tag for a target wins, across calls as well as within one. The json object
// iterates in key order, not file order, so {"description":"A","comment":"B"} gives Description
// "B". Names are matched without regard to ASCII case, so "TITLE" counts as "title".
void merge_tag_fields(MetadataMap& map, const json* tags) {
    if (!tags || !tags->is_object()) return;
    for (const auto& [k, v] : tags->items()) {
        if (!v.is_string()) continue;
        std::string key = k;
        for (auto& c : key)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        const std::string value = trim_ws(v.get<std::string>());
        if (value.empty()) continue;
        const char* target = nullptr;
        if (key == "date" || key == "creation_time")
            target = "CreationTime";
        else if (key == "title")
            target = "Title";
        else if (key == "comment" || key == "synopsis" || key == "description")
            target = "Description";
        else if (key == "encoder" || key == "encoded_by" || key == "encoding_tool")
            target = "Encoder";
        if (!target || map.count(target)) continue;
        map[target] = value;
    }
}

// Checks the report's members first and builds the map afterwards, so a bad member in a late
// stream leaves no half-filled map. The later get calls rely on these checks for their types. A
// valid report with nothing of interest, such as {}, gives an empty map, which is different from
// nothing.
std::optional<MetadataMap> map_from_report(const std::string& stdout_bytes) {
    if (!utils::is_valid_utf8(stdout_bytes)) return std::nullopt;
    const std::optional<json> parsed = decode::try_parse(stdout_bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const json& doc = *parsed;
    // A null member counts as absent, so it passes the type checks below.
    auto present = [](const json& o, const char* k) -> const json* {
        auto it = o.find(k);
        if (it == o.end() || it->is_null()) return nullptr;
        return &*it;
    };
    // A listed member of the wrong type makes the whole report unreadable.
    auto string_ok = [&](const json& o, const char* k) {
        const json* v = present(o, k);
        return !v || v->is_string();
    };
    // Accepts 0 to 4294967295 in either integer form; -1, 4294967296 and 1920.0 all make the
    // report unreadable.
    auto u32_ok = [&](const json& o, const char* k) {
        const json* v = present(o, k);
        return !v || (v->is_number_unsigned() && v->get<uint64_t>() <= 0xFFFFFFFFull) ||
               (v->is_number_integer() && v->get<int64_t>() >= 0 && v->get<int64_t>() <= 0xFFFFFFFFll);
    };
    auto tags_ok = [&](const json& o) {
        const json* t = present(o, "tags");
        if (!t) return true;
        if (!t->is_object()) return false;
        for (const auto& [k, v] : t->items())
            if (!v.is_string()) return false;
        return true;
    };
    const json* streams = present(doc, "streams");
    const json* format = present(doc, "format");
    if (streams && !streams->is_array()) return std::nullopt;
    if (format) {
        if (!format->is_object() || !string_ok(*format, "duration") || !string_ok(*format, "bit_rate") ||
            !tags_ok(*format))
            return std::nullopt;
    }
    // Both point into doc, which must outlive them. The first stream of each type is kept, but the
    // loop runs on so that the remaining streams are checked too.
    const json* video = nullptr;
    const json* audio = nullptr;
    if (streams)
        for (const auto& s : *streams) {
            if (!s.is_object()) return std::nullopt;
            for (const char* k : {"codec_type", "codec_name", "avg_frame_rate", "r_frame_rate"})
                if (!string_ok(s, k)) return std::nullopt;
            if (!u32_ok(s, "width") || !u32_ok(s, "height") || !tags_ok(s)) return std::nullopt;
            const json* type = present(s, "codec_type");
            if (!type) continue;
            if (!video && type->get<std::string>() == "video") video = &s;
            if (!audio && type->get<std::string>() == "audio") audio = &s;
        }
    MetadataMap map;
    if (video) {
        const json* w = present(*video, "width");
        const json* h = present(*video, "height");
        // Width and Height are set together or not at all.
        if (w && h) {
            map["Width"] = std::to_string(w->get<uint64_t>());
            map["Height"] = std::to_string(h->get<uint64_t>());
        }
        if (const json* c = present(*video, "codec_name"))
            if (auto t = trim_ws(c->get<std::string>()); !t.empty()) map["VideoCodec"] = t;
        std::optional<std::string> rate;
        if (const json* a = present(*video, "avg_frame_rate")) rate = frame_rate(a->get<std::string>());
        // The average rate is preferred; r_frame_rate is used only when the average is absent or
        // unusable, such as "0/0".
        if (!rate)
            if (const json* r = present(*video, "r_frame_rate")) rate = frame_rate(r->get<std::string>());
        if (rate) map["FrameRate"] = *rate;
    }
    if (audio)
        if (const json* c = present(*audio, "codec_name"))
            if (auto t = trim_ws(c->get<std::string>()); !t.empty()) map["AudioCodec"] = t;
    if (format) {
        if (const json* d = present(*format, "duration"))
            if (auto t = trim_ws(d->get<std::string>()); !t.empty()) map["Duration"] = t;
        if (const json* b = present(*format, "bit_rate"))
            if (auto t = trim_ws(b->get<std::string>()); !t.empty()) map["Bitrate"] = t;
        // The container's tags go before the video stream's. As merge_tag_fields keeps what is
        // there, a title on the container wins and the stream only fills gaps.
        merge_tag_fields(map, present(*format, "tags"));
    }
    if (video) merge_tag_fields(map, present(*video, "tags"));
    return map;
}

}  // namespace video

const std::vector<std::string>& RawMetadataExtractor::supported_extensions() const {
    static const std::vector<std::string> list = {"raw", "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2",
                                                  "orf", "rw2", "raf", "pef", "ptx", "rwl", "srw", "x3f", "dcr", "kdc",
                                                  "3fr", "fff", "iiq", "mef", "mrw", "erf", "mos", "bay"};
    return list;
}

ExtractResult RawMetadataExtractor::extract(const std::filesystem::path& path) const {
    // std::get would throw on the other alternative, so this relies on extract_with_status
    // returning ExtractedWithStatus on every path, as it does below.
    auto r = extract_with_status(path);
    return std::move(std::get<ExtractedWithStatus>(r).map);
}

ExtractWithStatusResult RawMetadataExtractor::extract_with_status(const std::filesystem::path& path) const {
    // Only an absolute path is handed over, after "--": no file name can read as an option.
    const auto& exiftool = exiftool_->get();
    if (!exiftool || !path.is_absolute()) return ExtractedWithStatus{};
    proc::Command cmd(exiftool->string());
    // -json yields the array map_from_output expects, and -n asks for plain numbers, such as an
    // exposure time of 0.005 instead of 1/200. With no standard input, the tool cannot wait for
    // any.
    cmd.arg("-json").arg("-n").arg("-api").arg("LargeFileSupport=1").arg("--").arg(path.string()).stdin_null();
    bool timed_out = false;
    auto out = run_tool(cmd, limit_, timed_out);
    // The map is empty either way; only a time-out is marked, and other failures count as
    // Complete.
    if (!out)
        return ExtractedWithStatus{{},
                                   timed_out ? MetadataExtractionStatus::TimedOut : MetadataExtractionStatus::Complete};
    return ExtractedWithStatus{raw::map_from_output(*out), MetadataExtractionStatus::Complete};
}

const std::vector<std::string>& VideoMetadataExtractor::supported_extensions() const {
    static const std::vector<std::string> list = {"mp4", "webm", "ogg",  "ogv", "mov", "m4v",
                                                  "avi", "mkv",  "mpeg", "mpg", "3gp"};
    return list;
}

ExtractResult VideoMetadataExtractor::extract(const std::filesystem::path& path) const {
    auto r = extract_with_status(path);
    return std::move(std::get<ExtractedWithStatus>(r).map);
}

ExtractWithStatusResult VideoMetadataExtractor::extract_with_status(const std::filesystem::path& path) const {
    // "file:" keeps ffprobe from reading the path as another protocol's address.
    const auto& ffprobe = ffprobe_->get();
    if (!ffprobe || !path.is_absolute()) return ExtractedWithStatus{};
    proc::Command cmd(ffprobe->string());
    // -show_format and -show_streams produce the "format" and "streams" members that
    // map_from_report reads; without one of them its fields would silently be missing.
    cmd.arg("-v")
        .arg("quiet")
        .arg("-print_format")
        .arg("json")
        .arg("-show_format")
        .arg("-show_streams")
        .arg("file:" + path.string())
        .stdin_null();
    bool timed_out = false;
    auto out = run_tool(cmd, limit_, timed_out);
    if (!out)
        return ExtractedWithStatus{{},
                                   timed_out ? MetadataExtractionStatus::TimedOut : MetadataExtractionStatus::Complete};
    auto map = video::map_from_report(*out);
    // An unreadable report ends as an empty map marked Complete, just like a readable one without
    // any fields.
    return ExtractedWithStatus{map ? std::move(*map) : MetadataMap{}, MetadataExtractionStatus::Complete};
}

}  // namespace korvel::services::metadata
