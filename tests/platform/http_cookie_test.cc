/*
 * Checks how Set-Cookie fields turn into cookies, and which cookies a store then gives back for a
 * URL. The parsing tests pass response fields and the response's URL to
 * CookiesFromResponseHeaderFields and compare the result, mostly flattened to one line of text so
 * that a mismatch shows name, domain, path, expiry and flags together. The store tests feed parsed
 * cookies to a CookieStorage and read back the Cookie line, or build cookies by hand to reach
 * checks the parser would get to first. Setting, looking up and moving the clock all affect later
 * steps, so the order of calls inside a test is part of what it checks.
 */
#include "loomwire/platform/http_cookie.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "loomwire/platform/clock.h"

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::system_clock;

// The text must be a URL that parses, since the result is dereferenced without a check.
Url U(const char* text) {
  return *Url::Parse(text);
}

HeaderFields SetCookie(const std::string& value) {
  HeaderFields fields;
  AddHeaderField(fields, "Set-Cookie", value);
  return fields;
}

// The cast drops fractions of a second, so two times less than a second apart can still differ by
// one here.
int64_t UnixSeconds(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch())
      .count();
}

// "name=value | domain | path | expiry | flags"; expiry is "session",
// "expired" or the Unix time.
std::string Describe(const HttpCookie& c) {
  // A cookie without an expiry time lasts for the session, which is different from one whose time
  // has passed.
  std::string expiry = "session";
  if (c.expires) {
    // Judged by the system clock, which a ScopedClockOverride does not move. Tests that advance
    // the clock therefore check expiry through the store and not through this text.
    expiry = c.IsExpired(Clock::now())
                 ? "expired"
                 : std::to_string(UnixSeconds(*c.expires));
  }
  // Each flag brings its own leading space, so a cookie without flags ends in a bare "|", as in
  // "a=1 | .example.com | /dir | session |". Expected strings must not have a space after it.
  std::string flags;
  if (c.host_only)
    flags += " host-only";
  if (c.secure)
    flags += " secure";
  if (c.http_only)
    flags += " httponly";
  return c.name + "=" + c.value + " | " + c.domain + " | " + c.path + " | " +
         expiry + " |" + flags;
}

// The default URL has the directory /dir, which is why /dir appears in the expected text wherever
// a field gives no usable Path. Several cookies from one field are joined with " || " in the order
// parsed, and a field that yields none gives "NONE".
std::string ParseOne(const std::string& set_cookie,
                     const char* url = "http://www.example.com/dir/page") {
  std::vector<HttpCookie> cookies =
      CookiesFromResponseHeaderFields(SetCookie(set_cookie), U(url));
  if (cookies.empty())
    return "NONE";
  std::string out = Describe(cookies[0]);
  for (std::size_t i = 1; i < cookies.size(); ++i)
    out += " || " + Describe(cookies[i]);
  return out;
}

// 2100-06-09 10:18:14 UTC.
constexpr const char* k2100 = "4116219494";

struct Case {
  const char* set_cookie;
  const char* cookie;  // Describe() of the result, or NONE
};

// All set from http://www.example.com/dir/page.
const Case kCases[] = {
    {"a=1", "a=1 | www.example.com | /dir | session | host-only"},
    {"  a = 1  ; ", "a=1 | www.example.com | /dir | session | host-only"},
    {"a=", "a= | www.example.com | /dir | session | host-only"},
    {"a=\"q;", "a=\"q | www.example.com | /dir | session | host-only"},
    {"a=b=c", "a=b=c | www.example.com | /dir | session | host-only"},
    {"=1", "NONE"},  // no name
    {"a", "NONE"},   // no '='
    {"", "NONE"},
    {"a=1\x01", "NONE"},  // control characters could split a Cookie line
    {"a\r\nX: y=1", "NONE"},
    // Path: written, or the request's directory.
    {"a=1; Path=/x/y", "a=1 | www.example.com | /x/y | session | host-only"},
    {"a=1; Path=x", "a=1 | www.example.com | /dir | session | host-only"},
    {"a=1; Path=", "a=1 | www.example.com | /dir | session | host-only"},
    // Domain: lower-cased, leading dot dropped, must contain the host.
    {"a=1; Domain=example.com", "a=1 | .example.com | /dir | session |"},
    {"a=1; domain=.EXAMPLE.com", "a=1 | .example.com | /dir | session |"},
    {"a=1; Domain=www.example.com",
     "a=1 | .www.example.com | /dir | session |"},
    {"a=1; Domain=", "a=1 | www.example.com | /dir | session | host-only"},
    {"a=1; Domain=other.com", "NONE"},
    {"a=1; Domain=ample.com", "NONE"},  // not on a label boundary
    {"a=1; Domain=sub.www.example.com", "NONE"},
    {"a=1; Domain=com", "NONE"},  // public suffix
    // Flags, whatever their letter case or value.
    {"a=1; Secure; HttpOnly",
     "a=1 | www.example.com | /dir | session | host-only secure httponly"},
    {"a=1; SECURE=no; httponly",
     "a=1 | www.example.com | /dir | session | host-only secure httponly"},
    {"a=1; Unknown=x; Version=1",
     "a=1 | www.example.com | /dir | session | host-only"},
    // Expiry.
    {"a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT",
     "a=1 | www.example.com | /dir | 4116219494 | host-only"},
    {"a=1; expires=Wednesday, 09-Jun-2100 10:18:14 GMT",
     "a=1 | www.example.com | /dir | 4116219494 | host-only"},
    {"a=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT",
     "a=1 | www.example.com | /dir | expired | host-only"},
    {"a=1; Expires=not a date",
     "a=1 | www.example.com | /dir | session | host-only"},
    {"a=1; Max-Age=0", "a=1 | www.example.com | /dir | expired | host-only"},
    {"a=1; Max-Age=-5; Expires=Wed, 09 Jun 2100 10:18:14 GMT",
     "a=1 | www.example.com | /dir | expired | host-only"},
    {"a=1; Max-Age=1x", "a=1 | www.example.com | /dir | session | host-only"},
    {"a=1; Max-Age=", "a=1 | www.example.com | /dir | session | host-only"},
    {"a=1; Max-Age=-", "a=1 | www.example.com | /dir | session | host-only"},
};

TEST(HttpCookieTest, ParsesSetCookie) {
  for (const Case& c : kCases)
    EXPECT_EQ(ParseOne(c.set_cookie), c.cookie) << c.set_cookie;
}

TEST(HttpCookieTest, MaxAgeWinsOverExpiresInEitherOrder) {
  for (const char* text :
       {"a=1; Max-Age=60; Expires=Wed, 09 Jun 2100 10:18:14 GMT",
        "a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Max-Age=60"}) {
    // Read before parsing, so the true expiry is this plus 60 or slightly later. The tolerance of
    // 2 absorbs a second that ticks over in between.
    const int64_t now = UnixSeconds(Clock::now());
    std::vector<HttpCookie> cookies =
        CookiesFromResponseHeaderFields(SetCookie(text), U("http://h/"));
    // Stops the test here on a wrong count, because the lines below index the vector and
    // dereference the expiry.
    ASSERT_EQ(cookies.size(), 1u);
    ASSERT_TRUE(cookies[0].expires);
    EXPECT_NEAR(UnixSeconds(*cookies[0].expires), now + 60, 2) << text;
  }
  // Far beyond what the clock holds: saturates, still in the future.
  std::vector<HttpCookie> far = CookiesFromResponseHeaderFields(
      SetCookie("a=1; Max-Age=99999999999999999999999"), U("http://h/"));
  ASSERT_EQ(far.size(), 1u);
  // The 23 digits of that Max-Age do not fit in 64 bits. An overflow that wrapped round could land
  // in the past and turn a long-lived cookie into a deletion, so the expiry must still lie more
  // than a century ahead.
  EXPECT_GT(*far[0].expires, Clock::now() + std::chrono::hours(24 * 365 * 100));
  // A system clock that counts nanoseconds in 64 bits, as libstdc++ has it, ends in the year 2262.
  // The year 9999 must not wrap into a time that reads as expired; the exact value is left open
  // because it depends on the clock's range.
  EXPECT_EQ(ParseOne("a=1; Expires=Fri, 31 Dec 9999 23:59:59 GMT", "http://h/")
                .find("expired"),
            std::string::npos);
}

// The default path is the URL's path up to its last slash, without that slash, and "/" when
// nothing is left. Slashes in the query do not count: /a/b/page?x=/y/z gives /a/b, not a path that
// runs into the query.
TEST(HttpCookieTest, DefaultPath) {
  struct {
    const char* url;
    const char* path;
  } const cases[] = {
      {"http://h", "/"},         {"http://h/", "/"},
      {"http://h/page", "/"},    {"http://h/a/b/page?x=/y/z", "/a/b"},
      {"http://h/a/b/", "/a/b"},
  };
  for (const auto& c : cases) {
    std::vector<HttpCookie> cookies =
        CookiesFromResponseHeaderFields(SetCookie("a=1"), U(c.url));
    ASSERT_EQ(cookies.size(), 1u) << c.url;
    EXPECT_EQ(cookies[0].path, c.path) << c.url;
  }
}

// A comma may separate two cookies or be part of one. The comma after "Wed" belongs to a date and
// the one in "x,y" to a value, but the one in "GMT,d=4" starts a new cookie, so three fields give
// four cookies. The field name is written in three letter cases to show that case does not matter.
TEST(HttpCookieTest, SplitsJoinedFieldsButNotExpiresDates) {
  HeaderFields fields;
  AddHeaderField(fields, "set-cookie",
                 "a=1; Expires=Wed, 09 Jun 2100 10:18:14 GMT; Path=/");
  AddHeaderField(fields, "Set-Cookie", "b=x,y");
  AddHeaderField(fields, "SET-COOKIE",
                 "c=3;Expires=Wed, 09-Jun-2100 10:18:14 "
                 "GMT,d=4");
  std::vector<HttpCookie> cookies =
      CookiesFromResponseHeaderFields(fields, U("http://h/"));
  ASSERT_EQ(cookies.size(), 4u);
  EXPECT_EQ(Describe(cookies[0]),
            std::string("a=1 | h | / | ") + k2100 + " | host-only");
  EXPECT_EQ(Describe(cookies[1]), "b=x,y | h | / | session | host-only");
  EXPECT_EQ(Describe(cookies[2]),
            std::string("c=3 | h | / | ") + k2100 + " | host-only");
  EXPECT_EQ(Describe(cookies[3]), "d=4 | h | / | session | host-only");
  // A bad cookie among good ones costs only itself.
  EXPECT_EQ(ParseOne("a=1, =2, c=3", "http://h/"),
            "a=1 | h | / | session | host-only || "
            "c=3 | h | / | session | host-only");
}

// The expected domains also fix the form of the host that is stored: lower case, and for IPv6
// without the brackets, so [::1] becomes ::1.
TEST(HttpCookieTest, DomainRulesForSpecialHosts) {
  struct {
    const char* url;
    const char* set_cookie;
    const char* cookie;
  } const cases[] = {
      // IP addresses never get domain cookies; naming the host itself is
      // a host-only cookie.
      {"http://127.0.0.1/", "a=1; Domain=127.0.0.1",
       "a=1 | 127.0.0.1 | / | session | host-only"},
      {"http://127.0.0.1/", "a=1; Domain=0.0.1", "NONE"},
      {"http://[::1]/", "a=1", "a=1 | ::1 | / | session | host-only"},
      // A public suffix may only name itself.
      {"http://localhost/", "a=1; Domain=localhost",
       "a=1 | localhost | / | session | host-only"},
      {"http://a.b.co.uk/", "a=1; Domain=co.uk", "NONE"},
      {"http://a.b.co.uk/", "a=1; Domain=b.co.uk",
       "a=1 | .b.co.uk | / | session |"},
      {"http://x.github.io/", "a=1; Domain=github.io", "NONE"},  // private
      {"http://Sub.EXAMPLE.com/", "a=1",
       "a=1 | sub.example.com | / | session | host-only"},
      // No host, no cookies.
      {"file:///tmp/x", "a=1", "NONE"},
      {"mailto:x@y", "a=1", "NONE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ParseOne(c.set_cookie, c.url), c.cookie)
        << c.url << " " << c.set_cookie;
}

TEST(HttpCookieTest, ResponseLimits) {
  std::string name(100, 'n');
  // The limit counts name and value together but not the "=" between them: 100 bytes of name and
  // the rest in value just fit, and one more "v" loses the cookie.
  std::string fits =
      name + "=" + std::string(kMaxCookieNameValueBytes - 100, 'v');
  std::string too_long = fits + "v";
  EXPECT_NE(ParseOne(fits, "http://h/"), "NONE");
  EXPECT_EQ(ParseOne(too_long, "http://h/"), "NONE");

  // Builds "c0=v, c1=v, ..." up to c59, ten more than a response may set, in a single joined
  // field. The limit therefore counts cookies and not header fields.
  std::string many;
  for (int i = 0; i < 60; ++i)
    many += (i ? ", c" : "c") + std::to_string(i) + "=v";
  std::vector<HttpCookie> cookies =
      CookiesFromResponseHeaderFields(SetCookie(many), U("http://h/"));
  ASSERT_EQ(cookies.size(), kMaxCookiesPerResponse);
  EXPECT_EQ(cookies.back().name, "c49");  // the first ones are kept

  // An attribute value beyond any sane length is ignored.
  EXPECT_EQ(ParseOne("a=1; Path=/" + std::string(2000, 'p'), "http://h/x"),
            "a=1 | h | / | session | host-only");
}

// The store, fed the way a transfer feeds it.
class CookieStorageTest : public ::testing::Test {
 protected:
  // The same URL serves twice: the parser takes the default domain and path from it, and the store
  // decides from it whether the cookie may be set at all.
  void Set(const char* url, const std::string& set_cookie) {
    Url u = U(url);
    store_.SetCookies(CookiesFromResponseHeaderFields(SetCookie(set_cookie), u),
                      u);
  }
  // An empty result from the store becomes "NONE", so a missing Cookie line can be compared like
  // any other. A lookup also counts as a use of the cookies it finds, so an extra call before a
  // limit is reached can change which cookie is evicted.
  std::string Header(const char* url) {
    return store_.CookieHeaderForUrl(U(url)).value_or("NONE");
  }
  // GoogleTest makes a new fixture object for each test, so every test starts with an empty store
  // and the default limits.
  CookieStorage store_;
};

TEST_F(CookieStorageTest, DomainAndHostOnlyMatching) {
  Set("http://www.example.com/", "host=1");
  Set("http://www.example.com/", "dom=2; Domain=example.com");
  struct {
    const char* url;
    const char* header;
  } const cases[] = {
      {"http://www.example.com/", "host=1; dom=2"},
      {"http://WWW.Example.COM/", "host=1; dom=2"},
      {"http://example.com/", "dom=2"},
      {"http://a.www.example.com/", "dom=2"},  // host-only stays on its host
      {"http://notexample.com/", "NONE"},
      {"http://example.com.org/", "NONE"},
      {"http://www.example.com:8080/", "host=1; dom=2"},  // ports do not count
      {"file:///www.example.com/", "NONE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Header(c.url), c.header) << c.url;
}

// The cookies are set in an order that is neither that of the paths nor its reverse, so the result
// has to come from sorting: /a/b, /a/, /a and then /. The path "/a/" matches /a/b but not /a
// itself, which is why slash=4 is missing from the third row.
TEST_F(CookieStorageTest, PathMatchingAndOrder) {
  Set("http://h/", "root=1; Path=/");
  Set("http://h/", "a=2; Path=/a");
  Set("http://h/", "ab=3; Path=/a/b");
  Set("http://h/", "slash=4; Path=/a/");
  Set("http://h/", "later=5; Path=/");
  struct {
    const char* url;
    const char* header;
  } const cases[] = {
      // Longest path first; equal paths in the order they were first set.
      {"http://h/a/b/c", "ab=3; slash=4; a=2; root=1; later=5"},
      {"http://h/a/b", "ab=3; slash=4; a=2; root=1; later=5"},
      {"http://h/a", "a=2; root=1; later=5"},
      {"http://h/ab", "root=1; later=5"},  // "/a" is not a prefix on a boundary
      {"http://h/x/a", "root=1; later=5"},
      {"http://h", "root=1; later=5"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(Header(c.url), c.header) << c.url;
  // Replacing a cookie keeps its place among equal paths.
  Set("http://h/", "root=9; Path=/");
  // If replacing made the cookie count as newly created, "later" would come first here.
  EXPECT_EQ(Header("http://h/"), "root=9; later=5");
}

// The Secure cookie is set from https because an http origin may not set one. The plain cookie set
// from http goes out over both schemes.
TEST_F(CookieStorageTest, SecureOnlyOverHttps) {
  Set("https://h/", "s=1; Secure");
  Set("http://h/", "p=2");
  EXPECT_EQ(Header("http://h/"), "p=2");
  EXPECT_EQ(Header("https://h/"), "s=1; p=2");
  // The scheme is compared without regard to letter case, otherwise the Secure cookie would be
  // held back here.
  EXPECT_EQ(Header("HTTPS://h/"), "s=1; p=2");
}

TEST_F(CookieStorageTest, ReplacementAndDeletion) {
  // Neither field gives a Path, so /d/x and /d/y both default to /d, and the second cookie
  // replaces the first.
  Set("http://h/d/x", "a=1");
  Set("http://h/d/y", "a=2");            // same name, domain and path
  Set("http://h/", "a=3; Path=/other");  // another path: another cookie
  Set("http://h.example/", "a=4");       // another domain
  // What remains is a=2 at /d, a=3 at /other and a=4 on h.example.
  EXPECT_EQ(store_.Size(), 3u);
  EXPECT_EQ(Header("http://h/d/"), "a=2");

  // An expired cookie deletes its match and is not stored.
  Set("http://h/d/", "a=gone; Max-Age=0");
  EXPECT_EQ(Header("http://h/d/"), "NONE");
  Set("http://h/", "b=1; Expires=Thu, 01 Jan 1970 00:00:00 GMT");
  // The cookie b arrived already expired and matched nothing, so it adds nothing. The two left are
  // the ones at /other and on h.example.
  EXPECT_EQ(store_.Size(), 2u);

  // A domain cookie and a host-only cookie of the same name are two cookies.
  Set("http://www.example.com/", "c=host");
  Set("http://www.example.com/", "c=dom; Domain=www.example.com");
  EXPECT_EQ(Header("http://www.example.com/"), "c=host; c=dom");

  store_.DeleteAll();
  EXPECT_EQ(store_.Size(), 0u);
  EXPECT_EQ(Header("http://h/d/"), "NONE");
}

TEST_F(CookieStorageTest, ExpiredCookiesAreNeverReturnedAndDroppedWhenMet) {
  // Must come before the expiry is worked out from Now(), so that the steps below land exactly on
  // it: after 19 ms one millisecond is left, and after 20 ms the cookie is gone. Nothing has to
  // sleep.
  ScopedClockOverride clock;
  HttpCookie soon;
  soon.name = "soon";
  soon.value = "1";
  soon.domain = "h";
  soon.path = "/";
  soon.expires = Now() + std::chrono::milliseconds(20);
  store_.SetCookies({soon}, U("http://h/"));
  EXPECT_EQ(Header("http://h/"), "soon=1");
  clock.Advance(std::chrono::milliseconds(19));
  EXPECT_EQ(Header("http://h/"), "soon=1");
  clock.Advance(std::chrono::milliseconds(1));  // expired at its expiry
  EXPECT_EQ(Header("http://h/"), "NONE");
  EXPECT_EQ(store_.Size(), 0u);
  // The expiry in this struct is unchanged and has been reached, so the store must refuse it on
  // the way in rather than hold it until a lookup.
  store_.SetCookies({soon}, U("http://h/"));  // set again, expired at once
  EXPECT_EQ(store_.Size(), 0u);
  soon.expires = Now() + std::chrono::seconds(1);
  store_.SetCookies({soon}, U("http://h/"));
  clock.Advance(std::chrono::seconds(1));
  Set("http://h/", "next=2");  // an insert drops what expired in its bucket
  EXPECT_EQ(store_.Size(), 1u);
  EXPECT_EQ(Header("http://h/"), "next=2");
}

TEST_F(CookieStorageTest, RefusesCookiesTheUrlMayNotSet) {
  // Cookies made by hand skip the parser, which would already drop most of these, so the store's
  // own checks are what is tested. The path is set to "/" so that it plays no part in the lookups.
  auto make = [](const char* domain, bool host_only) {
    HttpCookie c;
    c.name = "x";
    c.value = "1";
    c.domain = domain;
    c.path = "/";
    c.host_only = host_only;
    return c;
  };
  const Url url = U("http://www.example.com/p/q");
  store_.SetCookies(
      {make("evil.com", true), make(".evil.com", false), make(".com", false),
       make("example.com", true), make(".example.com", true), make("", true)},
      url);
  // Only the domain cookie and the one that defaults to the host stay.
  std::vector<HttpCookie> kept = store_.CookiesForUrl(url);
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(Describe(kept[0]), "x=1 | .example.com | / | session |");
  EXPECT_EQ(Describe(kept[1]),
            "x=1 | www.example.com | / | session | host-only");

  // IP hosts: a domain cookie naming the address becomes host-only.
  store_.SetCookies({make(".127.0.0.1", false), make(".0.0.1", false)},
                    U("http://127.0.0.1/"));
  kept = store_.CookiesForUrl(U("http://127.0.0.1/"));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(Describe(kept[0]), "x=1 | 127.0.0.1 | / | session | host-only");
}

TEST_F(CookieStorageTest, PerDomainLimitEvictsLeastRecentlySet) {
  // Fills the domain exactly to its limit without evicting anything, so c0 is the oldest cookie
  // when the loop ends.
  for (std::size_t i = 0; i < store_.MaxCookiesPerDomain(); ++i)
    Set("http://h/", "c" + std::to_string(i) + "=v");
  // This replaces a cookie and adds none, so the count stays at the limit while c0 becomes the
  // most recently set.
  Set("http://h/", "c0=again");  // setting c0 again makes c1 the oldest
  EXPECT_EQ(store_.Size(), store_.MaxCookiesPerDomain());
  Set("http://h/", "new=v");
  EXPECT_EQ(store_.Size(), store_.MaxCookiesPerDomain());
  // Looked up only after the eviction, because a lookup counts as a use and would blur the order
  // in which the cookies were set. The "=" in the searches keeps c1 apart from c10 and its like.
  std::string header = Header("http://h/");
  EXPECT_EQ(header.find("c1="), std::string::npos);
  EXPECT_NE(header.find("c0=again"), std::string::npos);
  EXPECT_NE(header.find("new=v"), std::string::npos);
  // Other domains are not affected.
  Set("http://other/", "o=1");
  EXPECT_EQ(Header("http://other/"), "o=1");
}

TEST_F(CookieStorageTest, TotalLimitEvictsLeastRecentlySet) {
  // Must stay within the limits per response and per domain, so that the total is the one limit
  // reached, and must divide that total evenly. With a total of 3000 this gives 75 domains, and 75
  // times 40 fills the store exactly.
  const std::size_t per = 40;
  const std::size_t domains = store_.MaxCookies() / per;
  for (std::size_t d = 0; d < domains; ++d) {
    std::string url = "http://d" + std::to_string(d) + ".example/";
    std::string fields;
    for (std::size_t i = 0; i < per; ++i)
      fields += (i ? ", c" : "c") + std::to_string(i) + "=v";
    Set(url.c_str(), fields);
  }
  EXPECT_EQ(store_.Size(), store_.MaxCookies());
  // One cookie too many for the whole store, so the victim comes from another domain: c0 of d0,
  // the first cookie set.
  Set("http://late.example/", "z=1");
  EXPECT_EQ(store_.Size(), store_.MaxCookies());
  EXPECT_EQ(Header("http://d0.example/").find("c0="), std::string::npos);
  // The rest of d0 is still there, starting with c1, so one cookie was evicted and not its whole
  // domain.
  EXPECT_EQ(Header("http://d0.example/").substr(0, 5), "c1=v;");
  EXPECT_EQ(Header("http://late.example/"), "z=1");
}

TEST_F(CookieStorageTest, SharedAcrossThreads) {
  EXPECT_EQ(&CookieStorage::Shared(), &CookieStorage::Shared());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The thread number is captured by value because the loop changes it while the threads run.
    // Each thread writes to its own domain but also reads that of thread 0, so reads and writes
    // meet on the same cookies.
    threads.emplace_back([this, t] {
      std::string url = "http://t" + std::to_string(t) + ".example/";
      for (int i = 0; i < 200; ++i) {
        Set(url.c_str(),
            "c" + std::to_string(i % 30) + "=" + std::to_string(i));
        Header(url.c_str());
        Header("http://t0.example/");
      }
    });
  }
  for (std::thread& th : threads)
    th.join();
  // Read after the threads are joined, so the count is final. Each thread cycles through 30 names,
  // which is below the limit per domain, so nothing is evicted and a lost or doubled insert would
  // show as a count other than 120.
  EXPECT_EQ(store_.Size(), 4u * 30u);
}

// RFC 6265bis: Secure cookies need an https origin, the name prefixes, and
// an http origin never overwrites or shadows a Secure cookie.
TEST_F(CookieStorageTest, SecureOriginAndPrefixRules) {
  struct {
    const char* setup;  // set first from https://www.example.com/, if any
    const char* url;
    const char* field;
    const char* lookup;
    const char* header;
  } const cases[] = {
      {nullptr, "http://www.example.com/", "s=1; Secure",
       "https://www.example.com/", "NONE"},
      {nullptr, "https://www.example.com/", "s=1; Secure",
       "https://www.example.com/", "s=1"},
      {nullptr, "https://www.example.com/", "__Secure-a=1; Secure",
       "https://www.example.com/", "__Secure-a=1"},
      {nullptr, "https://www.example.com/", "__Secure-a=1",
       "https://www.example.com/", "NONE"},
      {nullptr, "https://www.example.com/", "__secure-a=1",
       "https://www.example.com/", "NONE"},
      {nullptr, "http://www.example.com/", "__Secure-a=1; Secure",
       "https://www.example.com/", "NONE"},
      {nullptr, "https://www.example.com/", "__Host-a=1; Secure; Path=/",
       "https://www.example.com/", "__Host-a=1"},
      {nullptr, "https://www.example.com/",
       "__Host-a=1; Secure; Path=/; Domain=example.com",
       "https://www.example.com/", "NONE"},
      {nullptr, "https://www.example.com/", "__Host-a=1; Secure; Path=/sub",
       "https://www.example.com/sub/", "NONE"},
      {nullptr, "https://www.example.com/", "__Host-a=1; Path=/",
       "https://www.example.com/", "NONE"},
      {nullptr, "http://www.example.com/", "__Host-a=1; Secure; Path=/",
       "https://www.example.com/", "NONE"},
      {nullptr, "http://www.example.com/", "__Other=1",
       "http://www.example.com/", "__Other=1"},
      // Overwriting or shadowing a Secure cookie from http.
      {"id=s; Secure", "http://www.example.com/", "id=p",
       "https://www.example.com/", "id=s"},
      {"id=s; Secure", "http://www.example.com/", "id=; Max-Age=0",
       "https://www.example.com/", "id=s"},
      {"id=s; Secure", "http://www.example.com/", "id=p; Domain=example.com",
       "https://www.example.com/", "id=s"},
      {"id=s; Secure", "http://www.example.com/", "id=p; Path=/sub",
       "https://www.example.com/sub/", "id=s"},
      {"id=s; Secure; Domain=example.com", "http://www.example.com/", "id=p",
       "https://www.example.com/", "id=s"},
      {"id=s; Secure; Path=/sub", "http://www.example.com/", "id=p",
       "https://www.example.com/sub/", "id=s; id=p"},
      {"id=s; Secure", "http://other.example.com/", "id=p",
       "http://other.example.com/", "id=p"},
      {"id=s; Secure", "http://www.example.com/", "other=p",
       "https://www.example.com/", "id=s; other=p"},
      {"id=s; Secure", "https://www.example.com/", "id=n; Secure",
       "https://www.example.com/", "id=n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.setup ? c.setup : "-") + " then " + c.url + " " +
                 c.field);
    // The rows reuse the same names and hosts, so a cookie left from one row could block or stand
    // in for that of the next.
    store_.DeleteAll();
    if (c.setup)
      Set("https://www.example.com/", c.setup);
    // From http, a cookie is refused if it has the name of a Secure one, their domains overlap and
    // its path lies within that cookie's path. With id=s at "/", id=p at /sub is refused, as its
    // longer path would put it first. With id=s at /sub, id=p at "/" is accepted, since the Secure
    // cookie still goes first.
    Set(c.url, c.field);
    // Refused cookies are looked up over https and at a path they would match, such as /sub/ for
    // the one with Path=/sub. "NONE" then means that the cookie was not stored, not that it was
    // merely withheld from this URL.
    EXPECT_EQ(Header(c.lookup), c.header);
  }
}

TEST_F(CookieStorageTest, KeepsHttpOnlyAndSameSite) {
  struct {
    const char* attributes;
    CookieSameSite same_site;
    bool http_only;
  } const cases[] = {
      {"", CookieSameSite::kUnspecified, false},
      {"; SameSite=Strict", CookieSameSite::kStrict, false},
      {"; samesite=lax; HttpOnly", CookieSameSite::kLax, true},
      {"; SameSite=None; Secure", CookieSameSite::kNone, false},
      {"; SameSite=sometimes", CookieSameSite::kUnspecified, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attributes);
    store_.DeleteAll();
    // Set from https because one of the rows is Secure, which an http origin could not store.
    Set("https://h/", std::string("a=1") + c.attributes);
    std::vector<HttpCookie> got = store_.CookiesForUrl(U("https://h/"));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].same_site, c.same_site);
    EXPECT_EQ(got[0].http_only, c.http_only);
  }
}

TEST_F(CookieStorageTest, LimitsEvictExpiredFirstThenLeastRecentlyUsed) {
  // Makes it possible to expire the Max-Age=1 cookies by advancing the clock, with no real
  // waiting.
  ScopedClockOverride clock;
  EXPECT_EQ(store_.MaxCookiesPerDomain(), 180u);
  EXPECT_EQ(store_.MaxCookies(), 3000u);
  auto names = [this](const char* url) {
    std::string out;
    for (const HttpCookie& c : store_.CookiesForUrl(U(url)))
      out += c.name;
    return out;
  };
  // Per domain: a lookup counts as a use.
  store_.SetMaxCookiesPerDomain(3);
  // Each cookie has a path of its own, so a lookup at /a uses a and leaves the others untouched.
  Set("http://h/", "a=1; Path=/a");
  Set("http://h/", "b=1; Path=/b");
  Set("http://h/", "c=1; Path=/c; Max-Age=1");
  // Without this lookup a would be the least recently used cookie and would be evicted in place of
  // b.
  Header("http://h/a");
  Set("http://h/", "d=1; Path=/d");  // b is the least recently used
  EXPECT_EQ(store_.Size(), 3u);
  EXPECT_EQ(names("http://h/b"), "");
  clock.Advance(std::chrono::seconds(2));
  Set("http://h/", "e=1; Path=/e");  // the expired c goes, not a
  EXPECT_EQ(names("http://h/a") + names("http://h/d") + names("http://h/e"),
            "ade");

  // In all: the expired cookie goes before the least recently used one.
  store_.DeleteAll();
  // Puts the limit per domain back to its default, so that the evictions below come from the total
  // limit alone.
  store_.SetMaxCookiesPerDomain(180);
  store_.SetMaxCookies(3);
  Set("http://a.example/", "a=1");
  Set("http://b.example/", "b=1");
  Set("http://c.example/", "c=1; Max-Age=1");
  clock.Advance(std::chrono::seconds(2));
  // Here a is the least recently used cookie, so going by use alone would evict it. The expired c
  // goes instead, which keeps both a and b for the next step.
  Set("http://d.example/", "d=1");
  EXPECT_EQ(store_.Size(), 3u);
  Header("http://a.example/");
  Set("http://e.example/", "e=1");  // b is now the least recently used
  // The lookup for b adds nothing to the text, which is how its eviction shows: a, d and e remain.
  EXPECT_EQ(names("http://a.example/") + names("http://b.example/") +
                names("http://d.example/") + names("http://e.example/"),
            "ade");
}

}  // namespace
}  // namespace platform
}  // namespace veltro
