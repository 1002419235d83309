// A connection delegate that changes the request it is offered where it
// lies instead of returning a changed copy. Started through
// Transport::Start with itself as the preparer, it is asked that way and
// saves a copy of every request sent; otherwise it is asked through
// WillSendRequest like any delegate. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_REQUEST_PREPARER_H_
#define LOOMWIRE_PLATFORM_REQUEST_PREPARER_H_

#include <optional>

#include <loomwire/platform/connection.h>

namespace veltro {
namespace platform {

class RequestPreparer : public ConnectionDelegate {
 public:
  // What WillSendRequest does, on `request` itself: false refuses it.
  virtual bool PrepareRequest(Connection& connection,
                              UrlRequest& request,
                              const HttpResponsePtr& redirect_response) = 0;

  // For whoever asks the usual way: a copy, prepared.
  std::optional<UrlRequest> WillSendRequest(
      Connection& connection,
      const UrlRequest& request,
      HttpResponsePtr redirect_response) final {
    UrlRequest copy = request;
    if (!PrepareRequest(connection, copy, redirect_response))
      return std::nullopt;
    return copy;
  }
};

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_REQUEST_PREPARER_H_
