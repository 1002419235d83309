#include "loomwire/platform/idn.h"

#include <idn2.h>

#include <cstdint>
#include <cstring>

#include "loomwire/platform/escapes.h"

namespace veltro {
namespace platform {
namespace {

// What a registered name may hold besides escapes (RFC 3986 reg-name):
// unreserved characters and sub-delimiters. Anything else would end the
// host early or make the URL unparseable.
bool IsHostChar(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
      (c >= '0' && c <= '9'))
    return true;
  return c != '\0' && std::strchr("-._~!$&'()*+,;=", c) != nullptr;
}

}  // namespace

bool HostNeedsAsciiForm(std::string_view host) {
  for (char c : host) {
    if (c == '%' || static_cast<unsigned char>(c) >= 0x80)
      return true;
  }
  return false;
}

std::optional<std::string> HostToAscii(std::string_view host) {
  std::optional<std::string> decoded = ReplacePercentEscapes(host);
  if (!decoded || decoded->empty())
    return std::nullopt;
  bool all_ascii = true;
  for (unsigned char c : *decoded) {
    if (c >= 0x80)
      all_ascii = false;
    else if (!IsHostChar(c))
      return std::nullopt;  // a NUL or '%' included: never reaches libidn2
  }
  if (all_ascii)
    return decoded;

  // Non-transitional: "ß", final sigma and the joiners stay the letters
  // they are instead of being folded to "ss", sigma or nothing, so the
  // name reaches the host its owner registered; it also applies the bidi
  // and joiner rules, which transitional processing skips.
  uint8_t* out = nullptr;
  const int rc =
      idn2_lookup_u8(reinterpret_cast<const uint8_t*>(decoded->c_str()), &out,
                     IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  if (rc != IDN2_OK) {
    idn2_free(out);
    return std::nullopt;
  }
  std::string ascii(reinterpret_cast<const char*>(out));
  idn2_free(out);
  // UTS #46 maps some compatibility characters to ASCII punctuation
  // (fullwidth solidus to '/'): such a name is refused, not re-split.
  if (ascii.empty())
    return std::nullopt;
  for (unsigned char c : ascii) {
    if (!IsHostChar(c))
      return std::nullopt;
  }
  return ascii;
}

}  // namespace platform
}  // namespace veltro
