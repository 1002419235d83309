// What one request of a connection does with the protocol cache, step by
// step as the transport reaches them: look up the stored response when
// the request is made, add its validators to the request sent, turn a 304
// into the stored response or start storing a new one when the head
// arrives, take the body as it arrives, and store it when it is whole.
// Requests of cache policy kReloadIgnoringCacheData never get one, so
// they pay for none of it. Used on the connection's thread. Internal to
// the library.
#ifndef LOOMWIRE_PLATFORM_CACHE_TRANSFER_H_
#define LOOMWIRE_PLATFORM_CACHE_TRANSFER_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <loomwire/platform/cache_store.h>
#include <loomwire/platform/http_response.h>
#include <loomwire/platform/url_request.h>

namespace veltro {
namespace platform {

class CacheTransfer {
 public:
  // For a request of cache policy kUseProtocolCachePolicy that the cache
  // has a part in; null for any other, or while the cache is off.
  static std::unique_ptr<CacheTransfer> Begin(const UrlRequest& request);

  ~CacheTransfer();
  CacheTransfer(const CacheTransfer&) = delete;
  CacheTransfer& operator=(const CacheTransfer&) = delete;

  // A fresh stored response answers the request: Response() and Body()
  // give it, nothing goes to the server.
  bool Fresh() const { return mode_ == Mode::kFresh; }
  // The response served from the cache (fresh, or after a 304), made once.
  HttpResponsePtr Response(const Url& url);
  // The stored body being served; null for HEAD and while nothing is
  // served from the cache.
  CachedBody* Body();
  // Whether the response delivered is the cache's (fresh, or after a 304).
  bool Serving() const {
    return mode_ == Mode::kFresh || mode_ == Mode::kRevalidated;
  }
  // How much of Body() the transport queued so far, and whether it queued
  // the end after it.
  uint64_t served_bytes = 0;
  bool finish_queued = false;

  // The fields that revalidate the stale stored response, for the
  // request sent; empty when none is revalidated.
  const std::vector<std::string>& ConditionalFields() const {
    return conditional_fields_;
  }

  // The head of a response arrived; `final`: it is the one delivered, not
  // a redirect followed or a challenge answered. A final 304 to the
  // validators makes the stored response, updated, the one to deliver:
  // returned (Serving() is then true and Body() the stored body). Anything
  // else is delivered as it is (null returned), and a final one stored as
  // it arrives when it may be. `authorized`: the request carried
  // credentials.
  HttpResponsePtr OnResponse(const HttpResponse& response,
                             bool authorized,
                             bool final);
  // Body of the response being stored, as it arrives.
  void OnBody(const unsigned char* data, std::size_t length);
  // The transfer ended; `whole`: libcurl finished it without error. The
  // body is stored only when whole and as long as the Content-Length says
  // (`content_length` -1 when unknown or counting a coded body).
  void OnComplete(bool whole, int64_t content_length);

 private:
  enum class Mode {
    kNone,         // nothing (more) to do
    kInvalidate,   // an unsafe request: a success drops the URL's entry
    kStore,        // nothing usable stored: a new response may be
    kRevalidate,   // a stale entry's validators go with the request
    kFresh,        // a fresh entry answers
    kRevalidated,  // a 304 confirmed the stale entry
  };

  CacheTransfer(std::shared_ptr<CacheStore> store, const UrlRequest& request);
  void StartStoring(const HttpResponse& response, bool authorized);

  Mode mode_ = Mode::kNone;
  std::shared_ptr<CacheStore> store_;
  // What of the request the rules look at.
  std::string method_;
  Url url_;
  HeaderFields request_fields_;
  std::string key_;
  CacheClock::time_point request_time_;
  std::optional<CacheHit> hit_;
  HttpResponsePtr response_;
  std::vector<std::string> conditional_fields_;
  // What is being stored.
  CacheRecord record_;
  std::unique_ptr<CacheBodySink> sink_;
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_CACHE_TRANSFER_H_
