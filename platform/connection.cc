/*
 * Passes a connection's calls on to the Transport that runs it, and builds a blocking request from
 * the same parts. Starting a connection goes to the current transport, while the accessors read
 * the State given at construction. SendSynchronousRequest instead starts its request on a separate
 * transport of the calling thread and runs that one until its delegate has recorded a final event;
 * the result is then read from the delegate's fields.
 */
#include "loomwire/platform/connection.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <utility>

#include "loomwire/platform/origin.h"
#include "loomwire/platform/transport.h"

namespace veltro {
namespace platform {
namespace {

// Collects what a synchronous request needs; answers a challenge from the
// request's own origin once with the URL's credential, else takes the 401
// as the response. The body it holds is limited to the request's
// max_body_bytes.
class SynchronousDelegate : public ConnectionDelegate {
 public:
  // SIZE_MAX caps the limit where size_t is narrower than 64 bits; a plain cast would keep only
  // the low bits.
  SynchronousDelegate(const Url& url, uint64_t max_body_bytes)
      : origin_(Origin(url)),
        max_body_bytes_(static_cast<std::size_t>(
            std::min<uint64_t>(max_body_bytes, SIZE_MAX))) {}

  void DidReceiveAuthenticationChallenge(Connection&,
                                         AuthChallenge& challenge) override {
    // A redirect can lead to another origin, so the origin that sent the challenge is compared;
    // otherwise the URL's password could go to a different host.
    const auto& proposed = challenge.ProposedCredential();
    const HttpResponsePtr& failure = challenge.FailureResponse();
    if (challenge.PreviousFailureCount() == 0 && proposed &&
        proposed->HasPassword() && failure &&
        Origin(failure->GetUrl()) == origin_)
      challenge.UseCredential(*proposed);
    else
      challenge.ContinueWithoutCredential();
  }
  void DidReceiveResponse(Connection&, HttpResponsePtr response) override {
    response_ = std::move(response);
    body_.clear();
    if (response_->ExpectedContentLength() > 0) {
      // Reserve from the announced length only up to a small bound: a
      // server may announce far more than it sends.
      constexpr std::size_t kMaxReserve = 1 << 20;
      // An announced 10 GB reserves at most 1 MiB (1 << 20), or max_body_bytes_ if that is
      // smaller.
      std::size_t reserve =
          std::min({kMaxReserve, max_body_bytes_,
                    static_cast<std::size_t>(std::min<int64_t>(
                        response_->ExpectedContentLength(), kMaxReserve))});
      body_.reserve(reserve);
    }
  }
  void DidReceiveData(Connection& connection,
                      const unsigned char* data,
                      std::size_t length) override {
    // The length is compared first so that the subtraction cannot wrap. With a limit of 10, 7
    // bytes held and 4 arriving, 7 > 6 ends the transfer.
    if (length > max_body_bytes_ || body_.size() > max_body_bytes_ - length ||
        !Append(data, length)) {
      // Too large to hold, or memory ran out: the transfer ends here
      // instead of taking the process down.
      std::vector<unsigned char>().swap(body_);
      // Recorded before Cancel, so the waiting loop finds done_ set and the caller gets this
      // error.
      error_ = Error::FromCode(ErrorCode::kResponseTooLarge);
      done_ = true;
      connection.Cancel();
    }
  }
  void DidFinishLoading(Connection&) override {
    finished_ = true;
    done_ = true;
  }
  void DidFailWithError(Connection&, const Error& error) override {
    error_ = error;
    done_ = true;
  }
  void DidCancelAuthenticationChallenge(Connection&, AuthChallenge&) override {
    error_ = Error::FromCode(ErrorCode::kUserCancelledAuthentication);
    done_ = true;
  }

  const std::string origin_;
  bool done_ = false;
  bool finished_ = false;
  HttpResponsePtr response_;
  std::vector<unsigned char> body_;
  Error error_;

 private:
  // Grows the body geometrically but never past the limit, so a body near
  // the limit does not reserve twice its size.
  bool Append(const unsigned char* data, std::size_t length) {
    // Cannot overflow: DidReceiveData has already checked that the sum is within max_body_bytes_.
    std::size_t needed = body_.size() + length;
    try {
      if (needed > body_.capacity()) {
        // With a limit of 1000, a capacity of 600 and 700 bytes needed, doubling gives 1200, which
        // is cut to 1000.
        std::size_t grown =
            body_.capacity() > SIZE_MAX / 2 ? SIZE_MAX : body_.capacity() * 2;
        body_.reserve(std::max(needed, std::min(grown, max_body_bytes_)));
      }
      body_.insert(body_.end(), data, data + length);
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  }

  std::size_t max_body_bytes_;
};

Transport& SynchronousTransport() {
  // One per thread, made on first use and kept until the thread ends, so later synchronous
  // requests on that thread reuse it.
  static thread_local Transport transport;
  return transport;
}

}  // namespace

Connection::Connection(State* state) : state_(state) {}

Connection::~Connection() = default;

std::shared_ptr<Connection> Connection::Start(
    const UrlRequest& request,
    std::shared_ptr<ConnectionDelegate> delegate) {
  return CurrentTransport().Start(request, std::move(delegate));
}

std::shared_ptr<Connection> Connection::Start(
    UrlRequest&& request,
    std::shared_ptr<ConnectionDelegate> delegate) {
  return CurrentTransport().Start(std::move(request), std::move(delegate));
}

bool Connection::CanHandleRequest(const UrlRequest& request) {
  const Url& url = request.url;
  if (url.AbsoluteString().empty())
    return false;
  if (url.IsHttpOrHttps()) {
    auto host = url.HostView();
    return host && !host->empty();
  }
  return url.SchemeIs("file");
}

void Connection::Cancel() {
  // Keeps this object alive through the call, in case the last other reference to it is dropped
  // meanwhile.
  std::shared_ptr<Connection> self = shared_from_this();
  if (state_->transport)
    state_->transport->Cancel(*state_);
}

const UrlRequest& Connection::CurrentRequest() const {
  return state_->request;
}

bool Connection::IsFinished() const {
  return state_->ended;
}

const TransferInfo& Connection::Info() const {
  return state_->info;
}

const std::vector<RequestHead>& Connection::RequestHeads() const {
  // On the heap and never freed, so the returned reference stays valid even while static objects
  // are destroyed at exit.
  static const std::vector<RequestHead>* const none =
      new std::vector<RequestHead>();
  return state_->capture ? state_->capture->heads() : *none;
}

ConnectionDelegate::~ConnectionDelegate() = default;

std::optional<UrlRequest> ConnectionDelegate::WillSendRequest(
    Connection&,
    const UrlRequest& request,
    HttpResponsePtr) {
  return request;
}

void ConnectionDelegate::DidReceiveAuthenticationChallenge(
    Connection&,
    AuthChallenge& challenge) {
  challenge.ContinueWithoutCredential();
}

void ConnectionDelegate::DidCancelAuthenticationChallenge(Connection&,
                                                          AuthChallenge&) {}
void ConnectionDelegate::DidReceiveResponse(Connection&, HttpResponsePtr) {}
void ConnectionDelegate::DidReceiveData(Connection&,
                                        const unsigned char*,
                                        std::size_t) {}
void ConnectionDelegate::DidFinishLoading(Connection&) {}
void ConnectionDelegate::DidFailWithError(Connection&, const Error&) {}

std::optional<std::vector<unsigned char>> SendSynchronousRequest(
    const UrlRequest& request,
    HttpResponsePtr* response,
    Error* error) {
  auto delegate = std::make_shared<SynchronousDelegate>(request.url,
                                                        request.max_body_bytes);
  Transport& transport = SynchronousTransport();
  std::shared_ptr<Connection> connection = transport.Start(request, delegate);
  if (!connection) {
    // Without a connection no event will come, so the delegate is completed by hand and the loop
    // is skipped.
    delegate->error_ = Error::FromCode(ErrorCode::kUnsupportedUrl);
    delegate->done_ = true;
  }
  // Every transfer ends with a final event (the idle time-out sees to a
  // silent server), so this loop ends.
  while (!delegate->done_ &&
         transport.RunOnce(RunLoop::Clock::time_point::max())) {
  }
  // The loop also stops when RunOnce returns false, with the transfer perhaps still open;
  // cancelling keeps it from lingering on the thread's transport.
  if (connection)
    connection->Cancel();
  // Given on failure too, and null when no head had arrived.
  if (response)
    *response = delegate->response_;
  if (delegate->finished_)
    return std::move(delegate->body_);
  // done_ still false means that no final event came, which is reported as cancelled. On success
  // *error is left untouched.
  if (error)
    *error = delegate->done_ ? delegate->error_
                             : Error::FromCode(ErrorCode::kCancelled);
  return std::nullopt;
}

}  // namespace platform
}  // namespace veltro
