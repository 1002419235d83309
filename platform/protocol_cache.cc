/*
 * Opens the process's one cache at first use and routes the public cache calls to it. The limit an
 * application sets is kept in an atomic outside the cache, so it can be set without opening
 * anything; Store() passes a changed limit on before it hands out the store. A limit of 0 turns
 * the cache off, so callers of Store() must expect null. The methods ending in Locked need mutex_
 * held.
 */
#include "loomwire/platform/protocol_cache.h"

#include <atomic>
#include <cstdlib>

#include "loomwire/platform/app_folders.h"
#include "loomwire/platform/disk_cache_store.h"
#include "loomwire/platform/memory_cache_store.h"

namespace veltro {
namespace platform {
namespace {

// The limit an application set, or -1 for the default; set before or
// after the cache opens.
std::atomic<int64_t> g_max_bytes{-1};
// Null until Shared() has built the cache, so the exit handler and SetHttpCacheMaxBytes can look
// for it without opening it.
std::atomic<ProtocolCache*> g_shared{nullptr};

// Writes the uses recorded in memory at the normal end of the process.
void FlushAtExit() {
  // The shared pointer keeps the store alive during the flush. A memory store, or null while the
  // cache is off, fails the cast and is skipped.
  if (ProtocolCache* cache = g_shared.load()) {
    std::shared_ptr<CacheStore> store = cache->Store();
    if (auto* disk = dynamic_cast<DiskCacheStore*>(store.get()))
      disk->Flush();
  }
}

}  // namespace

ProtocolCache& ProtocolCache::Shared() {
  // Never destroyed: transfers of other threads may still use it while
  // statics go away.
  static ProtocolCache* shared = [] {
    std::shared_ptr<CacheStore> store;
    if (std::optional<std::string> folder = CacheFolder()) {
      store = DiskCacheStore::Open(*folder + "/" + kHttpCacheFolderName,
                                   kDefaultDiskCacheBytes);
    }
    const bool on_disk = store != nullptr;
    // Reached when there is no cache folder or the disk store did not open.
    if (!store)
      store = std::make_shared<MemoryCacheStore>(kDefaultMemoryCacheBytes);
    auto* cache = new ProtocolCache(std::move(store), on_disk);
    g_shared.store(cache);
    std::atexit(&FlushAtExit);
    return cache;
  }();
  return *shared;
}

// Takes the store to have been opened with the default limit of its kind. A different limit set
// earlier then shows as a change at the first Store() call.
ProtocolCache::ProtocolCache(std::shared_ptr<CacheStore> store, bool on_disk)
    : store_(std::move(store)),
      on_disk_(on_disk),
      applied_max_bytes_(on_disk ? kDefaultDiskCacheBytes
                                 : kDefaultMemoryCacheBytes) {}

uint64_t ProtocolCache::MaxBytesLocked() const {
  const int64_t set = g_max_bytes.load();
  // 0 is a limit that was set; only a negative value selects the default.
  if (set >= 0)
    return static_cast<uint64_t>(set);
  return on_disk_ ? kDefaultDiskCacheBytes : kDefaultMemoryCacheBytes;
}

void ProtocolCache::ApplyLimitLocked() {
  const uint64_t max_bytes = MaxBytesLocked();
  if (max_bytes == applied_max_bytes_)
    return;
  applied_max_bytes_ = max_bytes;
  store_->SetMaxBytes(max_bytes);
}

std::shared_ptr<CacheStore> ProtocolCache::Store() {
  std::lock_guard<std::mutex> lock(mutex_);
  ApplyLimitLocked();
  // The store has already been given the limit of 0 at this point.
  if (applied_max_bytes_ == 0)
    return nullptr;
  return store_;
}

uint64_t ProtocolCache::MaxEntryBytes() {
  // Integer division: a limit of 80 MB allows 10 MB per body, and one below 8 bytes allows none.
  return MaxBytes() / 8;
}

uint64_t ProtocolCache::MaxBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return MaxBytesLocked();
}

bool ProtocolCache::OnDisk() {
  std::lock_guard<std::mutex> lock(mutex_);
  return on_disk_;
}

// `store` must not be null. The limit is passed on without comparing, because nothing is known of
// the one the new store came with.
void ProtocolCache::UseStore(std::shared_ptr<CacheStore> store, bool on_disk) {
  std::lock_guard<std::mutex> lock(mutex_);
  store_ = std::move(store);
  on_disk_ = on_disk;
  applied_max_bytes_ = MaxBytesLocked();
  store_->SetMaxBytes(applied_max_bytes_);
}

void SetHttpCacheMaxBytes(uint64_t max_bytes) {
  // Capped because a larger value would turn negative in the cast and read as the default.
  g_max_bytes.store(static_cast<int64_t>(
      std::min<uint64_t>(max_bytes, static_cast<uint64_t>(INT64_MAX))));
  // An open cache evicts at once; one not yet open starts with the limit.
  if (ProtocolCache* cache = g_shared.load())
    cache->Store();
}

uint64_t HttpCacheMaxBytes() {
  return ProtocolCache::Shared().MaxBytes();
}

void ClearHttpCache() {
  if (std::shared_ptr<CacheStore> store = ProtocolCache::Shared().Store())
    store->Clear();
}

HttpCacheStats GetHttpCacheStats() {
  ProtocolCache& cache = ProtocolCache::Shared();
  HttpCacheStats stats;
  stats.on_disk = cache.OnDisk();
  // While the cache is off, the counts keep their initial values. They are read in two calls, so a
  // change by another thread can fall between them.
  if (std::shared_ptr<CacheStore> store = cache.Store()) {
    stats.entries = store->Count();
    stats.bytes = store->Bytes();
  }
  return stats;
}

}  // namespace platform
}  // namespace veltro
