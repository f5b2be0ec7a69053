#pragma once
// Fixtures of the metadata tests: files made by ffmpeg and exiftool, PNG chunks written by hand.
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace meta_test {

namespace fs = std::filesystem;

inline void write_file(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
}
inline std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
inline std::string q(const fs::path& p) { return "'" + p.string() + "'"; }
// Runs a fixture command line; fails the test when it does not succeed.
inline void sh(const std::string& cmd) {
    int rc = std::system((cmd + " >/dev/null 2>&1").c_str());
    ASSERT_EQ(rc, 0) << cmd;
}
inline std::string sh_out(const std::string& cmd) {
    std::string out;
    FILE* f = ::popen(cmd.c_str(), "r");
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (f) ::pclose(f);
    return out;
}

// A solid-colour image of w × h made by ffmpeg in the format of the extension.
inline void make_image(const fs::path& p, int w, int h, const std::string& extra = "") {
    sh(fmt::format("ffmpeg -loglevel error -y -f lavfi -i color=red:s={}x{} -frames:v 1 {} {}", w, h, extra, q(p)));
}

inline std::string be32(uint32_t v) {
    std::string s(4, '\0');
    s[0] = char(v >> 24), s[1] = char(v >> 16), s[2] = char(v >> 8), s[3] = char(v);
    return s;
}
inline std::string chunk(const std::string& type, const std::string& data) {
    uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(type.data()), 4);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return be32(static_cast<uint32_t>(data.size())) + type + data + be32(static_cast<uint32_t>(crc));
}
inline std::string zlib(const std::string& text) {
    uLongf n = compressBound(text.size());
    std::string out(n, '\0');
    compress(reinterpret_cast<Bytef*>(out.data()), &n, reinterpret_cast<const Bytef*>(text.data()), text.size());
    out.resize(n);
    return out;
}
// A PNG: signature, IHDR, the given chunks, one IDAT and IEND.
inline std::string png(uint32_t w, uint32_t h, uint8_t depth, uint8_t type, const std::string& chunks) {
    std::string ihdr = be32(w) + be32(h) + std::string{char(depth), char(type), 0, 0, 0};
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunks +
           chunk("IDAT", zlib(std::string(16, '\0'))) + chunk("IEND", "");
}

}  // namespace meta_test
