#pragma once
// Helpers of the preference-file tests: a home tree of its own per test, file helpers, and an
// independent TOML reader (Debian's python3-tomli) to check what a save writes.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/config.hpp"
#include "config/toml.hpp"

namespace korvel::config::testing {

namespace fs = std::filesystem;
using nlohmann::json;

inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void write_file(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

inline std::string run(const std::string& cmd, int* status = nullptr) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    int rc = ::pclose(f);
    if (status) *status = rc;
    return out;
}

// The interpreter that runs the independent reader; scripts/install-deps installs python3-tomli.
inline constexpr const char* kTomliPython = "/usr/bin/python3";

// Whether the independent reader can run with that interpreter.
inline bool tomli_available(const std::string& python = kTomliPython) {
    static std::map<std::string, bool> known;
    auto it = known.find(python);
    if (it == known.end())
        it = known.emplace(python, std::system(("'" + python + "' -c 'import tomli' >/dev/null 2>&1").c_str()) == 0)
                 .first;
    return it->second;
}

// The document as tomli sees it, with date-times as "<datetime>" and non-finite floats as text, or
// nothing when tomli cannot run.
inline std::optional<json> tomli_read(const fs::path& p, std::string* error = nullptr,
                                      const std::string& python = kTomliPython) {
    if (!tomli_available(python)) return std::nullopt;
    const char* script =
        "import tomli,sys,json,math,datetime\n"
        "def conv(v):\n"
        "  if isinstance(v, dict): return {k: conv(x) for k, x in v.items()}\n"
        "  if isinstance(v, list): return [conv(x) for x in v]\n"
        "  if isinstance(v, (datetime.datetime, datetime.date, datetime.time)): return '<datetime>'\n"
        "  if isinstance(v, float) and not math.isfinite(v): return 'nan' if math.isnan(v) else ('inf' if v > 0 else "
        "'-inf')\n"
        "  return v\n"
        "try:\n"
        "  d = tomli.load(open(sys.argv[1], 'rb'))\n"
        "except Exception as e:\n"
        "  print('ERROR ' + str(e)); sys.exit(0)\n"
        "print(json.dumps(conv(d)))\n";
    struct Script {
        fs::path path = fs::temp_directory_path() / ("korvel-tomli-" + std::to_string(::getpid()) + ".py");
        ~Script() {
            std::error_code ec;
            fs::remove(path, ec);
        }
    };
    static Script script_file;
    if (!fs::exists(script_file.path)) write_file(script_file.path, script);
    std::string out = run("'" + python + "' '" + script_file.path.string() + "' '" + p.string() + "' 2>&1");
    if (out.rfind("ERROR ", 0) == 0) {
        if (error) *error = out;
        return json();  // null: refused
    }
    return json::parse(out);
}

// Our own reading in the same shape.
inline json our_reading(const toml::Document& doc) {
    std::function<json(const decode::Node&)> conv = [&](const decode::Node& n) -> json {
        using K = decode::Node::Kind;
        switch (n.kind()) {
            case K::Object: {
                json o = json::object();
                n.entries([&](std::string_view k, const decode::Node& v) { o[std::string(k)] = conv(v); });
                return o;
            }
            case K::Array: {
                json a = json::array();
                n.elements([&](const decode::Node& v) { a.push_back(conv(v)); });
                return a;
            }
            case K::DateTime:
                return "<datetime>";
            case K::Float: {
                double d = n.as_float();
                if (std::isnan(d)) return "nan";
                if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
                return d;
            }
            default:
                return decode::to_json(n);
        }
    };
    return conv(toml::TomlNode(doc.root));
}

// tomli reads the file, and reads the same content as we do. A reader that cannot run fails.
inline void expect_tomli_agrees(const fs::path& p, const std::string& python = kTomliPython) {
    std::string err;
    std::string text = read_file(p);
    fs::path checked = p;
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
        // tomli does not take a byte-order mark; TOML allows one at the start.
        checked = p.string() + ".nobom";
        write_file(checked, text.substr(3));
    }
    auto theirs = tomli_read(checked, &err, python);
    // A cross-check that cannot run checks nothing: that is a failure, not a pass.
    ASSERT_TRUE(theirs) << "the independent TOML reader (Debian's python3-tomli, installed by scripts/install-deps) "
                           "cannot run: "
                        << python << " -c 'import tomli' fails";
    ASSERT_FALSE(theirs->is_null()) << "tomli refuses " << p << ": " << err << "\n" << text;
    EXPECT_EQ(*theirs, our_reading(toml::parse(text))) << text;
}

// A home tree of its own (KORVEL_HOME) for each test.
class ConfigHome : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/korvel-config-test-XXXXXX";
        root_ = ::mkdtemp(tmpl);
        home_ = root_ / "home" / ".korvel";
        if (const char* old = std::getenv("KORVEL_HOME")) saved_ = old;
        ::setenv("KORVEL_HOME", home_.c_str(), 1);
    }
    void TearDown() override {
        if (immutable_) std::system(("chattr -i '" + file().string() + "' 2>/dev/null").c_str());
        if (saved_)
            ::setenv("KORVEL_HOME", saved_->c_str(), 1);
        else
            ::unsetenv("KORVEL_HOME");
        std::error_code ec;
        fs::permissions(root_, fs::perms::all, ec);
        fs::remove_all(root_, ec);
    }

    fs::path file() const { return home_ / "config.toml"; }
    // The temporary files of saves left in the home folder (there must never be any).
    std::vector<std::string> temp_files() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (fs::directory_iterator it(home_, ec), end; !ec && it != end; it.increment(ec)) {
            std::string name = it->path().filename().string();
            if (name != "config.toml" && name != ".korvel.lock" && name.find("config.toml") != std::string::npos)
                out.push_back(name);
        }
        return out;
    }
    void write(std::string_view text) const { write_file(file(), text); }
    std::string text() const { return read_file(file()); }

    static std::string load_error() {
        try {
            load();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(loaded)";
    }
    static std::string save_error(const AppConfig& c = {}) {
        try {
            save(c);
        } catch (const std::exception& e) {
            return e.what();
        }
        return "(saved)";
    }

    fs::path root_, home_;
    std::optional<std::string> saved_;
    bool immutable_ = false;
};

}  // namespace korvel::config::testing
