// A connection delegate that changes the request it is offered where it
// lies instead of returning a changed copy. The transport asks such a
// delegate that way and saves a copy of every request it sends; any other
// delegate is asked through WillSendRequest as usual. Internal to the
// library.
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
