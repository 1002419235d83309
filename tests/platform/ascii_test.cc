#include "loomwire/platform/ascii.h"

#include <gtest/gtest.h>

#include <cstring>

namespace veltro {
namespace platform {
namespace ascii {
namespace {

// Every byte and the code units just past ASCII: only 'A' to 'Z' change,
// whatever the locale and the signedness of char.
TEST(AsciiTest, ToLowerChangesOnlyAsciiCapitals) {
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const bool capital = b >= 'A' && b <= 'Z';
    EXPECT_EQ(ToLower(c), capital ? static_cast<char>(b + 32) : c) << b;
  }
  for (char16_t u : {u'A', u'Z', u'@', u'[', u'\u00C0', u'\u0130', u'\uFF21'})
    EXPECT_EQ(ToLower(u), u >= u'A' && u <= u'Z' ? u + 32 : u) << int{u};
  EXPECT_EQ(ToLower(std::string_view("MiXeD-CaSe_\xC3\x89@[`{")),
            "mixed-case_\xC3\x89@[`{");
}

TEST(AsciiTest, EqualsNoCase) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } const cases[] = {
      {"https", "HTTPS", true},
      {"Set-Cookie", "set-cookie", true},
      {"", "", true},
      {"http", "https", false},
      // Pairs that differ by the case bit alone but are not letters.
      {"@", "`", false},
      {"[", "{", false},
      {"\xC3\x89", "\xC3\xA9", false},  // only ASCII letters fold
  };
  for (const auto& c : cases)
    EXPECT_EQ(EqualsNoCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
}

TEST(AsciiTest, HexValueOfEveryByte) {
  const char* const kDigits = "0123456789abcdef";
  for (int b = 0; b < 256; ++b) {
    const char c = static_cast<char>(b);
    const char* at = b == 0 ? nullptr : std::strchr(kDigits, ToLower(c));
    const int expected = at ? static_cast<int>(at - kDigits) : -1;
    EXPECT_EQ(HexValue(c), expected) << b;
    EXPECT_EQ(IsHexDigit(c), expected >= 0) << b;
  }
}

}  // namespace
}  // namespace ascii
}  // namespace platform
}  // namespace veltro
