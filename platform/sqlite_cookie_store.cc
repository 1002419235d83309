#include "loomwire/platform/sqlite_cookie_store.h"

#include <sqlite3.h>
#include <unistd.h>

#include <ctime>
#include <utility>

#include "loomwire/platform/clock.h"
#include "loomwire/platform/file_util.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::system_clock;

constexpr mode_t kFileMode = 0600;

// Attempts at a batch before it is given up (each waits up to the busy
// timeout for other processes).
constexpr int kCommitAttempts = 2;

// How long Flush waits for the writer at most: a writer stuck on a lock
// another process holds must not hang the caller for ever.
constexpr std::chrono::seconds kFlushWait{30};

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

int64_t ToMicros(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             t.time_since_epoch())
      .count();
}

Clock::time_point FromMicros(int64_t micros) {
  // Clamped to what a time point holds.
  using std::chrono::microseconds;
  constexpr int64_t kLimit =
      std::chrono::duration_cast<microseconds>(Clock::duration::max()).count();
  if (micros > kLimit)
    micros = kLimit;
  if (micros < -kLimit)
    micros = -kLimit;
  return Clock::time_point(
      std::chrono::duration_cast<Clock::duration>(microseconds(micros)));
}

std::string ColumnText(sqlite3_stmt* stmt, int column) {
  const unsigned char* text = sqlite3_column_text(stmt, column);
  return text ? std::string(reinterpret_cast<const char*>(text),
                            sqlite3_column_bytes(stmt, column))
              : std::string();
}

void BindText(sqlite3_stmt* stmt, int index, const std::string& text) {
  sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()),
                    SQLITE_TRANSIENT);
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The single value of a query, as text; empty on failure.
bool QueryText(sqlite3* db, const char* sql, std::string* out) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW;
  if (ok)
    *out = ColumnText(stmt, 0);
  sqlite3_finalize(stmt);
  return ok;
}

// The database and its side files are the user's alone.
void RestrictFiles(const std::string& path) {
  std::string created;
  CreateFileExclusively(path, kFileMode, &created);
  for (const char* suffix : {"", "-wal", "-shm"})
    SetRegularFileMode(path + suffix, kFileMode);
}

// "20240131T120000Z" for now, in UTC.
std::string TimeStamp() {
  const std::time_t t = Clock::to_time_t(Now());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof(text), "%Y%m%dT%H%M%SZ", &tm);
  return text;
}

// Renames the database and its side files out of the way; false when the
// database stays where it is.
bool MoveAside(const std::string& path, const std::string& reason) {
  std::string aside = path + ".corrupt-" + TimeStamp();
  for (int n = 1; PathExists(aside) && n < 100; ++n)
    aside = path + ".corrupt-" + TimeStamp() + "-" + std::to_string(n);
  if (!RenameFile(path, aside)) {
    debug::LogError(
        "Error: Cookie store %s is unusable (%s) and cannot be "
        "moved aside",
        path.c_str(), reason.c_str());
    return false;
  }
  // A stale log must not be read into the fresh database.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (PathExists(path + suffix))
      RenameFile(path + suffix, aside + suffix);
  }
  debug::LogError(
      "Error: Cookie store %s is unusable (%s); moved to %s, "
      "starting a fresh one",
      path.c_str(), reason.c_str(), aside.c_str());
  return true;
}

enum class OpenResult { kOk, kUnusable, kBusy, kFailed };

// Opens `path` and brings it to the current schema. kUnusable (with the
// reason) for a file to move aside; kFailed for a database that cannot be
// opened at all (a folder not writable, say).
OpenResult OpenDatabase(const std::string& path,
                        sqlite3** out,
                        std::string* reason) {
  *out = nullptr;
  RestrictFiles(path);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    *reason = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return OpenResult::kFailed;
  }
  sqlite3_busy_timeout(
      db, static_cast<int>(SqliteCookieStore::kBusyTimeout.count()));
  auto unusable = [&](const std::string& why) {
    *reason = why;
    sqlite3_close(db);
    return OpenResult::kUnusable;
  };
  // After a failed statement: a damaged file is unusable; a lock another
  // process holds while it makes or converts the file is worth another
  // try; anything else fails.
  auto failed = [&](bool in_transaction) {
    const int code = sqlite3_errcode(db);
    const std::string message = sqlite3_errmsg(db);
    if (in_transaction)
      Exec(db, "ROLLBACK");
    if (code == SQLITE_NOTADB)
      return unusable("not a database");
    if (code == SQLITE_CORRUPT)
      return unusable("corrupt: " + message);
    *reason = message;
    sqlite3_close(db);
    return code == SQLITE_BUSY || code == SQLITE_LOCKED ? OpenResult::kBusy
                                                        : OpenResult::kFailed;
  };

  // Read-only checks first, so a file moved aside keeps its bytes; in one
  // read transaction, so they see one state of a file another process is
  // making.
  std::string text, version, objects;
  if (!Exec(db, "BEGIN"))
    return failed(false);
  if (!QueryText(db, "PRAGMA quick_check", &text) ||
      !QueryText(db, "PRAGMA user_version", &version) ||
      !QueryText(db, "SELECT count(*) FROM sqlite_master", &objects))
    return failed(true);
  Exec(db, "COMMIT");
  if (text != "ok")
    return unusable("failed the quick check");
  const std::string current = std::to_string(SqliteCookieStore::kSchemaVersion);
  const bool empty = version == "0" && objects == "0";
  if (version != current && !empty)
    return unusable(version == "0" ? "unknown schema"
                                   : "schema version " + version);
  if (!QueryText(db, "PRAGMA journal_mode=WAL", &text) ||
      !Exec(db, "PRAGMA synchronous=NORMAL"))
    return failed(false);
  RestrictFiles(path);

  // Made inside one write transaction, so two processes making the same
  // fresh file do not race; another may have made it meanwhile.
  if (!Exec(db, "BEGIN IMMEDIATE"))
    return failed(false);
  if (!QueryText(db, "PRAGMA user_version", &version) ||
      !QueryText(db, "SELECT count(*) FROM sqlite_master", &objects))
    return failed(true);
  if (version == "0" && objects == "0") {
    const std::string set_version = "PRAGMA user_version=" + current;
    if (!Exec(db, kCreateSchema) || !Exec(db, set_version.c_str()))
      return failed(true);
  } else if (version != current) {
    Exec(db, "ROLLBACK");
    return unusable("schema version " + version);
  }
  // Expired rows go at once.
  const std::string now = std::to_string(ToMicros(Now()));
  const std::string purge = "DELETE FROM cookies WHERE expires <= " + now +
                            "; DELETE FROM hsts WHERE expires <= " + now;
  if (!Exec(db, purge.c_str()) || !Exec(db, "COMMIT"))
    return failed(true);
  *out = db;
  return OpenResult::kOk;
}

}  // namespace

std::shared_ptr<SqliteCookieStore> SqliteCookieStore::Open(
    const std::string& path) {
  sqlite3* db = nullptr;
  std::string reason;
  // Busy: another process holds the file for longer than its busy handler
  // waits, or in a way that handler is not asked about.
  auto open = [&] {
    OpenResult result = OpenDatabase(path, &db, &reason);
    const auto deadline = std::chrono::steady_clock::now() + kBusyTimeout;
    while (result == OpenResult::kBusy &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      result = OpenDatabase(path, &db, &reason);
    }
    return result;
  };
  OpenResult result = open();
  if (result == OpenResult::kUnusable && MoveAside(path, reason))
    result = open();
  if (result != OpenResult::kOk) {
    debug::LogError(
        "Error: Cannot open the cookie store %s (%s); keeping "
        "cookies in memory",
        path.c_str(), reason.c_str());
    return nullptr;
  }
  std::shared_ptr<SqliteCookieStore> store(new SqliteCookieStore(path, db));
  if (!store->upsert_cookie_ || !store->cookie_access_ ||
      !store->remove_cookie_ || !store->upsert_hsts_ || !store->remove_hsts_) {
    debug::LogError("Error: Cannot use the cookie store %s (%s)", path.c_str(),
                    sqlite3_errmsg(db));
    return nullptr;
  }
  {
    std::lock_guard<std::mutex> lock(store->mutex_);
    store->running_ = true;
  }
  store->writer_ = std::thread(&SqliteCookieStore::Run, store.get());
  return store;
}

SqliteCookieStore::SqliteCookieStore(std::string path, sqlite3* db)
    : path_(std::move(path)), pid_(getpid()), db_(db) {
  auto prepare = [this](const char* sql, sqlite3_stmt** stmt) {
    sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
  };
  prepare(
      "INSERT OR REPLACE INTO cookies (name, domain, path, value, expires,"
      " secure, http_only, same_site, creation, last_access)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)",
      &upsert_cookie_);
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
  if (getpid() != pid_)
    return;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_)
      return;
    stopping_ = true;
  }
  wake_.notify_one();
  if (writer_.joinable())
    writer_.join();
}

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
    c.same_site = same_site >= 0 && same_site <= 3
                      ? static_cast<CookieSameSite>(same_site)
                      : CookieSameSite::kUnspecified;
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

void SqliteCookieStore::Queue(Change change) {
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!running_ || stopping_)
      return;
    if (pending_.empty()) {
      first_pending_ = std::chrono::steady_clock::now();
      wake = true;  // the writer starts the delay
    }
    pending_.push_back(std::move(change));
    ++queued_count_;
    wake = wake || pending_.size() == kCommitBatchSize;
  }
  if (wake)
    wake_.notify_one();
}

void SqliteCookieStore::Flush() {
  if (getpid() != pid_)
    return;
  std::unique_lock<std::mutex> lock(mutex_);
  const uint64_t target = queued_count_;
  if (!running_ || committed_count_ >= target)
    return;
  flush_requested_ = true;
  wake_.notify_one();
  committed_.wait_for(lock, kFlushWait,
                      [&] { return committed_count_ >= target || !running_; });
}

void SqliteCookieStore::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (true) {
    if (pending_.empty()) {
      if (stopping_)
        break;
      wake_.wait(lock, [&] { return stopping_ || !pending_.empty(); });
      continue;
    }
    wake_.wait_until(lock, first_pending_ + kCommitDelay, [&] {
      return stopping_ || flush_requested_ ||
             pending_.size() >= kCommitBatchSize;
    });
    std::vector<Change> batch;
    batch.swap(pending_);
    flush_requested_ = false;
    const uint64_t upto = queued_count_;
    lock.unlock();
    Commit(batch);
    lock.lock();
    committed_count_ = upto;
    committed_.notify_all();
  }
  running_ = false;
  committed_.notify_all();
}

bool SqliteCookieStore::Commit(const std::vector<Change>& batch) {
  std::lock_guard<std::mutex> lock(db_mutex_);
  for (int attempt = 0; attempt < kCommitAttempts; ++attempt) {
    bool ok = Exec(db_, "BEGIN IMMEDIATE");
    for (std::size_t i = 0; ok && i < batch.size(); ++i)
      ok = Apply(batch[i]);
    if (ok && Exec(db_, "COMMIT"))
      return true;
    const std::string error = sqlite3_errmsg(db_);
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
  if (stmt != upsert_hsts_ && stmt != remove_hsts_) {
    BindText(stmt, 1, c.name);
    BindText(stmt, 2, c.domain);
    BindText(stmt, 3, c.path);
  }
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE;
}

}  // namespace platform
}  // namespace veltro
