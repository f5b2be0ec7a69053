#pragma once
// Fixtures of the bundle and disk image tests: Info.plist files written with libplist, Mach-O
// headers (thin and fat) with a code signature blob, CMS signatures made with openssl, and UDIF
// images wrapped around ISO 9660 or FAT file systems made with genisoimage or mkfs.fat and mtools.
#include <zlib.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <plist/plist.h>

#include "thumbnails/support.hpp"

namespace apps_test {

using namespace thumbs_test;

inline std::string be32(uint32_t v) {
    return {static_cast<char>(v >> 24), static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 8) & 0xFF),
            static_cast<char>(v & 0xFF)};
}
inline std::string be64(uint64_t v) { return be32(static_cast<uint32_t>(v >> 32)) + be32(static_cast<uint32_t>(v)); }
inline std::string le32(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
            static_cast<char>(v >> 24)};
}

// An Info.plist of string keys, XML or binary, written by libplist.
inline std::string info_plist(const std::map<std::string, std::string>& keys, bool binary = false) {
    plist_t d = plist_new_dict();
    for (auto& [k, v] : keys) plist_dict_set_item(d, k.c_str(), plist_new_string(v.c_str()));
    char* out = nullptr;
    uint32_t len = 0;
    if (binary)
        plist_to_bin(d, &out, &len);
    else
        plist_to_xml(d, &out, &len);
    std::string s(out, len);
    std::free(out);
    plist_free(d);
    return s;
}

// The signature super blob: a code directory (with a team identifier when given), entitlements and
// the CMS blob (empty for an ad-hoc signature).
inline std::string super_blob(const std::optional<std::string>& team, const std::optional<std::string>& entitlements,
                              const std::string& cms) {
    std::string cd = be32(0xfade0c02) + be32(0) + be32(0x20400) + be32(0x2);  // magic, length, version, flags
    cd += be32(0) + be32(0) + be32(0) + be32(0) + be32(0);                    // hash, ident, special, code, limit
    cd += std::string(4, '\0') + be32(0) + be32(0) + be32(team ? 88 : 0);     // sizes…, spare2, scatter, team
    cd.resize(88, '\0');
    if (team) cd += *team + std::string(1, '\0');
    cd.replace(4, 4, be32(static_cast<uint32_t>(cd.size())));
    std::vector<std::pair<uint32_t, std::string>> blobs{{0, cd}};
    if (entitlements)
        blobs.push_back({5, be32(0xfade7171) + be32(static_cast<uint32_t>(entitlements->size() + 8)) + *entitlements});
    blobs.push_back({0x10000, be32(0xfade0b01) + be32(static_cast<uint32_t>(cms.size() + 8)) + cms});
    std::string index, body;
    uint32_t off = 12 + 8 * static_cast<uint32_t>(blobs.size());
    for (auto& [type, b] : blobs) {
        index += be32(type) + be32(off + static_cast<uint32_t>(body.size()));
        body += b;
    }
    std::string sb = be32(0xfade0cc0) + be32(off + static_cast<uint32_t>(body.size())) +
                     be32(static_cast<uint32_t>(blobs.size())) + index + body;
    return sb;
}

// A little-endian 64-bit Mach-O image with a code signature load command pointing at `signature`
// (none when empty).
inline std::string thin_macho(uint32_t cputype, uint32_t sub, const std::string& signature = "") {
    const bool sig = !signature.empty();
    std::string s = le32(0xfeedfacf) + le32(cputype) + le32(sub) + le32(2) + le32(sig ? 2 : 1) + le32(sig ? 40 : 24) +
                    le32(0) + le32(0);
    s += le32(0x32) + le32(24) + std::string(16, '\0');  // LC_BUILD_VERSION (ignored)
    if (sig) {
        const uint32_t dataoff = 4096;
        s += le32(0x1d) + le32(16) + le32(dataoff) + le32(static_cast<uint32_t>(signature.size()));
        s.resize(dataoff, '\0');
        s += signature;
    } else {
        s.resize(1024, '\0');
    }
    return s;
}

inline std::string fat_macho(const std::vector<std::string>& slices,
                             const std::vector<std::pair<uint32_t, uint32_t>>& types) {
    std::string head = be32(0xcafebabe) + be32(static_cast<uint32_t>(slices.size()));
    std::string body;
    uint32_t off = 4096;
    for (size_t i = 0; i < slices.size(); ++i) {
        head += be32(types[i].first) + be32(types[i].second) + be32(off + static_cast<uint32_t>(body.size())) +
                be32(static_cast<uint32_t>(slices[i].size())) + be32(12);
        body += slices[i];
        body.resize((body.size() + 4095) / 4096 * 4096, '\0');
    }
    head.resize(off, '\0');
    return head + body;
}

// A DER CMS signature by a self-signed certificate whose subject's common name is `cn`.
inline std::string cms_signature(const fs::path& dir, const std::string& cn) {
    sh(
        fmt::format("cd {} && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 2 -subj "
                    "'/CN={}/OU=ABCDE12345/O=Test' 2>/dev/null"
                    " && printf cd > cd.bin && openssl cms -sign -binary -nodetach -outform DER -in cd.bin -signer "
                    "cert.pem -inkey key.pem -out sig.der",
                    q(dir), cn));
    return read_file(dir / "sig.der");
}

// An application bundle folder.
inline fs::path make_app(const fs::path& root, const std::string& name, const std::optional<std::string>& plist,
                         const std::string& exe_name = "", const std::string& exe = "") {
    const fs::path app = root / name;
    fs::create_directories(app / "Contents" / "MacOS");
    if (plist) write_file(app / "Contents" / "Info.plist", *plist);
    if (!exe_name.empty()) write_file(app / "Contents" / "MacOS" / exe_name, exe);
    return app;
}

// A UDIF image of `fs_image` (one partition, zlib chunks of at most 1 MiB), with extra resources
// of the resource fork ("icns" entries as raw data).
inline std::string udif_of(std::string img, const std::vector<std::pair<std::string, std::string>>& resources = {}) {
    img.resize((img.size() + 511) / 512 * 512, '\0');
    const uint64_t sectors = img.size() / 512;
    std::string data, chunks;
    uint32_t nchunks = 0;
    const uint64_t per = 2048;  // sectors per chunk
    for (uint64_t s = 0; s < sectors; s += per) {
        const uint64_t n = std::min(per, sectors - s);
        uLongf len = compressBound(n * 512);
        std::string out(len, '\0');
        compress2(reinterpret_cast<Bytef*>(out.data()), &len, reinterpret_cast<const Bytef*>(img.data() + s * 512),
                  n * 512, 6);
        out.resize(len);
        chunks += be32(0x80000005) + be32(0) + be64(s) + be64(n) + be64(data.size()) + be64(out.size());
        data += out;
        ++nchunks;
    }
    chunks += be32(0xffffffff) + be32(0) + be64(sectors) + be64(0) + be64(data.size()) + be64(0);
    ++nchunks;
    std::string mish = "mish" + be32(1) + be64(0) + be64(sectors) + be64(0) + be32(0) + be32(2) + std::string(24, '\0');
    mish += std::string(136, '\0') + be32(nchunks) + chunks;

    plist_t root = plist_new_dict();
    plist_t fork = plist_new_dict();
    plist_t blkx = plist_new_array();
    plist_t part = plist_new_dict();
    plist_dict_set_item(part, "Attributes", plist_new_string("0x0050"));
    plist_dict_set_item(part, "CFName", plist_new_string("whole disk (Apple_ISO : 0)"));
    plist_dict_set_item(part, "Data", plist_new_data(mish.data(), mish.size()));
    plist_dict_set_item(part, "ID", plist_new_string("0"));
    plist_dict_set_item(part, "Name", plist_new_string("whole disk (Apple_ISO : 0)"));
    plist_array_append_item(blkx, part);
    plist_dict_set_item(fork, "blkx", blkx);
    std::map<std::string, plist_t> extra;
    for (auto& [type, bytes] : resources) {
        if (!extra.count(type)) {
            extra[type] = plist_new_array();
            plist_dict_set_item(fork, type.c_str(), extra[type]);
        }
        plist_t r = plist_new_dict();
        plist_dict_set_item(r, "Attributes", plist_new_string("0x0000"));
        plist_dict_set_item(r, "Data", plist_new_data(bytes.data(), bytes.size()));
        plist_array_append_item(extra[type], r);
    }
    plist_dict_set_item(root, "resource-fork", fork);
    char* out = nullptr;
    uint32_t len = 0;
    plist_to_xml(root, &out, &len);
    std::string xml(out, len);
    std::free(out);
    plist_free(root);

    std::string koly = "koly" + be32(4) + be32(512) + be32(1) + be64(0) + be64(0) + be64(data.size()) + be64(0) +
                       be64(0) + be32(1) + be32(1);
    koly += std::string(16, '\0') + std::string(136, '\0');
    koly += be64(data.size()) + be64(xml.size()) + std::string(120, '\0') + std::string(136, '\0');
    koly += be32(1) + be64(sectors) + std::string(12, '\0');
    return data + xml + koly;
}

// An ISO 9660 image (Rock Ridge) of the folder `tree`.
inline std::string iso_of(const fs::path& tree, const fs::path& out) {
    sh(fmt::format("genisoimage -quiet -R -V TESTVOL -o {} {}", q(out), q(tree)));
    return read_file(out);
}

}  // namespace apps_test
