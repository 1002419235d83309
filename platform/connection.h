// Requests, responses, connections and the run loop of the URL loading
// layer. Transfers run on libcurl's multi interface, driven by the run loop
// of the thread that started them; their events reach a ConnectionDelegate
// on that thread, from that run loop, never from inside libcurl.
#ifndef LOOMWIRE_PLATFORM_CONNECTION_H_
#define LOOMWIRE_PLATFORM_CONNECTION_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/export.h"
#include "platform/header_fields.h"
#include "platform/url.h"

namespace veltro {
namespace platform {

class Transport;
class Connection;

// Cache policies a request may carry. The layer keeps no cache, so both load
// from the network; the value is carried for callers that look at it.
constexpr int kUseProtocolCachePolicy = 0;
constexpr int kReloadIgnoringCacheData = 1;

// The most body a transfer holds in memory unless told otherwise: far above
// any body an application loads whole (1 GiB downloads pass with room), yet
// an endless body is stopped at a size a desktop machine still has, before
// allocation fails or the system starts swapping.
constexpr uint64_t kDefaultMaxBodyBytes = uint64_t{4} << 30;

// A request, a plain value. An empty `url` (default-constructed) is a
// request that carries no URL: it cannot be loaded.
struct LOOMWIRE_EXPORT UrlRequest {
  Url url;
  std::string method = "GET";
  HeaderFields header_fields;
  std::vector<unsigned char> body;
  int cache_policy = kUseProtocolCachePolicy;
  // Idle time-out: the transfer fails when nothing arrives for this long,
  // connecting included. It never limits a long, steady download.
  double timeout_seconds = 60;
  // Total time limit in seconds, counted from Connection::Start across
  // redirects and authentication retries; the transfer fails with "The
  // request timed out." when it runs out. 0 (or less) means no limit.
  double total_timeout_seconds = 0;
  // The most body SendSynchronousRequest holds for this request; a larger
  // body fails with "The response exceeds the maximum size the application
  // holds.". Connections that hand their body to a delegate piece by piece
  // hold none, so this does not limit them.
  uint64_t max_body_bytes = kDefaultMaxBodyBytes;

  static UrlRequest WithUrl(Url url,
                            int cache_policy = kUseProtocolCachePolicy,
                            double timeout_seconds = 60);

  // Sets a header field, replacing one of the same name (any letter case).
  void SetValue(std::string_view name, std::string_view value);
  // The field's value, or nothing when the request does not carry it.
  std::optional<std::string> Value(std::string_view name) const;
};

// An HTTP response as received, shared and immutable.
class LOOMWIRE_EXPORT HttpResponse {
 public:
  HttpResponse(int status_code,
               ::veltro::platform::HeaderFields header_fields,
               int64_t expected_content_length,
               Url url);
  // From the header lines as received, "Name: value" each ending in "\n"
  // (blanks around the value are dropped); the field map is built when
  // first asked for.
  static std::shared_ptr<HttpResponse> FromFieldLines(
      int status_code,
      std::string field_lines,
      int64_t expected_content_length,
      Url url);
  HttpResponse(const HttpResponse& other);
  HttpResponse& operator=(const HttpResponse&) = delete;

  int StatusCode() const { return status_code_; }
  // Field names as first received; repeated fields joined with ", " (two
  // Set-Cookie fields arrive as one value). Values are UTF-8: bytes that are
  // not valid UTF-8 are read as ISO-8859-1.
  const ::veltro::platform::HeaderFields& HeaderFields() const;
  std::optional<std::string> ValueForHeaderField(std::string_view name) const;
  // The value of each Set-Cookie field in the order received, one entry per
  // field, neither joined nor split (text as in HeaderFields): one field is
  // one cookie, and a comma inside it is no separator. A response made from
  // a field map has that map's Set-Cookie value, if any, as its one field.
  const std::vector<std::string>& SetCookieFields() const;
  // The Content-Length, or -1 when the server sent none or the body is
  // content-coded (the length then counts the encoded bytes).
  int64_t ExpectedContentLength() const { return expected_content_length_; }
  // The URL this response answered: the last one of a redirect chain.
  const Url& GetUrl() const { return url_; }

 private:
  HttpResponse(int status_code,
               std::string field_lines,
               int64_t expected_content_length,
               Url url);

  int status_code_;
  int64_t expected_content_length_;
  Url url_;
  mutable std::string field_lines_;
  mutable std::once_flag fields_built_;
  mutable ::veltro::platform::HeaderFields header_fields_;
  mutable std::vector<std::string> set_cookie_fields_;
};

using HttpResponsePtr = std::shared_ptr<const HttpResponse>;

constexpr int kCredentialPersistenceNone = 0;
constexpr int kCredentialPersistenceForSession = 1;

struct LOOMWIRE_EXPORT Credential {
  std::string user;
  std::string password;
  int persistence = kCredentialPersistenceForSession;

  bool HasPassword() const { return !password.empty(); }
};

// A server's request for credentials (401 with a Basic or Digest
// WWW-Authenticate field, or 407 from a proxy). Answer it inside
// DidReceiveAuthenticationChallenge; a challenge left unanswered when that
// event returns is cancelled by the layer (DidCancelAuthenticationChallenge,
// then nothing more).
class LOOMWIRE_EXPORT AuthChallenge {
 public:
  enum class Disposition { kUnanswered, kUseCredential, kCancel, kContinue };

  AuthChallenge(int previous_failure_count,
                std::optional<Credential> proposed_credential,
                HttpResponsePtr failure_response,
                std::string authentication_method);

  // How many credentials the server refused so far in this transfer.
  int PreviousFailureCount() const { return previous_failure_count_; }
  // The user name and password of the URL, or after a refusal the
  // credential that was refused.
  const std::optional<Credential>& ProposedCredential() const {
    return proposed_credential_;
  }
  // The 401 (407) response that raised the challenge.
  const HttpResponsePtr& FailureResponse() const { return failure_response_; }
  // "Basic" or "Digest": the scheme the credential will be sent with.
  const std::string& AuthenticationMethod() const {
    return authentication_method_;
  }

  // Retries the request (body included) with the credential.
  void UseCredential(const Credential& credential);
  // Delivers the 401 (407) response and its body as the final response.
  void ContinueWithoutCredential();
  // Ends the connection with the failure "The user cancelled
  // authentication.".
  void Cancel();

  Disposition disposition() const { return disposition_; }
  const Credential& credential() const { return credential_; }

 private:
  int previous_failure_count_;
  std::optional<Credential> proposed_credential_;
  HttpResponsePtr failure_response_;
  std::string authentication_method_;
  Disposition disposition_ = Disposition::kUnanswered;
  Credential credential_;
};

// Kinds of failure. Each has one fixed English description.
enum class ErrorCode {
  kCancelled = 1,                // "cancelled"
  kUnsupportedUrl,               // "unsupported URL"
  kCannotFindHost,               // "A server with the specified hostname..."
  kCannotConnectToHost,          // "Could not connect to the server."
  kTimedOut,                     // "The request timed out."
  kTooManyRedirects,             // "too many HTTP redirects"
  kBadServerResponse,            // "There was a bad response from..."
  kSecureConnectionFailed,       // "An SSL error has occurred and..."
  kUserCancelledAuthentication,  // "The user cancelled authentication."
  kNetworkConnectionLost,        // "The network connection was lost."
  kFileDoesNotExist,             // "The requested file does not exist."
  kResponseTooLarge,             // "The response exceeds the maximum size..."
};

struct LOOMWIRE_EXPORT Error {
  int code = 0;
  std::string description;

  static Error FromCode(ErrorCode code);
  ErrorCode Kind() const { return static_cast<ErrorCode>(code); }
};

// The fixed description of a kind of failure.
LOOMWIRE_EXPORT const char* ErrorDescription(ErrorCode code);

// Receives the events of one connection, on the thread that started it.
// Order:
//   WillSendRequest(request, no response)          always first
//   then, for each redirect: WillSendRequest(next request, redirect response)
//   any number of DidReceiveAuthenticationChallenge, each answered
//   DidReceiveResponse, DidReceiveData*            the final response
//   exactly one of DidFinishLoading, DidFailWithError,
//     DidCancelAuthenticationChallenge             then nothing more
// A failure may come at any point after the first event. Inside any event
// the delegate may cancel the connection (no event follows), start other
// connections or run the run loop again. The connection keeps its delegate
// alive until its last event.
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

  // Whether the layer can load the request: http, https or file with a
  // well-formed URL, and a host for http and https. Sends nothing.
  static bool CanHandleRequest(const UrlRequest& request);

  // Stops the transfer; no further event is delivered, the delegate is
  // released. Safe from inside any event and more than once.
  void Cancel();

  // The request being sent (after the delegate's changes and redirects).
  const UrlRequest& CurrentRequest() const;
  bool IsFinished() const;

  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  struct State;  // the transport's record of the transfer

 private:
  friend class Transport;
  explicit Connection(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// The run loop of one thread: serves its connections and timers. Loops nest:
// an event handler may run the same loop again.
class LOOMWIRE_EXPORT RunLoop {
 public:
  using Clock = std::chrono::steady_clock;
  using TimerId = uint64_t;

  // This thread's run loop, created on first use, kept for the thread's life.
  static RunLoop& Current();

  // Waits, without spinning, until at least one event or timer has been
  // delivered or the deadline passes; delivers the events pending then.
  // Returns false at once when the loop has no source (no live connection,
  // no timer), true otherwise.
  bool RunOnce(Clock::time_point deadline);
  bool RunOnce() { return RunOnce(Clock::time_point::max()); }

  // Calls `callback` once from this loop after `delay`. A timer is a source.
  TimerId AddTimer(Clock::duration delay, std::function<void()> callback);
  // False when the timer already fired or never existed.
  bool CancelTimer(TimerId id);

  bool HasSources() const;

  ~RunLoop();
  RunLoop(const RunLoop&) = delete;
  RunLoop& operator=(const RunLoop&) = delete;

 private:
  friend Transport& CurrentTransport();
  RunLoop();
  std::unique_ptr<Transport> transport_;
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
