// minisign verification against keys and signatures made by the minisign tool itself.
#include <gtest/gtest.h>

#include "framework/minisign.hpp"
#include "services_support.hpp"
#include "utils/error.hpp"

namespace fs = std::filesystem;
namespace ms = korvel::framework::minisign;
using korvel::test::read_text;
using korvel::test::sh;
using korvel::test::TempDir;
using korvel::test::write_text;

namespace {

// Runs the minisign tool to make keys and signatures, then checks that the parser and both verify
// functions accept them and refuse changed ones with the right message. The fixture makes two key
// pairs, one package and three signatures of it in a temporary directory, and the tests read them
// back through key and sig. This encoder supplies Base64 forms the tool does not write itself, and
// error_of turns a refusal into text that can be compared.
std::string base64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        // The casts to unsigned char matter: a byte from 0x80 up would otherwise be sign-extended
        // where char is signed, and t would be indexed out of range. "Man" gives 0x4D616E, which
        // splits into 19, 22, 5 and 46, so "TWFu".
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
    }
    // One byte left over fills two characters and two pads: "M" gives 19 and 16, so "TQ==". Two
    // bytes left over fill three characters and one pad.
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

// An empty result means that f threw nothing. Only korvel::Error is caught, so an exception of
// another type still fails the test.
std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const korvel::Error& e) {
        return e.what();
    }
    return "";
}

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        if (sh("command -v minisign >/dev/null 2>&1") != 0) GTEST_SKIP() << "minisign is not installed";
        auto d = dir.path().string();
        // -W makes a key without a password, so that neither this call nor the signing below stops
        // at a prompt.
        ASSERT_EQ(sh("cd " + d + " && minisign -G -W -p a.pub -s a.key >/dev/null 2>&1"), 0);
        ASSERT_EQ(sh("cd " + d + " && minisign -G -W -p b.pub -s b.key >/dev/null 2>&1"), 0);
        std::string package(300000, '\0');
        // The conversion to char keeps the low byte, so the content runs through all 256 byte
        // values, zero included: index 0 gives 3, and index 37 gives 262, kept as 6.
        for (size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 + 3);
        write_text(dir / "package.bin", package);
        // The trusted comment is set by hand because the tests compare it and alter it. Without -x
        // the tool writes package.bin.minisig beside the package.
        ASSERT_EQ(sh("cd " + d + " && minisign -S -s a.key -m package.bin -t 'korvel 1.2.0' >/dev/null 2>&1"), 0);
        // -l asks for the legacy algorithm, which signs the content itself and not a hash of it,
        // so verifying has to tell the two apart.
        ASSERT_EQ(sh("cd " + d + " && minisign -S -l -s a.key -m package.bin -x legacy.minisig >/dev/null 2>&1"), 0);
        ASSERT_EQ(sh("cd " + d + " && minisign -S -s b.key -m package.bin -x other.minisig >/dev/null 2>&1"), 0);
    }
    ms::PublicKey key(const char* name) { return ms::parse_public_key(read_text(dir / name)); }
    ms::Signature sig(const char* name) { return ms::parse_signature(read_text(dir / name)); }
    TempDir dir;
};

}  // namespace

TEST_F(Minisign, AcceptsGoodSignaturesOfBothAlgorithms) {
    auto prehashed = sig("package.bin.minisig");
    auto legacy = sig("legacy.minisig");
    EXPECT_TRUE(prehashed.prehashed);
    EXPECT_FALSE(legacy.prehashed);
    EXPECT_EQ(prehashed.trusted_comment, "korvel 1.2.0");
    std::string content = read_text(dir / "package.bin");
    EXPECT_NO_THROW(ms::verify(key("a.pub"), prehashed, content));
    EXPECT_NO_THROW(ms::verify(key("a.pub"), legacy, content));
    EXPECT_NO_THROW(ms::verify_file(key("a.pub"), prehashed, dir / "package.bin"));
    EXPECT_NO_THROW(ms::verify_file(key("a.pub"), legacy, dir / "package.bin"));
}

TEST_F(Minisign, TakesTheKeyInEveryFormTheSettingsMayHold) {
    std::string file = read_text(dir / "a.pub");
    // The public key file is a comment line followed by the key line. What stays here is the bare
    // key with its line end still on it.
    std::string key_line = file.substr(file.find('\n') + 1);
    auto expected = key("a.pub");
    for (const std::string& form : {file, base64(file), key_line}) {
        auto k = ms::parse_public_key(form);
        EXPECT_EQ(k.key, expected.key);
        EXPECT_EQ(k.key_id, expected.key_id);
    }
    // The signature file may come as Base64 too (update servers send it so).
    auto s = ms::parse_signature(base64(read_text(dir / "package.bin.minisig")));
    EXPECT_NO_THROW(ms::verify_file(expected, s, dir / "package.bin"));
}

TEST_F(Minisign, RefusesATamperedPackage) {
    std::string content = read_text(dir / "package.bin");
    // Flipping one bit keeps the size and leaves the key id in the signature valid, so only the
    // check of the content can refuse it.
    content[123456] ^= 1;
    write_text(dir / "tampered.bin", content);
    for (const char* name : {"package.bin.minisig", "legacy.minisig"}) {
        auto s = sig(name);
        EXPECT_EQ(error_of([&] { ms::verify(key("a.pub"), s, content); }), "the signature does not match the package")
            << name;
        EXPECT_EQ(error_of([&] { ms::verify_file(key("a.pub"), s, dir / "tampered.bin"); }),
                  "the signature does not match the package")
            << name;
    }
}

TEST_F(Minisign, RefusesASignatureOfAnotherKey) {
    std::string content = read_text(dir / "package.bin");
    // A key id that differs is reported as such, and not as a damaged package.
    EXPECT_EQ(error_of([&] { ms::verify(key("a.pub"), sig("other.minisig"), content); }),
              "the package was signed with a different key");
    EXPECT_EQ(error_of([&] { ms::verify(key("b.pub"), sig("package.bin.minisig"), content); }),
              "the package was signed with a different key");
    // Same key id, other key: the signature itself fails.
    auto forged = key("b.pub");
    // With the id of a.pub copied in, the comparison of ids passes and the key bytes of b.pub have
    // to fail the signature.
    forged.key_id = key("a.pub").key_id;
    EXPECT_FALSE(error_of([&] { ms::verify(forged, sig("package.bin.minisig"), content); }).empty());
}

TEST_F(Minisign, RefusesAnAlteredTrustedComment) {
    std::string text = read_text(dir / "package.bin.minisig");
    auto pos = text.find("korvel 1.2.0");
    ASSERT_NE(pos, std::string::npos);
    // Both texts are 12 characters long, so the file keeps its shape. The signature of the package
    // still holds; it is the second, global signature that covers the trusted comment.
    text.replace(pos, 12, "korvel 9.9.9");
    EXPECT_EQ(error_of([&] { ms::verify(key("a.pub"), ms::parse_signature(text), read_text(dir / "package.bin")); }),
              "the signature's trusted comment has been altered");
}

TEST_F(Minisign, RefusesMalformedSignatureFiles) {
    std::string good = read_text(dir / "package.bin.minisig");
    // The four lines are the untrusted comment, the signature, the trusted comment and the global
    // signature. Most cases below break one of them and keep the rest as the tool wrote them.
    auto lines = [&] {
        std::vector<std::string> out;
        std::stringstream ss(good);
        for (std::string l; std::getline(ss, l);) out.push_back(l);
        return out;
    }();
    ASSERT_EQ(lines.size(), 4u);
    auto join = [](std::vector<std::string> ls) {
        std::string s;
        for (auto& l : ls) s += l + "\n";
        return s;
    };
    std::vector<std::pair<std::string, std::string>> cases = {
        {"", "empty"},
        {join({lines[0], lines[1]}), "two lines"},
        {join({"comment: x", lines[1], lines[2], lines[3]}), "no untrusted comment"},
        {join({lines[0], "not*base64", lines[2], lines[3]}), "bad Base64"},
        {join({lines[0], lines[1].substr(0, 40), lines[2], lines[3]}), "short signature"},
        {join({lines[0], base64("Xx" + std::string(72, 'a')), lines[2], lines[3]}), "unknown algorithm"},
        {join({lines[0], lines[1], "comment: korvel", lines[3]}), "no trusted comment"},
        {join({lines[0], lines[1], lines[2], lines[3].substr(0, 20)}), "short global signature"},
    };
    for (auto& [text, what] : cases) {
        std::string err = error_of([&] { ms::parse_signature(text); });
        EXPECT_TRUE(err.starts_with("the signature is malformed")) << what << ": " << err;
    }
}

// Needs no fixture, so it runs without the tool installed. The last text has the right two lines,
// but its key is valid Base64 for just two bytes.
TEST(MinisignKey, RefusesMalformedKeys) {
    for (const std::string& text : {std::string(""), std::string("untrusted comment: x\n"), std::string("abc"),
                                    std::string("untrusted comment: x\nRWQ=\n")}) {
        EXPECT_THROW(ms::parse_public_key(text), korvel::Error) << text;
    }
}
