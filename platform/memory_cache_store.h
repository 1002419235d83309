// The protocol cache in memory alone, for an application without a cache
// folder: records and bodies in a map, evicted least recently used first.
// Internal to the library.
#ifndef LOOMWIRE_PLATFORM_MEMORY_CACHE_STORE_H_
#define LOOMWIRE_PLATFORM_MEMORY_CACHE_STORE_H_

#include <list>
#include <mutex>
#include <unordered_map>

#include <loomwire/platform/cache_store.h>

namespace veltro {
namespace platform {

class MemoryCacheStore : public CacheStore {
 public:
  explicit MemoryCacheStore(uint64_t max_bytes);

  std::optional<CacheHit> Find(const std::string& key) override;
  std::unique_ptr<CacheBodySink> NewBody(uint64_t max_bytes) override;
  bool Put(CacheRecord record, std::unique_ptr<CacheBodySink> body) override;
  bool UpdateHead(const CacheRecord& record) override;
  void Remove(const std::string& key) override;
  void Clear() override;
  void SetMaxBytes(uint64_t max_bytes) override;
  uint64_t Bytes() override;
  std::size_t Count() override;

 private:
  struct Entry {
    CacheRecord record;
    std::shared_ptr<const std::string> body;
  };
  using Order = std::list<Entry>;  // most recently used first

  void EraseLocked(Order::iterator it);
  void EvictLocked();

  std::mutex mutex_;
  uint64_t max_bytes_;
  uint64_t bytes_ = 0;
  uint64_t next_id_ = 0;
  Order order_;
  std::unordered_map<std::string, Order::iterator> index_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_MEMORY_CACHE_STORE_H_
