/*
 * Keeps cached responses in a folder, with one SQLite row per key for the head and a body that
 * sits in the row while small, or else in a file named by the row's id. A body grows in a DiskSink
 * from NewBody; Put moves its file into place, then writes the row, and Find gives the pair back
 * as a record and a readable body. Writes to the index go through Change, which holds the mutex,
 * runs one transaction and unlinks dropped body files only after the commit. Hits are noted in
 * memory and saved with the next change, so eviction, which takes the least recently used rows
 * first, sees them.
 */
#include "loomwire/platform/disk_cache_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <unordered_set>
#include <utility>

#include "loomwire/platform/clock.h"
#include "loomwire/platform/file_util.h"
#include "loomwire/platform/sqlite_util.h"
#include "loomwire/platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

using sqlite::BindText;
using sqlite::ColumnText;
using sqlite::Exec;
using sqlite::FromMicros;
using sqlite::ToMicros;

constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;
constexpr const char* kIndexName = "/index.sqlite";
constexpr const char* kTempPrefix = ".tmp-";
constexpr const char* kBodySuffix = ".body";

// totals has a single row, which the triggers keep equal to the sum of entries.bytes inside the
// same transaction as the change itself. The size is then one cheap read, and a rollback restores
// both together. Code that changes entries needs no bookkeeping of its own.
constexpr const char* kCreateSchema =
    "CREATE TABLE entries ("
    " key TEXT PRIMARY KEY NOT NULL, id INTEGER NOT NULL,"
    " status INTEGER NOT NULL, status_line TEXT NOT NULL,"
    " fields BLOB NOT NULL, expected_length INTEGER NOT NULL,"
    " vary TEXT NOT NULL, response_time INTEGER NOT NULL,"
    " initial_age INTEGER NOT NULL, lifetime INTEGER NOT NULL,"
    " flags INTEGER NOT NULL,"
    // The body itself, or NULL when it is in the file "<id>.body".
    " body BLOB, body_size INTEGER NOT NULL,"
    " bytes INTEGER NOT NULL, last_used INTEGER NOT NULL);"
    "CREATE INDEX entries_by_use ON entries (last_used);"
    "CREATE TABLE totals (bytes INTEGER NOT NULL);"
    "INSERT INTO totals VALUES (0);"
    "CREATE TRIGGER entries_added AFTER INSERT ON entries BEGIN"
    " UPDATE totals SET bytes = bytes + new.bytes; END;"
    "CREATE TRIGGER entries_removed AFTER DELETE ON entries BEGIN"
    " UPDATE totals SET bytes = bytes - old.bytes; END;"
    "CREATE TRIGGER entries_resized AFTER UPDATE OF bytes ON entries BEGIN"
    " UPDATE totals SET bytes = bytes - old.bytes + new.bytes; END;";

// Bits of the flags column. They are stored on disk, so a bit given a new meaning would misread
// rows already written; Find must decode just what FlagsOf encodes.
enum Flags {
  kNoCache = 1,
  kMustRevalidate = 2,
  kImmutable = 4,
  kHasValidator = 8,
};

// For example, no_cache with has_validator gives 1 | 8 = 9.
int FlagsOf(const Freshness& f) {
  return (f.no_cache ? kNoCache : 0) |
         (f.must_revalidate ? kMustRevalidate : 0) |
         (f.immutable ? kImmutable : 0) | (f.has_validator ? kHasValidator : 0);
}

int64_t Micros(CacheClock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d).count();
}

// SQLITE_TRANSIENT makes SQLite copy the bytes, so the string need not outlive the call. An empty
// string still binds as a zero-length blob, not as NULL, which matters for bodies: NULL there
// means that the body is in a file.
void BindBlob(sqlite3_stmt* stmt, int index, const std::string& bytes) {
  sqlite3_bind_blob(stmt, index, bytes.data(), static_cast<int>(bytes.size()),
                    SQLITE_TRANSIENT);
}

// Runs a statement that returns no rows, and makes it ready again.
bool Run(sqlite3_stmt* stmt) {
  // The result is kept before the reset. Clearing the bindings frees the copied values and keeps
  // them from leaking into the next use of the statement.
  const int rc = sqlite3_step(stmt);
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  return rc == SQLITE_DONE;
}

// write may take only part of the data, so it is repeated from where it stopped. A signal before
// any byte is written is retried; a result of zero counts as failure, since retrying it could loop
// forever.
bool WriteAll(int fd, const unsigned char* data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::write(fd, data, length);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// A body being stored: in memory while it is small, then in a temporary
// file of the cache folder.
class DiskSink : public CacheBodySink {
 public:
  DiskSink(std::string folder, uint64_t max_bytes)
      : folder_(std::move(folder)), max_bytes_(max_bytes) {}
  ~DiskSink() override { Discard(); }

  // Takes the whole piece or fails for good: after a failure the collected bytes are dropped and
  // later calls return false at once.
  bool Append(const unsigned char* data, std::size_t length) override {
    if (failed_)
      return false;
    // Compared by subtraction so that the sum cannot overflow; size_ never exceeds max_bytes_, so
    // the difference cannot wrap. With a limit of 100 and 90 bytes held, 10 more are accepted and
    // 11 fail.
    if (length > max_bytes_ - size_)
      return Fail();
    // Once a file is open this branch is closed for good, so a later small piece still goes to the
    // file, after the earlier ones.
    if (fd_ < 0 &&
        inline_.size() + length <= DiskCacheStore::kInlineBodyBytes) {
      inline_.append(reinterpret_cast<const char*>(data), length);
      size_ += length;
      return true;
    }
    if (fd_ < 0) {
      // The prefix lets RemoveOrphans recognise a file left by a run that ended midway. mkostemp
      // writes the chosen name over the X's, so the string must be a writable one.
      std::string name = folder_ + "/" + kTempPrefix + "XXXXXX";
      fd_ = mkostemp(&name[0], O_CLOEXEC);
      if (fd_ < 0)
        return Fail();
      // Set before the first write, so that a failure below unlinks the file through Discard.
      temp_ = std::move(name);
      // The bytes held so far go first, to keep the body in order.
      if (!WriteAll(fd_, reinterpret_cast<const unsigned char*>(inline_.data()),
                    inline_.size()))
        return Fail();
      // Swapping with an empty string gives the memory back; clear() could keep the capacity.
      std::string().swap(inline_);
    }
    if (!WriteAll(fd_, data, length))
      return Fail();
    size_ += length;
    return true;
  }
  uint64_t Size() const override { return size_; }

  bool in_file() const { return fd_ >= 0; }
  // Flushes the file to disk and renames it to `path`.
  bool MoveTo(const std::string& path) {
    // The data is synced before the rename, so the final name does not appear ahead of the
    // contents. The descriptor is closed even when fsync failed. Afterwards in_file() is false and
    // temp_ is empty, so the destructor leaves the moved file alone.
    bool ok = fsync(fd_) == 0;
    ok = ::close(fd_) == 0 && ok;
    fd_ = -1;
    ok = ok && RenameFile(temp_, path);
    if (!ok)
      ::unlink(temp_.c_str());
    temp_.clear();
    return ok;
  }

  // Put reads these two directly: a failed sink is refused, and inline_ is the body when no file
  // was opened.
  bool failed_ = false;
  std::string inline_;

 private:
  bool Fail() {
    failed_ = true;
    Discard();
    return false;
  }
  void Discard() {
    std::string().swap(inline_);
    if (fd_ >= 0)
      ::close(fd_);
    fd_ = -1;
    if (!temp_.empty())
      ::unlink(temp_.c_str());
    temp_.clear();
  }

  const std::string folder_;
  const uint64_t max_bytes_;
  uint64_t size_ = 0;
  // Negative while the body is still in memory.
  int fd_ = -1;
  std::string temp_;
};

// A body file opened while its row was read: whole, whoever removes it
// afterwards.
class FileBody : public CachedBody {
 public:
  FileBody(int fd, uint64_t size) : fd_(fd), size_(size) {}
  ~FileBody() override { ::close(fd_); }
  uint64_t Size() const override { return size_; }
  // Reading at or past the end succeeds with nothing copied. Otherwise it fills as much as the
  // body has: at offset 90 of a 100-byte body, a request for 32 bytes gives 10. pread takes its
  // own offset, so reads do not depend on a shared file position.
  bool Read(uint64_t offset,
            unsigned char* out,
            std::size_t length,
            std::size_t* copied) override {
    *copied = 0;
    if (offset >= size_)
      return true;
    std::size_t want =
        static_cast<std::size_t>(std::min<uint64_t>(length, size_ - offset));
    while (*copied < want) {
      ssize_t n = ::pread(fd_, out + *copied, want - *copied,
                          static_cast<off_t>(offset + *copied));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0)
        return false;  // the file shrank under us, or the disk failed
      *copied += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  const int fd_;
  const uint64_t size_;
};

// Whether `name` is "<16 hex digits>.body", and its id.
bool BodyFileId(const char* name, uint64_t* id) {
  unsigned long long value = 0;
  int end = 0;
  // %n stores how many characters were read and does not count as a conversion, hence the
  // comparison with 1. "00000000000000ff.body" gives id 255; a name with fewer digits or another
  // ending is rejected.
  if (std::sscanf(name, "%16llx%n", &value, &end) != 1 || end != 16 ||
      std::string(name + end) != kBodySuffix)
    return false;
  *id = value;
  return true;
}

}  // namespace

// Gives null when the folder, the database or one of the statements cannot be had, so the caller
// can do without a disk cache.
std::unique_ptr<DiskCacheStore> DiskCacheStore::Open(const std::string& folder,
                                                     uint64_t max_bytes) {
  if (!CreateFolders(folder, kFolderMode)) {
    debug::LogError(
        "Error: Cannot make the cache folder %s; keeping the cache "
        "in memory",
        folder.c_str());
    return nullptr;
  }
  const sqlite::Schema schema{"Cache index",  "keeping the cache in memory",
                              kSchemaVersion, kCreateSchema,
                              std::string(),  kFileMode,
                              kBusyTimeout};
  sqlite3* db = sqlite::OpenDatabase(folder + kIndexName, schema);
  if (!db)
    return nullptr;
  // Hits read the rows through a mapping of the file, without a system
  // call each; this is address space, not memory.
  Exec(db, "PRAGMA mmap_size=268435456");
  // From here the store owns the database, and an early return closes it through the destructor.
  std::unique_ptr<DiskCacheStore> store(
      new DiskCacheStore(folder, db, max_bytes));
  // The constructor does not check its prepares; SQLite leaves a statement null when one fails,
  // and that is caught here. The error text is read before the return destroys the store and its
  // connection.
  for (sqlite3_stmt* stmt :
       {store->find_, store->insert_, store->touch_, store->update_head_,
        store->select_key_, store->delete_key_, store->oldest_,
        store->total_}) {
    if (!stmt) {
      debug::LogError("Error: Cannot use the cache index %s%s (%s)",
                      folder.c_str(), kIndexName, sqlite3_errmsg(db));
      return nullptr;
    }
  }
  store->RemoveOrphans();
  return store;
}

DiskCacheStore::DiskCacheStore(std::string folder,
                               sqlite3* db,
                               uint64_t max_bytes)
    : folder_(std::move(folder)),
      pid_(getpid()),
      db_(db),
      max_bytes_(max_bytes),
      ids_(std::random_device()()) {
  // The statements live as long as the store, which the persistent flag tells SQLite. Their column
  // and parameter numbers are used as plain numbers in the methods below, so a change of order
  // must be made in both places.
  auto prepare = [this](const char* sql, sqlite3_stmt** stmt) {
    sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, stmt, nullptr);
  };
  prepare(
      "SELECT id, status, status_line, fields, expected_length, vary,"
      " response_time, initial_age, lifetime, flags, body, body_size"
      " FROM entries WHERE key = ?1",
      &find_);
  prepare(
      "INSERT INTO entries (key, id, status, status_line, fields,"
      " expected_length, vary, response_time, initial_age, lifetime, flags,"
      " body, body_size, bytes, last_used)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14,"
      " ?15)",
      &insert_);
  // The id keeps a hit on a replaced entry from refreshing its successor, and the last condition
  // keeps the time from moving backwards.
  prepare(
      "UPDATE entries SET last_used = ?3"
      " WHERE key = ?1 AND id = ?2 AND last_used < ?3",
      &touch_);
  // Leaves the status and the body as they are. Setting bytes fires the trigger that corrects the
  // total.
  prepare(
      "UPDATE entries SET fields = ?3, response_time = ?4, initial_age = ?5,"
      " lifetime = ?6, flags = ?7, bytes = ?8, last_used = ?9"
      " WHERE key = ?1 AND id = ?2",
      &update_head_);
  // Asks only whether the body is NULL, so deleting does not have to fetch it.
  prepare("SELECT id, body IS NULL FROM entries WHERE key = ?1", &select_key_);
  prepare("DELETE FROM entries WHERE key = ?1", &delete_key_);
  // Evicted sixteen at a time while the store is over its limit.
  prepare("SELECT key, id FROM entries ORDER BY last_used LIMIT 16", &oldest_);
  prepare("SELECT bytes FROM totals", &total_);
}

DiskCacheStore::~DiskCacheStore() {
  if (!Usable())
    return;  // a forked child leaves the parent's connection alone
  // Saves the hits still in memory, which needs the statements finalized next. sqlite3_close in
  // turn refuses to close while a statement is left.
  Flush();
  for (sqlite3_stmt* stmt : {find_, insert_, touch_, update_head_, select_key_,
                             delete_key_, oldest_, total_})
    sqlite3_finalize(stmt);
  sqlite3_close(db_);
}

// A SQLite connection must not be used across a fork, so in a child process lookups find nothing
// and changes do nothing.
bool DiskCacheStore::Usable() const {
  return getpid() == pid_;
}

// Padded to 16 digits, the form BodyFileId accepts: id 255 becomes "/00000000000000ff.body". That
// takes 23 bytes with the terminator, within the buffer.
std::string DiskCacheStore::BodyPath(uint64_t id) const {
  char name[32];
  std::snprintf(name, sizeof(name), "/%016" PRIx64 "%s", id, kBodySuffix);
  return folder_ + name;
}

// Strictly increasing, even when two uses share a microsecond or the clock steps back: after stamp
// 1000, a clock reading of 990 gives 1001. Call it with mutex_ held, or from inside a change.
int64_t DiskCacheStore::UseStamp() {
  last_stamp_ = std::max(last_stamp_ + 1, ToMicros(Now()));
  return last_stamp_;
}

// A hit needs both the row and a body of the recorded size; a row without one is deleted and
// reported as a miss.
std::optional<CacheHit> DiskCacheStore::Find(const std::string& key) {
  if (!Usable())
    return std::nullopt;
  std::unique_lock<std::mutex> lock(mutex_);
  BindText(find_, 1, key);
  if (sqlite3_step(find_) != SQLITE_ROW) {
    sqlite3_reset(find_);
    sqlite3_clear_bindings(find_);
    return std::nullopt;
  }
  CacheHit hit;
  CacheRecord& r = hit.record;
  r.key = key;
  r.id = static_cast<uint64_t>(sqlite3_column_int64(find_, 0));
  r.status = sqlite3_column_int(find_, 1);
  r.status_line = ColumnText(find_, 2);
  r.field_lines = ColumnText(find_, 3);
  r.expected_length = sqlite3_column_int64(find_, 4);
  r.vary = ColumnText(find_, 5);
  Freshness& f = r.freshness;
  f.response_time = FromMicros(sqlite3_column_int64(find_, 6));
  f.initial_age = std::chrono::microseconds(sqlite3_column_int64(find_, 7));
  f.lifetime = std::chrono::microseconds(sqlite3_column_int64(find_, 8));
  const int flags = sqlite3_column_int(find_, 9);
  f.no_cache = flags & kNoCache;
  f.must_revalidate = flags & kMustRevalidate;
  f.immutable = flags & kImmutable;
  f.has_validator = flags & kHasValidator;
  r.body_size = static_cast<uint64_t>(sqlite3_column_int64(find_, 11));
  bool whole = false;
  if (sqlite3_column_type(find_, 10) != SQLITE_NULL) {
    // The pointer belongs to the statement and is valid only until its reset, so the bytes are
    // copied into a string of their own.
    const void* bytes = sqlite3_column_blob(find_, 10);
    const auto size = static_cast<uint64_t>(sqlite3_column_bytes(find_, 10));
    whole = size == r.body_size;
    if (whole)
      hit.body =
          std::make_unique<BytesBody>(std::make_shared<const std::string>(
              static_cast<const char*>(bytes), static_cast<std::size_t>(size)));
  } else {
    // Opened before the lock is released and while the row is still current. Once open, the
    // descriptor keeps the contents readable even if another change unlinks the name.
    int fd = ::open(BodyPath(r.id).c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    whole = fd >= 0 && fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
            static_cast<uint64_t>(st.st_size) == r.body_size;
    if (whole)
      hit.body = std::make_unique<FileBody>(fd, r.body_size);
    else if (fd >= 0)
      ::close(fd);
  }
  // Only now, with the columns copied, may the statement be reset; until then it also holds its
  // read transaction open.
  sqlite3_reset(find_);
  sqlite3_clear_bindings(find_);
  if (whole) {
    // Notes the use in memory instead of writing on each hit. Several hits on one key leave one
    // touch, with the latest stamp.
    touches_[key] = Touch{r.id, UseStamp()};
    if (touches_.size() >= kTouchBatch) {
      // Flush locks mutex_ itself, and a std::mutex cannot be locked twice by one thread.
      lock.unlock();
      Flush();
    }
    return hit;
  }
  // A row whose body is gone or not whole is of no use to anyone.
  lock.unlock();
  // Deletes only the row that was read. If the key was stored anew while the lock was free, the
  // ids differ and DeleteLocked leaves the new row.
  const uint64_t id = r.id;
  Change([&](std::vector<uint64_t>* unlink) {
    return DeleteLocked(key, id, unlink);
  });
  return std::nullopt;
}

std::unique_ptr<CacheBodySink> DiskCacheStore::NewBody(uint64_t max_bytes) {
  return std::make_unique<DiskSink>(folder_, max_bytes);
}

// Replaces what the key held. The old row is deleted and the new one inserted in one transaction,
// so a failed insert leaves the old entry in place.
bool DiskCacheStore::Put(CacheRecord record,
                         std::unique_ptr<CacheBodySink> body) {
  // Also null for a null body or a sink of another kind, both of which are refused.
  auto* sink = dynamic_cast<DiskSink*>(body.get());
  if (!Usable() || !sink || sink->failed_)
    return false;
  record.body_size = sink->Size();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // An entry larger than the whole limit is refused here, before it could push out the others.
    if (record.Bytes() > max_bytes_)
      return false;
    // Zero is not used as an id because DeleteLocked takes it to mean "whatever is stored".
    do
      record.id = ids_();
    while (record.id == 0);
  }
  // The file is whole and in place before any row names it.
  const bool in_file = sink->in_file();
  // Done without the mutex, so that the sync to disk does not hold up other threads. MoveTo
  // removes the temporary file itself when it fails.
  if (in_file && !sink->MoveTo(BodyPath(record.id)))
    return false;
  const bool stored = Change([&](std::vector<uint64_t>* unlink) {
    if (!DeleteLocked(record.key, 0, unlink))
      return false;
    const Freshness& f = record.freshness;
    BindText(insert_, 1, record.key);
    sqlite3_bind_int64(insert_, 2, static_cast<int64_t>(record.id));
    sqlite3_bind_int(insert_, 3, record.status);
    BindText(insert_, 4, record.status_line);
    BindBlob(insert_, 5, record.field_lines);
    sqlite3_bind_int64(insert_, 6, record.expected_length);
    BindText(insert_, 7, record.vary);
    sqlite3_bind_int64(insert_, 8, ToMicros(f.response_time));
    sqlite3_bind_int64(insert_, 9, Micros(f.initial_age));
    sqlite3_bind_int64(insert_, 10, Micros(f.lifetime));
    sqlite3_bind_int(insert_, 11, FlagsOf(f));
    // NULL is what tells Find, Clear and RemoveOrphans to look for a file.
    if (in_file)
      sqlite3_bind_null(insert_, 12);
    else
      BindBlob(insert_, 12, sink->inline_);
    sqlite3_bind_int64(insert_, 13, static_cast<int64_t>(record.body_size));
    sqlite3_bind_int64(insert_, 14, static_cast<int64_t>(record.Bytes()));
    sqlite3_bind_int64(insert_, 15, UseStamp());
    // The new row carries this store's latest stamp, so eviction reaches the store's older entries
    // first.
    return Run(insert_) && EvictLocked(unlink);
  });
  // The transaction was rolled back, so no row names the file just moved into place.
  if (!stored && in_file)
    ::unlink(BodyPath(record.id).c_str());
  return stored;
}

// Saves new fields and freshness for an entry whose body stays the same. False when the entry has
// since been removed or replaced, as well as on failure.
bool DiskCacheStore::UpdateHead(const CacheRecord& record) {
  if (!Usable())
    return false;
  bool updated = false;
  const bool ok = Change([&](std::vector<uint64_t>* unlink) {
    const Freshness& f = record.freshness;
    BindText(update_head_, 1, record.key);
    sqlite3_bind_int64(update_head_, 2, static_cast<int64_t>(record.id));
    BindBlob(update_head_, 3, record.field_lines);
    sqlite3_bind_int64(update_head_, 4, ToMicros(f.response_time));
    sqlite3_bind_int64(update_head_, 5, Micros(f.initial_age));
    sqlite3_bind_int64(update_head_, 6, Micros(f.lifetime));
    sqlite3_bind_int(update_head_, 7, FlagsOf(f));
    sqlite3_bind_int64(update_head_, 8, static_cast<int64_t>(record.Bytes()));
    sqlite3_bind_int64(update_head_, 9, UseStamp());
    if (!Run(update_head_))
      return false;
    // Counts only rows changed by the statement itself, not the trigger's update of totals, so a
    // match gives 1 and a stale id gives 0.
    updated = sqlite3_changes(db_) == 1;
    return EvictLocked(unlink);
  });
  return ok && updated;
}

void DiskCacheStore::Remove(const std::string& key) {
  if (!Usable())
    return;
  Change([&](std::vector<uint64_t>* unlink) {
    return DeleteLocked(key, 0, unlink);
  });
}

void DiskCacheStore::Clear() {
  if (!Usable())
    return;
  Change([&](std::vector<uint64_t>* unlink) {
    sqlite3_stmt* files = nullptr;
    if (sqlite3_prepare_v2(db_, "SELECT id FROM entries WHERE body IS NULL", -1,
                           &files, nullptr) != SQLITE_OK)
      return false;
    // The ids are collected before the delete, after which nothing would tell which files belonged
    // to the entries.
    while (sqlite3_step(files) == SQLITE_ROW)
      unlink->push_back(static_cast<uint64_t>(sqlite3_column_int64(files, 0)));
    sqlite3_finalize(files);
    touches_.clear();
    // The delete trigger runs for each row and brings the total back down.
    return Exec(db_, "DELETE FROM entries");
  });
}

void DiskCacheStore::SetMaxBytes(uint64_t max_bytes) {
  if (!Usable())
    return;
  // The limit is changed under the mutex, and lowering it evicts at once rather than at the next
  // Put.
  Change([&](std::vector<uint64_t>* unlink) {
    max_bytes_ = max_bytes;
    return EvictLocked(unlink);
  });
}

uint64_t DiskCacheStore::Bytes() {
  if (!Usable())
    return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  return BytesLocked();
}

std::size_t DiskCacheStore::Count() {
  if (!Usable())
    return 0;
  std::lock_guard<std::mutex> lock(mutex_);
  std::string count;
  sqlite::QueryText(db_, "SELECT count(*) FROM entries", &count);
  return static_cast<std::size_t>(std::strtoull(count.c_str(), nullptr, 10));
}

void DiskCacheStore::Flush() {
  if (!Usable())
    return;
  // The change itself is empty; Change writes the pending touches before calling it.
  Change([](std::vector<uint64_t>*) { return true; });
}

// `change` runs with mutex_ held and inside the transaction, so it may use the Locked helpers but
// not the public methods that lock. It adds the ids of body files to remove to `unlink` and
// returns false to undo everything.
bool DiskCacheStore::Change(
    const std::function<bool(std::vector<uint64_t>* unlink)>& change) {
  std::vector<uint64_t> unlink;
  bool ok;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // IMMEDIATE takes the write lock at the start, so waiting for another writer happens here and
    // not halfway through the change.
    ok = Exec(db_, "BEGIN IMMEDIATE");
    // Touches go first so that an eviction in the change orders rows by their latest use.
    ok = ok && FlushTouchesLocked() && change(&unlink) && Exec(db_, "COMMIT");
    if (!ok) {
      // Copied before ROLLBACK, which would replace the connection's error text.
      const std::string error = sqlite3_errmsg(db_);
      Exec(db_, "ROLLBACK");
      // The rows are back after the rollback and still name these files.
      unlink.clear();
      if (!logged_failure_) {
        logged_failure_ = true;
        debug::LogError("Error: Cache index %s%s: a change was not saved (%s)",
                        folder_.c_str(), kIndexName, error.c_str());
      }
    }
  }
  // Removed only once no committed row names them; a reader that opened
  // one before keeps reading it whole.
  for (uint64_t id : unlink)
    ::unlink(BodyPath(id).c_str());
  return ok;
}

bool DiskCacheStore::FlushTouchesLocked() {
  for (const auto& [key, touch] : touches_) {
    BindText(touch_, 1, key);
    sqlite3_bind_int64(touch_, 2, static_cast<int64_t>(touch.id));
    sqlite3_bind_int64(touch_, 3, touch.stamp);
    // A touch whose row is gone or replaced matches nothing and still succeeds.
    if (!Run(touch_))
      return false;
  }
  touches_.clear();
  return true;
}

uint64_t DiskCacheStore::BytesLocked() {
  int64_t bytes = 0;
  if (sqlite3_step(total_) == SQLITE_ROW)
    bytes = sqlite3_column_int64(total_, 0);
  sqlite3_reset(total_);
  // A negative total would become a huge unsigned number and make eviction empty the cache.
  return static_cast<uint64_t>(std::max<int64_t>(0, bytes));
}

// Deletes in order of last use until the total fits. With a limit of 100, a total of 130 and
// oldest entries of 20, 15 and 40 bytes, the total goes to 110, then 95, and the third stays.
bool DiskCacheStore::EvictLocked(std::vector<uint64_t>* unlink) {
  for (;;) {
    if (BytesLocked() <= max_bytes_)
      return true;
    std::vector<std::pair<std::string, uint64_t>> oldest;
    // The batch is read out and the statement reset before deleting, since the deletes change the
    // index it walks.
    while (sqlite3_step(oldest_) == SQLITE_ROW) {
      oldest.emplace_back(
          ColumnText(oldest_, 0),
          static_cast<uint64_t>(sqlite3_column_int64(oldest_, 1)));
    }
    sqlite3_reset(oldest_);
    // Without rows there is nothing left to free, and going on would loop forever.
    if (oldest.empty())
      return true;
    for (const auto& [key, id] : oldest) {
      if (!DeleteLocked(key, id, unlink))
        return false;
      if (BytesLocked() <= max_bytes_)
        return true;
    }
  }
}

// Deletes the key's row if its id is `id`, or whatever its id when `id` is 0. Finding no such row
// is success; false means that the delete failed. The file is only queued, because the transaction
// may still be rolled back.
bool DiskCacheStore::DeleteLocked(const std::string& key,
                                  uint64_t id,
                                  std::vector<uint64_t>* unlink) {
  BindText(select_key_, 1, key);
  bool found = sqlite3_step(select_key_) == SQLITE_ROW;
  uint64_t stored_id = 0;
  bool in_file = false;
  if (found) {
    stored_id = static_cast<uint64_t>(sqlite3_column_int64(select_key_, 0));
    in_file = sqlite3_column_int(select_key_, 1) != 0;
  }
  sqlite3_reset(select_key_);
  sqlite3_clear_bindings(select_key_);
  if (!found || (id != 0 && stored_id != id))
    return true;
  BindText(delete_key_, 1, key);
  if (!Run(delete_key_))
    return false;
  touches_.erase(key);
  if (in_file)
    unlink->push_back(stored_id);
  return true;
}

// Removes body files no row names and abandoned temporary files, once they are old enough.
void DiskCacheStore::RemoveOrphans() {
  std::unordered_set<uint64_t> named;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    sqlite3_stmt* files = nullptr;
    // If the rows cannot be read, nothing may be deleted, as each body file would look unnamed.
    if (sqlite3_prepare_v2(db_, "SELECT id FROM entries WHERE body IS NULL", -1,
                           &files, nullptr) != SQLITE_OK)
      return;
    while (sqlite3_step(files) == SQLITE_ROW)
      named.insert(static_cast<uint64_t>(sqlite3_column_int64(files, 0)));
    sqlite3_finalize(files);
  }
  DIR* dir = opendir(folder_.c_str());
  if (!dir)
    return;
  const auto now = std::chrono::system_clock::now();
  while (dirent* entry = readdir(dir)) {
    const char* name = entry->d_name;
    uint64_t id = 0;
    const bool temp = std::string(name).rfind(kTempPrefix, 0) == 0;
    // A temporary file is judged by age alone; a body file must also have a valid name and no row.
    // Other names are left alone, the index among them.
    if (!temp && (!BodyFileId(name, &id) || named.count(id)))
      continue;
    struct stat st {};
    if (fstatat(dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    auto modified = std::chrono::system_clock::from_time_t(st.st_mtime);
    // A recent file may belong to a store in progress: Put moves the body into place before its
    // row is committed, and a sink may still be writing its temporary file. A modification time in
    // the future also keeps the file.
    if (now - modified >= kOrphanAge)
      unlinkat(dirfd(dir), name, 0);
  }
  closedir(dir);
}

}  // namespace platform
}  // namespace veltro
