// What the library's SQLite databases (the cookie store, the protocol
// cache's index) share: times as microseconds, text in and out of
// statements, statements run for their effect, and opening a database file
// of a given schema, with a file that cannot be used moved out of the way.
// Internal to the library.
#ifndef LOOMWIRE_PLATFORM_SQLITE_UTIL_H_
#define LOOMWIRE_PLATFORM_SQLITE_UTIL_H_

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

struct sqlite3;
struct sqlite3_stmt;

namespace veltro {
namespace platform {
namespace sqlite {

int64_t ToMicros(std::chrono::system_clock::time_point t);
// Clamped to what a time point holds.
std::chrono::system_clock::time_point FromMicros(int64_t micros);

std::string ColumnText(sqlite3_stmt* stmt, int column);
void BindText(sqlite3_stmt* stmt, int index, const std::string& text);
bool Exec(sqlite3* db, const char* sql);
// The first column of the first row of a query, as text.
bool QueryText(sqlite3* db, const char* sql, std::string* out);

// A database file the library keeps.
struct Schema {
  const char* what;      // for messages: "Cookie store", "Cache index"
  const char* fallback;  // what happens without it: "keeping cookies in memory"
  int version;           // kept as PRAGMA user_version
  const char* create;    // the tables, made in a fresh file
  // Run in the opening write transaction of every open (expired rows).
  std::string on_open;
  mode_t mode;  // of the file and its -wal and -shm files
  // How long a statement waits for another process's transaction.
  std::chrono::milliseconds busy_timeout;
};

// Opens the database at `path` in WAL mode with synchronous=NORMAL and
// brings it to `schema`, made inside one write transaction so that two
// processes making the same fresh file do not race. A file that is not a
// database, fails SQLite's quick check, or carries another schema version
// (or tables without one) is renamed to "<path>.corrupt-<UTC time>", which
// is logged, and a fresh database is made in its place. Null, after
// logging, when no database can be used there.
sqlite3* OpenDatabase(const std::string& path, const Schema& schema);

}  // namespace sqlite
}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_SQLITE_UTIL_H_
