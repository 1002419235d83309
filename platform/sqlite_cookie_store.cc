/*
 * Keeps cookies and HSTS entries in one SQLite database, written behind the callers' backs. Each
 * change is queued in memory under mutex_, and one writer thread takes the queue as a batch and
 * commits it in a single transaction. The load methods read the database directly under db_mutex_,
 * so they see a queued change only once it is committed. The writer lets go of mutex_ before it
 * takes db_mutex_, so queueing never waits for the disk. Open starts the writer, and Close lets it
 * finish the queue and joins it.
 */
#include "loomwire/platform/sqlite_cookie_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <utility>

#include "loomwire/platform/clock.h"
#include "loomwire/platform/sqlite_util.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::system_clock;
using sqlite::BindText;
using sqlite::ColumnText;
using sqlite::Exec;
using sqlite::FromMicros;
using sqlite::ToMicros;

constexpr mode_t kFileMode = 0600;

// Attempts at a batch before it is given up (each waits up to the busy
// timeout for other processes).
constexpr int kCommitAttempts = 2;

// How long Flush waits for the writer at most: a writer stuck on a lock
// another process holds must not hang the caller for ever.
constexpr std::chrono::seconds kFlushWait{30};

// The primary key is a cookie's identity, so storing the same name, domain and path again replaces
// the row. Whether a cookie is host-only has no column: LoadCookies derives it from the domain.
constexpr const char* kCreateSchema =
    "CREATE TABLE IF NOT EXISTS cookies ("
    " name TEXT NOT NULL, domain TEXT NOT NULL, path TEXT NOT NULL,"
    " value TEXT NOT NULL, expires INTEGER NOT NULL,"
    " secure INTEGER NOT NULL, http_only INTEGER NOT NULL,"
    " same_site INTEGER NOT NULL, creation INTEGER NOT NULL,"
    " last_access INTEGER NOT NULL,"
    " PRIMARY KEY (name, domain, path));"
    "CREATE TABLE IF NOT EXISTS hsts ("
    " host TEXT PRIMARY KEY NOT NULL, expires INTEGER NOT NULL,"
    " include_subdomains INTEGER NOT NULL);";

}  // namespace

std::shared_ptr<SqliteCookieStore> SqliteCookieStore::Open(
    const std::string& path) {
  // Expired rows go at once.
  const std::string now = std::to_string(ToMicros(Now()));
  const sqlite::Schema schema{"Cookie store",
                              "keeping cookies in memory",
                              kSchemaVersion,
                              kCreateSchema,
                              "DELETE FROM cookies WHERE expires <= " + now +
                                  "; DELETE FROM hsts WHERE expires <= " + now,
                              kFileMode,
                              kBusyTimeout};
  sqlite3* db = sqlite::OpenDatabase(path, schema);
  if (!db)
    return nullptr;
  // From here the store owns db: the early return below destroys the store, which finalizes the
  // statements and closes the connection.
  std::shared_ptr<SqliteCookieStore> store(new SqliteCookieStore(path, db));
  // A statement that failed to prepare is still null. Checking all of them here lets Apply use
  // them unchecked.
  if (!store->upsert_cookie_ || !store->cookie_access_ ||
      !store->remove_cookie_ || !store->upsert_hsts_ || !store->remove_hsts_) {
    debug::LogError("Error: Cannot use the cookie store %s (%s)", path.c_str(),
                    sqlite3_errmsg(db));
    return nullptr;
  }
  {
    // Set before the thread exists, so that a change queued right after Open returns is accepted
    // even if the writer has not run yet.
    std::lock_guard<std::mutex> lock(store->mutex_);
    store->running_ = true;
  }
  // The thread holds a plain pointer and does not keep the store alive; the destructor joins it
  // through Close before the members go.
  store->writer_ = std::thread(&SqliteCookieStore::Run, store.get());
  return store;
}

SqliteCookieStore::SqliteCookieStore(std::string path, sqlite3* db)
    : path_(std::move(path)), pid_(getpid()), db_(db) {
  auto prepare = [this](const char* sql, sqlite3_stmt** stmt) {
    sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
  };
  // In the three cookie statements with a key, parameters 1 to 3 are name, domain and path, which
  // Apply binds in one place. Keep the numbers in step with it.
  prepare(
      "INSERT OR REPLACE INTO cookies (name, domain, path, value, expires,"
      " secure, http_only, same_site, creation, last_access)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      &upsert_cookie_);
  // The last condition keeps the time from going back: a row at 200 is left alone by a change
  // carrying 100.
  prepare(
      "UPDATE cookies SET last_access = ?4"
      " WHERE name = ?1 AND domain = ?2 AND path = ?3 AND last_access < ?4",
      &cookie_access_);
  prepare("DELETE FROM cookies WHERE name = ?1 AND domain = ?2 AND path = ?3",
          &remove_cookie_);
  prepare(
      "INSERT OR REPLACE INTO hsts (host, expires, include_subdomains)"
      " VALUES (?1, ?2, ?3)",
      &upsert_hsts_);
  prepare("DELETE FROM hsts WHERE host = ?1", &remove_hsts_);
}

// The writer must have stopped before its statements are finalized, and sqlite3_close refuses a
// connection that still has statements. Finalizing a null one does nothing, so a partly prepared
// store is destroyed the same way.
SqliteCookieStore::~SqliteCookieStore() {
  Close();
  if (getpid() != pid_)
    return;  // a forked child leaves the parent's connection alone
  for (sqlite3_stmt* stmt : {upsert_cookie_, cookie_access_, remove_cookie_,
                             upsert_hsts_, remove_hsts_})
    sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

void SqliteCookieStore::Close() {
  // A fork copies only the calling thread, so a child has no writer to stop or join.
  if (getpid() != pid_)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // False when the writer was never started or has already ended, which makes a repeated Close
    // harmless.
    if (!running_)
      return;
    // Changed under the mutex, so the writer cannot miss it between testing its condition and
    // going to sleep. From now on Queue drops changes, so the remaining queue can only shrink.
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable())
    writer_.join();
}

// Returns the unexpired committed rows, or nothing when the query cannot be prepared. Call Flush
// first if queued changes must be included.
std::vector<StoredCookie> SqliteCookieStore::LoadCookies() {
  std::vector<StoredCookie> cookies;
  std::lock_guard<std::mutex> lock(db_mutex_);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT name, domain, path, value, expires, secure,"
                         " http_only, same_site, creation, last_access"
                         " FROM cookies WHERE expires > ?1",
                         -1, &stmt, nullptr) != SQLITE_OK) {
    debug::LogError("Error: Cannot read the cookie store %s (%s)",
                    path_.c_str(), sqlite3_errmsg(db_));
    return cookies;
  }
  sqlite3_bind_int64(stmt, 1, ToMicros(Now()));
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    StoredCookie s;
    HttpCookie& c = s.cookie;
    c.name = ColumnText(stmt, 0);
    c.domain = ColumnText(stmt, 1);
    c.path = ColumnText(stmt, 2);
    c.value = ColumnText(stmt, 3);
    c.expires = FromMicros(sqlite3_column_int64(stmt, 4));
    c.secure = sqlite3_column_int(stmt, 5) != 0;
    c.http_only = sqlite3_column_int(stmt, 6) != 0;
    const int same_site = sqlite3_column_int(stmt, 7);
    // A number outside the enum's range, such as 7, is read as unspecified instead of being cast
    // to a value no code expects.
    c.same_site = same_site >= 0 && same_site <= 3
                      ? static_cast<CookieSameSite>(same_site)
                      : CookieSameSite::kUnspecified;
    // ".example.com" also covers subdomains and gives false; "example.com" gives true. The empty
    // test comes first because front() needs a character.
    c.host_only = c.domain.empty() || c.domain.front() != '.';
    s.creation = FromMicros(sqlite3_column_int64(stmt, 8));
    s.last_access = FromMicros(sqlite3_column_int64(stmt, 9));
    cookies.push_back(std::move(s));
  }
  sqlite3_finalize(stmt);
  return cookies;
}

std::vector<HstsEntry> SqliteCookieStore::LoadHsts() {
  std::vector<HstsEntry> entries;
  std::lock_guard<std::mutex> lock(db_mutex_);
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v2(db_,
                         "SELECT host, expires, include_subdomains FROM hsts"
                         " WHERE expires > ?1",
                         -1, &stmt, nullptr) != SQLITE_OK)
    return entries;
  sqlite3_bind_int64(stmt, 1, ToMicros(Now()));
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    entries.push_back(HstsEntry{ColumnText(stmt, 0),
                                FromMicros(sqlite3_column_int64(stmt, 1)),
                                sqlite3_column_int(stmt, 2) != 0});
  }
  sqlite3_finalize(stmt);
  return entries;
}

void SqliteCookieStore::AddOrUpdateCookie(const StoredCookie& cookie) {
  Change change;
  change.kind = Change::Kind::kUpsertCookie;
  change.cookie = cookie;
  Queue(std::move(change));
}

// Fills in only the key and the time, which is all Apply reads for this kind.
void SqliteCookieStore::UpdateCookieAccess(const CookieKey& key,
                                           Clock::time_point last_access) {
  Change change;
  change.kind = Change::Kind::kCookieAccess;
  change.cookie.cookie.name = key.name;
  change.cookie.cookie.domain = key.domain;
  change.cookie.cookie.path = key.path;
  change.cookie.last_access = last_access;
  Queue(std::move(change));
}

void SqliteCookieStore::RemoveCookie(const CookieKey& key) {
  Change change;
  change.kind = Change::Kind::kRemoveCookie;
  change.cookie.cookie.name = key.name;
  change.cookie.cookie.domain = key.domain;
  change.cookie.cookie.path = key.path;
  Queue(std::move(change));
}

// Takes its place in the queue like any other change: cookies queued before it are deleted, those
// queued after it stay.
void SqliteCookieStore::RemoveAllCookies() {
  Change change;
  change.kind = Change::Kind::kRemoveAllCookies;
  Queue(std::move(change));
}

void SqliteCookieStore::AddOrUpdateHsts(const HstsEntry& entry) {
  Change change;
  change.kind = Change::Kind::kUpsertHsts;
  change.hsts = entry;
  Queue(std::move(change));
}

void SqliteCookieStore::RemoveHsts(const std::string& host) {
  Change change;
  change.kind = Change::Kind::kRemoveHsts;
  change.hsts.host = host;
  Queue(std::move(change));
}

// Appends a change for the writer, or drops it when no writer will take it. The order of calls is
// the order of commits.
void SqliteCookieStore::Queue(Change change) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_)
      return;
    // The first change of a batch fixes the start of the commit delay; later ones do not move it.
    if (pending_.empty()) {
      first_pending_ = std::chrono::steady_clock::now();
      wake = true;  // the writer starts the delay
    }
    pending_.push_back(std::move(change));
    ++queued_count_;
    // Equality wakes the writer once, when the batch becomes full, and not again for each change
    // beyond that.
    wake = wake || pending_.size() == kCommitBatchSize;
  }
  if (wake)
    wake_.notify_one();
}

void SqliteCookieStore::Flush() {
  if (getpid() != pid_)
    return;
  std::unique_lock<std::mutex> lock(mutex_);
  // Only changes queued before this call are waited for. With 7 queued and 4 committed the target
  // is 7, and an eighth added meanwhile does not lengthen the wait.
  const uint64_t target = queued_count_;
  if (!running_ || committed_count_ >= target)
    return;
  flush_requested_ = true;
  wake_.notify_one();
  // Also returns when the time is up or the writer has ended, so a return does not prove that the
  // changes are on disk.
  committed_.wait_for(lock, kFlushWait,
                      [&] { return committed_count_ >= target || !running_; });
}

// Holds mutex_ except while waiting or committing. Stopping ends the loop only once the queue is
// empty, so what was accepted before Close still gets its commit attempt.
void SqliteCookieStore::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (pending_.empty()) {
      if (stopping_)
        break;
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      continue;
    }
    // The deadline counts from the oldest queued change, so a steady stream of changes cannot put
    // the commit off. A full batch, a Flush or a stop ends the delay early.
    wake_.wait_until(lock, first_pending_ + kCommitDelay, [&] {
      return stopping_ || flush_requested_ ||
             pending_.size() >= kCommitBatchSize;
    });
    std::vector<Change> batch;
    // Leaves pending_ empty, so the next change queued starts a new delay.
    batch.swap(pending_);
    flush_requested_ = false;
    // Read under the same lock as the swap, so it covers exactly what has been taken. If 10 were
    // queued by then and 3 arrive during the commit, committed_count_ becomes 10, not 13.
    const uint64_t upto = queued_count_;
    lock.unlock();
    Commit(batch);
    lock.lock();
    // Advances for a batch that was given up too, so that Flush does not wait for changes that
    // will not be tried again.
    committed_count_ = upto;
    committed_.notify_all();
  }
  // Cleared under the lock and before the last notification, so a waiting Flush sees that no more
  // commits will come.
  running_ = false;
  committed_.notify_all();
}

// Writes the batch in one transaction: either all of its changes are saved or none. Each attempt
// starts again from the first change.
bool SqliteCookieStore::Commit(const std::vector<Change>& batch) {
  std::lock_guard<std::mutex> lock(db_mutex_);
  for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
    // Takes the write lock at the start, so waiting for another process happens here and not
    // halfway through the batch.
    bool ok = Exec(db_, "BEGIN IMMEDIATE");
    for (std::size_t i = 0; ok && i < batch.size(); ++i)
      ok = Apply(batch[i]);
    if (ok && Exec(db_, "COMMIT"))
      return true;
    // Copied before the rollback, which replaces the connection's error message.
    const std::string error = sqlite3_errmsg(db_);
    // A failed step or COMMIT can leave the transaction open, and the next BEGIN would then fail.
    Exec(db_, "ROLLBACK");
    if (attempt + 1 == kCommitAttempts) {
      debug::LogError("Error: Cookie store %s: %zu changes not saved (%s)",
                      path_.c_str(), batch.size(), error.c_str());
    }
  }
  return false;
}

bool SqliteCookieStore::Apply(const Change& change) {
  const HttpCookie& c = change.cookie.cookie;
  sqlite3_stmt* stmt = nullptr;
  switch (change.kind) {
    case Change::Kind::kUpsertCookie:
      stmt = upsert_cookie_;
      BindText(stmt, 4, c.value);
      // A cookie without an expiry gets the clock's epoch, which is already past, so LoadCookies
      // does not return it and the next Open deletes it.
      sqlite3_bind_int64(stmt, 5,
                         ToMicros(c.expires.value_or(Clock::time_point())));
      sqlite3_bind_int(stmt, 6, c.secure);
      sqlite3_bind_int(stmt, 7, c.http_only);
      sqlite3_bind_int(stmt, 8, static_cast<int>(c.same_site));
      sqlite3_bind_int64(stmt, 9, ToMicros(change.cookie.creation));
      sqlite3_bind_int64(stmt, 10, ToMicros(change.cookie.last_access));
      break;
    case Change::Kind::kCookieAccess:
      stmt = cookie_access_;
      sqlite3_bind_int64(stmt, 4, ToMicros(change.cookie.last_access));
      break;
    case Change::Kind::kRemoveCookie:
      stmt = remove_cookie_;
      break;
    case Change::Kind::kRemoveAllCookies:
      // Has no parameters and no prepared statement, so it skips the binding and stepping below.
      return Exec(db_, "DELETE FROM cookies");
    case Change::Kind::kUpsertHsts:
      stmt = upsert_hsts_;
      BindText(stmt, 1, change.hsts.host);
      sqlite3_bind_int64(stmt, 2, ToMicros(change.hsts.expires));
      sqlite3_bind_int(stmt, 3, change.hsts.include_subdomains);
      break;
    case Change::Kind::kRemoveHsts:
      stmt = remove_hsts_;
      BindText(stmt, 1, change.hsts.host);
      break;
  }
  // The HSTS statements use parameter 1 for the host and have already bound it; the cookie ones
  // share this key.
  if (stmt != upsert_hsts_ && stmt != remove_hsts_) {
    BindText(stmt, 1, c.name);
    BindText(stmt, 2, c.domain);
    BindText(stmt, 3, c.path);
  }
  const int rc = sqlite3_step(stmt);
  // A statement must be reset before it can be bound again, after a failure too. Clearing the
  // bindings keeps a value from reaching the next change.
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  // None of these statements returns rows, so SQLITE_DONE is the one success. An update or delete
  // that matches no row also ends so and does not fail the batch.
  return rc == SQLITE_DONE;
}

}  // namespace platform
}  // namespace veltro
