/*
 * Reads architectures and code signature data out of a Mach-O file, thin or universal, by parsing
 * its bytes directly. read_file opens the file and, for a universal one, checks the whole slice
 * table before read_slice visits each image. read_slice walks the load commands to the signature,
 * parse_super_blob splits that into its parts, and cms_leaf_subject names the signer through
 * OpenSSL. One Summary is passed along and filled on the way, and the first slice with a signature
 * settles the signature fields. The signature is described, not verified.
 */
#include "services/macos_app/macho.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>

#include <fmt/format.h>
#include <openssl/cms.h>
#include <openssl/x509.h>

#include "services/filesystem/entry.hpp"
#include "utils/file_read.hpp"

namespace korvel::services::macos_app::macho {

namespace {

// Combined with a base CPU type by OR: 12 | 0x01000000 is 0x0100000c, which arch_name reports as
// an arm64 variant.
constexpr uint32_t kCpuArch64 = 0x01000000;
constexpr uint32_t kCpuArch64_32 = 0x02000000;
constexpr uint32_t kLcCodeSignature = 0x1d;
// 16 MiB. Sizes come from the file itself, so they are capped before a buffer of that size is
// allocated.
constexpr uint32_t kMaxLoadCommandBytes = 16u << 20;
constexpr uint32_t kMaxSignatureBytes = 16u << 20;
constexpr uint32_t kMaxFatArchs = 64;

// Owns the descriptor and closes it on every return path. It is passed by reference, since a copy
// would close the same descriptor twice.
struct File {
    int fd = -1;
    uint64_t size = 0;
    ~File() {
        if (fd >= 0) ::close(fd);
    }
    bool read(uint64_t at, size_t n, std::string& out) const {
        // Testing `at` first keeps size - at from wrapping below zero, and no sum is formed that
        // could overflow.
        if (at > size || n > size - at) return false;
        out.resize(n);
        return utils::file_read::read_exact_at(fd, out.data(), n, at) == static_cast<ssize_t>(n);
    }
};

// Does no bounds check: the caller must have at + 4 bytes. Assembling single bytes makes the
// result independent of the host's byte order and of alignment; 00 00 00 1d is 0x1d read as
// big-endian and 0x1d000000 as little-endian.
uint32_t rd32(std::string_view s, size_t at, bool big) {
    const auto* p = reinterpret_cast<const uint8_t*>(s.data() + at);
    return big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
               : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
}
uint64_t rd64be(std::string_view s, size_t at) { return uint64_t{rd32(s, at, true)} << 32 | rd32(s, at + 4, true); }

// The signature super blob: code directory (team identifier), entitlements and the CMS wrapper.
Signature parse_super_blob(std::string_view b) {
    Signature sig;
    if (b.size() < 12 || rd32(b, 0, true) != 0xfade0cc0) return sig;
    const uint32_t length = std::min<uint32_t>(rd32(b, 4, true), static_cast<uint32_t>(b.size()));
    const uint32_t count = rd32(b, 8, true);
    if (count > (length - 12) / 8) return sig;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t type = rd32(b, 12 + i * 8, true), off = rd32(b, 16 + i * 8, true);
        // The entry must leave room for the blob's own 8 bytes of magic and length, which are read
        // next. A bad entry is skipped and the others still count.
        if (off > length || length - off < 8) continue;
        const uint32_t magic = rd32(b, off, true);
        const uint32_t blen = rd32(b, off + 4, true);
        if (blen < 8 || blen > length - off) continue;
        std::string_view blob = b.substr(off, blen);
        // The slot type and the blob's magic must agree. 52 bytes are needed because the team
        // offset occupies bytes 48 to 51.
        if (type == 0 && magic == 0xfade0c02 && blob.size() >= 52) {
            const uint32_t version = rd32(blob, 8, true);
            // Older versions of this structure have no team offset, so those bytes would mean
            // something else.
            if (version >= 0x20200) {
                const uint32_t team = rd32(blob, 48, true);
                if (team != 0 && team < blob.size()) {
                    std::string_view rest = blob.substr(team);
                    // The identifier ends at its NUL, or at the end of the blob when there is
                    // none.
                    std::string id(rest.substr(0, rest.find('\0')));
                    if (!id.empty()) sig.team_id = services::filesystem::lossy_text(id);
                }
            }
        } else if (type == 5 && magic == 0xfade7171) {
            // Skips the blob's magic and length; what remains is the property list that
            // get_macos_app_metadata parses.
            sig.entitlements = std::string(blob.substr(8));
        } else if (type == 0x10000 && magic == 0xfade0b01 && blob.size() > 8) {
            sig.leaf_subject = cms_leaf_subject(blob.substr(8));
        }
    }
    return sig;
}

struct Slice {
    uint64_t offset, size;
    std::string arch;
};

// One thin image at `at`: its architecture, and its signature when it has one.
bool read_slice(const File& f, uint64_t at, uint64_t limit, Summary& out, std::string* arch) {
    std::string h;
    // A 64-bit header has 32 bytes and a 32-bit one 28; the second attempt admits an image too
    // short for the first.
    if (!f.read(at, 32, h) && !f.read(at, 28, h)) return false;
    // Read as big-endian whatever the file's order, so the magic also reveals that order: the
    // bytes cf fa ed fe give 0xcffaedfe, a little-endian 64-bit image.
    const uint32_t m = rd32(h, 0, true);
    bool big, is64;
    if (m == 0xfeedface || m == 0xfeedfacf)
        big = true;
    else if (m == 0xcefaedfe || m == 0xcffaedfe)
        big = false;
    else
        return false;
    is64 = m == 0xfeedfacf || m == 0xcffaedfe;
    const uint32_t cputype = rd32(h, 4, big), sub = rd32(h, 8, big);
    const uint32_t ncmds = rd32(h, 16, big), sizeofcmds = rd32(h, 20, big);
    if (arch) *arch = arch_name(cputype, sub);
    // The architecture is already reported here, so an earlier signature or an oversized command
    // area costs nothing but the signature search. True means "this is Mach-O", even when later
    // reads fail.
    if (out.signed_ || sizeofcmds > kMaxLoadCommandBytes) return true;
    const uint64_t header = is64 ? 32 : 28;
    std::string cmds;
    if (!f.read(at + header, sizeofcmds, cmds)) return true;
    size_t p = 0;
    for (uint32_t i = 0; i < ncmds && p + 8 <= cmds.size(); ++i) {
        const uint32_t cmd = rd32(cmds, p, big), cmdsize = rd32(cmds, p + 4, big);
        // A size below 8 could not cover the command's own header, and zero would leave p standing
        // still; a size past the end would lead outside the buffer.
        if (cmdsize < 8 || cmdsize > cmds.size() - p) break;
        if (cmd == kLcCodeSignature && cmdsize >= 16) {
            // Set before the data is read, so an oversized or unreadable signature still counts as
            // signed, with its details left empty.
            out.signed_ = true;
            const uint32_t dataoff = rd32(cmds, p + 8, big), datasize = rd32(cmds, p + 12, big);
            std::string blob;
            // dataoff counts from the start of this image, not of the file, so it is checked
            // against the slice's size and added to `at` for the read.
            if (datasize <= kMaxSignatureBytes && dataoff <= limit && datasize <= limit - dataoff &&
                f.read(at + dataoff, datasize, blob))
                out.signature = parse_super_blob(blob);
            break;
        }
        p += cmdsize;
    }
    return true;
}

}  // namespace

std::string arch_name(uint32_t cputype, uint32_t cpusubtype) {
    // The top byte holds flag bits, not the subtype: 0x80000002 becomes 2, which gives "arm64e"
    // for 64-bit ARM.
    const uint32_t sub = cpusubtype & 0x00ffffff;
    switch (cputype) {
        case 7:
            return "i386";
        case 7 | kCpuArch64:
            return sub == 8 ? "x86_64h" : "x86_64";
        case 12 | kCpuArch64:
            return sub == 2 ? "arm64e" : "arm64";
        case 12 | kCpuArch64_32:
            return "arm64_32";
        case 18:
            return "ppc";
        case 18 | kCpuArch64:
            return "ppc64";
        case 12:
            switch (sub) {
                case 5:
                    return "armv4t";
                case 6:
                    return "armv6";
                case 7:
                    return "armv5";
                case 9:
                    return "armv7";
                case 10:
                    return "armv7f";
                case 11:
                    return "armv7s";
                case 12:
                    return "armv7k";
                case 14:
                    return "armv6m";
                case 15:
                    return "armv7m";
                case 16:
                    return "armv7em";
                default:
                    return "arm";
            }
        default:
            return "unknown";
    }
}

std::optional<std::string> cms_leaf_subject(std::string_view der) {
    if (der.empty() || der.size() > INT32_MAX) return std::nullopt;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    std::unique_ptr<CMS_ContentInfo, decltype(&CMS_ContentInfo_free)> cms(
        d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(der.size())), &CMS_ContentInfo_free);
    if (!cms) return std::nullopt;
    // get1 hands over a list that must be freed below, whereas the signer infos from get0 stay
    // owned by cms.
    STACK_OF(X509)* certs = CMS_get1_certs(cms.get());
    if (!certs) return std::nullopt;
    X509* leaf = nullptr;
    if (STACK_OF(CMS_SignerInfo)* infos = CMS_get0_SignerInfos(cms.get()); infos && sk_CMS_SignerInfo_num(infos) > 0) {
        CMS_SignerInfo* si = sk_CMS_SignerInfo_value(infos, 0);
        // The certificate list need not begin with the signer's, so the first signer is matched
        // against each entry; zero means a match. Without a match the first certificate is used.
        for (int i = 0; i < sk_X509_num(certs) && !leaf; ++i)
            if (CMS_SignerInfo_cert_cmp(si, sk_X509_value(certs, i)) == 0) leaf = sk_X509_value(certs, i);
    }
    if (!leaf && sk_X509_num(certs) > 0) leaf = sk_X509_value(certs, 0);
    std::optional<std::string> subject;
    if (leaf) {
        X509_NAME* name = X509_get_subject_name(leaf);
        // The common name is preferred; a subject without one is given as a single line with all
        // its parts.
        const int at = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
        if (at >= 0) {
            unsigned char* utf8 = nullptr;
            const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, at)));
            if (n >= 0 && utf8)
                subject = services::filesystem::lossy_text(
                    std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
            OPENSSL_free(utf8);
        } else if (char* line = X509_NAME_oneline(name, nullptr, 0)) {
            subject = services::filesystem::lossy_text(line);
            OPENSSL_free(line);
        }
    }
    // leaf and its name point into certs, so the text has to be copied before this.
    sk_X509_pop_free(certs, X509_free);
    return subject;
}

Summary read_file(const std::string& path) {
    Summary out;
    File f;
    f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);  // a FIFO must not hold the open
    if (f.fd < 0) return out;
    struct stat st {};
    // Checked on the open descriptor, so the type and size belong to the very file being read.
    if (::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) return out;
    f.size = static_cast<uint64_t>(st.st_size);
    std::string h;
    if (!f.read(0, 8, h)) return out;
    const uint32_t m = rd32(h, 0, true);
    if (m == 0xcafebabe || m == 0xcafebabf) {
        const bool wide = m == 0xcafebabf;
        const uint32_t n = rd32(h, 4, true);
        if (n == 0 || n > kMaxFatArchs) return out;  // also what tells a Java class file apart
        // Table entries take 32 bytes with 64-bit offsets and 20 with 32-bit ones. Two narrow
        // entries therefore fill bytes 8 to 47 of the file.
        const size_t entry = wide ? 32 : 20;
        std::string table;
        if (!f.read(8, n * entry, table)) return out;
        std::vector<Slice> slices;
        for (uint32_t i = 0; i < n; ++i) {
            const size_t e = i * entry;
            const uint32_t cputype = rd32(table, e, true), sub = rd32(table, e + 4, true);
            uint64_t off = wide ? rd64be(table, e + 8) : rd32(table, e + 8, true);
            uint64_t size = wide ? rd64be(table, e + 16) : rd32(table, e + 12, true);
            // One slice outside the file rejects the whole file: out is still untouched here, so
            // the caller gets an empty Summary.
            if (off > f.size || size > f.size - off) return out;
            slices.push_back({off, size, arch_name(cputype, sub)});
        }
        out.is_macho = true;
        for (auto& s : slices) {
            out.architectures.push_back(s.arch);
            // The architecture comes from the table, so a slice that read_slice cannot parse is
            // still listed.
            read_slice(f, s.offset, s.size, out, nullptr);
        }
        return out;
    }
    std::string arch;
    // A thin file is one image at offset 0 whose limit is the file size; without a known magic the
    // result is empty.
    if (!read_slice(f, 0, f.size, out, &arch)) return Summary{};
    out.is_macho = true;
    out.architectures.push_back(arch);
    return out;
}

}  // namespace korvel::services::macos_app::macho
