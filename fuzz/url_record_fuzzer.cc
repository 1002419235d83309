// The URL record: parsing through the platform parser, printing it back,
// scheme classification and the character-by-character encoders.
//
// Properties: a URL with a host prints to a text that parses back to the
// same fields; the encoders give only letters, digits, "+" and "%XX" (and
// "%" itself when escapes pass through), and decoding their output gives
// the input's bytes back.
#include <string>

#include "fuzz/fuzz_target.h"
#include "loomwire/internet/url/url.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::internet::URL;
using veltro::utils::veltro_ustring;

int Hex(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

// Undoes encode(text, true): "+" is a space, "%XX" a byte. False when the
// text holds anything the encoder does not write.
bool Decode(const std::string& encoded, std::string& out) {
  out.clear();
  for (size_t i = 0; i < encoded.size(); ++i) {
    const char c = encoded[i];
    if (c == '+') {
      out.push_back(' ');
    } else if (c == '%') {
      if (i + 2 >= encoded.size())
        return false;
      const int hi = Hex(encoded[i + 1]), lo = Hex(encoded[i + 2]);
      if (hi < 0 || lo < 0)
        return false;
      out.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
               (c >= '0' && c <= '9')) {
      out.push_back(c);
    } else {
      return false;
    }
  }
  return true;
}

void CheckEncoders(const std::string& bytes) {
  std::string decoded;
  FUZZ_CHECK(Decode(URL::encode(bytes, true), decoded));
  FUZZ_CHECK(decoded == bytes);

  // The UTF-16 form encodes each code unit by its low eight bits.
  const veltro_ustring text(bytes);
  std::string low;
  for (char16_t unit : text)
    low.push_back(static_cast<char>(unit & 0xFF));
  FUZZ_CHECK(Decode(URL::encode(text, true).utf8(), decoded));
  FUZZ_CHECK(decoded == low);

  // Without encodePercent a "%" passes through; nothing else changes.
  std::string passed = URL::encode(bytes, false);
  size_t count = 0;
  for (char c : bytes)
    count += c == '%' ? 1 : 0;
  FUZZ_CHECK(passed.size() + 2 * count == URL::encode(bytes, true).size());
}

void CheckParse(const veltro_ustring& text) {
  const URL url(text);
  FUZZ_CHECK(url.scheme_type_ == URL::translateScheme(url.scheme_));
  FUZZ_CHECK(url.port_ >= -1 && url.port_ <= 65535);
  FUZZ_CHECK(url.query_.empty() || url.query_[0] == u'?');
  const veltro_ustring port = url.getPortStr();
  FUZZ_CHECK(port.empty() == (url.port_ < 0));
  const veltro_ustring printed = url.ToString();
  if (url.host_.empty() || url.scheme_.empty())
    return;
  const URL again(printed);
  FUZZ_CHECK_MSG(again.scheme_ == url.scheme_, printed.utf8());
  FUZZ_CHECK_MSG(again.host_ == url.host_, printed.utf8());
  FUZZ_CHECK_MSG(again.port_ == url.port_, printed.utf8());
  FUZZ_CHECK_MSG(again.path_ == url.path_, printed.utf8());
  FUZZ_CHECK_MSG(again.query_ == url.query_, printed.utf8());
  FUZZ_CHECK(again.ToString() == printed);
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(url_record) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckParse(veltro_ustring(bytes));
  CheckEncoders(bytes);
  return 0;
}
