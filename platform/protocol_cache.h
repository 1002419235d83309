// The process's protocol cache: which store holds it (the cache folder's
// or memory), its size limit, and the calls of platform/http_cache.h.
// Internal to the library.
#ifndef LOOMWIRE_PLATFORM_PROTOCOL_CACHE_H_
#define LOOMWIRE_PLATFORM_PROTOCOL_CACHE_H_

#include <memory>
#include <mutex>
#include <optional>

#include <loomwire/platform/cache_store.h>
#include <loomwire/platform/http_cache.h>

namespace veltro {
namespace platform {

// The folder of the cache folder the store keeps its files in.
constexpr const char* kHttpCacheFolderName = "http-cache";

class ProtocolCache {
 public:
  // Opened at its first use: in the cache folder when there is one.
  static ProtocolCache& Shared();

  // The store in use; null while the cache is off (a limit of 0).
  std::shared_ptr<CacheStore> Store();
  // The most body one response may store: an eighth of the limit.
  uint64_t MaxEntryBytes();
  uint64_t MaxBytes();
  bool OnDisk();

  // For tests: serves from `store` from now on, with the default limit of
  // its kind unless one was set.
  void UseStore(std::shared_ptr<CacheStore> store, bool on_disk);

 private:
  ProtocolCache(std::shared_ptr<CacheStore> store, bool on_disk);
  uint64_t MaxBytesLocked() const;
  // Gives the store the limit in force when it changed.
  void ApplyLimitLocked();

  std::mutex mutex_;
  std::shared_ptr<CacheStore> store_;
  bool on_disk_;
  uint64_t applied_max_bytes_;  // the limit the store was last given
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_PROTOCOL_CACHE_H_
