// Where the protocol cache's bodies are fastest kept, the measurement
// behind DiskCacheStore::kInlineBodyBytes: storing and reading one body of
// 1 KiB to 4 MiB either as a BLOB in its SQLite row or as a file beside an
// index row, each with what makes it safe against a crash (SQLite in WAL
// mode with synchronous=NORMAL, the way the store runs; a file flushed to
// disk and renamed into place before its row is committed). Plain SQLite
// and system calls, none of the store's own code.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 64;  // distinct keys written and read in turn

std::string TempFolder() {
  char name[] = "/tmp/loomwire-bench-XXXXXX";
  return mkdtemp(name) ? name : "/tmp";
}

sqlite3* OpenIndex(const std::string& path) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db,
               "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
               "PRAGMA mmap_size=268435456;"
               "CREATE TABLE IF NOT EXISTS e (key INTEGER PRIMARY KEY,"
               " head BLOB, body BLOB, size INTEGER)",
               nullptr, nullptr, nullptr);
  return db;
}

bool Exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

struct Setup {
  Setup() : folder(TempFolder()), db(OpenIndex(folder + "/index.sqlite")) {
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO e VALUES (?1, ?2, ?3, ?4)",
                       -1, &insert, nullptr);
    sqlite3_prepare_v2(db, "SELECT head, body, size FROM e WHERE key = ?1", -1,
                       &select, nullptr);
  }
  ~Setup() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select);
    sqlite3_close(db);
    std::string remove = "rm -rf " + folder;
    if (std::system(remove.c_str()) != 0)
      return;
  }
  std::string File(int key) const {
    return folder + "/" + std::to_string(key) + ".body";
  }

  const std::string folder;
  sqlite3* db;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select = nullptr;
  const std::string head = std::string(400, 'h');
};

bool Store(Setup& s, int key, const std::string& body, bool in_row) {
  if (!in_row) {
    const std::string temp = s.File(key) + ".tmp";
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 ||
        write(fd, body.data(), body.size()) !=
            static_cast<ssize_t>(body.size()) ||
        fsync(fd) != 0 || close(fd) != 0 ||
        rename(temp.c_str(), s.File(key).c_str()) != 0)
      return false;
  }
  Exec(s.db, "BEGIN IMMEDIATE");
  sqlite3_bind_int(s.insert, 1, key);
  sqlite3_bind_blob(s.insert, 2, s.head.data(), static_cast<int>(s.head.size()),
                    SQLITE_STATIC);
  if (in_row)
    sqlite3_bind_blob(s.insert, 3, body.data(), static_cast<int>(body.size()),
                      SQLITE_STATIC);
  else
    sqlite3_bind_null(s.insert, 3);
  sqlite3_bind_int64(s.insert, 4, static_cast<sqlite3_int64>(body.size()));
  const bool ok = sqlite3_step(s.insert) == SQLITE_DONE;
  sqlite3_reset(s.insert);
  return Exec(s.db, "COMMIT") && ok;
}

// The bytes read: the head and the whole body, as a hit needs them.
std::size_t Read(Setup& s, int key, std::vector<char>* buffer) {
  sqlite3_bind_int(s.select, 1, key);
  std::size_t read = 0;
  if (sqlite3_step(s.select) == SQLITE_ROW) {
    read = static_cast<std::size_t>(sqlite3_column_bytes(s.select, 0));
    const auto size =
        static_cast<std::size_t>(sqlite3_column_int64(s.select, 2));
    buffer->resize(size);
    if (sqlite3_column_type(s.select, 1) != SQLITE_NULL) {
      std::copy_n(static_cast<const char*>(sqlite3_column_blob(s.select, 1)),
                  size, buffer->data());
      read += size;
    } else {
      int fd = open(s.File(key).c_str(), O_RDONLY | O_CLOEXEC);
      struct stat st {};
      if (fd >= 0 && fstat(fd, &st) == 0 &&
          static_cast<std::size_t>(st.st_size) == size) {
        ssize_t n = pread(fd, buffer->data(), size, 0);
        read += n > 0 ? static_cast<std::size_t>(n) : 0;
      }
      if (fd >= 0)
        close(fd);
    }
  }
  sqlite3_reset(s.select);
  return read;
}

void BM_StoreBody(benchmark::State& state) {
  const bool in_row = state.range(0) == 1;
  const std::string body(static_cast<std::size_t>(state.range(1)), 'b');
  Setup setup;
  int key = 0;
  for (auto _ : state) {
    if (!Store(setup, key++ % kRows, body, in_row)) {
      state.SkipWithError("store failed");
      break;
    }
  }
  state.SetLabel(in_row ? "in the row" : "in a file");
}

void BM_ReadBody(benchmark::State& state) {
  const bool in_row = state.range(0) == 1;
  const std::string body(static_cast<std::size_t>(state.range(1)), 'b');
  Setup setup;
  for (int key = 0; key < kRows; ++key)
    Store(setup, key, body, in_row);
  std::vector<char> buffer;
  int key = 0;
  for (auto _ : state) {
    if (Read(setup, key++ % kRows, &buffer) !=
        setup.head.size() + body.size()) {
      state.SkipWithError("read failed");
      break;
    }
  }
  state.SetLabel(in_row ? "in the row" : "in a file");
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"row", "bytes"});
  for (int64_t bytes :
       {1 << 10, 16 << 10, 32 << 10, 64 << 10, 128 << 10, 256 << 10, 4 << 20}) {
    b->Args({0, bytes});
    b->Args({1, bytes});
  }
}
BENCHMARK(BM_StoreBody)->Apply(Sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ReadBody)->Apply(Sizes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
