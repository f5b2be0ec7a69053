/*
 * Turns minisign key and signature text into fixed-size byte arrays, then checks them against
 * content held in memory or read from a file. The parsers first undo an outer Base64 layer, split
 * the text into lines, decode the binary ones and check their lengths before copying. Both verify
 * functions then run the same sequence: initialise libsodium, match the key ids, check the
 * signature over the trusted comment, and last check the content. A normal return is the only sign
 * of success, since every mismatch throws.
 */
#include "framework/minisign.hpp"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <vector>

#include "utils/error.hpp"

namespace korvel::framework::minisign {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: exactly one is removed, and any further space stays in
// the comment text that was signed.
constexpr std::string_view kTrusted = "trusted comment: ";

void ensure_sodium() {
    // The static runs sodium_init once and keeps its result, so after a failure each later call
    // throws again. A result of 1 means already initialised, which is why only negatives count.
    static const int rc = sodium_init();
    if (rc < 0) throw Error("the signature library could not be initialised");
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r' || s.front() == '\n'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

// The returned views point into the caller's text, which must outlive them. Empty lines are kept,
// but a final newline adds none: "a\n" gives just "a".
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

// When `text` is not already a key or signature file but the Base64 of one, its decoded text.
std::string unwrap_base64(std::string_view text) {
    text = trim(text);
    if (text.starts_with(kUntrusted)) return std::string(text);
    if (text.find('\n') != std::string_view::npos) return std::string(text);
    // A bare key line is itself valid Base64, so decoding proves nothing; only a result that
    // starts with the comment prefix is taken. Otherwise the text goes back as it came, and the
    // parser reports what is wrong.
    try {
        std::string decoded = base64_decode(text);
        if (std::string_view(decoded).starts_with(kUntrusted)) return decoded;
    } catch (const Error&) {}
    return std::string(text);
}

}  // namespace

std::string base64_decode(std::string_view text) {
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    text = trim(text);
    while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    std::string out;
    out.reserve(text.size() * 3 / 4);
    unsigned buf = 0;
    int bits = 0;
    for (char c : text) {
        int v = value(c);
        if (v < 0) throw Error("invalid Base64 text");
        // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. For "TWE=", T
        // and W (19, 22) make 1238, and 1238 >> 4 is 77, 'M'; the 4 bits left plus E (4) give 97,
        // 'a'. Older bits shift out of the unsigned buffer harmlessly.
        buf = (buf << 6) | (unsigned)v;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<char>((buf >> bits) & 0xff));
        }
    }
    // Six bits left over mean a lone last character, which cannot form a byte; 2 or 4 left over
    // are normal for unpadded endings.
    if (bits >= 6) throw Error("invalid Base64 text");
    return out;
}

PublicKey parse_public_key(std::string_view input) {
    std::string text = unwrap_base64(input);
    std::string_view key_line;
    for (auto line : lines_of(text)) {
        line = trim(line);
        if (line.empty() || line.starts_with(kUntrusted)) continue;
        key_line = line;
        break;
    }
    if (key_line.empty()) throw Error("the public key is empty");
    std::string raw;
    try {
        raw = base64_decode(key_line);
    } catch (const Error&) {
        throw Error("the public key is not valid Base64");
    }
    // 2 bytes of algorithm, 8 of key id and 32 of key. The exact length check keeps the fixed
    // offsets below in bounds.
    if (raw.size() != 42) throw Error("the public key has the wrong length");
    if (raw[0] != 'E' || raw[1] != 'd') throw Error("the public key is not an Ed25519 key");
    PublicKey k;
    std::memcpy(k.key_id.data(), raw.data() + 2, 8);
    std::memcpy(k.key.data(), raw.data() + 10, 32);
    return k;
}

Signature parse_signature(std::string_view input) {
    std::string text = unwrap_base64(input);
    auto lines = lines_of(text);
    // untrusted comment, signature, trusted comment, global signature
    std::vector<std::string_view> content;
    // Blank lines are dropped, but the others are stored untrimmed, because the trusted comment's
    // own spaces are signed.
    for (auto l : lines)
        if (!trim(l).empty()) content.push_back(l);
    if (content.size() < 4) throw Error("the signature is malformed: it must have four lines");
    if (!trim(content[0]).starts_with(kUntrusted))
        throw Error("the signature is malformed: the untrusted comment line is missing");
    std::string raw;
    try {
        raw = base64_decode(content[1]);
    } catch (const Error&) {
        throw Error("the signature is malformed: the signature line is not valid Base64");
    }
    // 2 bytes of algorithm, 8 of key id and 64 of signature.
    if (raw.size() != 74) throw Error("the signature is malformed: the signature has the wrong length");
    Signature s;
    // The two algorithms differ only in the case of the second letter, and this flag later decides
    // whether the content is hashed first.
    if (raw[0] == 'E' && raw[1] == 'd')
        s.prehashed = false;
    else if (raw[0] == 'E' && raw[1] == 'D')
        s.prehashed = true;
    else
        throw Error("the signature is malformed: unknown signature algorithm");
    std::memcpy(s.key_id.data(), raw.data() + 2, 8);
    std::memcpy(s.signature.data(), raw.data() + 10, 64);
    std::string_view tc = content[2];
    if (!tc.starts_with(kTrusted)) throw Error("the signature is malformed: the trusted comment line is missing");
    tc.remove_prefix(kTrusted.size());
    s.trusted_comment = std::string(tc);
    std::string global;
    try {
        global = base64_decode(content[3]);
    } catch (const Error&) {
        throw Error("the signature is malformed: the global signature is not valid Base64");
    }
    if (global.size() != 64) throw Error("the signature is malformed: the global signature has the wrong length");
    std::memcpy(s.global_signature.data(), global.data(), 64);
    return s;
}

namespace {

void check_key_and_global(const PublicKey& key, const Signature& sig) {
    // The id only tells which key was used, so a wrong key gets its own message; the proof is in
    // the signature checks.
    if (key.key_id != sig.key_id) throw Error("the package was signed with a different key");
    // The global signature covers the 64 raw signature bytes followed directly by the comment
    // text, so a 10-byte comment makes a 74-byte message. This ties the comment to this one
    // signature.
    std::string signed_comment(reinterpret_cast<const char*>(sig.signature.data()), sig.signature.size());
    signed_comment += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(),
                                    reinterpret_cast<const unsigned char*>(signed_comment.data()),
                                    signed_comment.size(), key.key.data()) != 0)
        throw Error("the signature's trusted comment has been altered");
}

void check_content(const PublicKey& key, const Signature& sig, const unsigned char* data, size_t size) {
    if (crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) != 0)
        throw Error("the signature does not match the package");
}

}  // namespace

void verify(const PublicKey& key, const Signature& sig, std::string_view content) {
    ensure_sodium();
    check_key_and_global(key, sig);
    if (sig.prehashed) {
        // The full 64-byte length matters: BLAKE2b mixes the output length into its result, so a
        // shorter hash is not a prefix of this one and would not match.
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(content.data()), content.size(),
                           nullptr, 0);
        check_content(key, sig, hash, sizeof hash);
    } else {
        check_content(key, sig, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    }
}

void verify_file(const PublicKey& key, const Signature& sig, const std::filesystem::path& file) {
    ensure_sodium();
    // Runs before the file is opened, so a wrong key or altered comment costs no disk read.
    check_key_and_global(key, sig);
    std::ifstream in(file, std::ios::binary);
    if (!in) throw Error(fmt::format("cannot read {}", file.string()));
    if (sig.prehashed) {
        crypto_generichash_state st;
        // No key and the same output length as in verify, so both give the same hash for the same
        // bytes.
        crypto_generichash_init(&st, nullptr, 0, crypto_generichash_BYTES_MAX);
        std::vector<char> buf(1 << 16);
        while (in) {
            in.read(buf.data(), (std::streamsize)buf.size());
            auto n = in.gcount();
            // The last read usually comes up short and sets the fail state, yet its bytes still
            // count: 100000 bytes arrive as 65536, then 34464.
            if (n > 0) crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(buf.data()), (size_t)n);
        }
        // Reaching the end also sets the fail bit, so only the bad bit tells a read error from a
        // normal finish.
        if (in.bad()) throw Error(fmt::format("cannot read {}", file.string()));
        unsigned char hash[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&st, hash, sizeof hash);
        check_content(key, sig, hash, sizeof hash);
    } else {
        // Here the signature covers the content itself and is checked in one call, so the whole
        // file is held in memory.
        std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) throw Error(fmt::format("cannot read {}", file.string()));
        check_content(key, sig, reinterpret_cast<const unsigned char*>(content.data()), content.size());
    }
}

}  // namespace korvel::framework::minisign
