#include "loomwire/platform/sqlite_util.h"

#include <sqlite3.h>

#include <ctime>
#include <thread>

#include "loomwire/platform/ascii.h"
#include "loomwire/platform/clock.h"
#include "loomwire/platform/file_util.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace sqlite {

using Clock = std::chrono::system_clock;

int64_t ToMicros(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             t.time_since_epoch())
      .count();
}

Clock::time_point FromMicros(int64_t micros) {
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

bool QueryText(sqlite3* db, const char* sql, std::string* out) {
  sqlite3_stmt* stmt = nullptr;
  bool ok = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK &&
            sqlite3_step(stmt) == SQLITE_ROW;
  if (ok)
    *out = ColumnText(stmt, 0);
  sqlite3_finalize(stmt);
  return ok;
}

namespace {

// "cookie store" of "Cookie store", for the middle of a sentence.
std::string Lowered(const char* what) {
  std::string text = what;
  if (!text.empty())
    text[0] = ascii::ToLower(text[0]);
  return text;
}

// The database and its side files are the user's alone.
void RestrictFiles(const std::string& path, mode_t mode) {
  std::string created;
  CreateFileExclusively(path, mode, &created);
  for (const char* suffix : {"", "-wal", "-shm"})
    SetRegularFileMode(path + suffix, mode);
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
bool MoveAside(const std::string& path,
               const Schema& schema,
               const std::string& reason) {
  std::string aside = path + ".corrupt-" + TimeStamp();
  for (int n = 1; PathExists(aside) && n < 100; ++n)
    aside = path + ".corrupt-" + TimeStamp() + "-" + std::to_string(n);
  if (!RenameFile(path, aside)) {
    debug::LogError("Error: %s %s is unusable (%s) and cannot be moved aside",
                    schema.what, path.c_str(), reason.c_str());
    return false;
  }
  // A stale log must not be read into the fresh database.
  for (const char* suffix : {"-wal", "-shm"}) {
    if (PathExists(path + suffix))
      RenameFile(path + suffix, aside + suffix);
  }
  debug::LogError(
      "Error: %s %s is unusable (%s); moved to %s, starting a fresh one",
      schema.what, path.c_str(), reason.c_str(), aside.c_str());
  return true;
}

enum class OpenResult { kOk, kUnusable, kBusy, kFailed };

// Opens `path` and brings it to the schema. kUnusable (with the reason)
// for a file to move aside; kFailed for a database that cannot be opened
// at all (a folder not writable, say).
OpenResult OpenOnce(const std::string& path,
                    const Schema& schema,
                    sqlite3** out,
                    std::string* reason) {
  *out = nullptr;
  RestrictFiles(path, schema.mode);
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                      nullptr) != SQLITE_OK) {
    *reason = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return OpenResult::kFailed;
  }
  sqlite3_busy_timeout(db, static_cast<int>(schema.busy_timeout.count()));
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
  const std::string current = std::to_string(schema.version);
  const bool empty = version == "0" && objects == "0";
  if (version != current && !empty)
    return unusable(version == "0" ? "unknown schema"
                                   : "schema version " + version);
  if (!QueryText(db, "PRAGMA journal_mode=WAL", &text) ||
      !Exec(db, "PRAGMA synchronous=NORMAL"))
    return failed(false);
  RestrictFiles(path, schema.mode);

  // Made inside one write transaction, so two processes making the same
  // fresh file do not race; another may have made it meanwhile.
  if (!Exec(db, "BEGIN IMMEDIATE"))
    return failed(false);
  if (!QueryText(db, "PRAGMA user_version", &version) ||
      !QueryText(db, "SELECT count(*) FROM sqlite_master", &objects))
    return failed(true);
  if (version == "0" && objects == "0") {
    const std::string set_version = "PRAGMA user_version=" + current;
    if (!Exec(db, schema.create) || !Exec(db, set_version.c_str()))
      return failed(true);
  } else if (version != current) {
    Exec(db, "ROLLBACK");
    return unusable("schema version " + version);
  }
  if ((!schema.on_open.empty() && !Exec(db, schema.on_open.c_str())) ||
      !Exec(db, "COMMIT"))
    return failed(true);
  *out = db;
  return OpenResult::kOk;
}

}  // namespace

sqlite3* OpenDatabase(const std::string& path, const Schema& schema) {
  sqlite3* db = nullptr;
  std::string reason;
  // Busy: another process holds the file for longer than its busy handler
  // waits, or in a way that handler is not asked about.
  auto open = [&] {
    OpenResult result = OpenOnce(path, schema, &db, &reason);
    const auto deadline =
        std::chrono::steady_clock::now() + schema.busy_timeout;
    while (result == OpenResult::kBusy &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      result = OpenOnce(path, schema, &db, &reason);
    }
    return result;
  };
  OpenResult result = open();
  if (result == OpenResult::kUnusable && MoveAside(path, schema, reason))
    result = open();
  if (result != OpenResult::kOk) {
    debug::LogError("Error: Cannot open the %s %s (%s); %s",
                    Lowered(schema.what).c_str(), path.c_str(), reason.c_str(),
                    schema.fallback);
    return nullptr;
  }
  return db;
}

}  // namespace sqlite
}  // namespace platform
}  // namespace veltro
