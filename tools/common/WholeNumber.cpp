// The one reading of whole numbers on the tools' command lines.
#include "tools/common/WholeNumber.h"

#include <cstddef>
#include <limits>
#include <optional>

namespace diffuser::tools {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The digits from `at` on, at least one; moves `at` past them.
std::optional<std::string> digitsAt(const std::string& text, std::size_t& at) {
    const std::size_t first = at;
    while (at < text.size() && isDigit(text[at])) ++at;
    if (at == first) return std::nullopt;
    return text.substr(first, at - first);
}

// A value written as `digits` × 10^`exponent`.
struct Decimal {
    bool negative = false;
    std::string digits;
    long long exponent = 0;
};

// -?DIGITS, or -?DIGITS[.DIGITS](e|E)[+|-]DIGITS; nothing before or after it.
std::optional<Decimal> decimalOf(const std::string& text) {
    Decimal d;
    std::size_t at = 0;
    if (at < text.size() && text[at] == '-') {
        d.negative = true;
        ++at;
    }
    const auto whole = digitsAt(text, at);
    if (!whole) return std::nullopt;
    d.digits = *whole;
    if (at == text.size()) return d;
    if (text[at] == '.') {
        ++at;
        const auto fraction = digitsAt(text, at);
        if (!fraction) return std::nullopt;
        d.digits += *fraction;
        d.exponent = -static_cast<long long>(fraction->size());
        if (at == text.size()) return std::nullopt;  // a fraction only with an exponent
    }
    if (text[at] != 'e' && text[at] != 'E') return std::nullopt;
    ++at;
    bool below = false;
    if (at < text.size() && (text[at] == '+' || text[at] == '-')) below = text[at++] == '-';
    const auto power = digitsAt(text, at);
    if (!power || at != text.size()) return std::nullopt;
    // An exponent beyond any digit count stands for itself: no 64-bit value is that long.
    const long long cap = 1000000;
    long long p = 0;
    for (char c : *power) p = p >= cap ? cap : p * 10 + (c - '0');
    d.exponent += below ? -p : p;
    return d;
}

bool operator<(const Whole& a, const Whole& b) {
    if (a.negative != b.negative) return a.negative;
    return a.negative ? a.magnitude > b.magnitude : a.magnitude < b.magnitude;
}

std::string text(Whole w) { return (w.negative && w.magnitude ? "-" : "") + std::to_string(w.magnitude); }

}  // namespace

std::string wholeRangeText(Whole lo, Whole hi) { return "[" + text(lo) + ", " + text(hi) + "]"; }

WholeNumberReading readWholeNumber(const std::string& input, Whole lo, Whole hi) {
    WholeNumberReading r;
    const std::string quoted = "'" + input + "'";
    const std::string range = "must be between " + text(lo) + " and " + text(hi);
    auto refuse = [&](WholeNumberProblem problem, const std::string& message) {
        r.problem = problem;
        r.message = message;
        return r;
    };
    std::optional<Decimal> d = decimalOf(input);
    if (!d) return refuse(WholeNumberProblem::kNotWhole, quoted + " is not a whole number");

    // Trailing zeros go into the exponent, leading ones away: what is left is exact.
    std::string& digits = d->digits;
    while (digits.size() > 1 && digits.back() == '0') {
        digits.pop_back();
        ++d->exponent;
    }
    const std::size_t lead = digits.find_first_not_of('0');
    digits = lead == std::string::npos ? std::string() : digits.substr(lead);
    if (digits.empty()) d->exponent = 0;  // zero, however written
    if (d->exponent < 0) return refuse(WholeNumberProblem::kNotWhole, quoted + " is not a whole number");
    if (d->negative && !lo.negative) return refuse(WholeNumberProblem::kNegative, quoted + " is negative: " + range);

    constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
    bool fits = static_cast<long long>(digits.size()) + d->exponent <= 20;
    std::uint64_t magnitude = 0;
    for (long long k = 0; fits && k < static_cast<long long>(digits.size()) + d->exponent; ++k) {
        const unsigned digit = k < static_cast<long long>(digits.size()) ? digits[k] - '0' : 0;
        fits = magnitude <= (kMost - digit) / 10;
        magnitude = magnitude * 10 + digit;
    }
    r.value = Whole{d->negative && magnitude != 0, magnitude};
    if (!fits || r.value < lo || hi < r.value)
        return refuse(WholeNumberProblem::kOutOfRange, quoted + " is out of range: " + range);
    r.decimal = text(r.value);
    return r;
}

}  // namespace diffuser::tools
