// The protocol cache over the wire: real transfers against the test
// server, whose /cache endpoint counts the requests it gets per key, with
// the cache in memory and in a folder (SQLite and body files). What a
// fresh entry, a stale one, no-store, Vary, credentials, the size limit, a
// body cut short and cache policy 1 each do to the requests the server
// sees and to the events the delegate gets.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/app_folders.h"
#include "loomwire/platform/disk_cache_store.h"
#include "loomwire/platform/file_util.h"
#include "loomwire/platform/http_cache.h"
#include "loomwire/platform/memory_cache_store.h"
#include "loomwire/platform/protocol_cache.h"
#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using veltro::platform::CookieStorage;
using veltro::platform::DiskCacheStore;
using veltro::platform::kReloadIgnoringCacheData;
using veltro::platform::kUseProtocolCachePolicy;
using veltro::platform::MemoryCacheStore;
using veltro::platform::ProtocolCache;
using veltro::platform::ResponseSource;

struct Where {
  const char* name;
  bool disk;
};

class HttpCacheTest : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
    CookieStorage::Shared().DeleteAll();
    veltro::platform::SetHttpCacheMaxBytes(uint64_t{64} << 20);
    if (GetParam().disk) {
      auto store = DiskCacheStore::Open(dir_.File("http-cache"), 64 << 20);
      ASSERT_TRUE(store);
      ProtocolCache::Shared().UseStore(std::move(store), true);
    } else {
      ProtocolCache::Shared().UseStore(
          std::make_shared<MemoryCacheStore>(64 << 20), false);
    }
    key_ = TestServer::NewLogKey();
  }

  const TestServer& server() { return TestServer::Get(); }

  // /cache of this test's key (or `key`) with more query parameters.
  std::string CacheUrl(const std::string& params, const std::string& key = "") {
    return server().HttpUrl("/cache?key=" + (key.empty() ? key_ : key) +
                            params);
  }

  std::shared_ptr<Recorder> Get(
      const std::string& url,
      int policy = kUseProtocolCachePolicy,
      const std::string& method = "GET",
      std::vector<std::pair<std::string, std::string>> fields = {}) {
    UrlRequest request = RequestFor(url);
    request.cache_policy = policy;
    request.method = method;
    for (const auto& [name, value] : fields)
      request.SetValue(name, value);
    auto recorder = std::make_shared<Recorder>();
    auto connection = Load(request, recorder);
    EXPECT_TRUE(recorder->done) << url;
    if (connection)
      info_ = connection->Info();
    return recorder;
  }

  int Requests(const std::string& key = "") {
    return server().CacheHits(key.empty() ? key_ : key).requests;
  }

  TempDir dir_;
  std::string key_;
  veltro::platform::TransferInfo info_;
};

TEST_P(HttpCacheTest, FreshEntryIsServedWithoutARequest) {
  const std::string url = CacheUrl("&cc=max-age%3D60&etag=%22v1%22");
  auto first = Get(url);
  EXPECT_EQ(first->body, "response 1");
  EXPECT_FALSE(first->response->FromCache());
  EXPECT_FALSE(info_.from_cache);

  // Events come from the run loop, never from inside Start, in the order
  // and with the status, fields and body of the network's response.
  auto second = std::make_shared<Recorder>();
  UrlRequest request = RequestFor(url);
  auto connection = Connection::Start(request, second);
  ASSERT_TRUE(connection);
  EXPECT_TRUE(second->events.empty());
  RunUntil([&] { return second->done; });
  EXPECT_EQ(second->events, first->events);
  EXPECT_EQ(second->body, "response 1");
  EXPECT_EQ(second->response->StatusCode(), 200);
  EXPECT_EQ(second->response->Source(), ResponseSource::kCache);
  EXPECT_EQ(second->response->ValueForHeaderField("ETag"), "\"v1\"");
  EXPECT_EQ(second->response->ValueForHeaderField("Content-Length"), "10");
  EXPECT_TRUE(second->response->ValueForHeaderField("Age"));
  EXPECT_EQ(second->response->StatusLine(), "HTTP/1.1 200 OK");
  EXPECT_TRUE(connection->Info().from_cache);
  EXPECT_EQ(Requests(), 1);

  // A body of many pieces comes whole, in order.
  const std::string big = CacheUrl("&cc=max-age%3D60&n=300000", key_ + "-big");
  EXPECT_EQ(Get(big)->body, Pattern(300000));
  auto cached = Get(big);
  EXPECT_TRUE(cached->body == Pattern(300000));
  EXPECT_GT(cached->data_events, 1);
  EXPECT_TRUE(cached->response->FromCache());
  EXPECT_EQ(Requests(key_ + "-big"), 1);

  // HEAD is answered from the stored GET.
  auto head = Get(url, kUseProtocolCachePolicy, "HEAD");
  EXPECT_EQ(head->events, (std::vector<std::string>{"send " + url,
                                                    "response 200", "finish"}));
  EXPECT_TRUE(head->response->FromCache());
  EXPECT_EQ(Requests(), 1);
}

TEST_P(HttpCacheTest, StaleEntryIsRevalidatedWithOneRequest) {
  struct Case {
    const char* name;
    const char* params;
  };
  const Case cases[] = {
      {"ETag", "&cc=max-age%3D0&etag=%22v1%22&cc304=max-age%3D60"},
      {"Last-Modified", "&cc=max-age%3D0&lm_age=3600&cc304=max-age%3D60"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string key = key_ + c.name;
    const std::string url = CacheUrl(c.params, key);
    EXPECT_EQ(Get(url)->body, "response 1");
    // Stale at once: the validators go to the server, a 304 comes back,
    // and the caller gets the stored response, whole, with status 200.
    auto second = Get(url);
    EXPECT_EQ(second->events,
              (std::vector<std::string>{"send " + url, "response 200", "data",
                                        "finish"}));
    EXPECT_EQ(second->body, "response 1");
    EXPECT_EQ(second->response->Source(), ResponseSource::kCacheRevalidated);
    EXPECT_TRUE(info_.from_cache);
    TestServer::CacheCounts counts = server().CacheHits(key);
    EXPECT_EQ(counts.requests, 2);
    EXPECT_EQ(counts.conditional, 1);
    EXPECT_EQ(counts.not_modified, 1);
    // The 304 made it fresh for a minute: no request at all now.
    EXPECT_EQ(second->response->ValueForHeaderField("Cache-Control"),
              "max-age=60");
    auto third = Get(url);
    EXPECT_EQ(third->body, "response 1");
    EXPECT_EQ(third->response->Source(), ResponseSource::kCache);
    EXPECT_EQ(Requests(key), 2);
  }
}

TEST_P(HttpCacheTest, RequestDirectivesForceRevalidation) {
  const std::string url = CacheUrl("&cc=max-age%3D60&etag=%22v1%22");
  Get(url);
  for (const char* value : {"no-cache", "max-age=0"}) {
    SCOPED_TRACE(value);
    auto again =
        Get(url, kUseProtocolCachePolicy, "GET", {{"Cache-Control", value}});
    EXPECT_EQ(again->body, "response 1");
    EXPECT_EQ(again->response->Source(), ResponseSource::kCacheRevalidated);
  }
  EXPECT_EQ(server().CacheHits(key_).not_modified, 2);
}

TEST_P(HttpCacheTest, CallersOwnValidatorsGoThroughUntouched) {
  const std::string url = CacheUrl("&cc=max-age%3D60&etag=%22v1%22");
  Get(url);
  // The caller asked for the 304 itself: it gets it, from the server.
  auto conditional =
      Get(url, kUseProtocolCachePolicy, "GET", {{"If-None-Match", "\"v1\""}});
  EXPECT_EQ(conditional->response->StatusCode(), 304);
  EXPECT_FALSE(conditional->response->FromCache());
  EXPECT_EQ(conditional->body, "");
  auto ranged =
      Get(url, kUseProtocolCachePolicy, "GET", {{"Range", "bytes=0-3"}});
  EXPECT_FALSE(ranged->response->FromCache());
  EXPECT_EQ(Requests(), 3);
  // The entry is still there for plain requests.
  EXPECT_TRUE(Get(url)->response->FromCache());
}

TEST_P(HttpCacheTest, NoStoreOnEitherSideIsNeverStored) {
  const std::string response_says = CacheUrl("&cc=no-store%2C%20max-age%3D60");
  Get(response_says);
  auto second = Get(response_says);
  EXPECT_EQ(second->body, "response 2");
  EXPECT_FALSE(second->response->FromCache());

  const std::string request_says = CacheUrl("&cc=max-age%3D60", key_ + "-req");
  Get(request_says, kUseProtocolCachePolicy, "GET",
      {{"Cache-Control", "no-store"}});
  EXPECT_EQ(Get(request_says)->body, "response 2");
  EXPECT_EQ(Requests(key_ + "-req"), 2);
}

TEST_P(HttpCacheTest, VaryFieldsMustMatch) {
  const std::string url = CacheUrl("&cc=max-age%3D60&vary=X-Lang&echo=X-Lang");
  auto lang = [&](const char* value) {
    return Get(url, kUseProtocolCachePolicy, "GET", {{"X-Lang", value}})->body;
  };
  EXPECT_EQ(lang("fr"), "response 1 X-Lang=fr");
  EXPECT_EQ(lang("fr"), "response 1 X-Lang=fr");
  EXPECT_EQ(lang("de"), "response 2 X-Lang=de");
  EXPECT_EQ(Requests(), 2);

  // "Vary: *" matches no later request.
  const std::string star = CacheUrl("&cc=max-age%3D60&vary=*", key_ + "-star");
  Get(star);
  EXPECT_EQ(Get(star)->body, "response 2");
}

TEST_P(HttpCacheTest, CredentialsNeedTheResponsesLeave) {
  const std::vector<std::pair<std::string, std::string>> auth = {
      {"Authorization", "Basic dTpw"}};
  const std::string plain = CacheUrl("&cc=max-age%3D60");
  Get(plain, kUseProtocolCachePolicy, "GET", auth);
  EXPECT_EQ(Get(plain, kUseProtocolCachePolicy, "GET", auth)->body,
            "response 2");

  const std::string allowed =
      CacheUrl("&cc=public%2C%20max-age%3D60", key_ + "-public");
  Get(allowed, kUseProtocolCachePolicy, "GET", auth);
  auto again = Get(allowed, kUseProtocolCachePolicy, "GET", auth);
  EXPECT_EQ(again->body, "response 1");
  EXPECT_TRUE(again->response->FromCache());

  // A credential given for a challenge counts as much as a field.
  const std::string challenged =
      server().HttpUrl("/basic-auth?user=u&pass=p&cc=max-age%3D60&" + key_);
  for (int i = 0; i < 2; ++i) {
    auto recorder = std::make_shared<Recorder>();
    recorder->on_challenge = [](Connection&, AuthChallenge& challenge) {
      challenge.UseCredential(Credential{"u", "p"});
    };
    Load(RequestFor(challenged), recorder);
    EXPECT_EQ(recorder->body, "authenticated u");
    EXPECT_FALSE(recorder->response->FromCache());
    EXPECT_EQ(recorder->events[1], "challenge 0 Basic");
  }
}

TEST_P(HttpCacheTest, LeastRecentlyUsedGoAtTheSizeLimit) {
  // Entries of about 20 kB under a limit of 200 kB (each may use 25 kB).
  veltro::platform::SetHttpCacheMaxBytes(200000);
  auto url = [&](int i) {
    return CacheUrl("&cc=max-age%3D60&n=20000", key_ + "-" + std::to_string(i));
  };
  for (int i = 0; i < 14; ++i) {
    Get(url(i));
    if (i >= 1)
      Get(url(0));  // keeps the first one in use
  }
  veltro::platform::HttpCacheStats stats =
      veltro::platform::GetHttpCacheStats();
  EXPECT_LE(stats.bytes, 200000u);
  EXPECT_GE(stats.entries, 8u);
  EXPECT_LT(stats.entries, 14u);
  EXPECT_TRUE(Get(url(0))->response->FromCache());
  EXPECT_TRUE(Get(url(13))->response->FromCache());
  EXPECT_FALSE(Get(url(1))->response->FromCache());
  EXPECT_EQ(Requests(key_ + "-0"), 1);
  EXPECT_EQ(Requests(key_ + "-1"), 2);

  // More than an eighth of the limit is not stored at all.
  const std::string large =
      CacheUrl("&cc=max-age%3D60&n=30000", key_ + "-large");
  Get(large);
  EXPECT_FALSE(Get(large)->response->FromCache());
}

TEST_P(HttpCacheTest, BodyCutShortIsNeverServed) {
  // The server drops the connection half way through the body.
  const std::string dropped =
      CacheUrl("&cc=max-age%3D60&n=100000&drop_after=50000");
  auto first = Get(dropped);
  EXPECT_EQ(first->events.back().rfind("fail ", 0), 0u) << first->events.back();
  auto second = Get(dropped);
  EXPECT_FALSE(second->response && second->response->FromCache());
  EXPECT_EQ(Requests(), 2);

  // The caller cancels at the first piece.
  const std::string url =
      CacheUrl("&cc=max-age%3D60&n=2000000", key_ + "-cancel");
  auto cancelled = std::make_shared<Recorder>();
  cancelled->on_data = [&](Connection& c) {
    c.Cancel();
    cancelled->done = true;
  };
  Load(RequestFor(url), cancelled);
  EXPECT_FALSE(Get(url)->response->FromCache());
  EXPECT_EQ(Requests(key_ + "-cancel"), 2);
}

TEST_P(HttpCacheTest, PolicyOneNeitherReadsNorStores) {
  const std::string url = CacheUrl("&cc=max-age%3D60");
  EXPECT_EQ(Get(url, kReloadIgnoringCacheData)->body, "response 1");
  // Nothing was stored for policy 0 to find...
  auto stored = Get(url);
  EXPECT_EQ(stored->body, "response 2");
  EXPECT_FALSE(stored->response->FromCache());
  // ... and what policy 0 stored is not served to policy 1.
  auto reload = Get(url, kReloadIgnoringCacheData);
  EXPECT_EQ(reload->body, "response 3");
  EXPECT_FALSE(reload->response->FromCache());
  EXPECT_EQ(Get(url)->body, "response 2");
  EXPECT_EQ(Requests(), 3);
}

TEST_P(HttpCacheTest, UnsafeRequestDropsTheEntry) {
  const std::string url = CacheUrl("&cc=max-age%3D60");
  Get(url);
  EXPECT_TRUE(Get(url)->response->FromCache());
  UrlRequest post = RequestFor(url);
  post.method = "POST";
  post.body = {'x'};
  auto recorder = std::make_shared<Recorder>();
  Load(post, recorder);
  EXPECT_FALSE(recorder->response->FromCache());
  auto after = Get(url);
  EXPECT_FALSE(after->response->FromCache());
  EXPECT_EQ(after->body, "response 3");
}

TEST_P(HttpCacheTest, StoredResponsesCarryNoCookies) {
  const std::string url =
      CacheUrl("&cc=max-age%3D60&cookie=c%3D1%3B%20Max-Age%3D600&etag=%22v%22");
  auto first = Get(url);
  EXPECT_TRUE(first->response->ValueForHeaderField("Set-Cookie"));
  EXPECT_EQ(CookieStorage::Shared().CookieHeaderForUrl(*Url::Parse(url)),
            "c=1");
  CookieStorage::Shared().DeleteAll();
  auto second = Get(url);
  EXPECT_TRUE(second->response->FromCache());
  EXPECT_FALSE(second->response->ValueForHeaderField("Set-Cookie"));
  EXPECT_TRUE(second->response->SetCookieFields().empty());
  EXPECT_FALSE(CookieStorage::Shared().CookieHeaderForUrl(*Url::Parse(url)));
}

// Through the record: the cookie bridge takes the cookies of a response
// when it arrives, not again when the cache serves it.
TEST_P(HttpCacheTest, CookieBridgeDoesNotRunForCachedResponses) {
  using veltro::internet::CookieJar;
  using veltro::internet::InternetData;
  using veltro::utils::veltro_ustring;
  CookieJar::Get()->ClearCookies();
  const std::string url =
      CacheUrl("&cc=max-age%3D60&cookie=jarred%3D1%3B%20Max-Age%3D600");
  auto load = [&](InternetData& record) {
    int status = 0;
    record.use_cookie_jar_ = true;
    record.SendAndRead(veltro_ustring(url), nullptr, nullptr, &status, nullptr,
                       true, false, true, veltro_ustring(), veltro_ustring(),
                       nullptr);
    return status;
  };
  InternetData first;
  EXPECT_EQ(load(first), 200);
  EXPECT_FALSE(first.LastTransferInfo().from_cache);
  auto jar_has_it = [&] {
    return !CookieJar::Get()
                ->GetCookieHeaderForURL(
                    veltro::internet::URL(veltro_ustring(url)))
                .empty();
  };
  EXPECT_TRUE(jar_has_it());
  CookieJar::Get()->ClearCookies();
  InternetData second;
  EXPECT_EQ(load(second), 200);
  EXPECT_TRUE(second.LastTransferInfo().from_cache);
  EXPECT_FALSE(jar_has_it());
  EXPECT_EQ(Requests(), 1);
  CookieJar::Get()->ClearCookies();
}

INSTANTIATE_TEST_SUITE_P(Stores,
                         HttpCacheTest,
                         ::testing::Values(Where{"Memory", false},
                                           Where{"Disk", true}),
                         [](const auto& info) {
                           return std::string(info.param.name);
                         });

// A process whose requests are all of policy 1 never opens the cache: its
// cache folder is not even made. Meaningful in a process of its own, as
// CTest runs each case.
TEST(HttpCachePolicyOneTest, NeverOpensTheCache) {
  ASSERT_TRUE(TestServer::Get().Available());
  TempDir dir;
  const std::string folder = dir.File("cache");
  ASSERT_EQ(setenv("LOOMWIRE_CACHE_DIR", folder.c_str(), 1), 0);
  auto recorder = std::make_shared<Recorder>();
  UrlRequest request = RequestFor(TestServer::Get().HttpUrl(
      "/cache?key=" + TestServer::NewLogKey() + "&cc=max-age%3D60"));
  request.cache_policy = kReloadIgnoringCacheData;
  Load(request, recorder);
  EXPECT_EQ(recorder->body, "response 1");
  EXPECT_FALSE(veltro::platform::PathExists(folder));
  unsetenv("LOOMWIRE_CACHE_DIR");
}

}  // namespace
}  // namespace loomwire_test
