// URLs as the URL loading layer sees them: RFC 3986 absolute URLs, kept as
// the text they were parsed from plus the bounds of each component.
#ifndef LOOMWIRE_PLATFORM_URL_H_
#define LOOMWIRE_PLATFORM_URL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// A parsed absolute URL, a plain value. Components come back exactly as
// written (still escaped, letter case kept), except a host written in
// Unicode or with percent escapes: Parse holds it in its ASCII form
// ('http://b\xC3\xBCcher.de/' and 'http://b%C3%BCcher.de/' both give host
// 'xn--bcher-kva.de'), and AbsoluteString() is the text with that host, the
// form that goes on the wire and that every host comparison sees. The
// written form is not kept; a caller that shows it keeps its own text. An
// ASCII host without '%' is taken as written, with no conversion.
//
// An absent component differs from an empty one: 'http://h/p?' has the
// empty query, 'http://h/p' none.
//
// Parse refuses: text without a scheme, a space, control characters,
// non-ASCII bytes outside the host, any of "<>\^`{|}, a second '#', a '%'
// not followed by two hex digits, a malformed authority (bad port, stray
// '[' or ']'), a host that does not convert to ASCII (HostToAscii in
// platform/idn.h: escapes that are not UTF-8, disallowed code points, a
// label too long, a label the bidi rules refuse).
//
// What each component holds:
//   scheme   before the first ':'                    always present
//   user     userinfo before its first ':'           present with an '@'
//   password userinfo after its first ':'            present with that ':'
//   host     after "//" (and userinfo)               present with "//",
//                                                    may be empty ('file:///')
//   port     digits after the host's ':'             absent when not written
//                                                    or empty ('http://h:/')
//   path     after the authority, before '?' or '#'  always present, may be
//                                                    empty ('http://h')
//   query    after '?', before '#'
//   fragment after '#'
class LOOMWIRE_EXPORT Url {
 public:
  // Longest text Parse accepts. Offsets are 32-bit; a URL this long is
  // abuse, not an address.
  static constexpr std::size_t kMaxLength = 1u << 24;

  // The empty URL: every component absent, AbsoluteString() empty. Only
  // for holders that need a default; Parse never gives it.
  Url() = default;

  // Empty text parses to nothing; so does every text that is not an
  // absolute URL. Runs in one pass over the text, one allocation.
  static std::optional<Url> Parse(std::string_view text);

  std::optional<std::string> Scheme() const;
  std::optional<std::string> User() const;
  std::optional<std::string> Password() const;
  std::optional<std::string> Host() const;
  std::optional<int> Port() const;
  std::optional<std::string> Path() const;
  std::optional<std::string> Query() const;
  std::optional<std::string> Fragment() const;

  // Views into AbsoluteString(); the same presence rules, no allocation.
  std::optional<std::string_view> SchemeView() const;
  std::optional<std::string_view> UserView() const;
  std::optional<std::string_view> PasswordView() const;
  std::optional<std::string_view> HostView() const;
  std::optional<std::string_view> PathView() const;
  std::optional<std::string_view> QueryView() const;
  std::optional<std::string_view> FragmentView() const;

  // The written port, else 80 for http, 443 for https, 21 for ftp (scheme
  // compared ignoring case); absent for other schemes.
  std::optional<int> PortOrDefault() const;

  // The scheme equals `name` ignoring ASCII letter case; false without a
  // scheme. Every scheme test of the URL loading layer goes through here.
  bool SchemeIs(std::string_view name) const;

  // SchemeIs("http") or SchemeIs("https").
  bool IsHttpOrHttps() const;

  // The host in lower case, without the brackets of an IP literal; empty
  // when there is no host. The form cookie domains are matched against.
  std::string CanonicalHost() const;
  // The same without the letters lowered: a view into the URL.
  std::string_view BareHostView() const;

  // The host is an IPv4 address (dotted quad) or a bracketed IP literal.
  bool HostIsIpAddress() const;

  // The text the URL was parsed from, its host in ASCII form.
  const std::string& AbsoluteString() const { return text_; }

  // The same URL with "." and ".." segments removed from a path that starts
  // with '/'; other URLs come back unchanged.
  Url Standardized() const;

  // RFC 3986 section 5 reference resolution against this URL as the base,
  // for relative Location fields and links. The reference must pass the
  // same character checks as Parse; nothing when it does not.
  std::optional<Url> Resolve(std::string_view reference) const;

  friend bool operator==(const Url& a, const Url& b) {
    return a.text_ == b.text_;
  }
  friend bool operator!=(const Url& a, const Url& b) { return !(a == b); }

 private:
  // A component's bounds in text_; begin == kAbsent when it is not there.
  struct Range {
    static constexpr uint32_t kAbsent = 0xffffffffu;
    uint32_t begin = kAbsent;
    uint32_t end = kAbsent;
    bool present() const { return begin != kAbsent; }
  };

  std::optional<std::string_view> View(Range r) const;
  std::optional<std::string> Copy(Range r) const;

  std::string text_;
  Range scheme_, user_, password_, host_, port_, path_, query_, fragment_;
  int32_t port_number_ = -1;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_URL_H_
