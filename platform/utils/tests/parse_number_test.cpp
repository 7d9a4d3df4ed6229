/*
 * Checks parse_number both where its result is compared with an optional and where it writes
 * through a pointer and returns a bool. A table takes the first kind through decimal and hex
 * texts, malformed texts and the ends of the range. Two further tests cover views cut out of a
 * longer string and what a refusal does to the caller's variable.
 */
#include <utils/parse_number.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <optional>
#include <string>

namespace {

using platform::NumberForm;
using platform::parse_number;

constexpr NumberForm kDec = NumberForm::decimal;
constexpr NumberForm kHex = NumberForm::decimal_or_hex;

struct Case {
    const char* text;
    long long min, max;
    NumberForm form;
    std::optional<long long> expected;  // nullopt: refused
};

TEST(ParseNumber, TableOfForms) {
    // Neighbouring rows often differ in one respect: "0x10" is refused in kDec and gives 16 in
    // kHex. "0x100" is 256, one above its limit of 255. The magnitude 2^63 fits long long only
    // with a minus sign, so -0x8000000000000000 gives LLONG_MIN while the same digits without the
    // sign are refused.
    const Case cases[] = {
            // Plain decimal, signs, leading zeros (never octal).
            {"0", 0, 10, kDec, 0},
            {"7", 0, 10, kDec, 7},
            {"+7", 0, 10, kDec, 7},
            {"-7", -10, 10, kDec, -7},
            {"-0", 0, 10, kDec, 0},
            {"010", 0, 100, kDec, 10},
            {"010", 0, 100, kHex, 10},
            {"0009", 0, 100, kDec, 9},
            // Hex only where asked for, after an optional sign.
            {"0x10", 0, 100, kDec, std::nullopt},
            {"0x10", 0, 100, kHex, 16},
            {"0X1f", 0, 100, kHex, 31},
            {"-0x10", -100, 100, kHex, -16},
            {"+0x10", -100, 100, kHex, 16},
            {"0x", 0, 100, kHex, std::nullopt},
            {"0x-1", -100, 100, kHex, std::nullopt},
            {"0x+1", -100, 100, kHex, std::nullopt},
            {"0x0x1", 0, 100, kHex, std::nullopt},
            {"1f", 0, 100, kHex, std::nullopt},
            {"0xg", 0, 100, kHex, std::nullopt},
            // Nothing but the number: empty, signs alone, blanks, trailing text.
            {"", 0, 10, kDec, std::nullopt},
            {"-", -10, 10, kDec, std::nullopt},
            {"+", 0, 10, kDec, std::nullopt},
            {"--1", -10, 10, kDec, std::nullopt},
            {"+-1", -10, 10, kDec, std::nullopt},
            {"- 1", -10, 10, kDec, std::nullopt},
            {" 1", 0, 10, kDec, std::nullopt},
            {"\t1", 0, 10, kHex, std::nullopt},
            {"1 ", 0, 10, kDec, std::nullopt},
            {"1x", 0, 10, kDec, std::nullopt},
            {"1.5", 0, 10, kDec, std::nullopt},
            {"1e3", 0, 10000, kDec, std::nullopt},
            // The range, inclusive at both ends.
            {"10", 0, 10, kDec, 10},
            {"11", 0, 10, kDec, std::nullopt},
            {"-1", 0, 10, kDec, std::nullopt},
            {"0x100", 0, 255, kHex, std::nullopt},
            {"0xff", 0, 255, kHex, 255},
            // The ends of long long, and one past them.
            {"9223372036854775807", LLONG_MIN, LLONG_MAX, kDec, LLONG_MAX},
            {"9223372036854775808", LLONG_MIN, LLONG_MAX, kDec, std::nullopt},
            {"-9223372036854775808", LLONG_MIN, LLONG_MAX, kDec, LLONG_MIN},
            {"-9223372036854775809", LLONG_MIN, LLONG_MAX, kDec, std::nullopt},
            {"99999999999999999999999", LLONG_MIN, LLONG_MAX, kDec, std::nullopt},
            {"-0x8000000000000000", LLONG_MIN, LLONG_MAX, kHex, LLONG_MIN},
            {"0x8000000000000000", LLONG_MIN, LLONG_MAX, kHex, std::nullopt},
            {"0x10000000000000000", LLONG_MIN, LLONG_MAX, kHex, std::nullopt},
    };
    for (const Case& c : cases) {
        // The rows share one EXPECT line, so the trace is what tells which row failed.
        SCOPED_TRACE(std::string("'") + c.text + "' in [" + std::to_string(c.min) + ", " +
                     std::to_string(c.max) + "]" + (c.form == kHex ? " hex allowed" : ""));
        // The expected value is an optional, so a refused text cannot pass for a parsed 0.
        EXPECT_EQ(parse_number(c.text, c.min, c.max, c.form), c.expected);
    }
}

TEST(ParseNumber, ReadsOnlyTheGivenView) {
    // A word cut from a longer line: the text after the view is not part of the number.
    const std::string line = "12@500";
    // The view holds "12" but the character behind it is '@', not a terminator. A parser that
    // looked for the end of a C string would run into "@500" and refuse the number.
    EXPECT_EQ(parse_number(std::string_view(line).substr(0, 2), 0, 100), 12);
    EXPECT_EQ(parse_number(std::string_view(line).substr(3), 0, 1000), 500);
}

TEST(ParseNumber, IntoAVariableOnlyWhenTaken) {
    // 5 differs from the value parsed next, so the first check of v proves that it was written.
    int32_t v = 5;
    EXPECT_TRUE(parse_number("-0x80000000", INT32_MIN, INT32_MAX, &v, kHex));
    EXPECT_EQ(v, INT32_MIN);
    // 0x80000000 is 2147483648, one above INT32_MAX. It must be refused and not wrapped to
    // INT32_MIN, although its bits would fit.
    EXPECT_FALSE(parse_number("0x80000000", INT32_MIN, INT32_MAX, &v, kHex));
    EXPECT_FALSE(parse_number("12x", INT32_MIN, INT32_MAX, &v));
    EXPECT_EQ(v, INT32_MIN);  // refused texts leave it alone
}

}  // namespace
