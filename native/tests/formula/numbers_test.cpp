// The number form of the JSON writer: the fewest digits that read back as the same double, checked
// against Python's repr(float) over a table of doubles, laid out in this system's notation.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <sstream>

#include "services/workspace_formula/json_out.hpp"

namespace wf = korvel::services::workspace_formula;

namespace {

// Compares exact texts. The rows pin both sides of each switch of notation: 0.000012 stays fixed
// while 1e-6 takes an exponent, and 9999999999999998.0 stays fixed while 1e16 does not. Whole
// numbers keep a ".0", and NaN and infinity, which JSON has no number for, become null.
TEST(FormulaNumbers, Notation) {
    struct Case {
        double d;
        const char* want;
    };
    const Case cases[] = {
        {0.0, "0.0"},
        {-0.0, "-0.0"},
        {3, "3.0"},
        {2.5, "2.5"},
        {100, "100.0"},
        {-7, "-7.0"},
        {0.00001, "0.00001"},
        {0.000012, "0.000012"},
        {1e-6, "1e-6"},
        {1.5e-7, "1.5e-7"},
        {2.5e-7, "2.5e-7"},
        {1000000000000000.0, "1000000000000000.0"},
        {9999999999999998.0, "9999999999999998.0"},
        {1e16, "1e+16"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {5e-324, "5e-324"},
        {0.1, "0.1"},
        {0.30000000000000004, "0.30000000000000004"},
        {123456.789, "123456.789"},
        {-1.25e20, "-1.25e+20"},
        {std::nan(""), "null"},
        {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(wf::format_number(c.d), c.want) << c.want;
}

// A number reduced to what its notations must agree on: "1e-05" and "0.00001" both become {false,
// "1", -5} and compare equal.
struct Shortest {
    bool negative;
    std::string digits;  // no leading or trailing zeros
    int exponent;        // of the first digit
    bool operator==(const Shortest&) const = default;
};

// Digits and exponent of a decimal text in either notation ("1e-05", "123.45", "0.001").
Shortest digits_of(std::string s) {
    // The text needs at least one non-zero digit: without one, `first` below is npos and substr
    // throws.
    Shortest r{false, "", 0};
    if (s[0] == '-') r.negative = true, s = s.substr(1);
    int exp10 = 0;
    if (auto e = s.find('e'); e != std::string::npos) {
        exp10 = std::stoi(s.substr(e + 1));
        s = s.substr(0, e);
    }
    auto dot = s.find('.');
    std::string whole = dot == std::string::npos ? s : s.substr(0, dot);
    std::string frac = dot == std::string::npos ? "" : s.substr(dot + 1);
    std::string all = whole + frac;
    // Worked: "123.45" has point 3 and first 0, so its exponent is 3 - 0 - 1 = 2; "0.001" gives
    // all = "0001", point 1 and first 3, so 1 - 3 - 1 = -3.
    int point = static_cast<int>(whole.size());
    size_t first = all.find_first_not_of('0');
    r.digits = all.substr(first);
    r.exponent = point - static_cast<int>(first) - 1 + exp10;
    while (!r.digits.empty() && r.digits.back() == '0') r.digits.pop_back();
    return r;
}

TEST(FormulaNumbers, ShortestDigitsMatchPython) {
    std::mt19937_64 rng(20261219);
    std::vector<double> table = {0.1,
                                 0.2,
                                 1.0 / 3,
                                 2.0 / 3,
                                 1e23,
                                 9007199254740993.0,
                                 5e-324,
                                 2.2250738585072014e-308,
                                 1.7976931348623157e308,
                                 123456789012345678.0,
                                 0.000001,
                                 4.35,
                                 1e-5,
                                 1e15,
                                 1e16};
    for (int i = 0; i < 3000; ++i) {
        // Random bits can land on any magnitude, subnormals included. Infinity, NaN and zero are
        // left out because digits_of cannot take their texts.
        double d = std::bit_cast<double>(rng());
        if (std::isfinite(d) && d != 0) table.push_back(d);
    }
    for (int i = 0; i < 1000; ++i)
        table.push_back(static_cast<double>(rng() % 100000000) / std::pow(10.0, static_cast<int>(rng() % 30)));
    // The script goes between double quotes on the shell's command line, so it uses only single
    // quotes itself.
    std::string script =
        "import struct,sys\nfor l in sys.stdin:\n print(repr(struct.unpack('<d', bytes.fromhex(l.strip()))[0]))\n";
    char in_path[] = "/tmp/formula_numbers_XXXXXX";
    int fd = mkstemp(in_path);
    ASSERT_GE(fd, 0);
    {
        std::string lines;
        // Each double travels as its eight bytes, lowest first, to match '<d': 1.0 becomes
        // 000000000000f03f. With no decimal text on the way, Python gets exactly the same bits.
        for (double d : table) {
            uint64_t bits = std::bit_cast<uint64_t>(d);
            char hex[17];
            for (int b = 0; b < 8; ++b)
                std::snprintf(hex + 2 * b, 3, "%02x", static_cast<unsigned>((bits >> (8 * b)) & 0xff));
            lines += std::string(hex, 16) + "\n";
        }
        ASSERT_EQ(write(fd, lines.data(), lines.size()), static_cast<ssize_t>(lines.size()));
        close(fd);
    }
    std::string cmd = "python3 -c \"" + script + "\" < " + in_path;
    FILE* p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[4096];
    while (size_t n = fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    // pclose waits for Python and gives its exit status, so a missing interpreter or an exception
    // in the script stops the test here.
    ASSERT_EQ(pclose(p), 0);
    unlink(in_path);
    std::istringstream lines(out);
    size_t i = 0;
    for (std::string line; std::getline(lines, line); ++i) {
        ASSERT_LT(i, table.size());
        std::string ours = wf::format_number(table[i]);
        // Equal digits show that the text is as short as Python's; strtod shows that it reads back
        // as the same double.
        EXPECT_EQ(digits_of(ours), digits_of(line)) << ours << " vs " << line;
        EXPECT_EQ(std::strtod(ours.c_str(), nullptr), table[i]) << ours;
    }
    // Without this, output that ended early would pass with the rest of the table unchecked.
    EXPECT_EQ(i, table.size());
}

}  // namespace
