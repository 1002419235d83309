/*
 * Holds cached responses in a list ordered by use, with a map from key to list node for lookup. A
 * body is first collected in a sink from NewBody, without the store's lock; Put then moves it into
 * an entry. One mutex guards the list, the map and the byte total, which must change together:
 * bytes_ is the sum of the entries' sizes, and growth or a new limit is followed by EvictLocked.
 */
#include "loomwire/platform/memory_cache_store.h"

#include <utility>

namespace veltro {
namespace platform {
namespace {

class MemorySink : public CacheBodySink {
 public:
  explicit MemorySink(uint64_t max_bytes) : max_bytes_(max_bytes) {}

  bool Append(const unsigned char* data, std::size_t length) override {
    // The held size never exceeds the limit, so the subtraction cannot wrap, whereas adding the
    // lengths could. With a limit of 10 and 8 bytes held, 3 more are refused.
    if (failed_ || length > max_bytes_ - bytes_.size()) {
      failed_ = true;
      // Swapping with an empty string gives the memory back at once, which clear() need not do.
      std::string().swap(bytes_);
      return false;
    }
    bytes_.append(reinterpret_cast<const char*>(data), length);
    return true;
  }
  uint64_t Size() const override { return bytes_.size(); }

  bool failed_ = false;
  std::string bytes_;

 private:
  const uint64_t max_bytes_;
};

}  // namespace

MemoryCacheStore::MemoryCacheStore(uint64_t max_bytes)
    : max_bytes_(max_bytes) {}

std::optional<CacheHit> MemoryCacheStore::Find(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(key);
  if (it == index_.end())
    return std::nullopt;
  // Splicing moves the node to the front without invalidating iterators, so the map stays right.
  order_.splice(order_.begin(), order_, it->second);
  const Entry& entry = *it->second;
  return CacheHit{entry.record, std::make_unique<BytesBody>(entry.body)};
}

std::unique_ptr<CacheBodySink> MemoryCacheStore::NewBody(uint64_t max_bytes) {
  return std::make_unique<MemorySink>(max_bytes);
}

bool MemoryCacheStore::Put(CacheRecord record,
                           std::unique_ptr<CacheBodySink> body) {
  // A null sink or one of another store's kind gives null here and is refused.
  auto* sink = dynamic_cast<MemorySink*>(body.get());
  if (!sink || sink->failed_)
    return false;
  record.body_size = sink->bytes_.size();
  auto bytes = std::make_shared<const std::string>(std::move(sink->bytes_));
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked before the old entry is erased: a response too large to store leaves the earlier one
  // in place.
  if (record.Bytes() > max_bytes_)
    return false;
  auto old = index_.find(record.key);
  if (old != index_.end())
    EraseLocked(old->second);
  // A fresh id for each stored response lets UpdateHead notice that the key now holds another one.
  record.id = ++next_id_;
  bytes_ += record.Bytes();
  order_.push_front(Entry{std::move(record), std::move(bytes)});
  index_[order_.front().record.key] = order_.begin();
  EvictLocked();
  return true;
}

bool MemoryCacheStore::UpdateHead(const CacheRecord& record) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(record.key);
  if (it == index_.end() || it->second->record.id != record.id)
    return false;
  CacheRecord& stored = it->second->record;
  // The old size is taken off before the fields change and the new one added after, which keeps
  // the total exact.
  bytes_ -= stored.Bytes();
  stored.field_lines = record.field_lines;
  stored.freshness = record.freshness;
  bytes_ += stored.Bytes();
  EvictLocked();
  return true;
}

void MemoryCacheStore::Remove(const std::string& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = index_.find(key);
  if (it != index_.end())
    EraseLocked(it->second);
}

void MemoryCacheStore::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  index_.clear();
  order_.clear();
  bytes_ = 0;
}

void MemoryCacheStore::SetMaxBytes(uint64_t max_bytes) {
  std::lock_guard<std::mutex> lock(mutex_);
  max_bytes_ = max_bytes;
  EvictLocked();
}

uint64_t MemoryCacheStore::Bytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return bytes_;
}

std::size_t MemoryCacheStore::Count() {
  std::lock_guard<std::mutex> lock(mutex_);
  return index_.size();
}

// The caller holds mutex_. The map entry goes first, since the key used to find it lives in the
// list node.
void MemoryCacheStore::EraseLocked(Order::iterator it) {
  bytes_ -= it->record.Bytes();
  index_.erase(it->record.key);
  order_.erase(it);
}

void MemoryCacheStore::EvictLocked() {
  while (bytes_ > max_bytes_ && !order_.empty())
    EraseLocked(std::prev(order_.end()));
}

}  // namespace platform
}  // namespace veltro
