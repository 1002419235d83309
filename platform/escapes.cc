/*
 * Converts between raw bytes and "%XX" escapes one byte at a time; a table built at compile time
 * decides which bytes pass unescaped. Decoding ignores character boundaries, so UTF-8 is checked
 * on the whole decoded result.
 */
#include "loomwire/platform/escapes.h"

#include <array>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

// Bytes that stand in a URL as they are: letters, digits, the reserved
// delimiters, "[" and "]" of IP literals, and the marks.
constexpr std::array<bool, 256> MakeAllowed() {
  std::array<bool, 256> allowed{};
  for (int c = 'a'; c <= 'z'; ++c)
    allowed[c] = true;
  for (int c = 'A'; c <= 'Z'; ++c)
    allowed[c] = true;
  for (int c = '0'; c <= '9'; ++c)
    allowed[c] = true;
  // "%" is absent, so text already escaped is escaped again: "%20" becomes "%2520".
  for (char c : std::string_view(";/?:@&=+$,[]-_.!~*'()"))
    allowed[static_cast<unsigned char>(c)] = true;
  return allowed;
}
constexpr std::array<bool, 256> kAllowed = MakeAllowed();

}  // namespace

std::string AddPercentEscapes(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::size_t extra = 0;
  // An escaped byte grows from one character to three, hence 2 extra.
  for (char c : utf8)
    extra += kAllowed[static_cast<unsigned char>(c)] ? 0 : 2;
  std::string out;
  out.reserve(utf8.size() + extra);
  for (char c : utf8) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (kAllowed[b]) {
      out.push_back(c);
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string DecodePercentEscapes(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    // Both digits must lie inside the text: "%41" passes with 0 + 2 < 3, while a trailing "%4" is
    // copied as it is.
    if (text[i] == '%' && i + 2 < n) {
      const int hi = ascii::HexValue(text[i + 1]);
      const int lo = ascii::HexValue(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        // With the loop's own increment this skips the whole escape, and output is never decoded
        // again: "%2541" gives "%41".
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::optional<std::string> ReplacePercentEscapes(std::string_view text) {
  std::string out = DecodePercentEscapes(text);
  if (!utils::IsValidUtf8(out.data(), out.size()))
    return std::nullopt;
  return out;
}

}  // namespace platform
}  // namespace veltro
