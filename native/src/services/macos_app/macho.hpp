#pragma once
// Mach-O executables (thin or fat): the processor architectures of their slices, and the code
// signature of the first slice that carries one: the leaf certificate's subject from the CMS blob
// (OpenSSL), the team identifier of the code directory and the embedded entitlements.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::services::macos_app::macho {

// The name of a CPU type and subtype as the platform's tools write it ("x86_64", "arm64", "arm64e",
// "i386", "ppc", …), "unknown" for others.
std::string arch_name(uint32_t cputype, uint32_t cpusubtype);

struct Signature {
    std::optional<std::string> leaf_subject;  // the common name (else the one-line subject) of the signer
    std::optional<std::string> team_id;       // from the code directory; none when not set
    std::optional<std::string> entitlements;  // the embedded entitlements plist, as stored
};

struct Summary {
    bool is_macho = false;
    std::vector<std::string> architectures;  // in slice order
    bool signed_ = false;                    // some slice has a code-signature load command
    Signature signature;
};

// Reads only the headers, load commands and the signature blob, never the whole file. A file that
// is not a Mach-O (or is cut short) gives is_macho false and nothing else.
Summary read_file(const std::string& path);

// The signer's certificate subject of a DER CMS SignedData; none when it holds no certificate.
std::optional<std::string> cms_leaf_subject(std::string_view der);

}  // namespace korvel::services::macos_app::macho
