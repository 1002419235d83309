// Connections of the URL loading layer and their delegates, and the
// synchronous request. Transfers run on libcurl's multi interface, driven by
// the run loop of the thread that started them; their events reach a
// ConnectionDelegate on that thread, from that run loop, never from inside
// libcurl. Includes the request, response, challenge, error and run loop
// headers, so one include gives the whole interface of a connection.
#ifndef LOOMWIRE_PLATFORM_CONNECTION_H_
#define LOOMWIRE_PLATFORM_CONNECTION_H_

#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include <loomwire/platform/auth_challenge.h>
#include <loomwire/platform/error.h>
#include <loomwire/platform/export.h>
#include <loomwire/platform/http_response.h>
#include <loomwire/platform/run_loop.h>
#include <loomwire/platform/transfer_info.h>
#include <loomwire/platform/url_request.h>

namespace veltro {
namespace platform {

class Connection;

// Receives the events of one connection, on the thread that started it.
// Order:
//   WillSendRequest(request, no response)          always first
//   then, for each redirect: WillSendRequest(next request, redirect response)
//   any number of DidReceiveAuthenticationChallenge, each answered
//   DidReceiveResponse, DidReceiveData*            the final response
//   exactly one of DidFinishLoading, DidFailWithError,
//     DidCancelAuthenticationChallenge             then nothing more
// A response the protocol cache answers (platform/http_cache.h) comes in
// the same order, from the run loop all the same, with nothing sent when it
// was fresh. A failure may come at any point after the first event. Inside
// any event the delegate may cancel the connection (no event follows),
// start other connections or run the run loop again. The connection keeps
// its delegate alive until its last event.
class LOOMWIRE_EXPORT ConnectionDelegate {
 public:
  virtual ~ConnectionDelegate();

  // Before the first request and before following each redirect. Return the
  // request to send (the one given, or a changed copy). Returning nothing
  // cancels a first request; for a redirect it makes the redirect response
  // and its body the final response.
  virtual std::optional<UrlRequest> WillSendRequest(
      Connection& connection,
      const UrlRequest& request,
      HttpResponsePtr redirect_response);
  // Default: continues without a credential (the 401 becomes the response).
  virtual void DidReceiveAuthenticationChallenge(Connection& connection,
                                                 AuthChallenge& challenge);
  virtual void DidCancelAuthenticationChallenge(Connection& connection,
                                                AuthChallenge& challenge);
  virtual void DidReceiveResponse(Connection& connection,
                                  HttpResponsePtr response);
  // `data` lives only for the call.
  virtual void DidReceiveData(Connection& connection,
                              const unsigned char* data,
                              std::size_t length);
  virtual void DidFinishLoading(Connection& connection);
  virtual void DidFailWithError(Connection& connection, const Error& error);
};

class LOOMWIRE_EXPORT Connection
    : public std::enable_shared_from_this<Connection> {
 public:
  // Starts loading on the current thread's run loop; the first event comes
  // when that loop runs, never from inside Start. Null when there is no
  // delegate or the request carries no URL. A request the layer cannot load
  // (another scheme) starts and fails with "unsupported URL".
  static std::shared_ptr<Connection> Start(
      const UrlRequest& request,
      std::shared_ptr<ConnectionDelegate> delegate);
  // The same, taking the request over instead of copying it.
  static std::shared_ptr<Connection> Start(
      UrlRequest&& request,
      std::shared_ptr<ConnectionDelegate> delegate);

  // Whether the layer can load the request: http, https or file with a
  // well-formed URL, and a host for http and https. Sends nothing.
  static bool CanHandleRequest(const UrlRequest& request);

  // Stops the transfer; no further event is delivered, the delegate is
  // released. Safe from inside any event and more than once.
  void Cancel();

  // The request being sent (after the delegate's changes and redirects).
  const UrlRequest& CurrentRequest() const;
  bool IsFinished() const;
  // What the transfer took so far, every request of it counted (see
  // TransferInfo); complete when DidFinishLoading or DidFailWithError is
  // delivered. Read it there or after.
  const TransferInfo& Info() const;
  // With UrlRequest::capture_request_heads, the head of every request sent
  // so far, redirects, challenges and a proxy's CONNECT included, each with
  // the response heads read for it; empty otherwise.
  const std::vector<RequestHead>& RequestHeads() const;

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  struct State;  // the transport's record of the transfer

 private:
  friend class Transport;
  explicit Connection(State* state);
  // Made in the same allocation as the connection, and gone with it.
  State* state_;
};

// Connection::CanHandleRequest as a free function.
inline bool CanHandleRequest(const UrlRequest& request) {
  return Connection::CanHandleRequest(request);
}

// Loads the request, blocking the calling thread. Uses a transport of its
// own (kept for the thread, so connections are reused), not the caller's run
// loop: nothing else of this thread runs meanwhile. Gives the body (empty
// when the response had none) when loading finished, nothing on failure.
// `response` gets the last response received, if any; `error` the failure.
// A challenge is answered with the URL's user name and password once, else
// the 401 response is returned. Either pointer may be null.
LOOMWIRE_EXPORT std::optional<std::vector<unsigned char>>
SendSynchronousRequest(const UrlRequest& request,
                       HttpResponsePtr* response,
                       Error* error);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_CONNECTION_H_
