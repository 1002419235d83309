// The protocol cache's rules as tables of header texts, times and the
// answers they give: directives, lifetimes and ages, what a request may do
// with a stored response, what may be stored, Vary, and the field lines
// kept, updated by a 304 and served. No socket, no disk.
#include "loomwire/platform/cache_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "loomwire/platform/clock.h"
#include "tests/support/gmt_date.h"

namespace veltro {
namespace platform {
namespace {

using std::chrono::seconds;

// 2024-01-01 00:00:00 UTC.
constexpr int64_t kT0 = 1704067200;

// Lets the tables work with small offsets in seconds from one fixed moment.
CacheClock::time_point At(int64_t offset) {
  return CacheClock::time_point(seconds(kT0 + offset));
}

// The same offset as a header date, so Date(5) and At(5) mean one instant and ages can be worked
// out by hand.
std::string Date(int64_t offset) {
  return loomwire_test::GmtDate(kT0 + offset).utf8();
}

// Goes through AddHeaderField instead of assigning, so a name listed twice is treated by that
// function's rule.
HeaderFields Fields(
    const std::vector<std::pair<std::string, std::string>>& list) {
  HeaderFields fields;
  for (const auto& [name, value] : list)
    AddHeaderField(fields, name, value);
  return fields;
}

// The cast cuts fractions off toward zero.
int64_t Seconds(CacheClock::duration d) {
  return std::chrono::duration_cast<seconds>(d).count();
}

TEST(CacheRulesTest, ParsesCacheControl) {
  struct Case {
    const char* text;
    bool no_store, no_cache, must_revalidate, is_public, is_private, immutable;
    int64_t max_age;  // -1: none
    int64_t min_fresh;
    // Kept apart from the number because a bare "max-stale" accepts a response however old: it
    // gives true with no seconds, while "max-stale=20" gives true and 20.
    bool max_stale;
    int64_t max_stale_seconds;
  };
  const Case cases[] = {
      {"", false, false, false, false, false, false, -1, -1, false, -1},
      {"max-age=60", false, false, false, false, false, false, 60, -1, false,
       -1},
      // Names in any letter case, blanks around the parts.
      {" Max-Age = 60 , NO-STORE", true, false, false, false, false, false, 60,
       -1, false, -1},
      // The first of two values counts.
      {"max-age=10, max-age=99", false, false, false, false, false, false, 10,
       -1, false, -1},
      // A value that is no number leaves no freshness.
      {"max-age=abc", false, false, false, false, false, false, 0, -1, false,
       -1},
      {"max-age=\"30\"", false, false, false, false, false, false, 30, -1,
       false, -1},
      // Past the largest delta-seconds the value is that.
      {"max-age=99999999999999999999", false, false, false, false, false, false,
       kMaxDeltaSeconds, -1, false, -1},
      // A comma inside a quoted field list separates nothing.
      {"no-cache=\"Set-Cookie, X-Other\", private", false, true, false, false,
       true, false, -1, -1, false, -1},
      {"public, must-revalidate, immutable", false, false, true, true, false,
       true, -1, -1, false, -1},
      {"max-stale", false, false, false, false, false, false, -1, -1, true, -1},
      {"max-stale=20, min-fresh=5", false, false, false, false, false, false,
       -1, 5, true, 20},
      {"unknown=1, ,, no-cache", false, true, false, false, false, false, -1,
       -1, false, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CacheControl cc = ParseCacheControl(c.text);
    EXPECT_EQ(cc.no_store, c.no_store);
    EXPECT_EQ(cc.no_cache, c.no_cache);
    EXPECT_EQ(cc.must_revalidate, c.must_revalidate);
    EXPECT_EQ(cc.is_public, c.is_public);
    EXPECT_EQ(cc.is_private, c.is_private);
    EXPECT_EQ(cc.immutable, c.immutable);
    // The -1 keeps a missing max-age apart from a zero one. "max-age=abc" gives 0, which is stale
    // at once, while an empty text gives none and leaves the lifetime to Expires or the heuristic.
    EXPECT_EQ(cc.max_age.value_or(-1), c.max_age);
    EXPECT_EQ(cc.min_fresh.value_or(-1), c.min_fresh);
    EXPECT_EQ(cc.max_stale, c.max_stale);
    EXPECT_EQ(cc.max_stale_seconds.value_or(-1), c.max_stale_seconds);
  }
}

TEST(CacheRulesTest, PragmaNoCacheOnlyWithoutCacheControl) {
  EXPECT_TRUE(RequestCacheControl(Fields({{"Pragma", "no-cache"}})).no_cache);
  EXPECT_FALSE(RequestCacheControl(Fields({{"Pragma", "no-cache"},
                                           {"Cache-Control", "max-age=5"}}))
                   .no_cache);
  EXPECT_FALSE(RequestCacheControl(Fields({{"Pragma", "x"}})).no_cache);
}

// The lifetime comes from max-age if there is one, else from Expires less Date, else from a tenth
// of the time between Last-Modified and Date, else it is zero. The initial age is worked out
// separately, from the Age field, the round trip and Date.
TEST(CacheRulesTest, FreshnessLifetimeAndInitialAge) {
  struct Case {
    const char* name;
    // Matters for the heuristic alone in these rows: 200 and 404 allow a guessed lifetime, 302
    // does not unless the response says public.
    int status;
    std::vector<std::pair<std::string, std::string>> fields;
    // Sending and arrival are separate because the time between them counts as age. In "Age and
    // delay" an Age of 100 and a round trip of 5 make 105.
    int64_t request_at;  // offsets from kT0 in seconds
    int64_t response_at;
    int64_t lifetime;
    int64_t initial_age;
  };
  // In "Expires without Date" the response arrives at 100 and expires at 300, so 200 seconds of
  // lifetime remain, and the 100 seconds on the way are its initial age. In "apparent age" the
  // Date lies 300 seconds back, which outweighs an Age of 10. A Last-Modified 10000 seconds before
  // Date gives 1000.
  const Case cases[] = {
      {"max-age",
       200,
       {{"Cache-Control", "max-age=600"}, {"Date", Date(0)}},
       0,
       0,
       600,
       0},
      // s-maxage is a shared cache's lifetime, not ours.
      {"s-maxage ignored",
       200,
       {{"Cache-Control", "s-maxage=600"}, {"Date", Date(0)}},
       0,
       0,
       0,
       0},
      {"max-age before Expires",
       200,
       {{"Cache-Control", "max-age=60"},
        {"Expires", Date(3600)},
        {"Date", Date(0)}},
       0,
       0,
       60,
       0},
      {"Expires less Date",
       200,
       {{"Expires", Date(300)}, {"Date", Date(0)}},
       0,
       0,
       300,
       0},
      // Without Date, the time it arrived stands in for it.
      {"Expires without Date", 200, {{"Expires", Date(300)}}, 0, 100, 200, 100},
      {"Expires in the past",
       200,
       {{"Expires", Date(-10)}, {"Date", Date(0)}},
       0,
       0,
       0,
       0},
      {"Expires no date",
       200,
       {{"Expires", "0"}, {"Date", Date(0)}},
       0,
       0,
       0,
       0},
      // A tenth of the time since Last-Modified.
      {"heuristic",
       200,
       {{"Last-Modified", Date(-10000)}, {"Date", Date(0)}},
       0,
       0,
       1000,
       0},
      {"heuristic 404",
       404,
       {{"Last-Modified", Date(-10000)}, {"Date", Date(0)}},
       0,
       0,
       1000,
       0},
      {"no heuristic for 302",
       302,
       {{"Last-Modified", Date(-10000)}, {"Date", Date(0)}},
       0,
       0,
       0,
       0},
      {"public allows heuristic",
       302,
       {{"Cache-Control", "public"},
        {"Last-Modified", Date(-10000)},
        {"Date", Date(0)}},
       0,
       0,
       1000,
       0},
      {"Last-Modified after Date",
       200,
       {{"Last-Modified", Date(50)}, {"Date", Date(0)}},
       0,
       0,
       0,
       0},
      {"nothing", 200, {{"Date", Date(0)}}, 0, 0, 0, 0},
      // Age: what the Age field says plus the round trip...
      {"Age and delay",
       200,
       {{"Cache-Control", "max-age=600"}, {"Age", "100"}, {"Date", Date(5)}},
       0,
       5,
       600,
       105},
      // ... or what the Date says, whichever is more.
      {"apparent age",
       200,
       {{"Cache-Control", "max-age=600"}, {"Age", "10"}, {"Date", Date(-300)}},
       0,
       0,
       600,
       300},
      {"bad Age",
       200,
       {{"Cache-Control", "max-age=600"}, {"Age", "x"}, {"Date", Date(0)}},
       0,
       0,
       600,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Freshness f = ComputeFreshness(c.status, Fields(c.fields), At(c.request_at),
                                   At(c.response_at));
    EXPECT_EQ(Seconds(f.lifetime), c.lifetime);
    EXPECT_EQ(Seconds(f.initial_age), c.initial_age);
    // The arrival time has to be kept, since the later age is the initial one plus the time passed
    // since then.
    EXPECT_EQ(f.response_time, At(c.response_at));
  }
}

TEST(CacheRulesTest, FlagsAndValidators) {
  Freshness f = ComputeFreshness(
      200,
      Fields({{"Cache-Control", "no-cache, must-revalidate, immutable"},
              {"ETag", "\"v1\""}}),
      At(0), At(0));
  EXPECT_TRUE(f.no_cache && f.must_revalidate && f.immutable);
  // An ETag by itself is enough to ask the server whether the stored copy still holds.
  EXPECT_TRUE(f.has_validator);
  EXPECT_TRUE(
      ComputeFreshness(200, Fields({{"Last-Modified", Date(-5)}}), At(0), At(0))
          .has_validator);
  // A date that cannot be read is no validator, and neither is the empty ETag below. Counting them
  // would lead to a revalidation with nothing to send.
  EXPECT_FALSE(ComputeFreshness(200, Fields({{"Last-Modified", "garbage"}}),
                                At(0), At(0))
                   .has_validator);
  EXPECT_FALSE(ComputeFreshness(200, Fields({{"ETag", ""}}), At(0), At(0))
                   .has_validator);
}

TEST(CacheRulesTest, AgeGrowsWithTheClockOverride) {
  // From here Now() stands still until Advance is called, so the test needs no sleeping and the
  // ages come out exact.
  ScopedClockOverride clock(At(0));
  Freshness f = ComputeFreshness(
      200, Fields({{"Cache-Control", "max-age=60"}, {"Age", "20"}}), Now(),
      Now());
  clock.Advance(seconds(30));
  // The Age field gave 20 on arrival and 30 seconds have passed, which is still under the lifetime
  // of 60.
  EXPECT_EQ(Seconds(CurrentAge(f, Now())), 50);
  EXPECT_EQ(Decide(CacheControl(), f, Now()), CacheDecision::kUse);
  clock.Advance(seconds(10));
  // Now the age is exactly 60 and no longer fresh. The response has no validator, so the answer is
  // a full fetch and not a revalidation.
  EXPECT_EQ(Decide(CacheControl(), f, Now()), CacheDecision::kFetch);
}

// The response's lifetime and flags are weighed against the wishes in the request's Cache-Control.
// When the stored copy may not be used as it is, the validator decides between kRevalidate and
// kFetch.
TEST(CacheRulesTest, DecidesUseRevalidateOrFetch) {
  struct Case {
    const char* name;
    const char* request;  // the request's Cache-Control
    int64_t lifetime;
    int64_t age;
    bool no_cache, must_revalidate, immutable, validator;
    CacheDecision expected;
  };
  using D = CacheDecision;
  // With lifetime 60 and age 30, 30 seconds of freshness are left: enough for min-fresh=20, not
  // for 40. At age 100 the response is 40 seconds stale, which max-stale=50 allows and 30 does
  // not. A response's own must-revalidate or no-cache outranks max-stale, and immutable withstands
  // a request's max-age=0 but not its no-cache.
  const Case cases[] = {
      {"fresh", "", 60, 10, false, false, false, true, D::kUse},
      {"stale with validator", "", 60, 61, false, false, false, true,
       D::kRevalidate},
      {"stale without validator", "", 60, 61, false, false, false, false,
       D::kFetch},
      // Fresh means strictly younger than the lifetime.
      {"at its lifetime", "", 60, 60, false, false, false, true,
       D::kRevalidate},
      {"response no-cache", "", 60, 1, true, false, false, true,
       D::kRevalidate},
      {"request no-cache", "no-cache", 60, 1, false, false, false, true,
       D::kRevalidate},
      {"request no-cache, immutable", "no-cache", 60, 1, false, false, true,
       true, D::kRevalidate},
      {"request max-age=0", "max-age=0", 60, 1, false, false, false, true,
       D::kRevalidate},
      {"request max-age=0 without validator", "max-age=0", 60, 1, false, false,
       false, false, D::kFetch},
      {"request max-age young enough", "max-age=30", 60, 20, false, false,
       false, true, D::kUse},
      // An immutable response is not revalidated while fresh, even on a
      // reload (max-age=0).
      {"immutable reload", "max-age=0", 60, 1, false, false, true, true,
       D::kUse},
      {"immutable stale", "", 60, 70, false, false, true, true, D::kRevalidate},
      {"min-fresh met", "min-fresh=20", 60, 30, false, false, false, true,
       D::kUse},
      {"min-fresh not met", "min-fresh=40", 60, 30, false, false, false, true,
       D::kRevalidate},
      {"max-stale any", "max-stale", 60, 1000, false, false, false, false,
       D::kUse},
      {"max-stale within", "max-stale=50", 60, 100, false, false, false, true,
       D::kUse},
      {"max-stale beyond", "max-stale=30", 60, 100, false, false, false, true,
       D::kRevalidate},
      {"max-stale, must-revalidate", "max-stale", 60, 100, false, true, false,
       true, D::kRevalidate},
      {"max-stale, response no-cache", "max-stale", 60, 100, true, false, false,
       true, D::kRevalidate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Freshness f;
    // initial_age keeps its default, and the table counts on that being zero: at At(c.age) the
    // response is then exactly c.age seconds old.
    f.response_time = At(0);
    f.lifetime = seconds(c.lifetime);
    f.no_cache = c.no_cache;
    f.must_revalidate = c.must_revalidate;
    f.immutable = c.immutable;
    f.has_validator = c.validator;
    EXPECT_EQ(Decide(ParseCacheControl(c.request), f, At(c.age)), c.expected);
  }
}

// Storing needs an allowed status, no no-store on either side, no star in Vary, and either some
// lifetime or a validator. A request with credentials needs the response's express permission on
// top.
TEST(CacheRulesTest, WhatMayBeStored) {
  struct Case {
    const char* name;
    const char* request;
    // True for a request that carried credentials. max-age alone is then not enough; public,
    // must-revalidate or s-maxage has to be there as well.
    bool authorized;
    int status;
    std::vector<std::pair<std::string, std::string>> fields;
    bool expected;
  };
  // Shared by many rows, so that a refusal there comes from the one thing the row changes and not
  // from a lack of freshness.
  const std::pair<std::string, std::string> fresh{"Cache-Control",
                                                  "max-age=60"};
  // The status is a gate of its own: 302 is refused here even with max-age, although the lifetime
  // rules can give a 302 a lifetime. The s-maxage row counts as permission for an authorized
  // request, while its value is not used as the lifetime.
  const Case cases[] = {
      {"fresh 200", "", false, 200, {fresh}, true},
      {"private is ours",
       "",
       false,
       200,
       {{"Cache-Control", "private, max-age=60"}},
       true},
      {"validator only", "", false, 200, {{"ETag", "\"a\""}}, true},
      {"no-cache with validator",
       "",
       false,
       200,
       {{"Cache-Control", "no-cache"}, {"ETag", "\"a\""}},
       true},
      // Stale at once, nothing to revalidate with: of no use.
      {"nothing to go on", "", false, 200, {}, false},
      {"response no-store",
       "",
       false,
       200,
       {{"Cache-Control", "no-store, max-age=60"}},
       false},
      {"request no-store", "no-store", false, 200, {fresh}, false},
      {"Vary star", "", false, 200, {fresh, {"Vary", "Accept, *"}}, false},
      {"Vary field", "", false, 200, {fresh, {"Vary", "Accept"}}, true},
      {"404 fresh", "", false, 404, {fresh}, true},
      {"206 never", "", false, 206, {fresh}, false},
      {"500 never", "", false, 500, {fresh}, false},
      {"302 never", "", false, 302, {fresh}, false},
      {"authorized", "", true, 200, {fresh}, false},
      {"authorized, public",
       "",
       true,
       200,
       {{"Cache-Control", "public, max-age=60"}},
       true},
      {"authorized, must-revalidate",
       "",
       true,
       200,
       {{"Cache-Control", "must-revalidate, max-age=60"}},
       true},
      {"authorized, s-maxage",
       "",
       true,
       200,
       {{"Cache-Control", "s-maxage=60, max-age=60"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HeaderFields fields = Fields(c.fields);
    // Both times are the same and there is no Date, so age plays no part and the fields alone
    // decide.
    Freshness f = ComputeFreshness(c.status, fields, At(0), At(0));
    EXPECT_EQ(MayStore(ParseCacheControl(c.request), c.authorized, c.status,
                       fields, f),
              c.expected);
  }
}

TEST(CacheRulesTest, VaryKeepsAndMatchesRequestFields) {
  // Wraps a set of fields in the kind of function the Vary code asks for a request's values.
  auto lookup = [](const HeaderFields& fields) -> RequestFieldLookup {
    // The fields are captured by value, so the function owns its copy and does not depend on the
    // temporary passed to lookup.
    return [fields](std::string_view name) -> std::optional<std::string> {
      auto it = fields.find(name);
      // Absent must stay different from empty: a stored request without X-A does not match a later
      // one that sends X-A with an empty value.
      if (it == fields.end())
        return std::nullopt;
      return it->second;
    };
  };
  struct Case {
    const char* name;
    const char* vary;
    std::vector<std::pair<std::string, std::string>> stored;
    // The later request's names may differ in letter case and its values in outer blanks:
    // "accept-language" with " fr " still matches "Accept-Language" with "fr".
    std::vector<std::pair<std::string, std::string>> later;
    bool matches;
  };
  const Case cases[] = {
      {"no fields", "", {{"Accept", "a"}}, {{"Accept", "b"}}, true},
      {"same value",
       "Accept-Language",
       {{"Accept-Language", "fr"}},
       {{"accept-language", " fr "}},
       true},
      {"other value",
       "Accept-Language",
       {{"Accept-Language", "fr"}},
       {{"Accept-Language", "de"}},
       false},
      {"absent both times", "X-A", {}, {}, true},
      {"absent then present", "X-A", {}, {{"X-A", ""}}, false},
      {"present then absent", "X-A", {{"X-A", "1"}}, {}, false},
      {"two fields, one differs",
       "X-A, X-B",
       {{"X-A", "1"}, {"X-B", "2"}},
       {{"X-A", "1"}, {"X-B", "3"}},
       false},
      {"other fields do not count",
       "X-A",
       {{"X-A", "1"}, {"X-B", "2"}},
       {{"X-A", "1"}, {"X-B", "3"}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What Vary names is written down from the request that fetched the response. VaryMatches
    // later needs just these lines and the new request, not the Vary field again.
    std::optional<std::string> lines =
        VaryLines(c.vary, lookup(Fields(c.stored)));
    // Stops the test here if there are no lines, because the next statement dereferences them.
    ASSERT_TRUE(lines);
    EXPECT_EQ(VaryMatches(*lines, lookup(Fields(c.later))), c.matches);
  }
  // Names are lower-cased and stay in the order of Vary. A field the request lacked is kept as its
  // bare name without a colon, which is what tells it from one sent empty.
  EXPECT_EQ(*VaryLines("X-A, Accept", lookup(Fields({{"Accept", "*/*"}}))),
            "x-a\naccept: */*\n");
  // A star means that no later request can be known to match, so there is no list to keep, not
  // even an empty one.
  EXPECT_FALSE(VaryLines("*", lookup(HeaderFields())));
}

TEST(CacheRulesTest, FieldLinesKeptUpdatedAndServed) {
  // Cookies and the fields of one connection are never kept.
  EXPECT_EQ(StorableFieldLines("Date: d\n"
                               "Set-Cookie: a=1\n"
                               "Connection: close, X-Hop\n"
                               "X-Hop: 1\n"
                               "Keep-Alive: timeout=5\n"
                               "Transfer-Encoding: chunked\n"
                               "ETag:  \"v1\" \n"
                               "set-cookie2: b=2\n"),
            "Date: d\nETag: \"v1\"\n");

  // A 304 replaces what it carries, not what describes the stored body,
  // and its cookies are not kept; the stored Age goes.
  EXPECT_EQ(UpdatedFieldLines("Content-Type: text/plain\n"
                              "Content-Length: 5\n"
                              "Age: 40\n"
                              "Cache-Control: max-age=10\n"
                              "X-Kept: 1\n"
                              "X-Twice: a\n"
                              "X-Twice: b\n",
                              "Cache-Control: max-age=99\n"
                              "Content-Type: text/html\n"
                              "Content-Length: 0\n"
                              "Set-Cookie: c=3\n"
                              "X-Twice: c\n"
                              "Date: d2\n"),
            "Content-Type: text/plain\n"
            "Content-Length: 5\n"
            "X-Kept: 1\n"
            "Cache-Control: max-age=99\n"
            "X-Twice: c\n"
            "Date: d2\n");

  // The stored Age of 3 is dropped and not added to 42: the age passed in is already the full one,
  // and two Age lines would contradict each other.
  EXPECT_EQ(ServedFieldLines("Age: 3\nDate: d\n", seconds(42)),
            "Date: d\nAge: 42\n");
  // Age is written in whole seconds with the fraction cut off, so 1.5 seconds become 1. With no
  // stored lines the Age line still appears.
  EXPECT_EQ(ServedFieldLines("", std::chrono::milliseconds(1500)), "Age: 1\n");
}

TEST(CacheRulesTest, ConditionalFieldsFromValidators) {
  using Lines = std::vector<std::string>;
  // Both validators are sent when both exist, and the ETag goes out as received with its weak mark
  // W/ and its quotes.
  EXPECT_EQ(
      ConditionalFields(
          Fields({{"ETag", "W/\"x\""}, {"Last-Modified", Date(-60)}})),
      (Lines{"If-None-Match: W/\"x\"", "If-Modified-Since: " + Date(-60)}));
  // The unreadable date gives no condition at all, in line with has_validator being false for such
  // a field.
  EXPECT_EQ(ConditionalFields(Fields({{"Last-Modified", "not a date"}})),
            Lines{});
}

// The cache serves GET and HEAD over http and https without a body. A caller's own condition or
// Range makes it step aside, because the 304 or 206 that may follow is meant for that caller and
// not for a stored copy.
TEST(CacheRulesTest, RequestsThatLeaveTheCacheAlone) {
  struct Case {
    const char* name;
    const char* url;
    const char* method;
    // Names count in any letter case, as the lower-case "if-none-match" row shows, and a field
    // like Accept does not matter.
    const char* field;  // a caller's own field, or null
    bool body;
    bool bypasses;
  };
  const Case cases[] = {
      {"GET", "http://h/", "GET", nullptr, false, false},
      {"HEAD", "https://h/", "HEAD", nullptr, false, false},
      {"POST", "http://h/", "POST", nullptr, true, true},
      {"GET with a body", "http://h/", "GET", nullptr, true, true},
      {"file URL", "file:///tmp/x", "GET", nullptr, false, true},
      {"If-None-Match", "http://h/", "GET", "if-none-match", false, true},
      {"If-Modified-Since", "http://h/", "GET", "If-Modified-Since", false,
       true},
      {"If-Match", "http://h/", "GET", "If-Match", false, true},
      {"If-Unmodified-Since", "http://h/", "GET", "If-Unmodified-Since", false,
       true},
      {"If-Range", "http://h/", "GET", "If-Range", false, true},
      {"Range", "http://h/", "GET", "Range", false, true},
      {"other field", "http://h/", "GET", "Accept", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Parse gives an optional-like result that is dereferenced at once, so each URL in the table
    // has to be one it accepts.
    UrlRequest request = UrlRequest::WithUrl(*Url::Parse(c.url));
    request.method = c.method;
    if (c.field)
      request.SetValue(c.field, "x");
    if (c.body)
      request.body = {'a'};
    EXPECT_EQ(BypassesCache(request), c.bypasses);
  }
  // A 201 or 303 to a changing method means the resource may be different now, so the stored copy
  // must go. After a 500 it stays, and a GET changes nothing.
  EXPECT_TRUE(InvalidatesCache("POST", 201));
  EXPECT_TRUE(InvalidatesCache("DELETE", 303));
  EXPECT_FALSE(InvalidatesCache("PUT", 500));
  EXPECT_FALSE(InvalidatesCache("GET", 200));
  // User name, password and fragment are left out of the key while port and query stay. The same
  // address with and without credentials therefore shares one entry, and no password ends up in a
  // key.
  EXPECT_EQ(CacheKey(*Url::Parse("http://u:p@h:8/a?b#frag")), "http://h:8/a?b");
}

}  // namespace
}  // namespace platform
}  // namespace veltro
