/*
 * Turns a URL's text into one stored string plus offset ranges for its parts, so the accessors
 * just slice that string. Parse works left to right: character check, scheme, authority, path,
 * query, fragment. A host that needs an ASCII form is replaced in the text and the new text is
 * parsed from the start, which keeps ranges and text in step. Standardized and Resolve likewise
 * build a new text and hand it back to Parse instead of editing ranges.
 */
#include "loomwire/platform/url.h"

#include <cstring>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/idn.h"

namespace veltro {
namespace platform {
namespace {

bool IsAlpha(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool IsDigit(unsigned char c) {
  return c >= '0' && c <= '9';
}
bool IsSchemeChar(unsigned char c) {
  return IsAlpha(c) || IsDigit(c) || c == '+' || c == '-' || c == '.';
}

// The characters no URL may hold as they stand; they must be escaped.
bool IsForbidden(unsigned char c) {
  // Covers control characters, space, DEL and bytes from 0x80 up. NUL must be caught here, as
  // strchr would match it to the string's terminator.
  if (c <= 0x20 || c >= 0x7f)
    return true;
  return std::strchr("\"<>\\^`{|}", c) != nullptr;
}

// Checks the characters of a URL or reference: printable ASCII only, no
// forbidden character, well-formed escapes, at most one '#'.
bool CharactersAreValid(std::string_view text) {
  bool seen_hash = false;
  const std::size_t n = text.size();
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsForbidden(c))
      return false;
    if (c == '%') {
      // Both digits must lie inside the text: "a%4" has i = 1 and n = 3, so i + 2 reaches n and it
      // fails.
      if (i + 2 >= n || !ascii::IsHexDigit(text[i + 1]) ||
          !ascii::IsHexDigit(text[i + 2]))
        return false;
      // The two digits are already checked; the loop's own ++i then steps past the escape.
      i += 2;
    } else if (c == '#') {
      if (seen_hash)
        return false;
      seen_hash = true;
    }
  }
  return true;
}

// Length of a scheme followed by ':' at the start of text, or 0.
std::size_t SchemeLength(std::string_view text) {
  if (text.empty() || !IsAlpha(static_cast<unsigned char>(text[0])))
    return 0;
  std::size_t i = 1;
  while (i < text.size() && IsSchemeChar(static_cast<unsigned char>(text[i])))
    ++i;
  return (i < text.size() && text[i] == ':') ? i : 0;
}

// RFC 3986 section 5.2.4. Each ".." drops the segment written last, so
// every byte is copied and dropped at most once.
std::string RemoveDotSegments(std::string_view in) {
  // Works on "/a/b/../c" as follows: "/a" and "/b" are copied, "/../" drops "/b" and leaves "/c"
  // to read, and the result is "/a/c".
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  const std::size_t n = in.size();
  auto pop_segment = [&out] {
    // Drops the last segment together with its leading slash. With nothing written yet, as for
    // "/../x", the output stays empty, so ".." cannot climb above the root.
    std::size_t slash = out.rfind('/');
    out.resize(slash == std::string::npos ? 0 : slash);
  };
  while (i < n) {
    std::string_view rest = in.substr(i);
    if (rest.compare(0, 3, "../") == 0) {
      // A leading "../" or "./" can be met only before the first slash-led segment; from then on i
      // stops at a '/' or at the end.
      i += 3;
    } else if (rest.compare(0, 2, "./") == 0) {
      i += 2;
    } else if (rest.compare(0, 3, "/./") == 0) {
      // Two of the three characters are skipped, so that the second '/' starts the next segment.
      i += 2;
    } else if (rest == "/.") {
      // A final dot segment still names a directory, so the slash stays: "/a/." gives "/a/", and
      // "/a/b/.." below gives "/a/" too.
      out.push_back('/');
      i = n;
    } else if (rest.compare(0, 4, "/../") == 0) {
      pop_segment();
      i += 3;
    } else if (rest == "/..") {
      pop_segment();
      out.push_back('/');
      i = n;
    } else if (rest == "." || rest == "..") {
      i = n;
    } else {
      // The search starts after the segment's own slash, so the loop always advances, and empty
      // segments survive: "/a//b" is copied as "/a", "/", "/b".
      std::size_t end = in.find('/', i + 1);
      if (end == std::string_view::npos)
        end = n;
      out.append(in.data() + i, end - i);
      i = end;
    }
  }
  return out;
}

// A URI reference split into its five parts (RFC 3986 section 5.2.1's
// parser); absent parts stay nullopt. Views into the reference text.
struct RefParts {
  // Absent and empty differ: "p?" has an empty query, "p" has none. Resolve relies on this to
  // decide whether to write the '?' and whether the base's query applies.
  std::optional<std::string_view> scheme, authority, query, fragment;
  std::string_view path;
};

RefParts SplitReference(std::string_view text) {
  RefParts r;
  std::size_t i = 0;
  if (std::size_t len = SchemeLength(text)) {
    r.scheme = text.substr(0, len);
    i = len + 1;
  }
  // i is at most text.size() here, since the scheme's ':' lies inside the text; compare would
  // throw for a larger position.
  if (text.compare(i, 2, "//") == 0) {
    std::size_t end = text.find_first_of("/?#", i + 2);
    if (end == std::string_view::npos)
      end = text.size();
    r.authority = text.substr(i + 2, end - i - 2);
    i = end;
  }
  std::size_t end = text.find_first_of("?#", i);
  if (end == std::string_view::npos)
    end = text.size();
  r.path = text.substr(i, end - i);
  i = end;
  if (i < text.size() && text[i] == '?') {
    // Just '#' ends a query, so "p?a?b" has the query "a?b".
    end = text.find('#', i + 1);
    if (end == std::string_view::npos)
      end = text.size();
    r.query = text.substr(i + 1, end - i - 1);
    i = end;
  }
  if (i < text.size() && text[i] == '#')
    r.fragment = text.substr(i + 1);
  return r;
}

// Parses `text` with the host at [begin, begin + size) replaced by its
// ASCII form; nothing when the host does not convert. The ASCII form holds
// neither '%' nor bytes outside ASCII, so the second parse takes it as it
// stands.
std::optional<Url> ParseWithAsciiHost(std::string_view text,
                                      std::size_t begin,
                                      std::size_t size) {
  std::optional<std::string> ascii = HostToAscii(text.substr(begin, size));
  if (!ascii)
    return std::nullopt;
  std::string converted;
  converted.reserve(text.size() - size + ascii->size());
  converted.append(text.substr(0, begin));
  converted.append(*ascii);
  converted.append(text.substr(begin + size));
  // The ASCII form may be longer than the host it replaces, so the length limit has to be checked
  // again along with the rest.
  return Url::Parse(converted);
}

// A text that fails the character checks may still be a URL whose host is
// written in Unicode: the one place bytes outside ASCII are accepted. UTF-8
// continuation and lead bytes never equal a delimiter, so the authority is
// found as in any URL.
std::optional<Url> ParseUnicodeHost(std::string_view text) {
  const std::size_t scheme_len = SchemeLength(text);
  if (scheme_len == 0 || text.compare(scheme_len + 1, 2, "//") != 0)
    return std::nullopt;
  const std::size_t auth_begin = scheme_len + 3;
  std::size_t auth_end = text.find_first_of("/?#", auth_begin);
  if (auth_end == std::string_view::npos)
    auth_end = text.size();
  std::string_view auth = text.substr(auth_begin, auth_end - auth_begin);
  std::size_t atsign = auth.rfind('@');
  // Positions here count from the start of the authority, not of the text; auth_begin is added
  // back in the last line.
  std::size_t host_begin = atsign == std::string_view::npos ? 0 : atsign + 1;
  std::size_t host_end = auth.find(':', host_begin);
  if (host_end == std::string_view::npos)
    host_end = auth.size();
  std::string_view host = auth.substr(host_begin, host_end - host_begin);
  // A bracketed address has no Unicode form to convert.
  if (host.empty() || host.front() == '[')
    return std::nullopt;
  bool outside_ascii = false;
  for (char c : host)
    outside_ascii |= static_cast<unsigned char>(c) >= 0x80;
  // Also ends the recursion. If a forbidden character remains outside the host after conversion,
  // Parse comes back here with an ASCII host and the text is refused.
  if (!outside_ascii)
    return std::nullopt;
  return ParseWithAsciiHost(text, auth_begin + host_begin, host.size());
}

}  // namespace

// Gives nothing for a text without a scheme; relative references go through Resolve.
std::optional<Url> Url::Parse(std::string_view text) {
  if (text.empty() || text.size() > kMaxLength)
    return std::nullopt;
  if (!CharactersAreValid(text))
    return ParseUnicodeHost(text);
  const std::size_t scheme_len = SchemeLength(text);
  if (scheme_len == 0)
    return std::nullopt;

  Url url;
  // Makes a half-open range [b, e) of offsets into text. kMaxLength must stay within 32 bits for
  // these casts to hold.
  auto at = [](std::size_t b, std::size_t e) {
    Range r;
    r.begin = static_cast<uint32_t>(b);
    r.end = static_cast<uint32_t>(e);
    return r;
  };
  const std::size_t n = text.size();
  url.scheme_ = at(0, scheme_len);
  std::size_t i = scheme_len + 1;

  if (text.compare(i, 2, "//") == 0) {
    const std::size_t auth_begin = i + 2;
    std::size_t auth_end = text.find_first_of("/?#", auth_begin);
    if (auth_end == std::string_view::npos)
      auth_end = n;
    std::string_view auth = text.substr(auth_begin, auth_end - auth_begin);
    std::size_t host_begin = auth_begin;
    // The last '@' ends the user information; a host never holds one.
    std::size_t atsign = auth.rfind('@');
    if (atsign != std::string_view::npos) {
      std::string_view userinfo = auth.substr(0, atsign);
      // Brackets belong to an address literal in the host, so user information holding one is
      // refused.
      if (userinfo.find_first_of("[]") != std::string_view::npos)
        return std::nullopt;
      // The first colon splits, so "u:a:b@h" has the user "u" and the password "a:b".
      std::size_t colon = userinfo.find(':');
      if (colon == std::string_view::npos) {
        url.user_ = at(auth_begin, auth_begin + atsign);
      } else {
        url.user_ = at(auth_begin, auth_begin + colon);
        url.password_ = at(auth_begin + colon + 1, auth_begin + atsign);
      }
      host_begin = auth_begin + atsign + 1;
    }
    std::string_view hostport = text.substr(host_begin, auth_end - host_begin);
    std::size_t host_len;
    if (!hostport.empty() && hostport[0] == '[') {
      std::size_t close = hostport.find(']');
      // An unclosed bracket or an empty "[]" is no host.
      if (close == std::string_view::npos || close == 1)
        return std::nullopt;
      // Admits the characters of an IPv6 address, dots included for an embedded IPv4 part. A zone
      // suffix fails on its '%'.
      for (std::size_t k = 1; k < close; ++k) {
        const char c = hostport[k];
        if (!ascii::IsHexDigit(c) && c != ':' && c != '.')
          return std::nullopt;
      }
      host_len = close + 1;
      // After the ']' comes either the end of the authority or a port.
      if (host_len < hostport.size() && hostport[host_len] != ':')
        return std::nullopt;
    } else {
      host_len = hostport.find(':');
      if (host_len == std::string_view::npos)
        host_len = hostport.size();
      if (hostport.substr(0, host_len).find_first_of("[]") !=
          std::string_view::npos)
        return std::nullopt;
      // The ranges set so far index the old text, so they are dropped and the converted text is
      // parsed afresh.
      if (HostNeedsAsciiForm(hostport.substr(0, host_len)))
        return ParseWithAsciiHost(text, host_begin, host_len);
    }
    url.host_ = at(host_begin, host_begin + host_len);
    if (host_len < hostport.size()) {
      std::string_view digits = hostport.substr(host_len + 1);
      // Five digits at most keep the sum below 100000, so it cannot overflow an int. "00080" is
      // accepted as 80.
      if (digits.size() > 5)
        return std::nullopt;
      int port = 0;
      for (char c : digits) {
        if (!IsDigit(static_cast<unsigned char>(c)))
          return std::nullopt;
        port = port * 10 + (c - '0');
      }
      if (port > 65535)
        return std::nullopt;
      if (!digits.empty()) {
        const std::size_t port_begin = host_begin + host_len + 1;
        url.port_ = at(port_begin, auth_end);
        url.port_number_ = port;
      }
    }
    i = auth_end;
  }

  std::size_t path_end = text.find_first_of("?#", i);
  if (path_end == std::string_view::npos)
    path_end = n;
  url.path_ = at(i, path_end);
  i = path_end;
  if (i < n && text[i] == '?') {
    std::size_t q_end = text.find('#', i + 1);
    if (q_end == std::string_view::npos)
      q_end = n;
    url.query_ = at(i + 1, q_end);
    i = q_end;
  }
  if (i < n && text[i] == '#')
    url.fragment_ = at(i + 1, n);
  // The text is kept as given, with its letter case, escapes and dot segments, so the offsets
  // taken from the argument hold for text_ too.
  url.text_.assign(text.data(), text.size());
  return url;
}

std::optional<std::string_view> Url::View(Range r) const {
  if (!r.present())
    return std::nullopt;
  // The view points into this object's text_ and must not outlive it or a change to it. Use Copy
  // to keep a part for longer.
  return std::string_view(text_).substr(r.begin, r.end - r.begin);
}

std::optional<std::string> Url::Copy(Range r) const {
  if (!r.present())
    return std::nullopt;
  return text_.substr(r.begin, r.end - r.begin);
}

// These accessors give the parts as they stand in the text: nothing is unescaped or put in lower
// case, and an IPv6 host keeps its brackets.
std::optional<std::string> Url::Scheme() const {
  return Copy(scheme_);
}
std::optional<std::string> Url::User() const {
  return Copy(user_);
}
std::optional<std::string> Url::Password() const {
  return Copy(password_);
}
std::optional<std::string> Url::Host() const {
  return Copy(host_);
}
std::optional<std::string> Url::Path() const {
  return Copy(path_);
}
std::optional<std::string> Url::Query() const {
  return Copy(query_);
}
std::optional<std::string> Url::Fragment() const {
  return Copy(fragment_);
}
std::optional<std::string_view> Url::SchemeView() const {
  return View(scheme_);
}
std::optional<std::string_view> Url::UserView() const {
  return View(user_);
}
std::optional<std::string_view> Url::PasswordView() const {
  return View(password_);
}
std::optional<std::string_view> Url::HostView() const {
  return View(host_);
}
std::optional<std::string_view> Url::PathView() const {
  return View(path_);
}
std::optional<std::string_view> Url::QueryView() const {
  return View(query_);
}
std::optional<std::string_view> Url::FragmentView() const {
  return View(fragment_);
}

// Reports a port written in the URL; scheme defaults come from PortOrDefault.
std::optional<int> Url::Port() const {
  if (!port_.present())
    return std::nullopt;
  return port_number_;
}

std::optional<int> Url::PortOrDefault() const {
  if (port_.present())
    return port_number_;
  if (SchemeIs("http"))
    return 80;
  if (SchemeIs("https"))
    return 443;
  if (SchemeIs("ftp"))
    return 21;
  return std::nullopt;
}

bool Url::SchemeIs(std::string_view name) const {
  // Asked several times per transfer: the length settles most answers, and
  // the bytes as they stand most of the rest (schemes come in lower case as
  // a rule, as the names asked about do).
  if (!scheme_.present() || scheme_.end - scheme_.begin != name.size())
    return false;
  const std::string_view scheme(text_.data() + scheme_.begin, name.size());
  return scheme == name || ascii::EqualsNoCase(scheme, name);
}

bool Url::IsHttpOrHttps() const {
  if (!scheme_.present())
    return false;
  std::size_t length = scheme_.end - scheme_.begin;
  // The length picks the one name worth comparing.
  return length == 5 ? SchemeIs("https") : length == 4 && SchemeIs("http");
}

// For comparing hosts: "[2001:DB8::1]" gives "2001:db8::1". Without a host the result is empty.
std::string Url::CanonicalHost() const {
  return ascii::ToLower(BareHostView());
}

std::string_view Url::BareHostView() const {
  std::string_view host = View(host_).value_or("");
  // Parse accepts a host starting with '[' only when it ends at the matching ']', so cutting one
  // character from each end is right.
  if (host.size() >= 2 && host.front() == '[')
    host = host.substr(1, host.size() - 2);
  return host;
}

bool Url::HostIsIpAddress() const {
  std::string_view host = View(host_).value_or("");
  if (host.empty())
    return false;
  if (host.front() == '[')
    return true;
  // A host whose last label is a number is an IPv4 address in one of the
  // forms resolvers accept ("127.1", "0x7f.0.0.1"); no top-level domain is
  // numeric.
  if (host.back() == '.')
    host.remove_suffix(1);
  std::size_t dot = host.rfind('.');
  std::string_view last =
      dot == std::string_view::npos ? host : host.substr(dot + 1);
  // Empty for a host such as "." or "a..", once one trailing dot is gone.
  if (last.empty())
    return false;
  std::size_t k = 0;
  bool hex = false;
  if (last.size() >= 2 && last[0] == '0' &&
      (last[1] == 'x' || last[1] == 'X')) {
    hex = true;
    k = 2;
  }
  for (; k < last.size(); ++k) {
    const char c = last[k];
    // "127.1" ends in the label "1" and counts as an address; "1.example" fails on the 'e'.
    if (hex ? !ascii::IsHexDigit(c) : !IsDigit(static_cast<unsigned char>(c)))
      return false;
  }
  return true;
}

Url Url::Standardized() const {
  std::optional<std::string_view> path = View(path_);
  // Paths that do not start with '/' are left alone, as in "mailto:a/../b", where dots need not
  // mean directories.
  if (!path || path->empty() || path->front() != '/')
    return *this;
  std::string clean = RemoveDotSegments(*path);
  if (clean == *path)
    return *this;
  std::string text;
  text.reserve(text_.size() + 2);
  // Takes over the text before the path unchanged: scheme, user information, host and port.
  text.append(text_, 0, path_.begin);
  // Without an authority a path may not start with "//": it would read back
  // as one ('file:/..//h/p' must not become 'file://h/p').
  if (!host_.present() && clean.compare(0, 2, "//") == 0)
    text.append("/.");
  text.append(clean);
  text.append(text_, path_.end, std::string::npos);
  // The path's length changed, so the ranges after it have moved; parsing sets them anew. Should
  // that fail, the URL is returned as it was.
  std::optional<Url> url = Parse(text);
  return url ? *url : *this;
}

std::optional<Url> Url::Resolve(std::string_view reference) const {
  // Unlike Parse, this refuses a reference with a Unicode host, because the character check has no
  // fallback here.
  if (!scheme_.present() || reference.size() > kMaxLength ||
      !CharactersAreValid(reference))
    return std::nullopt;
  const RefParts r = SplitReference(reference);
  std::string_view base_scheme = *View(scheme_);
  std::optional<std::string_view> base_authority;
  if (host_.present()) {
    const std::size_t begin = scheme_.end + 3;
    base_authority = std::string_view(text_).substr(begin, path_.begin - begin);
  }
  std::string_view base_path = View(path_).value_or("");

  // RFC 3986 section 5.2.2, strict form.
  std::string_view scheme;
  std::optional<std::string_view> authority, query;
  std::string path;
  // Strict form: a scheme makes the reference absolute even when it equals the base's. "http:g"
  // stays "http:g" whatever the base.
  if (r.scheme) {
    scheme = *r.scheme;
    authority = r.authority;
    path = RemoveDotSegments(r.path);
    query = r.query;
  } else {
    scheme = base_scheme;
    if (r.authority) {
      authority = r.authority;
      path = RemoveDotSegments(r.path);
      query = r.query;
    } else {
      authority = base_authority;
      if (r.path.empty()) {
        path.assign(base_path);
        // "?x" keeps the base's path and replaces its query; "#f" or an empty reference keeps
        // both. The base's fragment is never carried over.
        query = r.query ? r.query : View(query_);
      } else {
        if (r.path.front() == '/') {
          path = RemoveDotSegments(r.path);
        } else {
          // Merge (section 5.2.3).
          std::string merged;
          if (base_authority && base_path.empty()) {
            merged = "/";
          } else {
            // Keeps the base path through its last slash: "../g" against "/b/c/d" merges to
            // "/b/c/../g" and comes out as "/b/g".
            std::size_t slash = base_path.rfind('/');
            if (slash != std::string_view::npos)
              merged.assign(base_path.substr(0, slash + 1));
          }
          merged.append(r.path);
          path = RemoveDotSegments(merged);
        }
        query = r.query;
      }
    }
  }

  std::string text;
  text.reserve(text_.size() + reference.size());
  text.append(scheme);
  text.push_back(':');
  if (authority) {
    text.append("//");
    text.append(*authority);
  } else if (path.compare(0, 2, "//") == 0) {
    // Without an authority a path may not start with "//": it would read
    // back as one.
    text.append("/.");
  }
  text.append(path);
  if (query) {
    text.push_back('?');
    text.append(*query);
  }
  if (r.fragment) {
    text.push_back('#');
    text.append(*r.fragment);
  }
  // The joined text can still fail, by its length or by a bad host or port in the reference's
  // authority, which was split off above but not checked.
  return Parse(text);
}

}  // namespace platform
}  // namespace veltro
