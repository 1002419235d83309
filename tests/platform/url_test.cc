#include "loomwire/platform/url.h"

#include <gtest/gtest.h>

#include <string>

namespace veltro {
namespace platform {
namespace {

// Every component in one line; "-" marks an absent one and "" an empty one,
// so 'http://h/p?' and 'http://h/p' read differently.
std::string Describe(std::string_view text) {
  std::optional<Url> url = Url::Parse(text);
  if (!url)
    return "REJECT";
  auto show = [](const std::optional<std::string>& part) {
    if (!part)
      return std::string("-");
    return part->empty() ? std::string("\"\"") : *part;
  };
  std::optional<int> port = url->Port();
  return show(url->Scheme()) + " | " + show(url->User()) + " | " +
         show(url->Password()) + " | " + show(url->Host()) + " | " +
         (port ? std::to_string(*port) : "-") + " | " + show(url->Path()) +
         " | " + show(url->Query()) + " | " + show(url->Fragment());
}

struct Case {
  const char* text;
  const char* parts;  // scheme | user | password | host | port | path | query
                      // | fragment, or REJECT
};

const Case kCases[] = {
    {"http://example.com/a/b?x=1&y=2",
     "http | - | - | example.com | - | /a/b | x=1&y=2 | -"},
    {"https://u:pw@Example.COM:8443/p#frag",
     "https | u | pw | Example.COM | 8443 | /p | - | frag"},
    // No path written: the path is empty, not absent.
    {"http://h", R"(http | - | - | h | - | "" | - | -)"},
    // The authority also ends at '?' or '#'.
    {"http://h?q#f", R"(http | - | - | h | - | "" | q | f)"},
    {"http://u@h#f", R"(http | u | - | h | - | "" | - | f)"},
    // Empty query and fragment are present.
    {"http://h/p?#", R"(http | - | - | h | - | /p | "" | "")"},
    // An empty port is no port; port 0 is a port.
    {"http://h:/", "http | - | - | h | - | / | - | -"},
    {"http://h:0/", "http | - | - | h | 0 | / | - | -"},
    {"http://h:65535/", "http | - | - | h | 65535 | / | - | -"},
    // User without password, password empty.
    {"ftp://u@h/f", "ftp | u | - | h | - | /f | - | -"},
    {"ftp://u:@h/f", R"(ftp | u | "" | h | - | /f | - | -)"},
    // The last '@' ends the user information.
    {"http://a@b@h/", "http | a@b | - | h | - | / | - | -"},
    // No authority: no host at all.
    {"mailto:x@y", "mailto | - | - | - | - | x@y | - | -"},
    {"file:///tmp/a%20b", R"(file | - | - | "" | - | /tmp/a%20b | - | -)"},
    {"http://[::1]:8080/x", "http | - | - | [::1] | 8080 | /x | - | -"},
    // Escapes stay as written; '?' may appear in query and fragment.
    {"http://h/a%2Fb?q=%3F?#f?/",
     "http | - | - | h | - | /a%2Fb | q=%3F? | f?/"},
    {"HTTP://H/", "HTTP | - | - | H | - | / | - | -"},
    {"x-y+z.1:opaque", "x-y+z.1 | - | - | - | - | opaque | - | -"},
    // Not URLs.
    {"", "REJECT"},
    {"example.com/path", "REJECT"},  // no scheme
    {"1http://h/", "REJECT"},        // scheme must start with a letter
    {"://h/", "REJECT"},
    {"http://h/a b", "REJECT"},
    {"http://h/\xC3\xA9", "REJECT"},  // non-ASCII
    {"http://h/\t", "REJECT"},
    {"http://h/\"", "REJECT"},
    {"http://h/<", "REJECT"},
    {"http://h/>", "REJECT"},
    {"http://h/\\", "REJECT"},
    {"http://h/^", "REJECT"},
    {"http://h/`", "REJECT"},
    {"http://h/{", "REJECT"},
    {"http://h/|", "REJECT"},
    {"http://h/}", "REJECT"},
    {"http://h/p#a#b", "REJECT"},  // a second '#'
    {"http://h/100%", "REJECT"},
    {"http://h/%2", "REJECT"},
    {"http://h/%zz", "REJECT"},
    {"http://h:80a/", "REJECT"},
    {"http://h:65536/", "REJECT"},
    {"http://h:0000080/", "REJECT"},  // more digits than any port needs
    {"http://[::1/", "REJECT"},
    {"http://[]/", "REJECT"},
    {"http://[::1]x/", "REJECT"},
    {"http://h]/", "REJECT"},
    {"http://[g::1]/", "REJECT"},
};

TEST(UrlTest, ParsesComponentsAsWritten) {
  for (const Case& c : kCases)
    EXPECT_EQ(Describe(c.text), c.parts) << "text: " << c.text;
}

TEST(UrlTest, AbsoluteStringIsTheParsedText) {
  const std::string text = "https://u:p@h:1/a/../b?q#f";
  EXPECT_EQ(Url::Parse(text)->AbsoluteString(), text);
  // A default Url holds nothing.
  Url empty;
  EXPECT_EQ(empty.AbsoluteString(), "");
  EXPECT_FALSE(empty.Scheme());
  EXPECT_FALSE(empty.Path());
}

TEST(UrlTest, RejectsOverlongText) {
  std::string text = "http://h/";
  text.append(Url::kMaxLength, 'a');
  EXPECT_FALSE(Url::Parse(text));
}

TEST(UrlTest, PortOrDefaultAndHostHelpers) {
  struct {
    const char* text;
    int port;  // -1: none
    const char* canonical_host;
    bool ip;
  } const cases[] = {
      {"http://Example.COM/", 80, "example.com", false},
      {"HTTPS://h/", 443, "h", false},
      {"ftp://h/", 21, "h", false},
      {"gopher://h/", -1, "h", false},
      {"http://h:8080/", 8080, "h", false},
      {"http://127.0.0.1/", 80, "127.0.0.1", true},
      {"http://127.1/", 80, "127.1", true},  // short forms resolvers accept
      {"http://0x7f.0.0.1/", 80, "0x7f.0.0.1", true},
      {"http://[::1]/", 80, "::1", true},
      {"http://1.2.3.example/", 80, "1.2.3.example", false},
      {"mailto:x@y", -1, "", false},
  };
  for (const auto& c : cases) {
    Url url = *Url::Parse(c.text);
    EXPECT_EQ(url.PortOrDefault().value_or(-1), c.port) << c.text;
    EXPECT_EQ(url.CanonicalHost(), c.canonical_host) << c.text;
    EXPECT_EQ(url.HostIsIpAddress(), c.ip) << c.text;
  }
  EXPECT_TRUE(Url::Parse("HtTpS://h/")->IsHttpOrHttps());
  EXPECT_FALSE(Url::Parse("file:///x")->IsHttpOrHttps());
}

TEST(UrlTest, SchemeIsIgnoresLetterCaseOnly) {
  const Url url = *Url::Parse("FiLe:///x");
  EXPECT_TRUE(url.SchemeIs("file"));
  EXPECT_TRUE(url.SchemeIs("FILE"));
  EXPECT_FALSE(url.SchemeIs("fil"));
  EXPECT_FALSE(url.SchemeIs("files"));
  EXPECT_FALSE(Url::Parse("httpx://h/")->SchemeIs("http"));
  EXPECT_FALSE(Url::Parse("httpx://h/")->IsHttpOrHttps());
  EXPECT_FALSE(Url().SchemeIs(""));  // no scheme at all
}

TEST(UrlTest, StandardizedRemovesDotSegments) {
  struct {
    const char* text;
    const char* standardized;
  } const cases[] = {
      {"http://h/a/./b/../c?x=/../#/./", "http://h/a/c?x=/../#/./"},
      {"http://h/a/b/..", "http://h/a/"},
      {"http://h/a/b/.", "http://h/a/b/"},
      {"http://h/../../x", "http://h/x"},
      {"http://h/a/..b/.c", "http://h/a/..b/.c"},  // not dot segments
      {"http://h", "http://h"},
      {"mailto:../x", "mailto:../x"},  // only paths that start with '/'
  };
  for (const auto& c : cases)
    EXPECT_EQ(Url::Parse(c.text)->Standardized().AbsoluteString(),
              c.standardized)
        << c.text;
}

// The examples of RFC 3986 section 5.4.
TEST(UrlTest, ResolvesReferences) {
  const Url base = *Url::Parse("http://a/b/c/d;p?q");
  struct {
    const char* reference;
    const char* result;
  } const cases[] = {
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"http:g", "http:g"},  // strict: a scheme makes it absolute
      {"https://other:8443/x/../y", "https://other:8443/y"},
  };
  for (const auto& c : cases) {
    std::optional<Url> url = base.Resolve(c.reference);
    ASSERT_TRUE(url) << c.reference;
    EXPECT_EQ(url->AbsoluteString(), c.result) << c.reference;
  }
  // A base without a path gets "/" before a relative path.
  EXPECT_EQ(Url::Parse("http://h")->Resolve("x")->AbsoluteString(),
            "http://h/x");
  // A result whose path starts with "//" must not gain a host.
  EXPECT_EQ(Url::Parse("m:/a/b")->Resolve("..//x")->AbsoluteString(),
            "m:/.//x");
  EXPECT_FALSE(Url::Parse("m:/.//x")->Host());
  // References are checked like URLs.
  EXPECT_FALSE(base.Resolve("a b"));
  EXPECT_FALSE(base.Resolve("%zz"));
  EXPECT_FALSE(base.Resolve("//h:99999/"));
  EXPECT_FALSE(Url().Resolve("g"));
}

}  // namespace
}  // namespace platform
}  // namespace veltro
