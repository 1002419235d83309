// The cookie store on a real SQLite file in a temporary folder, with real
// child processes for what several processes do to one file.
#include "loomwire/platform/sqlite_cookie_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/clock.h"
#include "loomwire/platform/hsts.h"
#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/utilities.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace platform {
namespace {

using loomwire_test::TempDir;
using std::chrono::milliseconds;
using SteadyClock = std::chrono::steady_clock;

// Checks that cookies and HSTS entries reach a SQLite file and come back from it, also when
// processes exit, run side by side or are killed. Tests that need a separate process fork one with
// Child, which reports through its exit status, and collect it with Wait. The parent then judges
// the file twice over: through a newly opened store, and through CountRows, which reads the tables
// with plain SQLite calls. Cookies made by Cookie() fit the URL from Site(), so Names can list
// them.
const Url& Site() {
  static const Url url = *Url::Parse("https://www.example.com/");
  return url;
}

// With max_age set to nullopt the cookie gets no expiry and is a session cookie. A negative age
// gives an expiry in the past, which the tests use to delete a stored cookie.
HttpCookie Cookie(
    const std::string& name,
    const std::string& value,
    std::optional<std::chrono::seconds> max_age = std::chrono::seconds(3600)) {
  HttpCookie c;
  c.name = name;
  c.value = value;
  c.domain = "www.example.com";
  c.path = "/";
  if (max_age)
    c.expires = Now() + *max_age;
  return c;
}

std::unique_ptr<CookieStorage> OpenStore(const std::string& path) {
  return std::make_unique<CookieStorage>(SqliteCookieStore::Open(path));
}

// Joins the cookies for Site() in the order the store returns them, as in "kept=2 gone=1", so a
// comparison checks order as well as content. No cookies give an empty string.
std::string Names(const CookieStorage& store) {
  std::string out;
  for (const HttpCookie& c : store.CookiesForUrl(Site()))
    out += (out.empty() ? "" : " ") + c.name + "=" + c.value;
  return out;
}

// Runs `body` in a forked child, which ends with its result: normally (the
// statics and exit handlers run) or at once.
pid_t Child(const std::function<int()>& body, bool normal_exit = false) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int rc = body();
    if (normal_exit)
      std::exit(rc);
    // _exit leaves out the stdio buffers and exit handlers the child inherited through fork, so
    // output pending in the parent is not written twice.
    _exit(rc);
  }
  return pid;
}

// The child's exit status, or -1 (and the child killed) after `limit`.
int Wait(pid_t pid, milliseconds limit = milliseconds(20000)) {
  const auto deadline = SteadyClock::now() + limit;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (SteadyClock::now() > deadline) {
      kill(pid, SIGKILL);
      // The killed child still has to be reaped, and this blocking call does so before the timeout
      // is reported.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(milliseconds(5));
  }
  // A child ended by a signal also gives -1, which the kill test below expects.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Returns -1 when the file cannot be opened or the table does not exist yet, so a caller can poll
// while the store is still being created. The table name is pasted into the SQL because SQLite
// cannot bind a name as a parameter.
int64_t CountRows(const std::string& path, const char* table) {
  sqlite3* db = nullptr;
  int64_t n = -1;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
      SQLITE_OK) {
    sqlite3_stmt* stmt = nullptr;
    const std::string sql = std::string("SELECT count(*) FROM ") + table;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      n = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
  }
  // SQLite can hand back a handle even when opening fails, so the close stands outside the success
  // branch; closing null does nothing.
  sqlite3_close(db);
  return n;
}

std::vector<std::string> FilesStartingWith(const std::string& folder,
                                           const std::string& prefix) {
  std::vector<std::string> out;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      std::string name = e->d_name;
      if (name.compare(0, prefix.size(), prefix) == 0)
        out.push_back(name);
    }
    closedir(dir);
  }
  return out;
}

// The mask drops the file type and keeps the permission bits, so a private file compares equal to
// 0600. A failed stat gives 0, which no such check accepts.
mode_t Mode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Collects the error log.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds a pointer to this object, so the destructor has to put the previous sink back
    // before the lines go away.
    previous_ = debug::SetLogSink(
        [this](const std::string& line) { lines_.push_back(line); });
  }
  ~LogCapture() { debug::SetLogSink(previous_); }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  debug::LogSink previous_;
  std::vector<std::string> lines_;
};

class SqliteCookieStoreTest : public ::testing::Test {
 protected:
  std::string db() const { return dir_.File("cookies.sqlite"); }
  TempDir dir_;
};

TEST_F(SqliteCookieStoreTest, PersistentCookiesOutliveTheProcess) {
  // Writing in a child means that the parent can learn of these cookies only from the file.
  const pid_t writer = Child([this] {
    auto store = OpenStore(db());
    HttpCookie kept = Cookie("kept", "1");
    kept.secure = kept.http_only = true;
    kept.same_site = CookieSameSite::kLax;
    store->SetCookies({kept, Cookie("session", "1", std::nullopt),
                       Cookie("short", "1", std::chrono::seconds(2))},
                      Site());
    return Names(*store) == "kept=1 session=1 short=1" ? 0 : 1;
  });  // the store's destructor commits
  ASSERT_EQ(Wait(writer), 0);
  // "kept" and "short" have an expiry and are written; the session cookie lives in memory only.
  EXPECT_EQ(CountRows(db(), "cookies"), 2);
  // The -wal and -shm files exist only in some states of the database, so a missing one is
  // skipped, but one that is there must be as private as the main file.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    if (access((db() + suffix).c_str(), F_OK) == 0) {
      EXPECT_EQ(Mode(db() + suffix), 0600u) << suffix;
    }
  }

  ScopedClockOverride clock;
  clock.Advance(std::chrono::seconds(3));  // "short" has expired
  auto store = OpenStore(db());
  EXPECT_EQ(Names(*store), "kept=1");
  std::vector<HttpCookie> got = store->CookiesForUrl(Site());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(got[0].secure);
  EXPECT_TRUE(got[0].http_only);
  EXPECT_EQ(got[0].same_site, CookieSameSite::kLax);
  EXPECT_TRUE(got[0].host_only);
  EXPECT_EQ(CountRows(db(), "cookies"), 1);  // dropped on load

  // Replacing, deleting and a session cookie in place of a persistent one
  // reach the file too.
  store->SetCookies({Cookie("kept", "2"), Cookie("gone", "1")}, Site());
  // The first store stays open here, so no destructor commits for it; Flush puts the changes in
  // the file before a second store reads them.
  store->Flush();
  EXPECT_EQ(Names(*OpenStore(db())), "kept=2 gone=1");
  // Both changes must remove a row: the expired cookie deletes "gone", and the session cookie
  // replaces the persistent "kept", which may not come back after a restart.
  store->SetCookies({Cookie("gone", "", std::chrono::seconds(-1)),
                     Cookie("kept", "3", std::nullopt)},
                    Site());
  store->Flush();
  EXPECT_EQ(Names(*OpenStore(db())), "");
}

TEST_F(SqliteCookieStoreTest, ChangesLandWithinTheDelayWithoutFlush) {
  auto store = OpenStore(db());
  store->SetCookies({Cookie("a", "1")}, Site());
  const auto deadline = SteadyClock::now() + milliseconds(5000);
  // The store is alive and never flushed, so only its delayed commit can produce the row. A count
  // of -1 or 0 keeps the loop polling until five seconds are over.
  while (CountRows(db(), "cookies") != 1 && SteadyClock::now() < deadline)
    std::this_thread::sleep_for(milliseconds(10));
  EXPECT_EQ(CountRows(db(), "cookies"), 1);
}

TEST_F(SqliteCookieStoreTest, SharedStoresSaveAtNormalExit) {
  const pid_t child = Child(
      [this] {
        // Set in the child before its first use of the shared stores; the parent's environment
        // does not change.
        setenv("LOOMWIRE_DATA_DIR", dir_.path().c_str(), 1);
        CookieStorage::Shared().SetCookies({Cookie("at_exit", "1")}, Site());
        HstsStore::Shared().NoteHeader(Site(), "max-age=600");
        return 0;  // no Flush: the exit handler commits
      },
      /*normal_exit=*/true);
  ASSERT_EQ(Wait(child), 0);
  // This local hides the fixture's db(), hence this->db() for the path.
  auto db = SqliteCookieStore::Open(this->db());
  ASSERT_TRUE(db);
  EXPECT_EQ(Names(CookieStorage(db)), "at_exit=1");
  HstsStore hsts(db);
  EXPECT_TRUE(hsts.Upgrade(*Url::Parse("http://www.example.com/")));
}

TEST_F(SqliteCookieStoreTest, ConcurrentProcessesKeepEveryCookie) {
  int barrier[2];
  ASSERT_EQ(pipe(barrier), 0);
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    children.push_back(Child([this, p, &barrier] {
      // A read reports end of file only when no write end is open. Without this close the child's
      // own copy would keep its read below waiting forever.
      close(barrier[1]);
      auto store = OpenStore(db());
      char go;
      if (read(barrier[0], &go, 1) != 0)  // released when the pipe closes
        return 2;
      // A domain each: one domain's 200 would pass the limit per domain.
      const Url site =
          *Url::Parse("https://p" + std::to_string(p) + ".example/");
      for (int i = 0; i < 100; ++i) {
        HttpCookie c = Cookie("c" + std::to_string(i), "v");
        c.domain = site.CanonicalHost();
        store->SetCookies({c}, site);
      }
      return 0;
    }));
  }
  close(barrier[0]);
  // Once the children have closed their copies, this was the last write end: both reads return 0
  // and the two processes start writing at about the same time.
  close(barrier[1]);
  for (pid_t child : children)
    EXPECT_EQ(Wait(child), 0);
  // Two children with 100 names each make 200 rows; a lost write from either one would lower the
  // count.
  EXPECT_EQ(CountRows(db(), "cookies"), 200);
  EXPECT_EQ(OpenStore(db())->Size(), 200u);
}

TEST_F(SqliteCookieStoreTest, KillDuringBurstKeepsWhatIsOlderThanTheDelay) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t child = Child([this, &report] {
    close(report[0]);
    auto store = OpenStore(db());
    // Both limits lie above the 100000 cookies of the loop, so a cookie missing later was lost and
    // not evicted.
    store->SetMaxCookiesPerDomain(1000000);
    store->SetMaxCookies(1000000);
    for (uint32_t i = 0; i < 100000; ++i) {
      store->SetCookies({Cookie("c" + std::to_string(i), "v")}, Site());
      // The index is written after SetCookies returns, so a number read by the parent stands for a
      // cookie that was already set.
      if (write(report[1], &i, sizeof(i)) != sizeof(i))
        return 1;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return 0;
  });
  close(report[1]);
  // Without O_NONBLOCK the inner read loop would block on an empty pipe and could overrun the 1.5
  // seconds.
  fcntl(report[0], F_SETFL, O_NONBLOCK);
  // What the child reported, with when it was read.
  std::vector<std::pair<SteadyClock::time_point, uint32_t>> seen;
  const auto start = SteadyClock::now();
  while (SteadyClock::now() - start < milliseconds(1500)) {
    pollfd fd{report[0], POLLIN, 0};
    poll(&fd, 1, 10);
    uint32_t i;
    while (read(report[0], &i, sizeof(i)) == sizeof(i))
      seen.emplace_back(SteadyClock::now(), i);
  }
  const auto killed = SteadyClock::now();
  kill(child, SIGKILL);
  // The child sleeps at least 100000 times 200 microseconds, or 20 seconds, so it is still running
  // when the signal comes and ends by it.
  EXPECT_EQ(Wait(child), -1);
  close(report[0]);

  // Set well before the kill: the delay, plus room for a slow commit.
  const auto margin = SqliteCookieStore::kCommitDelay + milliseconds(400);
  int64_t settled = -1;
  // The recorded time is when the parent read the index, never earlier than the set itself, so the
  // choice errs on the careful side. Indices arrive in rising order, so the last match is the
  // highest.
  for (const auto& [when, i] : seen) {
    if (when <= killed - margin)
      settled = i;
  }
  ASSERT_GT(settled, 100) << "the child set too few cookies to judge";
  LogCapture log;
  auto db = SqliteCookieStore::Open(this->db());
  ASSERT_TRUE(db);
  // A kill in the middle of writing must leave a database that opens without any complaint.
  EXPECT_TRUE(log.lines().empty());
  std::vector<bool> present(seen.size() + 1, false);
  for (const StoredCookie& s : db->LoadCookies()) {
    // Drops the leading "c", so "c57" marks entry 57. Cookies beyond the reported range may have
    // been committed too and are ignored.
    const std::size_t i = std::stoul(s.cookie.name.substr(1));
    if (i < present.size())
      present[i] = true;
  }
  for (int64_t i = 0; i <= settled; ++i)
    ASSERT_TRUE(present[i]) << "cookie " << i << " of " << settled;
}

TEST_F(SqliteCookieStoreTest, UnusableDatabaseIsMovedAsideNeverDeleted) {
  auto sql = [](const std::string& path, const char* statements) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, statements, nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  struct {
    const char* name;
    std::function<void(const std::string&)> make;
    const char* reason;
  } const cases[] = {
      {"not a database",
       [](const std::string& path) {
         loomwire_test::WriteFileText(path,
                                      std::string(8192, 'x') + "not sqlite");
       },
       "not a database"},
      {"newer schema",
       [&](const std::string& path) {
         sql(path, "CREATE TABLE cookies (x); PRAGMA user_version=99;");
       },
       "schema version 99"},
      {"unknown schema",
       [&](const std::string& path) { sql(path, "CREATE TABLE other (x);"); },
       "unknown schema"},
      // A store of ours whose pages after the first were overwritten: the
      // header still says SQLite, the tables do not read.
      {"damaged pages",
       [](const std::string& path) {
         {
           // The inner scope destroys the store, which commits the cookies, before the file is
           // read as raw bytes.
           auto store = OpenStore(path);
           std::vector<HttpCookie> many;
           for (int i = 0; i < 200; ++i)
             many.push_back(
                 Cookie("c" + std::to_string(i), std::string(100, 'v')));
           store->SetCookies(many, Site());
         }
         std::string bytes = loomwire_test::ReadFileText(path);
         ASSERT_GT(bytes.size(), 8192u);
         // The first 4096 bytes, header included, stay as they were. From there the value depends
         // on the position: byte 4096 becomes 0xA5 and byte 4097 becomes 0xBA.
         for (std::size_t i = 4096; i < bytes.size(); ++i)
           bytes[i] = static_cast<char>(0xA5 ^ (i * 31));
         loomwire_test::WriteFileText(path, bytes);
       },
       "corrupt|failed the quick check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so the search for moved files finds only what this case left.
    TempDir dir;
    const std::string path = dir.File("cookies.sqlite");
    c.make(path);
    const std::string before = loomwire_test::ReadFileText(path);
    LogCapture log;
    auto store = OpenStore(path);
    ASSERT_EQ(log.lines().size(), 1u);
    // One of the reasons given, '|' between them.
    bool reason_given = false;
    std::string_view reasons = c.reason;
    while (!reasons.empty() && !reason_given) {
      // For "corrupt|failed the quick check" the first pass takes "corrupt" and removes 8
      // characters, the bar included. Without a bar, find returns npos and the whole text is
      // taken; the min then keeps the removal within the view.
      const std::string_view one = reasons.substr(0, reasons.find('|'));
      reason_given = log.lines()[0].find(one) != std::string::npos;
      reasons.remove_prefix(std::min(reasons.size(), one.size() + 1));
    }
    EXPECT_TRUE(reason_given) << log.lines()[0];
    EXPECT_NE(log.lines()[0].find("moved to"), std::string::npos);
    const auto aside = FilesStartingWith(dir.path(), "cookies.sqlite.corrupt-");
    ASSERT_EQ(aside.size(), 1u);
    // The file set aside must match the damaged one byte for byte. Comparing inside EXPECT_TRUE
    // keeps a failure from printing the whole file.
    EXPECT_TRUE(loomwire_test::ReadFileText(dir.File(aside[0])) == before);
    // A fresh store works in its place.
    store->SetCookies({Cookie("fresh", "1")}, Site());
    // Destroying the store commits "fresh" before the path is opened again.
    store.reset();
    EXPECT_EQ(Names(*OpenStore(path)), "fresh=1");
    EXPECT_EQ(Mode(path), 0600u);
  }
}

TEST_F(SqliteCookieStoreTest, HstsEntriesPersist) {
  {
    auto db = SqliteCookieStore::Open(this->db());
    HstsStore hsts(db);
    hsts.NoteHeader(*Url::Parse("https://a.example/"), "max-age=600");
    hsts.NoteHeader(*Url::Parse("https://b.example/"),
                    "max-age=600; includeSubDomains");
    hsts.NoteHeader(*Url::Parse("https://c.example/"), "max-age=600");
    // A max-age of 0 withdraws the entry noted just before, so two rows remain out of three hosts.
    hsts.NoteHeader(*Url::Parse("https://c.example/"), "max-age=0");
  }
  EXPECT_EQ(CountRows(db(), "hsts"), 2);
  HstsStore hsts(SqliteCookieStore::Open(db()));
  EXPECT_TRUE(hsts.Upgrade(*Url::Parse("http://a.example/")));
  // Only b.example was noted with includeSubDomains, and that is what lets the entry cover
  // x.b.example.
  EXPECT_TRUE(hsts.Upgrade(*Url::Parse("http://x.b.example/")));
  EXPECT_FALSE(hsts.Upgrade(*Url::Parse("http://c.example/")));
}

}  // namespace
}  // namespace platform
}  // namespace veltro
