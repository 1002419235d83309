// URL: a parsed URL text split into scheme, host, port, path and query, with
// the scheme classified and default ports filled in; plus a family of static
// helpers that percent-encode text character by character.
#ifndef LOOMWIRE_INTERNET_URL_URL_H_
#define LOOMWIRE_INTERNET_URL_URL_H_

#include <cstdint>
#include <string>

#include <loomwire/platform/export.h>
#include <loomwire/platform/utilities.h>

namespace veltro {
namespace internet {

class LOOMWIRE_EXPORT URL {
 public:
  enum SchemeType : int32_t {
    SCHEME_FTP = 0,
    SCHEME_GOPHER = 1,
    SCHEME_HTTP = 2,
    SCHEME_HTTPS = 3,
    SCHEME_FILE = 4,
    SCHEME_NEWS = 5,
    SCHEME_MAILTO = 6,
    SCHEME_JAVASCRIPT = 7,
    SCHEME_RES = 8,
    SCHEME_OTHER = 9,
  };

  // Parses `text` with the platform URL parser. Empty text, text that is not
  // a URL and a URL without scheme leave the scheme type SCHEME_OTHER; the
  // text fields stay empty where the URL has no such component. The port is
  // the one written, or the scheme's default (443, 80, 21) when none or 0 is
  // written, or -1.
  URL(utils::veltro_ustring text);

  // Exact, case-sensitive match against the scheme names; anything else
  // (including "" and "HTTP") is SCHEME_OTHER.
  static SchemeType translateScheme(utils::veltro_ustring scheme);

  // scheme "://" host port path query, the port always written when it is
  // 0 or more. An empty scheme_ prints the name of scheme_type_ instead.
  utils::veltro_ustring ToString() const;

  // ":" and the decimal port when port_ >= 0, otherwise "".
  utils::veltro_ustring getPortStr() const;

  // Character-by-character percent-encoding: ASCII letters and digits stay,
  // a space becomes "+", every other code unit (or byte) becomes "%" and two
  // upper-case hex digits of its low eight bits. A "%" stays as it is unless
  // `encodePercent` is set, so existing escapes pass through.
  static utils::veltro_ustring encode(utils::veltro_ustring text,
                                      bool encodePercent);
  static std::string encode(std::string text, bool encodePercent);
  // False only for ASCII letters and digits.
  static bool isUnsafe(wchar_t c);
  static utils::veltro_ustring convertCharToSafeString(wchar_t c);
  static std::string convertCharToSafeString(unsigned char c);
  // Two upper-case hex digits of the low eight bits.
  static utils::veltro_ustring csToHex(wchar_t c);
  static std::string ssToHex(unsigned char c);

  utils::veltro_ustring scheme_;
  SchemeType scheme_type_ = SCHEME_OTHER;
  utils::veltro_ustring host_;
  int32_t port_ = -1;
  utils::veltro_ustring path_;
  // "?" followed by the query, or empty.
  utils::veltro_ustring query_;
};

}  // namespace internet
}  // namespace veltro

// The string followed by a narrow (UTF-8) text; null appends nothing.
LOOMWIRE_EXPORT veltro::utils::veltro_ustring operator+(
    const veltro::utils::veltro_ustring& string,
    const char* text);
// Same for a temporary string, which is extended in place.
LOOMWIRE_EXPORT veltro::utils::veltro_ustring operator+(
    veltro::utils::veltro_ustring&& string,
    const char* text);

#endif  // LOOMWIRE_INTERNET_URL_URL_H_
