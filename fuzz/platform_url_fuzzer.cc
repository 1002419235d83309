// The URL loading layer's URL parser, reference resolution, dot-segment
// removal and percent escapes.
//
// Properties: a parsed URL keeps its text except for a host written in
// Unicode or with escapes, which alone is replaced by its ASCII form; the
// text is then printable ASCII, parses again to itself and to the same
// components, and its host holds neither '%' nor bytes outside ASCII;
// components are slices of the text in their order; Standardized and Resolve
// give URLs that parse again, and removing dot segments twice changes nothing
// more; escaping valid UTF-8 and unescaping it gives the text back, and the
// escaped form holds only URL characters.
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "loomwire/platform/escapes.h"
#include "loomwire/platform/idn.h"
#include "loomwire/platform/url.h"
#include "loomwire/platform/utilities.h"

namespace {

using veltro::platform::Url;

bool SameComponents(const Url& a, const Url& b) {
  return a.Scheme() == b.Scheme() && a.User() == b.User() &&
         a.Password() == b.Password() && a.Host() == b.Host() &&
         a.Port() == b.Port() && a.Path() == b.Path() &&
         a.Query() == b.Query() && a.Fragment() == b.Fragment();
}

// Every present view lies inside the text, and they come in text order.
void CheckViews(const Url& url) {
  const std::string& text = url.AbsoluteString();
  const char* begin = text.data();
  const char* end = text.data() + text.size();
  const char* last = begin;
  for (const std::optional<std::string_view>& v :
       {url.SchemeView(), url.UserView(), url.PasswordView(), url.HostView(),
        url.PathView(), url.QueryView(), url.FragmentView()}) {
    if (!v)
      continue;
    FUZZ_CHECK(v->data() >= last && v->data() + v->size() <= end);
    last = v->data() + v->size();
  }
  FUZZ_CHECK(url.SchemeView().has_value());
  FUZZ_CHECK(url.PathView().has_value());
  FUZZ_CHECK(url.SchemeView()->size() > 0);
  if (url.Port())
    FUZZ_CHECK(*url.Port() >= 0 && *url.Port() <= 65535);
}

// The text differs from what was parsed only where the host stands, and
// there by the ASCII form of the host as written.
void CheckHostConversion(const Url& url, const std::string& text) {
  const std::string& absolute = url.AbsoluteString();
  for (unsigned char c : absolute)
    FUZZ_CHECK(c > 0x20 && c < 0x7f);
  std::optional<std::string_view> host = url.HostView();
  if (host)
    FUZZ_CHECK(!veltro::platform::HostNeedsAsciiForm(*host));
  if (absolute == text)
    return;
  FUZZ_CHECK_MSG(host.has_value(), text);
  if (!host)
    return;
  const std::size_t begin =
      static_cast<std::size_t>(host->data() - absolute.data());
  const std::size_t tail = absolute.size() - begin - host->size();
  FUZZ_CHECK_MSG(text.size() >= begin + tail, text);
  if (text.size() < begin + tail)
    return;
  FUZZ_CHECK_MSG(text.compare(0, begin, absolute, 0, begin) == 0, text);
  FUZZ_CHECK_MSG(text.compare(text.size() - tail, tail, absolute,
                              begin + host->size(), tail) == 0,
                 text);
  const std::string_view written =
      std::string_view(text).substr(begin, text.size() - tail - begin);
  FUZZ_CHECK_MSG(veltro::platform::HostNeedsAsciiForm(written), text);
  FUZZ_CHECK_MSG(veltro::platform::HostToAscii(written) == std::string(*host),
                 text);
}

void CheckParsed(const Url& url, const std::string& text) {
  CheckHostConversion(url, text);
  CheckViews(url);
  std::optional<Url> again = Url::Parse(url.AbsoluteString());
  FUZZ_CHECK(again.has_value());
  if (again) {
    FUZZ_CHECK(SameComponents(url, *again));
    FUZZ_CHECK(again->AbsoluteString() == url.AbsoluteString());
  }
  (void)url.PortOrDefault();
  (void)url.IsHttpOrHttps();
  (void)url.HostIsIpAddress();
  const std::string host = url.CanonicalHost();
  for (char c : host)
    FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));

  const Url standardized = url.Standardized();
  FUZZ_CHECK_MSG(Url::Parse(standardized.AbsoluteString()).has_value(),
                 standardized.AbsoluteString());
  FUZZ_CHECK_MSG(standardized.Standardized() == standardized,
                 standardized.AbsoluteString());
  FUZZ_CHECK(standardized.Scheme() == url.Scheme());
  FUZZ_CHECK(standardized.Host() == url.Host());
  FUZZ_CHECK(standardized.Query() == url.Query());
}

void CheckEscapes(const std::string& text) {
  const std::string escaped = veltro::platform::AddPercentEscapes(text);
  for (unsigned char c : escaped) {
    const bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') ||
        std::string_view(";/?:@&=+$,[]-_.!~*'()%").find(static_cast<char>(c)) !=
            std::string_view::npos;
    FUZZ_CHECK(allowed);
  }
  std::optional<std::string> back =
      veltro::platform::ReplacePercentEscapes(escaped);
  if (veltro::utils::IsValidUtf8(text.data(), text.size()))
    FUZZ_CHECK(back && *back == text);
  else
    FUZZ_CHECK(!back);
  // Unescaping arbitrary text never reads past it and, when it gives a
  // text, never a longer one.
  std::optional<std::string> raw =
      veltro::platform::ReplacePercentEscapes(text);
  if (raw)
    FUZZ_CHECK(raw->size() <= text.size());
}

}  // namespace

LOOMWIRE_FUZZ_TARGET(platform_url) {
  // "url \x01 reference": the second field is resolved against the first.
  std::vector<std::string> fields =
      loomwire_fuzz::SplitInput(data, size, '\x01', 2);
  const std::string& text = fields[0];
  const std::string& reference = fields[1];

  std::optional<Url> url = Url::Parse(text);
  if (url) {
    CheckParsed(*url, text);
    std::optional<Url> resolved = url->Resolve(reference);
    if (resolved) {
      CheckViews(*resolved);
      std::optional<Url> again = Url::Parse(resolved->AbsoluteString());
      FUZZ_CHECK_MSG(again.has_value(), resolved->AbsoluteString());
      if (again)
        FUZZ_CHECK(SameComponents(*resolved, *again));
    }
  }
  CheckEscapes(text);
  return 0;
}
