// The one rule by which the command-line tools read a whole number from a word of their input.
//
// A number is an optional sign ('+' or '-') followed by digits, and nothing else: no blank
// before or after, no trailing text. Digits are decimal, leading zeros included ("010" is 10);
// with NumberForm::decimal_or_hex, "0x" or "0X" after the sign introduces hexadecimal digits
// instead ("0x10" and "-0x10" are 16 and -16). There is no octal form. A number outside
// [min, max], or beyond what a long long holds, is refused.
#pragma once

#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <type_traits>

namespace platform {

enum class NumberForm {
    decimal,         // digits 0-9 only
    decimal_or_hex,  // also 0x/0X followed by hexadecimal digits
};

inline std::optional<long long> parse_number(std::string_view text, long long min, long long max,
                                             NumberForm form = NumberForm::decimal) {
    bool negative = false;
    if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (form == NumberForm::decimal_or_hex && text.size() > 2 && text[0] == '0' &&
        (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    // from_chars takes no sign of its own here: the magnitude is digits only.
    if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
    unsigned long long magnitude = 0;
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, magnitude, base);
    if (error != std::errc{} || stop != end) return std::nullopt;
    constexpr unsigned long long kMaxPositive = std::numeric_limits<long long>::max();
    if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
    const long long value =
            negative ? static_cast<long long>(0ull - magnitude) : static_cast<long long>(magnitude);
    if (value < min || value > max) return std::nullopt;
    return value;
}

// The same into *out, which is left alone when the text is refused; [min, max] must fit Int.
template <typename Int>
bool parse_number(std::string_view text, long long min, long long max, Int* out,
                  NumberForm form = NumberForm::decimal) {
    static_assert(std::is_integral_v<Int>);
    const std::optional<long long> v = parse_number(text, min, max, form);
    if (v) *out = static_cast<Int>(*v);
    return v.has_value();
}

}  // namespace platform
