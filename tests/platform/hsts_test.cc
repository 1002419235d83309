/*
 * Tests HSTS from header text to rewritten URL: first the parser alone, then a store fed with URL
 * and header pairs, then the process-wide store fed from a whole response. The parser and store
 * tests share no state, while the response test works on the shared store and so has to empty it
 * around its work. Each test runs a table of cases and traces the current row, so a failure names
 * its input.
 */
#include "loomwire/platform/hsts.h"

#include <gtest/gtest.h>

#include "loomwire/platform/clock.h"
#include "loomwire/platform/http_response.h"

namespace veltro {
namespace platform {
namespace {

TEST(HstsTest, ParsesStrictTransportSecurity) {
  struct {
    const char* value;
    // Zero is a valid policy, distinct from void: the parser returns it with a count of 0, and the
    // store acts on it by dropping the host.
    int64_t max_age;  // -1: void
    bool include_subdomains;
  } const cases[] = {
      {"max-age=600", 600, false},
      {"Max-Age=\"600\"; includeSubDomains", 600, true},
      {" max-age = 5 ;INCLUDESUBDOMAINS; preload", 5, true},
      {"max-age=0", 0, false},
      {"max-age=10, max-age=20", 10, false},  // the first of joined fields
      {"max-age=99999999999999999999", int64_t{1} << 31, false},
      {"includeSubDomains", -1, false},
      {"max-age=", -1, false},
      {"max-age=-1", -1, false},
      {"max-age=1x", -1, false},
      {"max-age=1; max-age=2", -1, false},
      {"max-age=1; includeSubDomains; includeSubDomains", -1, false},
      {"max-age=1; x; x", -1, false},
      {"", -1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    auto policy = ParseStrictTransportSecurity(c.value);
    // A fatal assertion ends the whole test, so the rows after a mismatch do not run.
    ASSERT_EQ(policy.has_value(), c.max_age >= 0);
    if (policy) {
      EXPECT_EQ(policy->max_age.count(), c.max_age);
      EXPECT_EQ(policy->include_subdomains, c.include_subdomains);
    }
  }
}

TEST(HstsTest, UpgradesKnownHostsOnly) {
  // Overrides the clock so that expiry can be tested by advancing time instead of waiting.
  ScopedClockOverride clock;
  HstsStore store;
  auto note = [&](const char* url, const char* value) {
    store.NoteHeader(*Url::Parse(url), value);
  };
  note("https://exact.example/", "max-age=100");
  note("https://sub.example/", "max-age=100; includeSubDomains");
  note("http://plain.example/", "max-age=100");  // not over https
  note("https://127.0.0.1/", "max-age=100");     // IP hosts are exempt
  note("https://gone.example/", "max-age=100");
  note("https://gone.example/", "max-age=0");
  struct {
    const char* url;
    const char* upgraded;  // nullptr: left alone
  } const cases[] = {
      {"http://exact.example/p?q#f", "https://exact.example/p?q#f"},
      {"http://EXACT.example:8080/", "https://EXACT.example:8080/"},
      {"http://a.exact.example/", nullptr},
      {"http://sub.example/", "https://sub.example/"},
      {"http://a.b.sub.example/", "https://a.b.sub.example/"},
      {"https://exact.example/", nullptr},
      {"http://plain.example/", nullptr},
      {"http://127.0.0.1/", nullptr},
      {"http://gone.example/", nullptr},
      {"http://example/", nullptr},
  };
  // Hosts match whatever their case, and the port, path, query and fragment survive the upgrade:
  // EXACT.example:8080 keeps both its spelling and 8080. A subdomain matches only under
  // includeSubDomains, and a parent such as "example" does not match through its child.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto upgraded = store.Upgrade(*Url::Parse(c.url));
    ASSERT_EQ(upgraded.has_value(), c.upgraded != nullptr);
    if (upgraded) {
      EXPECT_EQ(upgraded->AbsoluteString(), c.upgraded);
    }
  }
  // The two left are exact.example and sub.example; the ignored hosts added nothing and
  // gone.example was removed.
  EXPECT_EQ(store.Size(), 2u);
  clock.Advance(std::chrono::seconds(100));  // expired at max-age
  EXPECT_FALSE(store.Upgrade(*Url::Parse("http://exact.example/")));
}

// A response's first Strict-Transport-Security field is the one that
// counts; the field lines are read without the field map.
TEST(HstsTest, FirstFieldOfAResponseCounts) {
  // NoteHstsHeader takes only a response, so its effect is looked for in the shared store.
  HstsStore& shared = HstsStore::Shared();
  shared.DeleteAll();
  struct {
    const char* fields;
    bool upgraded;
  } const cases[] = {
      {"Strict-Transport-Security: max-age=600\n"
       "strict-transport-security: max-age=0\n",
       true},
      {"Server: x\nSTRICT-TRANSPORT-SECURITY: max-age=0\n"
       "Strict-Transport-Security: max-age=600\n",
       false},
      {"Server: x\n", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fields);
    // Keeps rows independent of their order: an entry left by the max-age=600 row would make a row
    // without the field look upgraded.
    shared.DeleteAll();
    NoteHstsHeader(*HttpResponse::FromFieldLines(
        200, c.fields, 0, *Url::Parse("https://first.example/")));
    EXPECT_EQ(shared.Upgrade(*Url::Parse("http://first.example/")).has_value(),
              c.upgraded);
  }
  // Leaves no first.example entry behind for later tests in the same process.
  shared.DeleteAll();
}

}  // namespace
}  // namespace platform
}  // namespace veltro
