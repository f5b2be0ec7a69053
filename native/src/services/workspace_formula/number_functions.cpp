// The number family of the strict built-ins: pi, e, abs, ceil, floor, sqrt, cbrt, exp, ln, log10,
// log2, sign, round, toNumber, formatNumber, min, max, sum, mean, median.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "services/workspace_formula/builtins.hpp"
#include "services/workspace_formula/text.hpp"

namespace korvel::services::workspace_formula {

namespace {

double arg(StrictCall& c, size_t i) { return as_number(c.args[i]); }

FormulaValue fn_pi(StrictCall&) { return finite_number("pi", 3.141592653589793); }
FormulaValue fn_e(StrictCall&) { return finite_number("e", 2.718281828459045); }
FormulaValue fn_abs(StrictCall& c) { return finite_number(c.name, std::fabs(arg(c, 0))); }
FormulaValue fn_ceil(StrictCall& c) { return finite_number(c.name, std::ceil(arg(c, 0))); }
FormulaValue fn_floor(StrictCall& c) { return finite_number(c.name, std::floor(arg(c, 0))); }
FormulaValue fn_sqrt(StrictCall& c) { return finite_number(c.name, std::sqrt(arg(c, 0))); }
// The math library's cube root can miss an exact root by one unit in the last place (cbrt(27) gives
// 3.0000000000000004 here); an integer whose cube is exactly the argument is the root.
double exact_cbrt(double x) {
    double r = std::cbrt(x);
    double n = std::nearbyint(r);
    return n * n * n == x ? n : r;
}

FormulaValue fn_cbrt(StrictCall& c) { return finite_number(c.name, exact_cbrt(arg(c, 0))); }
FormulaValue fn_exp(StrictCall& c) { return finite_number(c.name, std::exp(arg(c, 0))); }
FormulaValue fn_ln(StrictCall& c) { return finite_number(c.name, std::log(arg(c, 0))); }
FormulaValue fn_log10(StrictCall& c) { return finite_number(c.name, std::log10(arg(c, 0))); }
FormulaValue fn_log2(StrictCall& c) { return finite_number(c.name, std::log2(arg(c, 0))); }

FormulaValue fn_sign(StrictCall& c) {
    double x = arg(c, 0);
    return finite_number(c.name, std::isnan(x) ? x : std::copysign(1.0, x));
}

// 10^p correctly rounded, for |p| ≤ 15 (exact powers, and their reciprocals rounded once).
double power_of_ten(int64_t p) {
    static constexpr double kPowers[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                         1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    return p >= 0 ? kPowers[p] : 1.0 / kPowers[-p];
}

FormulaValue fn_round(StrictCall& c) {
    double x = arg(c, 0);
    double f = 1.0;
    if (c.args.size() > 1) f = power_of_ten(std::clamp<int64_t>(as_integer(c.args[1]), -15, 15));
    double y = x * f;
    double r = std::trunc(y + std::copysign(0.49999999999999994, y));
    return finite_number("round", r / f);
}

FormulaValue fn_to_number(StrictCall& c) {
    const FormulaValue& v = c.args[0];
    double x = v.kind == FormulaValueKind::Date ? static_cast<double>(v.start) : as_number(v);
    return finite_number("toNumber", x);
}

FormulaValue fn_format_number(StrictCall& c) {
    double x = arg(c, 0);
    if (c.args.size() == 1) return text_value(display_number(x));
    double d = arg(c, 1);
    if (!(d >= 0 && d <= 15) || std::trunc(d) != d)
        fail(code::kNumberFormat, "formatNumber() decimals must be an integer from 0 through 15");
    c.budget.reserve(64);
    if (std::isnan(x)) return text_value("NaN");
    if (std::isinf(x)) return text_value(x < 0 ? "-inf" : "inf");
    // The exact binary value rounded to d places, ties to even, the sign kept (also "-0.00").
    std::string digits = fmt::format("{:.{}f}", std::fabs(x), static_cast<int>(d));
    return text_value(std::signbit(x) ? "-" + digits : digits);
}

FormulaValue fold_min_max(StrictCall& c, bool smallest) {
    double best = arg(c, 0);
    for (size_t i = 1; i < c.args.size(); ++i) {
        double x = arg(c, i);
        if (std::isnan(x)) continue;
        if (std::isnan(best) || (smallest ? x < best : x > best)) best = x;
    }
    return finite_number(c.name, best);
}
FormulaValue fn_min(StrictCall& c) { return fold_min_max(c, true); }
FormulaValue fn_max(StrictCall& c) { return fold_min_max(c, false); }

// The numbers of the arguments, lists expanded one level, 8 bytes charged per number.
std::vector<double> collect(StrictCall& c) {
    std::vector<double> out;
    for (const auto& a : c.args) {
        if (a.kind == FormulaValueKind::List) {
            c.budget.reserve(8 * static_cast<uint64_t>(a.items.size()));
            for (const auto& item : a.items) out.push_back(as_number(item));
        } else {
            c.budget.reserve(8);
            out.push_back(as_number(a));
        }
    }
    return out;
}

double sum_of(const std::vector<double>& xs) {
    double s = -0.0;
    for (double x : xs) s += x;
    return s;
}

FormulaValue fn_sum(StrictCall& c) {
    auto xs = collect(c);
    return finite_number("sum", xs.empty() ? 0.0 : sum_of(xs));
}

FormulaValue fn_mean(StrictCall& c) {
    auto xs = collect(c);
    if (xs.empty()) return FormulaValue::empty();
    return finite_number("mean", sum_of(xs) / static_cast<double>(xs.size()));
}

// Ascending, stable, NaN equal to everything: a merge sort, which needs no more of the order than a
// "less than" on each pair it merges and so stays a permutation whatever NaNs do to it.
void stable_merge_sort(std::vector<double>& xs) {
    std::vector<double> tmp(xs.size());
    for (size_t width = 1; width < xs.size(); width *= 2) {
        for (size_t lo = 0; lo < xs.size(); lo += 2 * width) {
            size_t mid = std::min(lo + width, xs.size()), hi = std::min(lo + 2 * width, xs.size());
            size_t i = lo, j = mid, k = lo;
            while (i < mid && j < hi) tmp[k++] = xs[j] < xs[i] ? xs[j++] : xs[i++];
            while (i < mid) tmp[k++] = xs[i++];
            while (j < hi) tmp[k++] = xs[j++];
        }
        xs.swap(tmp);
    }
}

FormulaValue fn_median(StrictCall& c) {
    auto xs = collect(c);
    if (xs.empty()) return FormulaValue::empty();
    stable_merge_sort(xs);
    size_t n = xs.size();
    double m = n % 2 == 1 ? xs[n / 2] : (xs[n / 2 - 1] + xs[n / 2]) * 0.5;
    return finite_number("median", m);
}

}  // namespace

void register_number_functions(StrictFunctionTable& t) {
    t.add({"pi", 0, 0, fn_pi});
    t.add({"e", 0, 0, fn_e});
    t.add({"abs", 1, 1, fn_abs});
    t.add({"ceil", 1, 1, fn_ceil});
    t.add({"floor", 1, 1, fn_floor});
    t.add({"sqrt", 1, 1, fn_sqrt});
    t.add({"cbrt", 1, 1, fn_cbrt});
    t.add({"exp", 1, 1, fn_exp});
    t.add({"ln", 1, 1, fn_ln});
    t.add({"log10", 1, 1, fn_log10});
    t.add({"log2", 1, 1, fn_log2});
    t.add({"sign", 1, 1, fn_sign});
    t.add({"round", 1, 2, fn_round});
    t.add({"toNumber", 1, 1, fn_to_number});
    t.add({"formatNumber", 1, 2, fn_format_number});
    t.add({"min", 1, std::nullopt, fn_min});
    t.add({"max", 1, std::nullopt, fn_max});
    t.add({"sum", 1, std::nullopt, fn_sum});
    t.add({"mean", 1, std::nullopt, fn_mean});
    t.add({"median", 1, std::nullopt, fn_median});
}

}  // namespace korvel::services::workspace_formula
