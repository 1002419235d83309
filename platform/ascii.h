// ASCII letter case and hex digits, for the protocol texts (schemes, hosts,
// field and attribute names, escapes) whose rules are ASCII-only whatever
// the locale.
#ifndef LOOMWIRE_PLATFORM_ASCII_H_
#define LOOMWIRE_PLATFORM_ASCII_H_

#include <cstddef>
#include <string>
#include <string_view>

namespace veltro {
namespace platform {
namespace ascii {

// 'A' to 'Z' become 'a' to 'z'; every other value stays.
constexpr char ToLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}
constexpr char16_t ToLower(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + (u'a' - u'A'))
                                  : c;
}

// A copy with the ASCII letters in lower case.
inline std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    c = ToLower(c);
  return out;
}

// Space or horizontal tab: the blanks of protocol texts.
constexpr bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

// The text without the blanks at either end.
constexpr std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front()))
    s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back()))
    s.remove_suffix(1);
  return s;
}

// Equal ignoring the case of ASCII letters only.
constexpr bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ToLower(a[i]) != ToLower(b[i]))
      return false;
  }
  return true;
}

// The value of a hex digit (either letter case), or -1 for any other value.
constexpr int HexValue(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

constexpr bool IsHexDigit(char c) {
  return HexValue(c) >= 0;
}

}  // namespace ascii
}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_ASCII_H_
