// The protocol cache in the application's cache folder: an SQLite index
// (index.sqlite) with the head of every stored response, small bodies
// inside their rows and larger ones in files beside it, "<id>.body".
//
// Bodies up to kInlineBodyBytes go in the row: measured here
// (bench/cache_body_storage_bench.cc), SQLite stores them faster than a
// file of their own, which costs an fsync to store and an open to read,
// and reads them as fast; from 128 KiB on, files are faster to store, and
// at 4 MiB several times faster to store and to read. Larger bodies go to
// files, and they stream: a body file is written as the response arrives,
// to a temporary file that is flushed to disk and renamed into place before the
// row naming it is committed. So neither a crash nor another process ever finds
// a row whose body is partial: a row and its inline body land in one
// transaction, a body file is whole before its row exists, and a reader checks
// that the file it opened has the size the row says, then reads from the open
// file, which eviction by anyone cannot cut short.
//
// Several processes may share the folder. Each change is one transaction;
// the bytes stored are summed by triggers into a row of their own, so each
// process evicts, least recently used first, to its own limit. Uses are
// recorded in memory and written with the next change (a store, an
// update, a removal, before any eviction), once kTouchBatch of them wait,
// and when the store closes: a hit costs one read and no write. Another
// process sees them once written, so across processes the order of use is
// that of the last change.
// Temporary and body files that no row names are removed when the store
// opens, once they are older than kOrphanAge (a younger one may belong to
// another process's store in progress).
//
// The folder and its files are 0700 and 0600. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_DISK_CACHE_STORE_H_
#define LOOMWIRE_PLATFORM_DISK_CACHE_STORE_H_

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include <loomwire/platform/cache_store.h>

struct sqlite3;
struct sqlite3_stmt;

namespace veltro {
namespace platform {

class DiskCacheStore : public CacheStore {
 public:
  static constexpr int kSchemaVersion = 1;
  static constexpr std::size_t kInlineBodyBytes = 64 * 1024;
  static constexpr std::size_t kTouchBatch = 4096;
  static constexpr std::chrono::minutes kOrphanAge{10};
  static constexpr std::chrono::milliseconds kBusyTimeout{5000};

  // Opens (or makes) the cache in `folder`, which is created when missing.
  // Null, after logging, when it cannot be used.
  static std::unique_ptr<DiskCacheStore> Open(const std::string& folder,
                                              uint64_t max_bytes);
  ~DiskCacheStore() override;
  DiskCacheStore(const DiskCacheStore&) = delete;
  DiskCacheStore& operator=(const DiskCacheStore&) = delete;

  std::optional<CacheHit> Find(const std::string& key) override;
  std::unique_ptr<CacheBodySink> NewBody(uint64_t max_bytes) override;
  bool Put(CacheRecord record, std::unique_ptr<CacheBodySink> body) override;
  bool UpdateHead(const CacheRecord& record) override;
  void Remove(const std::string& key) override;
  void Clear() override;
  void SetMaxBytes(uint64_t max_bytes) override;
  uint64_t Bytes() override;
  std::size_t Count() override;

  // Writes the uses recorded so far.
  void Flush();

  const std::string& folder() const { return folder_; }
  std::string BodyPath(uint64_t id) const;

 private:
  struct Touch {
    uint64_t id;
    int64_t stamp;
  };

  DiskCacheStore(std::string folder, sqlite3* db, uint64_t max_bytes);
  bool Usable() const;
  void RemoveOrphans();
  // A stamp for a use: the time in microseconds, later than every stamp
  // this store gave before.
  int64_t UseStamp();
  // A transaction that writes the recorded uses first, then runs `change`;
  // the body files `change` leaves in *unlink go once it is committed.
  bool Change(const std::function<bool(std::vector<uint64_t>* unlink)>& change);
  bool FlushTouchesLocked();
  uint64_t BytesLocked();
  bool EvictLocked(std::vector<uint64_t>* unlink);
  // Deletes the row of `key` (any id when `id` is 0), its body file noted.
  bool DeleteLocked(const std::string& key,
                    uint64_t id,
                    std::vector<uint64_t>* unlink);

  const std::string folder_;
  const pid_t pid_;
  std::mutex mutex_;  // everything below
  sqlite3* db_;
  sqlite3_stmt* find_ = nullptr;
  sqlite3_stmt* insert_ = nullptr;
  sqlite3_stmt* touch_ = nullptr;
  sqlite3_stmt* update_head_ = nullptr;
  sqlite3_stmt* select_key_ = nullptr;
  sqlite3_stmt* delete_key_ = nullptr;
  sqlite3_stmt* oldest_ = nullptr;
  sqlite3_stmt* total_ = nullptr;
  uint64_t max_bytes_;
  int64_t last_stamp_ = 0;
  std::unordered_map<std::string, Touch> touches_;
  std::mt19937_64 ids_;
  bool logged_failure_ = false;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_DISK_CACHE_STORE_H_
