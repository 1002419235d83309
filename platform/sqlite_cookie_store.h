// The persistence layer of the cookie store and the HSTS list on SQLite:
// one database file (cookies.sqlite in the application's data folder),
// with the tables "cookies" and "hsts".
//
// Writes are queued by the calls and committed by a writer thread of the
// store's own, in one transaction per batch: a batch lands at most
// kCommitDelay after its first change was queued, or as soon as
// kCommitBatchSize changes wait, or at Flush(), or when the store closes.
// The database runs in WAL mode with synchronous=NORMAL, so a process
// killed at any point leaves a database that opens cleanly and holds every
// committed batch.
//
// Several processes may open the same file: every change is an upsert or a
// delete of one row, keyed by name, domain and path (by host for HSTS),
// and a process waits up to kBusyTimeout for another's transaction. A
// process reads the rows when it opens the store.
//
// The file and its -wal and -shm files are 0600. A file that is not a
// database, fails SQLite's quick check, or carries a schema version other
// than kSchemaVersion (or tables without one) is renamed to
// "<path>.corrupt-<UTC time>" (never deleted), which is logged, and a
// fresh database is made in its place.
#ifndef LOOMWIRE_PLATFORM_SQLITE_COOKIE_STORE_H_
#define LOOMWIRE_PLATFORM_SQLITE_COOKIE_STORE_H_

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <loomwire/platform/cookie_persistence.h>

struct sqlite3;
struct sqlite3_stmt;

namespace veltro {
namespace platform {

class SqliteCookieStore : public CookiePersistence, public HstsPersistence {
 public:
  static constexpr int kSchemaVersion = 1;
  static constexpr std::chrono::milliseconds kCommitDelay{100};
  static constexpr std::size_t kCommitBatchSize = 500;
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};

  // Opens the database at `path`, making it (or a fresh one in place of an
  // unusable one) when needed, drops expired rows and starts the writer.
  // Null, after logging, when no database can be used there.
  static std::shared_ptr<SqliteCookieStore> Open(const std::string& path);

  ~SqliteCookieStore() override;
  SqliteCookieStore(const SqliteCookieStore&) = delete;
  SqliteCookieStore& operator=(const SqliteCookieStore&) = delete;

  std::vector<StoredCookie> LoadCookies() override;
  void AddOrUpdateCookie(const StoredCookie& cookie) override;
  void UpdateCookieAccess(
      const CookieKey& key,
      std::chrono::system_clock::time_point last_access) override;
  void RemoveCookie(const CookieKey& key) override;
  void RemoveAllCookies() override;

  std::vector<HstsEntry> LoadHsts() override;
  void AddOrUpdateHsts(const HstsEntry& entry) override;
  void RemoveHsts(const std::string& host) override;

  void Flush() override;

  // Commits what is queued, stops the writer and closes the database;
  // later changes are dropped. Called by the destructor, and at the normal
  // end of the process for the shared store. In a forked child, which has
  // no writer, it does nothing.
  void Close();

 private:
  struct Change {
    enum class Kind {
      kUpsertCookie,
      kCookieAccess,
      kRemoveCookie,
      kRemoveAllCookies,
      kUpsertHsts,
      kRemoveHsts,
    };
    Kind kind = Kind::kUpsertCookie;
    StoredCookie cookie;  // the key in cookie.cookie for the cookie kinds
    HstsEntry hsts;
  };

  SqliteCookieStore(std::string path, sqlite3* db);
  void Queue(Change change);
  void Run();
  bool Commit(const std::vector<Change>& batch);
  bool Apply(const Change& change);

  const std::string path_;
  const pid_t pid_;

  std::mutex db_mutex_;  // the connection and its statements
  sqlite3* db_;
  sqlite3_stmt* upsert_cookie_ = nullptr;
  sqlite3_stmt* cookie_access_ = nullptr;
  sqlite3_stmt* remove_cookie_ = nullptr;
  sqlite3_stmt* upsert_hsts_ = nullptr;
  sqlite3_stmt* remove_hsts_ = nullptr;

  std::mutex mutex_;  // the queue
  std::condition_variable wake_;
  std::condition_variable committed_;
  std::vector<Change> pending_;
  std::chrono::steady_clock::time_point first_pending_;
  uint64_t queued_count_ = 0;
  uint64_t committed_count_ = 0;
  bool flush_requested_ = false;
  bool running_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_SQLITE_COOKIE_STORE_H_
