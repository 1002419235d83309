// Where the protocol cache keeps its responses: the records and bodies,
// their size limit and the order they are evicted in. Two kinds behind one
// interface: memory alone (memory_cache_store.h) and an SQLite index with
// body files in the cache folder (disk_cache_store.h). The rules of what
// is stored and served (platform/cache_rules.h) know nothing of either.
// Every method is thread-safe. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_CACHE_STORE_H_
#define LOOMWIRE_PLATFORM_CACHE_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <loomwire/platform/cache_rules.h>

namespace veltro {
namespace platform {

// One stored response, without its body.
struct CacheRecord {
  std::string key;  // CacheKey of the URL it answered
  // Tells apart the responses stored under one key, one after the other;
  // given by the store.
  uint64_t id = 0;
  int status = 0;
  std::string status_line;
  std::string field_lines;  // StorableFieldLines of the response
  int64_t expected_length = -1;
  std::string vary;  // VaryLines of the request it answered
  Freshness freshness;
  uint64_t body_size = 0;

  // What the record counts against the size limit: body and head.
  uint64_t Bytes() const {
    return body_size + key.size() + status_line.size() + field_lines.size() +
           vary.size() + 64;
  }
};

// The whole body of a stored response, read in pieces by the one thread
// that serves it. It stays readable however the store changes meanwhile.
class CachedBody {
 public:
  virtual ~CachedBody() = default;
  virtual uint64_t Size() const = 0;
  // Copies up to `length` bytes from `offset` into `out`. False when they
  // cannot be read (the file shrank or failed); *copied is 0 at the end.
  virtual bool Read(uint64_t offset,
                    unsigned char* out,
                    std::size_t length,
                    std::size_t* copied) = 0;
};

// A body held in memory, shared by whoever serves it.
class BytesBody : public CachedBody {
 public:
  explicit BytesBody(std::shared_ptr<const std::string> bytes)
      : bytes_(std::move(bytes)) {}
  uint64_t Size() const override { return bytes_->size(); }
  bool Read(uint64_t offset,
            unsigned char* out,
            std::size_t length,
            std::size_t* copied) override;

 private:
  std::shared_ptr<const std::string> bytes_;
};

struct CacheHit {
  CacheRecord record;
  std::unique_ptr<CachedBody> body;  // complete, record.body_size bytes
};

// The body of a response being stored, written as it arrives. Gone
// without Put, it leaves nothing behind.
class CacheBodySink {
 public:
  virtual ~CacheBodySink() = default;
  // False once the body cannot be kept (past the sink's limit, a write
  // failed); the sink then takes nothing more and cannot be put.
  virtual bool Append(const unsigned char* data, std::size_t length) = 0;
  virtual uint64_t Size() const = 0;
};

class CacheStore {
 public:
  virtual ~CacheStore() = default;

  // The record stored under `key` and its body, counted as a use; nothing
  // when there is none or its body is not whole.
  virtual std::optional<CacheHit> Find(const std::string& key) = 0;
  // A sink for a body of at most `max_bytes`.
  virtual std::unique_ptr<CacheBodySink> NewBody(uint64_t max_bytes) = 0;
  // Stores `record` (its key, head and freshness; the store gives the id
  // and takes body_size from the sink) with the body, replacing what was
  // stored under the key, then evicts the least recently used records
  // beyond the limit. False when it was not stored.
  virtual bool Put(CacheRecord record, std::unique_ptr<CacheBodySink> body) = 0;
  // Replaces the field lines and freshness of the record with the key and
  // id of `record`; false when that record is no longer stored.
  virtual bool UpdateHead(const CacheRecord& record) = 0;
  virtual void Remove(const std::string& key) = 0;
  virtual void Clear() = 0;
  // Evicts at once down to the new limit.
  virtual void SetMaxBytes(uint64_t max_bytes) = 0;
  virtual uint64_t Bytes() = 0;
  virtual std::size_t Count() = 0;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_CACHE_STORE_H_
