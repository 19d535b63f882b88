/*
 * Holds two decimal parsers to tables of texts. ParseDecimal must use up the whole text, while
 * ParseLeadingDecimal takes the number in front and moves the caller's view past it. Both give an
 * empty optional when no number opens the text or its value does not fit the asked type.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "DecimalText.h"

namespace {

TEST(DecimalText, TakesTheWholeTextOnlyWhenItIsANumberThatFits) {
  struct Case {
    std::string_view text;
    std::optional<std::uint64_t> unsignedValue;
    std::optional<std::int32_t> signedValue;
  };
  // Limits stand beside their neighbours: 2147483647 fits both types, 2147483648 only the unsigned
  // one, and 18446744073709551616 neither. Leading zeros stay decimal, so "007" is 7.
  const Case cases[] = {
      {"0", 0, 0},
      {"786432", 786432, 786432},
      {"007", 7, 7},
      {"-5", std::nullopt, -5},
      {"2147483647", 2147483647, 2147483647},
      {"2147483648", 2147483648u, std::nullopt},
      {"-2147483648", std::nullopt, INT32_MIN},
      {"18446744073709551615", UINT64_MAX, std::nullopt},
      {"18446744073709551616", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"+5", std::nullopt, std::nullopt},
      {" 5", std::nullopt, std::nullopt},
      {"5 ", std::nullopt, std::nullopt},
      {"5\r", std::nullopt, std::nullopt},
      {"12abc", std::nullopt, std::nullopt},
      {"0x10", std::nullopt, std::nullopt},
      {"\xEF\xBC\x95", std::nullopt, std::nullopt},  // a full-width digit
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseDecimal<std::uint64_t>(c.text), c.unsignedValue);
    EXPECT_EQ(ParseDecimal<std::int32_t>(c.text), c.signedValue);
  }
}

TEST(DecimalText, TakesTheNumberThatOpensATextAndLeavesTheRest) {
  struct Case {
    std::string_view text;
    std::optional<int> value;
    std::string_view rest;
  };
  const Case cases[] = {
      {"1 2048", 1, " 2048"},
      {"17 uid-17", 17, " uid-17"},
      {"42", 42, ""},
      {"300\r", 300, "\r"},
      {"-3 x", -3, " x"},
      {" 1 2048", std::nullopt, " 1 2048"},
      {"x1", std::nullopt, "x1"},
      {"99999999999 2048", std::nullopt, "99999999999 2048"},
      {"", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A copy, since the parser moves it: "1 2048" leaves " 2048". A refusal, even for overflow
    // after many good digits, must leave the view where it was.
    std::string_view text = c.text;
    EXPECT_EQ(ParseLeadingDecimal<int>(text), c.value);
    EXPECT_EQ(text, c.rest);
  }
}

}  // namespace
