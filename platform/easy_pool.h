// The libcurl easy handles and the body buffers a transport reuses. Every
// handle AcquireEasy gives has the options all transfers share set (the
// protocols, the callbacks, content coding, the receive buffer, TLS
// verification and trust); the caller adds what its request needs (the
// HTTP version among them, which depends on the scheme). A
// handle comes back either still set up, when it served a plain GET without
// credentials, or through a reset that clears every option, credentials
// included. Buffers are plain memory so that queueing body is one memcpy.
// One pool per transport, used from its thread only. Internal to the
// library.
#ifndef LOOMWIRE_PLATFORM_EASY_POOL_H_
#define LOOMWIRE_PLATFORM_EASY_POOL_H_

#include <curl/curl.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

namespace veltro {
namespace platform {

// Data of one connection queued back to back is delivered as one piece up
// to this size, so a fast download costs one event per socket read burst
// while the piece stays in the processor's cache.
constexpr std::size_t kCoalesceBytes = 64 * 1024;

// Body bytes queued for delivery: a plain buffer so that appending is one
// memcpy, reused across events.
struct Chunk {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

class EasyPool {
 public:
  // `header` and `write` are set as every handle's header and write
  // callbacks.
  EasyPool(curl_write_callback header, curl_write_callback write);
  ~EasyPool();
  EasyPool(const EasyPool&) = delete;
  EasyPool& operator=(const EasyPool&) = delete;

  // A handle with the shared options set; null when libcurl makes none.
  CURL* AcquireEasy();
  // Takes the handle back. `reusable`: it served a plain GET without
  // credentials and keeps its options for the next one; otherwise it is
  // reset first.
  void ReleaseEasy(CURL* easy, bool reusable);
  // libcurl's text for the failure of the handle's last transfer (its
  // CURLOPT_ERRORBUFFER, one per handle); empty when it gave none.
  const char* ErrorText(CURL* easy) const;

  // A buffer for at least `n` bytes. `expected` is how much more the body
  // is announced to bring (-1: unknown): a small body gets a small buffer,
  // so many small transfers at once do not each hold a full-size one.
  Chunk TakeBuffer(std::size_t n, int64_t expected) {
    std::size_t want = kCoalesceBytes;
    if (expected >= 0 && static_cast<uint64_t>(expected) < want)
      want = static_cast<std::size_t>(expected);
    want = std::max(want, n);
    // Sizes up to the full one come in powers of two, each with its list
    // of buffers given back.
    std::size_t size_class = 0;
    if (want <= kCoalesceBytes) {
      std::size_t size = kSmallestBuffer;
      while (size < want) {
        size *= 2;
        ++size_class;
      }
      want = size;
      std::vector<Chunk>& kept = buffers_[size_class];
      if (!kept.empty()) {
        Chunk buffer = std::move(kept.back());
        kept.pop_back();
        kept_bytes_ -= buffer.capacity;
        buffer.size = 0;
        return buffer;
      }
    }
    Chunk buffer;
    buffer.capacity = want;
    buffer.bytes.reset(new unsigned char[want]);
    return buffer;
  }

  // Keeps a buffer for the next TakeBuffer of its size, up to
  // kKeptBufferBytes in all.
  void ReturnBuffer(Chunk&& buffer) {
    if (kept_bytes_ + buffer.capacity > kKeptBufferBytes)
      return;
    std::size_t size = kSmallestBuffer;
    for (std::vector<Chunk>& kept : buffers_) {
      if (buffer.capacity == size) {
        kept_bytes_ += size;
        kept.push_back(std::move(buffer));
        return;
      }
      size *= 2;
    }
  }
  // Bytes of the buffers kept for reuse.
  std::size_t KeptBufferBytes() const { return kept_bytes_; }

 private:
  static constexpr std::size_t kSmallestBuffer = 512;
  static constexpr std::size_t kBufferSizes = 8;  // 512 B to 64 KiB
  static_assert(kSmallestBuffer << (kBufferSizes - 1) == kCoalesceBytes);
  // Buffers given back are kept up to this many bytes in all.
  static constexpr std::size_t kKeptBufferBytes = 4 << 20;

  void SetSharedOptions(CURL* easy);
  // Gives the handle its error buffer (again, after a reset).
  void SetErrorBuffer(CURL* easy);

  curl_write_callback header_callback_;
  curl_write_callback write_callback_;
  // The fields of every proxy CONNECT (CURLOPT_PROXYHEADER).
  curl_slist* proxy_fields_;
  std::vector<CURL*> plain_;       // reset, no options
  std::vector<CURL*> configured_;  // shared options set, plain GET
  std::vector<Chunk> buffers_[kBufferSizes];
  std::size_t kept_bytes_ = 0;
  std::unordered_map<CURL*, std::unique_ptr<char[]>> error_buffers_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_EASY_POOL_H_
