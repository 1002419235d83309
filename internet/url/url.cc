#include "loomwire/internet/url/url.h"

#include <cstdio>
#include <optional>

#include "loomwire/platform/url.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

// Scheme names by SchemeType value, SCHEME_FTP to SCHEME_RES.
const char* const kSchemeNames[] = {"ftp",    "gopher",     "http",
                                    "https",  "file",       "news",
                                    "mailto", "javascript", "res"};
const int kNamedSchemes = sizeof(kSchemeNames) / sizeof(kSchemeNames[0]);

}  // namespace

// Empty or unparsable text returns early, leaving the members at their initial values; no error is
// reported.
URL::URL(veltro_ustring text) {
  if (text.empty())
    return;
  std::optional<platform::Url> parsed =
      platform::Url::Parse(utils::StringWithUString(&text));
  if (!parsed)
    return;
  if (auto scheme = parsed->Scheme()) {
    scheme_ = utils::VeltroUstring(*scheme);
    scheme_type_ = translateScheme(scheme_);
  }
  if (auto host = parsed->Host())
    host_ = utils::VeltroUstring(*host);
  port_ = 0;
  if (auto port = parsed->Port())
    port_ = static_cast<int32_t>(*port);
  // A missing port and an explicit 0 both take the scheme's default. Other schemes get -1, which
  // getPortStr turns into no port text at all.
  if (port_ <= 0) {
    switch (scheme_type_) {
      case SCHEME_HTTPS:
        port_ = 443;
        break;
      case SCHEME_HTTP:
        port_ = 80;
        break;
      case SCHEME_FTP:
        port_ = 21;
        break;
      default:
        port_ = -1;
        break;
    }
  }
  if (auto path = parsed->Path())
    path_ = utils::VeltroUstring(*path);
  if (auto query = parsed->Query())
    query_ = u"?" + utils::VeltroUstring(*query);
}

URL::SchemeType URL::translateScheme(veltro_ustring scheme) {
  // The index found is cast straight to SchemeType, so the table order must match the enum:
  // "https" is at index 3.
  for (int i = 0; i < kNamedSchemes; ++i) {
    if (scheme == kSchemeNames[i])
      return static_cast<SchemeType>(i);
  }
  return SCHEME_OTHER;
}

veltro_ustring URL::ToString() const {
  veltro_ustring scheme = scheme_;
  // The range check keeps SCHEME_OTHER, which has no table entry, from indexing past the names.
  if (scheme.empty() && scheme_type_ >= 0 && scheme_type_ < kNamedSchemes)
    scheme = kSchemeNames[scheme_type_];
  veltro_ustring result = scheme + "://";
  result.append(host_).append(getPortStr()).append(path_).append(query_);
  return result;
}

veltro_ustring URL::getPortStr() const {
  veltro_ustring result;
  if (port_ >= 0)
    result.Format(":%d", port_);
  return result;
}

// Letters and digits pass through, a space becomes "+", and other characters are escaped, even "-"
// and "/". With encodePercent false, "%20" stays as it is; with true it becomes "%2520".
veltro_ustring URL::encode(veltro_ustring text, bool encodePercent) {
  veltro_ustring result;
  result.reserve(text.size());
  for (char16_t c : text) {
    if ((c == '%' && !encodePercent) || (c >= 'A' && c <= 'Z') ||
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      result.push_back(c);
    } else {
      result.append(convertCharToSafeString(static_cast<wchar_t>(c)));
    }
  }
  return result;
}

// Works byte by byte, so a multi-byte UTF-8 character yields several escapes: bytes C3 A9 give
// "%C3%A9".
std::string URL::encode(std::string text, bool encodePercent) {
  std::string result;
  result.reserve(text.size());
  for (char ch : text) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if ((c == '%' && !encodePercent) || (c >= 'A' && c <= 'Z') ||
        (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      result.push_back(ch);
    } else {
      result.append(convertCharToSafeString(c));
    }
  }
  return result;
}

bool URL::isUnsafe(wchar_t c) {
  return !((c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
           (c >= L'0' && c <= L'9'));
}

veltro_ustring URL::convertCharToSafeString(wchar_t c) {
  if (c == L' ')
    return veltro_ustring(u"+");
  return u"%" + csToHex(c);
}

std::string URL::convertCharToSafeString(unsigned char c) {
  if (c == ' ')
    return "+";
  return "%" + ssToHex(c);
}

veltro_ustring URL::csToHex(wchar_t c) {
  veltro_ustring result;
  result.Format("%02hX", static_cast<unsigned short>(c & 0xFF));
  return result;
}

std::string URL::ssToHex(unsigned char c) {
  char buffer[8];
  // Pads to two digits, as a percent escape requires: 10 gives "0A".
  std::snprintf(buffer, sizeof(buffer), "%02hX",
                static_cast<unsigned short>(c));
  return buffer;
}

}  // namespace internet
}  // namespace veltro

veltro::utils::veltro_ustring operator+(
    const veltro::utils::veltro_ustring& string,
    const char* text) {
  veltro::utils::veltro_ustring result(string);
  result.append(veltro::utils::veltro_ustring(text));
  return result;
}

veltro::utils::veltro_ustring operator+(veltro::utils::veltro_ustring&& string,
                                        const char* text) {
  string.append(veltro::utils::veltro_ustring(text));
  // A named rvalue reference is an lvalue, so std::move is what lets the temporary's buffer be
  // reused.
  return std::move(string);
}
