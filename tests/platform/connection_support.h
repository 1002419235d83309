// A delegate that records every event of a connection, for the transport's
// integration tests, and a bounded wait for it.
#ifndef LOOMWIRE_TESTS_PLATFORM_CONNECTION_SUPPORT_H_
#define LOOMWIRE_TESTS_PLATFORM_CONNECTION_SUPPORT_H_

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "loomwire/platform/url_loading.h"
#include "tests/support/test_server.h"

namespace loomwire_test {

using veltro::platform::AuthChallenge;
using veltro::platform::Connection;
using veltro::platform::ConnectionDelegate;
using veltro::platform::Credential;
using veltro::platform::Error;
using veltro::platform::HttpResponsePtr;
using veltro::platform::RunLoop;
using veltro::platform::Url;
using veltro::platform::UrlRequest;

// Records events as short texts: "send URL", "redirect STATUS URL",
// "challenge COUNT METHOD", "cancelled-challenge", "response STATUS",
// "finish", "fail DESCRIPTION" (data is counted, not listed). Hooks let a
// test act inside an event.
class Recorder : public ConnectionDelegate {
 public:
  // Records the event and the request before the hook runs, so a hook that cancels or copies
  // `events` already finds its own event there. Without a hook the request goes back unchanged.
  std::optional<UrlRequest> WillSendRequest(Connection& c,
                                            const UrlRequest& request,
                                            HttpResponsePtr redirect) override {
    // `redirect` is null for the first request; later it holds the redirecting response, so
    // "redirect 302 URL" pairs the old status with the new URL.
    if (redirect)
      events.push_back("redirect " + std::to_string(redirect->StatusCode()) +
                       " " + request.url.AbsoluteString());
    else
      events.push_back("send " + request.url.AbsoluteString());
    requests.push_back(request);
    if (on_will_send)
      return on_will_send(c, request, redirect);
    return request;
  }
  void DidReceiveAuthenticationChallenge(Connection& c,
                                         AuthChallenge& challenge) override {
    events.push_back("challenge " +
                     std::to_string(challenge.PreviousFailureCount()) + " " +
                     challenge.AuthenticationMethod());
    // One entry for each challenge, an empty optional where nothing was proposed, so the size
    // counts challenges and not credentials.
    proposed.push_back(challenge.ProposedCredential());
    if (on_challenge)
      on_challenge(c, challenge);
  }
  void DidCancelAuthenticationChallenge(Connection&, AuthChallenge&) override {
    events.push_back("cancelled-challenge");
    done = true;
  }
  void DidReceiveResponse(Connection& c, HttpResponsePtr r) override {
    events.push_back("response " + std::to_string(r->StatusCode()));
    response = r;
    if (on_response)
      on_response(c);
  }
  void DidReceiveData(Connection& c,
                      const unsigned char* data,
                      std::size_t length) override {
    // Only the first chunk is listed, because how a body is split can vary from run to run: a body
    // in three chunks gives one "data" and a `data_events` of 3.
    if (data_events == 0)
      events.push_back("data");
    ++data_events;
    body.append(reinterpret_cast<const char*>(data), length);
    if (on_data)
      on_data(c);
  }
  void DidFinishLoading(Connection& c) override {
    events.push_back("finish");
    // Set before the hook, so code run from `on_finish` already sees the load as ended.
    done = true;
    if (on_finish)
      on_finish(c);
  }
  void DidFailWithError(Connection&, const Error& e) override {
    events.push_back("fail " + e.description);
    error = e;
    done = true;
  }

  std::function<std::optional<UrlRequest>(Connection&,
                                          const UrlRequest&,
                                          HttpResponsePtr)>
      on_will_send;
  std::function<void(Connection&, AuthChallenge&)> on_challenge;
  std::function<void(Connection&)> on_response;
  std::function<void(Connection&)> on_data;
  std::function<void(Connection&)> on_finish;

  std::vector<std::string> events;
  std::vector<UrlRequest> requests;
  std::vector<std::optional<Credential>> proposed;
  HttpResponsePtr response;
  std::optional<Error> error;
  std::string body;
  int data_events = 0;
  // Set by a finish, a failure or a cancelled challenge, and polled by Load. Calling Cancel from a
  // hook does not set it here, so a test that cancels earlier needs its own bounded wait.
  bool done = false;
};

// Text that does not parse raises no error here: the request just keeps its default URL.
inline UrlRequest RequestFor(const std::string& text, double timeout = 20) {
  auto url = Url::Parse(text);
  UrlRequest request;
  if (url)
    request.url = *url;
  request.timeout_seconds = timeout;
  return request;
}

// Runs this thread's loop until `done` or the time is up.
inline void RunUntil(
    const std::function<bool()>& done,
    std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  // Fixed once, so a steady flow of events cannot stretch the limit.
  auto deadline = RunLoop::Clock::now() + limit;
  while (!done() && RunLoop::Clock::now() < deadline) {
    // A false result ends the wait early, perhaps with `done` still false. Nothing is returned, so
    // callers must check the outcome themselves.
    if (!RunLoop::Current().RunOnce(deadline))
      break;
  }
}

// Starts `request` with `recorder` and runs the loop until its last event.
inline std::shared_ptr<Connection> Load(const UrlRequest& request,
                                        std::shared_ptr<Recorder> recorder) {
  // There is no wait when Start gives no connection. Capturing `recorder` by reference holds
  // because the wait ends before this function returns.
  auto connection = Connection::Start(request, recorder);
  if (connection)
    RunUntil([&] { return recorder->done; });
  return connection;
}

// The body of /bytes?n=N.
inline std::string Pattern(std::size_t n) {
  return BytesPattern(n);
}

}  // namespace loomwire_test

#endif  // LOOMWIRE_TESTS_PLATFORM_CONNECTION_SUPPORT_H_
