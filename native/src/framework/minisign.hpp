#pragma once
// Verification of minisign signatures (Ed25519, libsodium): a public key, a signature file and the
// signed bytes. Both signature algorithms are understood: "Ed" signs the bytes themselves, "ED" signs
// their BLAKE2b-512 hash. The global signature over the trusted comment is always checked.
// Every failure throws korvel::Error with a text that says what is wrong.
#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::framework::minisign {

struct PublicKey {
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 32> key{};
};

struct Signature {
    bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 hash of the content
    std::array<unsigned char, 8> key_id{};
    std::array<unsigned char, 64> signature{};
    std::string trusted_comment;  // the text after "trusted comment: "
    std::array<unsigned char, 64> global_signature{};
};

// Accepts the text of a public-key file (an "untrusted comment:" line, then the key line), the key
// line alone, or the Base64 of either (the form the application's settings carry).
PublicKey parse_public_key(std::string_view text);

// Accepts the text of a ".minisig" file or the Base64 of it.
Signature parse_signature(std::string_view text);

// Throws unless `signature` is a valid signature of `content` by `key`.
void verify(const PublicKey& key, const Signature& signature, std::string_view content);

// The same for a file, read in pieces for the prehashed algorithm.
void verify_file(const PublicKey& key, const Signature& signature, const std::filesystem::path& file);

// Base64 (standard alphabet, padding optional); throws on any other character.
std::string base64_decode(std::string_view text);

}  // namespace korvel::framework::minisign
