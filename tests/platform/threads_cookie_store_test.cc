// The cookie store on SQLite used from eight threads at once: every change
// reaches the file, and the writer thread shares nothing unguarded.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/clock.h"
#include "loomwire/platform/hsts.h"
#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/sqlite_cookie_store.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace platform {
namespace {

// Eight threads write cookies and HSTS entries through two stores that share one database object,
// then the file is reopened and counted. Each thread has its own domain, so equal cookie names do
// not replace each other. The stores must be destroyed before the reopening, as cookies set after
// a thread's last flush may still be waiting.
TEST(ThreadsCookieStoreTest, EightThreadsSetLookUpAndFlush) {
  loomwire_test::TempDir dir;
  const std::string path = dir.File("cookies.sqlite");
  {
    auto db = SqliteCookieStore::Open(path);
    ASSERT_TRUE(db);
    CookieStorage store(db);
    HstsStore hsts(db);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        const Url url =
            *Url::Parse("https://t" + std::to_string(t) + ".example/");
        for (int i = 0; i < 150; ++i) {
          HttpCookie c;
          c.name = "c" + std::to_string(i);
          c.value = std::to_string(i);
          c.domain = url.CanonicalHost();
          c.path = "/";
          c.expires = Now() + std::chrono::hours(1);
          store.SetCookies({c}, url);
          store.CookieHeaderForUrl(url);
          hsts.NoteHeader(url, "max-age=60");
          // All threads look up the entry that thread 0 keeps renewing.
          hsts.Upgrade(*Url::Parse("http://t0.example/"));
          // Flushes fall at i = 0, 50 and 100, amid the other threads' writes.
          if (i % 50 == 0)
            store.Flush();
        }
      });
    }
    for (std::thread& th : threads)
      th.join();
  }
  CookieStorage reopened(SqliteCookieStore::Open(path));
  EXPECT_EQ(reopened.Size(), 8u * 150u);
}

}  // namespace
}  // namespace platform
}  // namespace veltro
