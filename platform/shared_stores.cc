// The process-wide cookie store and HSTS list, and where they are kept:
// one SQLite database in the application's data folder, or memory alone.
#include <cstdlib>
#include <memory>

#include "loomwire/platform/app_folders.h"
#include "loomwire/platform/hsts.h"
#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/sqlite_cookie_store.h"

namespace veltro {
namespace platform {
namespace {

constexpr const char* kDatabaseName = "/cookies.sqlite";

// Set once; the database is never destroyed, as transfers may still run
// while statics go away, but it commits and closes at the normal end of
// the process.
SqliteCookieStore* g_database = nullptr;

void CloseDatabaseAtExit() {
  if (g_database)
    g_database->Close();
}

const std::shared_ptr<SqliteCookieStore>& SharedDatabase() {
  static const std::shared_ptr<SqliteCookieStore>* database = [] {
    auto* db = new std::shared_ptr<SqliteCookieStore>;
    if (std::optional<std::string> folder = DataFolder())
      *db = SqliteCookieStore::Open(*folder + kDatabaseName);
    if (*db) {
      g_database = db->get();
      std::atexit(&CloseDatabaseAtExit);
    }
    return db;
  }();
  return *database;
}

}  // namespace

CookieStorage& CookieStorage::Shared() {
  static CookieStorage* shared = new CookieStorage(SharedDatabase());
  return *shared;
}

HstsStore& HstsStore::Shared() {
  static HstsStore* shared = new HstsStore(SharedDatabase());
  return *shared;
}

}  // namespace platform
}  // namespace veltro
