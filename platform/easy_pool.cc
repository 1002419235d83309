#include "loomwire/platform/easy_pool.h"

#include <unistd.h>

#include <cstdlib>
#include <string>

namespace veltro {
namespace platform {
namespace {

// The most libcurl reads from a socket at once (its own default). libcurl
// decodes a whole read before a pause takes effect and keeps what the rest
// of it expands to in a buffer of its own, which fails the transfer past
// 64 MiB. At about 1000 to 1 (gzip and deflate at most) a read of this
// size expands to some 16 MiB, so such a body streams in bounded memory; a
// coding that expands further fails cleanly when it overflows that buffer.
// Larger reads gained nothing measurable on a 1 GiB download over
// loopback and let a gzip body of 1000 to 1 overflow it.
constexpr long kReceiveBufferBytes = 16 * 1024;

// Handles kept for reuse: creating one costs about as much as a small
// transfer, so a loop that runs many transfers at once keeps that many.
constexpr std::size_t kMaxPooledEasyHandles = 1024;

// The extra CA file of $LOOMWIRE_CA_FILE and libcurl's default CA folder,
// read once. Given both, OpenSSL trusts the file's certificates and the
// system's (the folder holds the system certificates by hash).
struct TrustSettings {
  std::string ca_file;
  std::string ca_path;
};

const TrustSettings& Trust() {
  static const TrustSettings settings = [] {
    TrustSettings s;
    const char* file = std::getenv("LOOMWIRE_CA_FILE");
    if (file && *file && ::access(file, R_OK) == 0) {
      s.ca_file = file;
      CURL* probe = curl_easy_init();
      char* path = nullptr;
      if (probe &&
          curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path)
        s.ca_path = path;
      if (probe)
        curl_easy_cleanup(probe);
      if (s.ca_path.empty())
        s.ca_path = "/etc/ssl/certs";
    }
    return s;
  }();
  return settings;
}

}  // namespace

EasyPool::EasyPool(curl_write_callback header, curl_write_callback write)
    : header_callback_(header),
      write_callback_(write),
      // libcurl writes the User-Agent value (CURLOPT_USERAGENT) into a
      // proxy's CONNECT too; the caller's fields never went there, and
      // this keeps it so.
      proxy_fields_(curl_slist_append(nullptr, "User-Agent:")) {}

EasyPool::~EasyPool() {
  for (CURL* easy : plain_)
    curl_easy_cleanup(easy);
  for (CURL* easy : configured_)
    curl_easy_cleanup(easy);
  curl_slist_free_all(proxy_fields_);
}

CURL* EasyPool::AcquireEasy() {
  if (!configured_.empty()) {
    CURL* easy = configured_.back();
    configured_.pop_back();
    return easy;
  }
  CURL* easy = nullptr;
  if (!plain_.empty()) {
    easy = plain_.back();
    plain_.pop_back();
  } else {
    easy = curl_easy_init();
  }
  if (easy) {
    SetSharedOptions(easy);
    SetErrorBuffer(easy);
  }
  return easy;
}

void EasyPool::SetErrorBuffer(CURL* easy) {
  std::unique_ptr<char[]>& buffer = error_buffers_[easy];
  if (!buffer)
    buffer.reset(new char[CURL_ERROR_SIZE]);
  buffer[0] = '\0';
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, buffer.get());
}

const char* EasyPool::ErrorText(CURL* easy) const {
  auto it = error_buffers_.find(easy);
  return it != error_buffers_.end() ? it->second.get() : "";
}

void EasyPool::ReleaseEasy(CURL* easy, bool reusable) {
  if (plain_.size() + configured_.size() >= kMaxPooledEasyHandles) {
    curl_easy_cleanup(easy);
    error_buffers_.erase(easy);
  } else if (reusable) {
    configured_.push_back(easy);
  } else {
    // A reset clears every option, credentials included, before the handle
    // serves another transfer.
    curl_easy_reset(easy);
    plain_.push_back(easy);
  }
}

// What every transfer shares. A handle that served a plain GET keeps these
// for the next one instead of a reset and a fresh setup.
void EasyPool::SetSharedOptions(CURL* easy) {
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, header_callback_);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, write_callback_);
  // Every coding this libcurl decodes (gzip, deflate, br, zstd here).
  curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  curl_easy_setopt(easy, CURLOPT_PROXYHEADER, proxy_fields_);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  const TrustSettings& trust = Trust();
  if (!trust.ca_file.empty()) {
    curl_easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file.c_str());
    curl_easy_setopt(easy, CURLOPT_CAPATH, trust.ca_path.c_str());
  }
  // Connecting counts as idle time: the transport's idle sweep ends a
  // connect that takes longer than the time-out, so libcurl's own connect
  // limit stays off.
}

}  // namespace platform
}  // namespace veltro
