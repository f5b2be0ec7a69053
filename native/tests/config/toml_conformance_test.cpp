// The public TOML conformance cases, as Debian's golang-github-burntsushi-toml-dev ships them: every
// valid file parses to its JSON expectation and prints back byte for byte; every invalid file is
// refused.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "config/toml.hpp"

namespace fs = std::filesystem;
using nlohmann::json;
namespace toml = korvel::config::toml;

namespace {

// Both tests read below this folder, and the file names in messages and in kNotToml10 are relative
// to it, with the "valid/" or "invalid/" part kept.
const fs::path kSuite = "/usr/share/gocode/src/github.com/BurntSushi/toml/internal/toml-test/tests";

// Cases of a later TOML version than 1.0 (the suite's own list for 1.0.0).
const std::set<std::string> kNotToml10 = {"valid/string/escape-esc.toml"};

// Binary mode hands carriage returns and line feeds to the parser as they are stored, which the
// byte-for-byte comparison needs. A file that cannot be opened reads as an empty string.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The suite nests its cases in subfolders, so the walk is recursive. Directory order is
// unspecified; sorting makes failures come out in the same order on each run.
std::vector<fs::path> cases(const std::string& kind) {
    std::vector<fs::path> out;
    for (const auto& e : fs::recursive_directory_iterator(kSuite / kind))
        if (e.is_regular_file() && e.path().extension() == ".toml") out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Declared ahead because the two overloads call each other: a table holds values, and an inline
// table or an array leads back from a value.
json tagged(const toml::Value& v);

// Turns a table into the suite's JSON form, in which scalars become objects with a type and a
// text. For example `a = 1` becomes {"a": {"type": "integer", "value": "1"}}.
json tagged(const toml::Table& t) {
    json out = json::object();
    for (const auto& e : t.entries) {
        if (e.item.is_value()) {
            out[e.key] = tagged(e.item.value());
        } else if (e.item.is_table()) {
            out[e.key] = tagged(e.item.table());
        } else {
            // Starting from an explicit array keeps an empty list as [] where a default json would
            // be null.
            json arr = json::array();
            for (const auto& el : e.item.array_of_tables().tables) arr.push_back(tagged(el));
            out[e.key] = arr;
        }
    }
    return out;
}

json scalar(const char* type, std::string value) { return json{{"type", type}, {"value", std::move(value)}}; }

json tagged(const toml::Value& v) {
    switch (v.kind()) {
        case toml::ValueKind::String:
            return scalar("string", v.as_string());
        case toml::ValueKind::Integer:
            return scalar("integer", std::to_string(v.as_integer()));
        case toml::ValueKind::Float: {
            double d = v.as_float();
            // NaN and the infinities get fixed spellings before the stream is used. The sign of a
            // NaN is dropped, since diff treats two NaNs as equal.
            if (std::isnan(d)) return scalar("float", "nan");
            if (std::isinf(d)) return scalar("float", d < 0 ? "-inf" : "+inf");
            std::ostringstream s;
            // Seventeen significant digits identify any double, so diff gets the same number back
            // from the text: 0.1 is written as 0.10000000000000001.
            s.precision(17);
            s << d;
            return scalar("float", s.str());
        }
        case toml::ValueKind::Boolean:
            return scalar("bool", v.as_bool() ? "true" : "false");
        case toml::ValueKind::OffsetDateTime:
            return scalar("datetime", v.as_string());
        case toml::ValueKind::LocalDateTime:
            return scalar("datetime-local", v.as_string());
        case toml::ValueKind::LocalDate:
            return scalar("date-local", v.as_string());
        case toml::ValueKind::LocalTime:
            return scalar("time-local", v.as_string());
        case toml::ValueKind::Array: {
            json arr = json::array();
            for (const auto& e : v.items()) arr.push_back(tagged(e));
            return arr;
        }
        // An inline table yields the same JSON as a table with a header, as the expectations do
        // not tell the two apart.
        case toml::ValueKind::InlineTable:
            return tagged(v.table());
    }
    return nullptr;
}

// Both members have to be strings. A real TOML table with the keys `type` and `value` holds tagged
// objects there, so it is not mistaken for a scalar.
bool is_tagged(const json& j) {
    return j.is_object() && j.size() == 2 && j.contains("type") && j.contains("value") && j["type"].is_string() &&
           j["value"].is_string();
}

// Applied to both sides before comparing, so that only spelling is evened out: "1987-07-05
// 17:45:00.600z" becomes "1987-07-05T17:45:00.6Z". Index 10 is the place right after a
// ten-character date.
std::string normal_datetime(std::string s) {
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (s.size() > 10 && s[10] == ' ') s[10] = 'T';
    // Fractions of a second compare by value: ".6" and ".6000" are the same time.
    if (auto dot = s.find('.'); dot != std::string::npos) {
        size_t end = dot + 1;
        while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end]))) ++end;
        size_t last = end;
        while (last > dot + 1 && s[last - 1] == '0') --last;
        // If only zeros follow the dot, the dot goes as well, so "17:45:00.000" equals "17:45:00".
        // An offset or Z after the digits stays.
        s.erase(last == dot + 1 ? dot : last, end - (last == dot + 1 ? dot : last));
    }
    return s;
}

// Compares a parsed document with its expectation; the first difference, or "".
std::string diff(const json& got, const json& want, const std::string& at) {
    // This has to come before the object branch, because a tagged scalar is an object too. The
    // expectation decides which shape is looked for.
    if (is_tagged(want)) {
        if (!is_tagged(got)) return at + ": expected a " + want["type"].get<std::string>();
        std::string type = want["type"], gv = got["value"], wv = want["value"];
        if (got["type"] != type) return at + ": type " + got["type"].get<std::string>() + " instead of " + type;
        if (type == "float") {
            auto num = [](const std::string& s) -> double {
                if (s == "nan" || s == "+nan" || s == "-nan") return std::nan("");
                if (s == "inf" || s == "+inf") return INFINITY;
                if (s == "-inf") return -INFINITY;
                return std::stod(s);
            };
            double a = num(gv), b = num(wv);
            // NaN is unequal even to itself, so a pair of NaNs has to be accepted before the plain
            // comparison, which allows no tolerance.
            if (std::isnan(a) && std::isnan(b)) return "";
            if (a != b) return at + ": " + gv + " instead of " + wv;
            return "";
        }
        // A prefix test: "date" covers datetime, datetime-local and date-local, and "time" covers
        // time-local.
        if (type.rfind("date", 0) == 0 || type.rfind("time", 0) == 0) {
            if (normal_datetime(gv) != normal_datetime(wv)) return at + ": " + gv + " instead of " + wv;
            return "";
        }
        // Dumping as JSON quotes the text and escapes control characters, so differences in them
        // show in the message.
        if (gv != wv) return at + ": " + json(gv).dump() + " instead of " + json(wv).dump();
        return "";
    }
    if (want.is_array()) {
        // The lengths are compared first so that got[i] below stays in range.
        if (!got.is_array() || got.size() != want.size()) return at + ": array of another length";
        for (size_t i = 0; i < want.size(); ++i)
            if (auto d = diff(got[i], want[i], at + "[" + std::to_string(i) + "]"); !d.empty()) return d;
        return "";
    }
    if (want.is_object()) {
        if (!got.is_object()) return at + ": expected a table";
        // Two passes make the key sets equal: this one finds missing or differing keys, the next
        // one finds extra keys. The contains check also keeps operator[] on a const object from
        // being asked for an absent key.
        for (auto it = want.begin(); it != want.end(); ++it) {
            if (!got.contains(it.key())) return at + "." + it.key() + ": missing";
            if (auto d = diff(got[it.key()], it.value(), at + "." + it.key()); !d.empty()) return d;
        }
        for (auto it = got.begin(); it != got.end(); ++it)
            if (!want.contains(it.key())) return at + "." + it.key() + ": not expected";
        return "";
    }
    return at + ": unexpected expectation";
}

// A fatal failure in SetUp keeps the test body from running, so cases() is not reached when the
// folder is absent.
class TomlConformance : public ::testing::Test {
protected:
    void SetUp() override {
        // scripts/install-deps installs the cases; without them nothing would be checked.
        ASSERT_TRUE(fs::is_directory(kSuite)) << "the TOML conformance cases are not installed (" << kSuite
                                              << "); install the Debian package golang-github-burntsushi-toml-dev";
    }
};

TEST_F(TomlConformance, ValidFilesParseToTheirExpectationAndPrintBackUnchanged) {
    size_t checked = 0;
    for (const auto& file : cases("valid")) {
        std::string rel = fs::relative(file, kSuite).string();
        if (kNotToml10.count(rel)) continue;
        SCOPED_TRACE(rel);
        std::string text = read_file(file);
        fs::path expect = file;
        expect.replace_extension(".json");
        // This parse stands outside the try block: an expectation that is absent reads as "" and
        // throws here, which ends the test instead of being reported as a refusal.
        json want = json::parse(read_file(expect));
        try {
            toml::Document doc = toml::parse(text);
            EXPECT_EQ(toml::print(doc), text);
            // An empty result means equal. "$" stands for the root, so a difference reads like
            // "$.a[0]: ...".
            EXPECT_EQ(diff(tagged(doc.root), want, "$"), "");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "refused: " << e.what();
        }
        ++checked;
    }
    // A lower bound on the files really compared, so a nearly empty suite cannot pass. Skipped
    // files are not counted.
    EXPECT_GT(checked, 90u);
}

TEST_F(TomlConformance, InvalidFilesAreRefusedWithTheirLine) {
    size_t checked = 0;
    for (const auto& file : cases("invalid")) {
        std::string rel = fs::relative(file, kSuite).string();
        SCOPED_TRACE(rel);
        try {
            // Only ParseError counts as a refusal. An exception of another type leaves the loop
            // and fails the test.
            toml::parse(read_file(file));
            ADD_FAILURE() << "accepted";
        } catch (const toml::ParseError& e) {
            EXPECT_NE(std::string(e.what()).find(" at line "), std::string::npos) << e.what();
        }
        ++checked;
    }
    EXPECT_GT(checked, 200u);
}

}  // namespace
