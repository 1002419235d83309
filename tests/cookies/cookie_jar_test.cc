/*
 * Checks the cookie jar in memory: parsing Set-Cookie texts, choosing and testing the domain,
 * replacing and deleting by unique name, and building the Cookie header line. Texts go in through
 * Add, the jar's content is read back through Stored and its header lines through Header, often
 * from case tables that clear the jar between rows. The fixture empties the static jar path, so
 * nothing is loaded or saved and each test starts with an empty singleton. A randomized test
 * compares the header line with a plain scan of the cookies.
 */
#include "loomwire/internet/cookies/cookie_jar.h"

#include <gtest/gtest.h>

#include <ctime>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "tests/support/gmt_date.h"

namespace veltro {
namespace internet {
namespace {

using utils::veltro_ustring;

using loomwire_test::GmtDate;

// An hour back is far enough that rounding to whole seconds cannot make the date current.
veltro_ustring Past() {
  return GmtDate(utils::Time::Now().time_ - 3600);
}
// A day ahead, so that a slow run does not reach the date.
veltro_ustring Future() {
  return GmtDate(utils::Time::Now().time_ + 86400);
}

// A fresh, unpersisted jar for each test.
class CookieJarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CookieJar::Terminate();
    // Must stand between Terminate and Get: the path is read when the jar is made, so a path left
    // by another test would bring in its cookies.
    CookieJar::cookie_jar_path_.clear();
    jar_ = CookieJar::Get();
  }
  void TearDown() override { CookieJar::Terminate(); }

  bool Add(const char* url, const std::string& text) {
    // AddCookieToJar strips the text it is given, so it gets a copy and the caller's string stays
    // whole.
    veltro_ustring t(text);
    return jar_->AddCookieToJar(URL(veltro_ustring(url)), t);
  }
  // Gives the complete line with "Cookie: " and the closing CR LF, or an empty string when no
  // cookie applies.
  std::string Header(const char* url) {
    return jar_->GetCookieHeaderForURL(URL(veltro_ustring(url))).utf8();
  }
  // "name|value|domain|path|expires|secure" of every cookie, key order.
  std::string Stored() {
    std::string out;
    for (const auto& entry : jar_->cookies()) {
      const Cookie& c = *entry.second;
      // Each dump also checks that the map key is still the cookie's unique name; with a stale
      // key, replacing and deleting would miss the entry.
      EXPECT_EQ(entry.first, c.UniqueName());
      out += c.name_.utf8() + "|" + c.value_.utf8() + "|" + c.domain_.utf8() +
             "|" + c.path_.utf8() + "|" + c.expires_.utf8() + "|" +
             (c.secure_ ? "S" : "-") + "\n";
    }
    return out;
  }

  // Belongs to the singleton, not to the fixture. After a Terminate it dangles and must be fetched
  // again.
  CookieJar* jar_ = nullptr;
};

TEST_F(CookieJarTest, ParseKeyValue) {
  // The split is at the first "=": " q = a=b " falls into " q " and " a=b ", which are stripped to
  // "q" and "a=b". Without any "=" the whole text is the key.
  struct {
    const char16_t* text;
    const char16_t* key;
    const char16_t* value;
  } cases[] = {
      {u"a=1", u"a", u"1"},
      {u" q = a=b ", u"q", u"a=b"},  // the value keeps further "="
      {u"HttpOnly", u"HttpOnly", u""},
      {u"k=", u"k", u""},
      {u"=v", u"", u"v"},
      {u"", u"", u""},
      {u"=", u"", u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(veltro_ustring(c.text).utf8());
    // Both start filled, so a row such as "k=" shows that an empty part overwrites the old value
    // instead of leaving it.
    veltro_ustring key(u"old"), value(u"old");
    CookieJar::ParseKeyValue(c.text, key, value);
    EXPECT_EQ(c.key, key);
    EXPECT_EQ(c.value, value);
  }
}

TEST_F(CookieJarTest, ParsesSetCookieTexts) {
  const std::string future = Future().utf8();
  struct {
    const char* url;
    std::string text;
    bool stored;
    std::string cookie;  // as Stored() prints it, "" when nothing stored
  } cases[] = {
      {"https://www.example.com/a",
       "Set-Cookie: SID=abc; Path=/; Domain=.example.com; Secure", true,
       "SID|abc|.example.com|/||S\n"},
      // Host as the default domain, without its "www." label; path "/".
      {"http://www.example.com/x/y", "sid=1", true, "sid|1|example.com|/||-\n"},
      {"http://example.com/", "set-cookie: a=1", true,
       "a|1|example.com|/||-\n"},
      // Without the space the prefix is part of the name.
      {"http://example.com/", "Set-Cookie:a=1", true,
       "Set-Cookie:a|1|example.com|/||-\n"},
      {"http://example.com/", "q=a=b; path=/p", true,
       "q|a=b|example.com|/p||-\n"},
      {"http://example.com/", "  a=1; HttpOnly; Max-Age=60; Version=1  ", true,
       "a|1|example.com|/||-\n"},
      {"http://example.com/", "a=1; Path=/x; Path=/y", true,
       "a|1|example.com|/y||-\n"},
      {"http://example.com/", "a=1; EXPIRES=" + future + "; secure=no", true,
       "a|1|example.com|/|" + future + "|S\n"},
      // Empty attributes and a trailing ";" change nothing.
      {"http://example.com/", "a=\"q v\";; ;", true,
       "a|\"q v\"|example.com|/||-\n"},
      {"http://example.com/", "", true, "||example.com|/||-\n"},
      {"http://example.com/", "novalue", true, "novalue||example.com|/||-\n"},
      // The "ticket" rule is exact.
      {"http://example.com/", "ticket=; Path=/", false, ""},
      {"http://example.com/", "ticket", false, ""},
      {"http://example.com/", "TICKET=", true, "TICKET||example.com|/||-\n"},
      {"http://example.com/", "ticket=x", true, "ticket|x|example.com|/||-\n"},
      // A Domain attribute must match the host.
      {"http://www.example.com/", "sid=1; Domain=other.com", false, ""},
      {"http://www.example.com/", "sid=1; Domain=example.com", true,
       "sid|1|example.com|/||-\n"},
      {"http://www.example.com/", "sid=1; Domain=EXAMPLE.com", false, ""},
      {"http://example.com/", "sid=1; Domain=www.example.com", false, ""},
      // An address host accepts only itself as Domain.
      {"http://10.0.0.1/", "sid=1; Domain=0.1", false, ""},
      {"http://10.0.0.1/", "sid=1; Domain=10.0.0.1", true,
       "sid|1|10.0.0.1|/||-\n"},
      // An expired cookie is not stored.
      {"http://example.com/", "a=1; Expires=" + Past().utf8(), false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text + " from " + c.url);
    // Cleared for each row, so that Stored prints only what this text put in.
    jar_->ClearCookies();
    EXPECT_EQ(c.stored, Add(c.url, c.text));
    EXPECT_EQ(c.cookie, Stored());
  }
}

TEST_F(CookieJarTest, TextIsStrippedInPlace) {
  veltro_ustring text(
      u"Set-Cookie: SID=abc; Path=/; Domain=.example.com; Secure \r\n");
  // Called directly because Add would hide the effect by passing a copy. The caller's string loses
  // the "Set-Cookie: " prefix and the outer white space, line end included.
  EXPECT_TRUE(jar_->AddCookieToJar(URL(u"https://www.example.com/a"), text));
  EXPECT_EQ(u"SID=abc; Path=/; Domain=.example.com; Secure", text);
}

TEST_F(CookieJarTest, WwwIsRemovedOnlyAsTheLeadingLabel) {
  struct {
    const char* url;
    const char* text;
    const char* domain;
  } cases[] = {
      {"http://newww.example.com/", "a=1", "newww.example.com"},
      {"http://a.www.example.com/", "a=1", "a.www.example.com"},
      {"http://wwwx.example.com/", "a=1", "wwwx.example.com"},
      {"http://www.example.com/", "a=1", "example.com"},
      {"http://www.www.example.com/", "a=1", "www.example.com"},
      {"http://www.example.com/", "a=1; Domain=.www.example.com",
       ".example.com"},
      {"http://x.www.example.com/", "a=1; Domain=www.example.com",
       "example.com"},
      // Never down to a public suffix.
      {"http://www.github.io/", "a=1", "www.github.io"},
      {"http://www.co.uk/", "a=1", "www.co.uk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + c.url);
    jar_->ClearCookies();
    ASSERT_TRUE(Add(c.url, c.text));
    ASSERT_EQ(1u, jar_->cookies().size());
    EXPECT_EQ(c.domain, jar_->cookies().begin()->second->domain_.utf8());
  }
  // The cookie of newww.example.com goes back to it.
  jar_->ClearCookies();
  ASSERT_TRUE(Add("http://newww.example.com/", "a=1"));
  EXPECT_EQ("Cookie: a=1\r\n", Header("http://newww.example.com/"));
}

TEST_F(CookieJarTest, PublicSuffixDomainsAreRefused) {
  // A cookie for a public suffix would reach unrelated sites below it. "co.uk" is such a suffix
  // while "example.co.uk" is an ordinary site under it, so a.example.co.uk may name the latter.
  struct {
    const char* url;
    const char* text;
    bool stored;
  } cases[] = {
      {"http://www.example.com/", "a=1; Domain=com", false},
      {"http://www.example.com/", "a=1; Domain=.com", false},
      {"http://www.example.com/", "a=1; Domain=.COM", false},
      {"http://a.b.example.co.uk/", "a=1; Domain=co.uk", false},
      {"http://site.github.io/", "a=1; Domain=github.io", false},
      {"http://a.example.co.uk/", "a=1; Domain=example.co.uk", true},
      // A suffix may scope a cookie to the host that is that name.
      {"http://localhost/", "a=1; Domain=localhost", true},
      {"http://a.localhost/", "a=1; Domain=localhost", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " from " + c.url);
    jar_->ClearCookies();
    EXPECT_EQ(c.stored, Add(c.url, c.text));
    EXPECT_EQ(c.stored ? 1u : 0u, jar_->cookies().size());
  }
  jar_->ClearCookies();
  Add("http://www.example.com/", "a=1; Domain=com");
  // Had Domain=com been accepted, the cookie would match this unrelated host too.
  EXPECT_EQ("", Header("http://other.com/"));
}

TEST_F(CookieJarTest, AddCookieReplacesAndDeletesByUniqueName) {
  EXPECT_FALSE(jar_->AddCookie(nullptr));
  EXPECT_TRUE(jar_->AddCookie(
      new Cookie(u"SID", u"1", u"example.com", u"/", Future(), false)));
  // Name, domain, path and secure flag equal those of the first cookie, so this one takes its
  // place; value and expiry are not part of the key. The next cookie differs in its secure flag
  // and gets an entry of its own.
  EXPECT_TRUE(jar_->AddCookie(
      new Cookie(u"SID", u"2", u"example.com", u"/", u"", false)));
  EXPECT_TRUE(jar_->AddCookie(
      new Cookie(u"SID", u"3", u"example.com", u"/", u"", true)));
  EXPECT_EQ("SID|2|example.com|/||-\nSID|3|example.com|/||S\n", Stored());
  // An expired twin deletes the stored cookie and is not kept itself.
  EXPECT_FALSE(jar_->AddCookie(
      new Cookie(u"SID", u"x", u"example.com", u"/", Past(), false)));
  EXPECT_EQ("SID|3|example.com|/||S\n", Stored());
  // Through Set-Cookie text as well.
  EXPECT_FALSE(
      Add("https://example.com/", "SID=; Secure; Expires=" + Past().utf8()));
  // The text's default domain and path, with Secure, give the key of the remaining cookie. So the
  // false result above means that nothing new was kept, not that nothing happened.
  EXPECT_EQ("", Stored());
  // Different case is a different cookie.
  EXPECT_TRUE(Add("http://example.com/", "sid=1"));
  EXPECT_TRUE(Add("http://example.com/", "SID=1"));
  EXPECT_EQ(2u, jar_->cookies().size());
}

TEST_F(CookieJarTest, AddingAStoredCookieAgainKeepsIt) {
  Cookie* cookie = new Cookie(u"a", u"1", u"example.com", u"/", u"", false);
  ASSERT_TRUE(jar_->AddCookie(cookie));
  // This is the pointer the jar already holds. If it were freed as the cookie being replaced, the
  // jar would keep a dangling pointer and the header line below would read it.
  EXPECT_TRUE(jar_->AddCookie(cookie));
  EXPECT_EQ("Cookie: a=1\r\n", Header("http://example.com/"));
}

// Stored cookies are reachable through cookies(); a caller that edits one's
// domain must not leave the jar holding a freed cookie when it is replaced.
TEST_F(CookieJarTest, ReplacingACookieWhoseDomainWasEditedIsSafe) {
  ASSERT_TRUE(jar_->AddCookie(
      new Cookie(u"a", u"1", u"example.com", u"/", u"", false)));
  // From here the map key stands for example.com while the record says other.org, so a lookup by
  // the record's current domain would not find where the cookie was filed.
  jar_->cookies().begin()->second->domain_ = u"other.org";
  ASSERT_TRUE(jar_->AddCookie(
      new Cookie(u"a", u"2", u"example.com", u"/", u"", false)));
  EXPECT_EQ("Cookie: a=2\r\n", Header("http://example.com/"));
  // A leftover entry for the edited cookie would show up here or, after ClearCookies, in the last
  // check.
  EXPECT_EQ("", Header("http://other.org/"));
  jar_->ClearCookies();
  EXPECT_EQ("", Header("http://example.com/"));
}

TEST_F(CookieJarTest, HeaderLine) {
  EXPECT_EQ("", Header("http://example.com/"));
  // "b" is added first, so the order in the line has to come from the keys and not from insertion.
  Add("http://example.com/", "b=2");
  Add("http://example.com/", "a=1");
  EXPECT_EQ("Cookie: a=1; b=2\r\n", Header("http://example.com/"));
  // A cookie set without a Domain attribute goes to subdomains of its host as well.
  EXPECT_EQ("Cookie: a=1; b=2\r\n", Header("http://sub.example.com/x"));
  EXPECT_EQ("", Header("http://other.com/"));
  EXPECT_EQ("", Header("not a url"));
  // Each line sees the jar as it is after every change since the last.
  Add("http://example.com/", "c=3");
  EXPECT_EQ("Cookie: a=1; b=2; c=3\r\n", Header("http://example.com/"));
  // Default domain and path make the same key as the stored "b", so the expired text deletes it.
  Add("http://example.com/", "b=; Expires=" + Past().utf8());
  EXPECT_EQ("Cookie: a=1; c=3\r\n", Header("http://example.com/"));
  Add("http://example.com/", "a=4");
  EXPECT_EQ("Cookie: a=4; c=3\r\n", Header("http://example.com/"));
  jar_->ClearCookies();
  EXPECT_EQ("", Header("http://example.com/"));
}

TEST_F(CookieJarTest, HeaderSendsOneCookieOfEachNameInKeyOrder) {
  Add("http://example.com/", "SID=root; Path=/");
  Add("http://example.com/", "SID=app; Path=/app");
  Add("https://example.com/", "SID=secure; Path=/; Secure");
  Add("http://example.com/", "sid=lower");
  // Path "/" sorts before "/app", the plain cookie before its secure twin.
  EXPECT_EQ("Cookie: SID=root; sid=lower\r\n",
            Header("http://example.com/app/x"));
  // Over https the secure twin is allowed too, but the plain SID comes first in key order and uses
  // up the name.
  EXPECT_EQ("Cookie: SID=root; sid=lower\r\n",
            Header("https://example.com/app/x"));
  // A site whose lines have found every name different gains a repeated
  // one: the next line still sends only the first in key order.
  jar_->ClearCookies();
  Add("http://example.com/", "SID=app; Path=/app");
  Add("http://example.com/", "x=1");
  EXPECT_EQ("Cookie: SID=app; x=1\r\n", Header("http://example.com/app/x"));
  // Asked twice so that anything the jar remembers from the first line is in use before the
  // repeated name arrives.
  EXPECT_EQ("Cookie: SID=app; x=1\r\n", Header("http://example.com/app/x"));
  // Its key sorts ahead of the stored "/app" cookie, so the newcomer must push the older one out
  // of the line.
  Add("http://example.com/", "SID=root; Path=/");
  EXPECT_EQ("Cookie: SID=root; x=1\r\n", Header("http://example.com/app/x"));
  // A secure cookie never goes over http.
  jar_->ClearCookies();
  Add("https://example.com/", "s=1; Secure");
  EXPECT_EQ("", Header("http://example.com/"));
  EXPECT_EQ("Cookie: s=1\r\n", Header("https://example.com/"));
}

TEST_F(CookieJarTest, HeaderOrderFollowsKeysAcrossDomains) {
  // Keys start with the name, so the order interleaves domains.
  Add("http://a.example.com/", "b=sub; Domain=a.example.com");
  Add("http://a.example.com/", "c=parent; Domain=example.com");
  Add("http://a.example.com/", "a=parent; Domain=.example.com");
  // "a" and "c" belong to the parent domain and "b" to the subdomain. Listing one domain after the
  // other would give a, c, b or b, a, c, so the matches have to be merged by key.
  EXPECT_EQ("Cookie: a=parent; b=sub; c=parent\r\n",
            Header("http://a.example.com/"));
  // The cookie for a.example.com does not go up to the parent host.
  EXPECT_EQ("Cookie: a=parent; c=parent\r\n", Header("http://example.com/"));
}

TEST_F(CookieJarTest, ExpiredCookiesAreSkippedButKept) {
  // A cookie can expire while it is stored; load one already expired.
  ASSERT_TRUE(jar_->AddCookie(
      new Cookie(u"a", u"1", u"example.com", u"/", Future(), false)));
  Cookie* stored = jar_->cookies().begin()->second;
  // Set directly because AddCookie would refuse a cookie that has already expired.
  stored->expiry_.time_ = utils::Time::Now().time_ - 10;
  Add("http://example.com/", "b=2");
  EXPECT_EQ("Cookie: b=2\r\n", Header("http://example.com/"));
  // Building a line does not remove the expired cookie; it still counts here.
  EXPECT_EQ(2u, jar_->cookies().size());
}

TEST_F(CookieJarTest, LifecycleAcrossTerminate) {
  // The first call drops the jar made by SetUp, which leaves none for the second.
  CookieJar::Terminate();
  CookieJar::Terminate();  // without a jar: nothing
  EXPECT_EQ(nullptr, CookieJar::instance_);
  CookieJar* jar = CookieJar::Get();
  EXPECT_EQ(jar, CookieJar::Get());
  veltro_ustring text(u"a=1");
  jar->AddCookieToJar(URL(u"http://example.com/"), text);
  CookieJar::Terminate();
  EXPECT_EQ(nullptr, CookieJar::instance_);
  // The old pointer died with the jar dropped above, so it is renewed before use.
  jar_ = CookieJar::Get();
  EXPECT_TRUE(jar_->cookies().empty());
}

// The Cookie line from the domain index must equal a scan of the whole jar
// with the record's own rules, through replacements and deletions.
TEST_F(CookieJarTest, IndexedHeaderMatchesAFullScan) {
  // "example.com.org" contains a stored domain without ending in it, and "com" is a bare tail of
  // others; a careless suffix match would fail on these.
  const char* hosts[] = {"example.com", "a.example.com", "b.a.example.com",
                         "other.org",   "x.other.org",   "example.com.org",
                         "com",         "localhost"};
  // Dotted and undotted forms of one domain, an empty one, a lone dot and one with a capital.
  // Whatever ValidForUrl makes of such records, the index has to agree with it.
  const char* domains[] = {"example.com",
                           ".example.com",
                           "a.example.com",
                           ".a.example.com",
                           "other.org",
                           ".x.other.org",
                           "",
                           ".",
                           "Example.com"};
  const char* paths[] = {"/", "/app", "", "/x"};
  const char* names[] = {"a", "b", "SID"};
  // The fixed seed makes a failure repeat with the same build. The picks are arguments of one
  // call, whose order of evaluation is up to the compiler, so another compiler may produce other
  // data.
  std::mt19937 random(12345);
  // Takes the array by reference; passed by value it would decay to a pointer and sizeof would
  // give the wrong count.
  auto pick = [&](auto& array) {
    return array[random() % (sizeof(array) / sizeof(array[0]))];
  };
  // 3 names, 9 domains, 4 paths and 2 secure flags make 216 possible keys, so 2000 steps hit
  // existing entries again and again.
  for (int step = 0; step < 2000; ++step) {
    veltro_ustring expires;
    // Kinds 0 and 3 leave the expiry empty, so about half are session cookies, a quarter live ones
    // and a quarter expired ones that delete their twin.
    const unsigned kind = random() % 4;
    if (kind == 1)
      expires = Future();
    else if (kind == 2)
      expires = Past();
    // The step number is the value, so a line still showing a replaced cookie differs from the
    // scan.
    jar_->AddCookie(new Cookie(
        veltro_ustring(pick(names)), veltro_ustring(std::to_string(step)),
        veltro_ustring(pick(domains)), veltro_ustring(pick(paths)), expires,
        random() % 3 == 0));
    // Checks at steps 0, 50 and so on up to 1950: 40 rounds of 8 hosts and 2 schemes, or 640
    // lines.
    if (step % 50 != 0)
      continue;
    for (const char* host : hosts) {
      for (const char* scheme : {"http://", "https://"}) {
        URL url(veltro_ustring(std::string(scheme) + host + "/app/x"));
        std::unordered_set<veltro_ustring> sent;
        veltro_ustring expected;
        for (const auto& entry : jar_->cookies()) {
          const Cookie& c = *entry.second;
          // The order of the two tests matters: a cookie not valid for the URL must not use up its
          // name, or a later valid one would be skipped. As the map runs in key order, the first
          // valid cookie of each name wins.
          if (c.ValidForUrl(url) && sent.insert(c.name_).second)
            expected += veltro_ustring(expected.empty() ? u"Cookie: " : u"; ") +
                        c.name_ + u"=" + c.value_;
        }
        if (!expected.empty())
          expected += u"\r\n";
        ASSERT_EQ(expected.utf8(), jar_->GetCookieHeaderForURL(url).utf8())
            << url.ToString().utf8() << " after step " << step;
      }
    }
  }
}

TEST_F(CookieJarTest, HostWithManyLabelsStillMatches) {
  std::string host;
  // 300 times "a." plus "example.com" gives 302 labels and 611 characters, so a fixed limit on the
  // labels tried could miss the short parent domain at the end.
  for (int i = 0; i < 300; ++i)
    host += "a.";
  host += "example.com";
  ASSERT_TRUE(jar_->AddCookie(
      new Cookie(u"a", u"1", u"example.com", u"/", u"", false)));
  ASSERT_TRUE(jar_->AddCookie(
      new Cookie(u"b", u"2", u"b.example.com", u"/", u"", false)));
  ASSERT_TRUE(jar_->AddCookie(
      new Cookie(u"c", u"3", u".a.a.example.com", u"/", u"", false)));
  // The label before example.com is "a", so "b" stays out while the dotted .a.a.example.com
  // matches.
  EXPECT_EQ("Cookie: a=1; c=3\r\n", Header(("http://" + host + "/").c_str()));
  // A host longer than any DNS name, with few labels.
  const std::string long_host = std::string(1000, 'x') + ".b.example.com";
  EXPECT_EQ("Cookie: a=1; b=2\r\n",
            Header(("http://" + long_host + "/").c_str()));
}

}  // namespace
}  // namespace internet
}  // namespace veltro
