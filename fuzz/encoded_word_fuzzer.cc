// Encoded words and Base64: recognising "=?UTF-8?B?...?=" header values,
// decoding them, and URL-safe Base64 of raw bytes.
//
// Properties: the encoder's output has the RFC 4648 length and alphabet,
// never a line break, and decodes back to the input (as UTF-8 text); an
// encoded word built from it decodes to the same text through every entry
// point; arbitrary text never decodes to more than it could hold.
#include <optional>
#include <string>

#include "fuzz/fuzz_target.h"
#include "loomwire/internet/url/base64.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::utils::veltro_ustring;
namespace in = veltro::internet;

void CheckEncode(const std::string& bytes) {
  const veltro_ustring encoded =
      in::EncodeBytesToBase64Url(bytes.data(), static_cast<int>(bytes.size()));
  FUZZ_CHECK(encoded.size() == (bytes.size() + 2) / 3 * 4);
  for (char16_t c : encoded)
    FUZZ_CHECK((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
               (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '=');

  // Back to the standard alphabet, then through the decoder.
  veltro_ustring standard = encoded;
  standard.replace_all(u"-", u"+");
  standard.replace_all(u"_", u"/");
  const veltro_ustring text(bytes.data(), bytes.size());
  FUZZ_CHECK(in::Base64ToUtf8(standard) == text);

  if (bytes.empty())
    return;
  const veltro_ustring word =
      veltro_ustring(u"=?UTF-8?B?") + standard + veltro_ustring(u"?=");
  FUZZ_CHECK(in::IsBase64Encoded(word));
  FUZZ_CHECK(in::DecodeBase64RFC2045Text(word) == text);
  FUZZ_CHECK(in::ConditionallyDecodeBase64Text(word) == text);
  const std::string narrow = word.utf8();
  std::optional<std::string> decoded =
      in::ConditionallyDecodeBase64Text(&narrow);
  FUZZ_CHECK(decoded && *decoded == text.utf8());
}

void CheckDecode(const std::string& bytes) {
  const veltro_ustring text(bytes);
  const bool word = in::IsBase64Encoded(text);
  const veltro_ustring decoded = in::DecodeBase64RFC2045Text(text);
  const veltro_ustring conditional = in::ConditionallyDecodeBase64Text(text);
  if (!word) {
    FUZZ_CHECK(decoded.empty());
    FUZZ_CHECK(conditional == text);
  } else {
    FUZZ_CHECK(conditional == decoded);
    // Base64 shrinks: at most three bytes for four characters, and each
    // byte gives at most one UTF-16 unit.
    FUZZ_CHECK(decoded.size() <= text.size());
  }
  const std::string narrow = text.utf8();
  std::optional<std::string> platform =
      in::ConditionallyDecodeBase64Text(&narrow);
  FUZZ_CHECK(platform.has_value());
  if (platform)
    FUZZ_CHECK(*platform == conditional.utf8());
  FUZZ_CHECK(!in::ConditionallyDecodeBase64Text(nullptr).has_value());
  FUZZ_CHECK(in::Base64ToUtf8(text).size() <= text.size());
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(encoded_word) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckEncode(bytes);
  CheckDecode(bytes);
  return 0;
}
