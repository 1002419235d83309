// Whole-URL percent-encoding and decoding, and removal of a query
// parameter.
//
// Input: "text \x01 name".
//
// Properties: EncodeUrl leaves only URL characters ("[" and "]" stay for IP
// literals), and DecodeUrl gives its
// input back; DecodeUrl of any text is either the text itself or shorter;
// RemoveQueryParam never lengthens the URL and leaves it alone when the
// name is empty or the parameter is absent.
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "loomwire/internet/url/url_utils.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::utils::veltro_ustring;
namespace in = veltro::internet;

bool UrlCharacter(char16_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') ||
         std::u16string_view(u";/?:@&=+$,-_.!~*'()%[]").find(c) !=
             std::u16string_view::npos;
}

void CheckEscapes(const veltro_ustring& text) {
  const veltro_ustring encoded = in::EncodeUrl(text);
  for (char16_t c : encoded)
    FUZZ_CHECK(UrlCharacter(c));
  FUZZ_CHECK_MSG(in::DecodeUrl(encoded) == text, encoded.utf8());
  const veltro_ustring decoded = in::DecodeUrl(text);
  FUZZ_CHECK(decoded == text || decoded.size() < text.size());
}

void CheckRemoveQueryParam(const veltro_ustring& url,
                           const veltro_ustring& name) {
  const veltro_ustring result = in::url_utils::RemoveQueryParam(url, name);
  FUZZ_CHECK(result.size() <= url.size());
  if (name.empty()) {
    FUZZ_CHECK(result == url);
    return;
  }
  veltro_ustring pattern = name;
  if (pattern.back() != u'=')
    pattern.push_back(u'=');
  const bool present =
      url.find(veltro_ustring(u"?") + pattern) != veltro_ustring::npos ||
      url.find(veltro_ustring(u"&") + pattern) != veltro_ustring::npos;
  if (!present)
    FUZZ_CHECK(result == url);
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(url_escapes) {
  std::vector<std::string> fields =
      loomwire_fuzz::SplitInput(data, size, '\x01', 2);
  const veltro_ustring text(fields[0]), name(fields[1]);
  CheckEscapes(text);
  CheckRemoveQueryParam(text, name);
  return 0;
}
