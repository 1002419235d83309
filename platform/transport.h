// The engine behind RunLoop and Connection: the state machine of each
// connection (request, redirect, challenge, response, body, end) and the
// queue of events that libcurl's callbacks fill and the run loop delivers
// after libcurl returns, in order. It owns the event loop that drives the
// thread's one libcurl multi handle (platform/event_loop.h) and the pool of
// easy handles and body buffers (platform/easy_pool.h); the HTTP rules it
// applies are plain functions (platform/http_rules.h). Internal to the
// library.
#ifndef LOOMWIRE_PLATFORM_TRANSPORT_H_
#define LOOMWIRE_PLATFORM_TRANSPORT_H_

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <loomwire/platform/cache_transfer.h>
#include <loomwire/platform/connection.h>
#include <loomwire/platform/easy_pool.h>
#include <loomwire/platform/event_loop.h>
#include <loomwire/platform/head_capture.h>
#include <loomwire/platform/host_limits.h>
#include <loomwire/platform/proxy_settings.h>
#include <loomwire/platform/request_preparer.h>
#include <loomwire/platform/ring_queue.h>
#include <loomwire/platform/run_loop.h>
#include <loomwire/platform/transfer_info.h>

namespace veltro {
namespace platform {

// Redirects a transfer follows; the next one fails.
constexpr int kMaxRedirects = 20;
// Body of a redirect or 401 response kept while the delegate decides what
// to do with it. Past this the transfer waits (paused) for the decision.
constexpr std::size_t kMaxHeldBodyBytes = 1 << 20;

struct Connection::State {
  enum class Mode {
    kHeaders,  // waiting for the end of a response's header fields
    kStream,   // body goes to the delegate
    kHold,     // body kept until the delegate decides (redirect, challenge)
  };
  enum class Hold { kNone, kRedirect, kChallenge };

  // The header section of the response being received, and the response
  // made of it once complete.
  struct Head {
    int status = 0;
    std::string status_line;  // as received, without the line end
    std::string field_lines;  // "Name: value\n" as received
    // The head is a proxy's refusal of the tunnel to an https server; the
    // transfer fails with libcurl's error once it arrives.
    bool tunnel = false;
    bool has_location = false;
    bool has_set_cookie = false;
    bool has_hsts = false;  // a Strict-Transport-Security field came
    int64_t content_length = -1;
    bool content_length_conflict = false;
    bool content_coded = false;
    long offered_auth = 0;        // schemes of WWW-Authenticate
    long offered_proxy_auth = 0;  // schemes of Proxy-Authenticate
    HttpResponsePtr response;
  };

  // Where the body of the response being received goes.
  struct Body {
    Mode mode = Mode::kHeaders;
    Hold hold = Hold::kNone;
    bool decision_queued = false;  // the redirect or challenge is queued
    int64_t received = 0;          // decoded bytes queued so far
    std::vector<unsigned char> held;
  };

  // The origin of the first request, and the user name and password of its
  // URL: proposed to challenges from that origin only. A redirect's
  // Location never supplies a credential. A credential given in a
  // challenge is sent again to the same origin only. The proxy's
  // credential is apart: given for a 407, or known from the proxy
  // settings, it goes to the proxy only, whatever the origin.
  struct Credentials {
    bool first_seen = false;   // the first request was sent
    std::string first_origin;  // kept only when from_url has a credential
    std::optional<Credential> from_url;
    std::optional<Credential> given;
    std::string given_origin;
    long scheme = 0;    // CURLAUTH_BASIC or CURLAUTH_DIGEST
    bool sent = false;  // the current request carried it
    int failures = 0;

    std::optional<Credential> given_proxy;
    long proxy_scheme = 0;
    bool proxy_sent = false;  // the current request carried one
    int proxy_failures = 0;
  };

  // Why libcurl is paused, and the body queued but not yet delivered.
  struct Flow {
    bool hold_paused = false;   // held body overflowed; waiting for a decision
    bool queue_paused = false;  // waiting for queued body to be delivered
    bool resuming = false;      // libcurl hands over what it kept paused
    std::size_t queued_bytes = 0;
  };

  // What the event loop's idle sweep and total time limit look at.
  struct Timing {
    std::chrono::steady_clock::time_point last_activity;
    std::chrono::steady_clock::duration idle_limit{};
    std::size_t transferring_index = static_cast<std::size_t>(-1);
    uint64_t total_timer = 0;  // the total time limit's timer, 0 when none
    // In libcurl's queue, waiting for a connection (one being set up that
    // may multiplex, or the total limit): no idle time. Ends when libcurl
    // resolves, connects or sends for it.
    bool queued = false;
  };

  Transport* transport = nullptr;
  Connection* self = nullptr;
  std::size_t active_index = 0;  // its place in the transport's list
  std::shared_ptr<ConnectionDelegate> delegate;
  // The delegate, when it was started as one that prepares requests where
  // they lie (platform/request_preparer.h); null otherwise.
  RequestPreparer* preparer = nullptr;
  UrlRequest request;

  CURL* easy = nullptr;
  bool easy_reusable = false;  // may skip the reset when it comes back
  curl_slist* header_list = nullptr;
  bool ended = false;      // last event delivered, or cancelled
  bool completed = false;  // libcurl finished the current transfer
  int redirects = 0;
  // Why a libcurl callback stopped the transfer (0: it did not); reported
  // instead of libcurl's own error for it.
  int callback_failure = 0;

  // The transfer's place under the connection limits
  // (platform/host_limits.h).
  struct Slot {
    // The origin it counts against (platform/host_limits.h); null while
    // it holds no place and waits for none.
    HostLimits::Host* host = nullptr;
    uint64_t ticket = 0;  // the order of its first start
    bool waiting = false;
    bool held = false;
    bool counts_total = false;
  };

  Head head;
  Body body;
  Slot slot;
  Credentials auth;
  Flow flow;
  Timing timing;
  // The proxy settings the current request was configured with; null when
  // none were ever set (the environment's proxies apply).
  std::shared_ptr<const ProxySettings> proxy;
  // Added to at the end of each request of the transfer.
  TransferInfo info;
  // The heads sent and received, when the request asks for them.
  std::unique_ptr<HeadCapture> capture;
  // The protocol cache's part in the current request; null for requests
  // of cache policy kReloadIgnoringCacheData and others it has none in.
  std::unique_ptr<CacheTransfer> cache;
};

class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // `preparer`, when given, is the delegate itself as a RequestPreparer:
  // it is asked to prepare each request where it lies.
  std::shared_ptr<Connection> Start(
      UrlRequest request,
      std::shared_ptr<ConnectionDelegate> delegate,
      RequestPreparer* preparer = nullptr);
  void Cancel(Connection::State& state);

  bool RunOnce(Clock::time_point deadline);
  bool ServePending();
  int FileDescriptor() { return loop_.Descriptor(!events_.empty()); }
  uint64_t AddTimer(Clock::duration delay, std::function<void()> callback) {
    return loop_.AddTimer(delay, std::move(callback));
  }
  bool CancelTimer(uint64_t id) { return loop_.CancelTimer(id); }
  bool HasSources() const {
    return !events_.empty() || !active_.empty() || loop_.HasUserTimers();
  }

  // Connections opened by libcurl so far (for tests of connection reuse).
  long ConnectionsOpened() const { return connections_opened_; }

  // The most connections open at once to one host and in all; a transfer
  // beyond them waits, in order, until one is free. Idle connections are
  // kept up to `total` for reuse.
  void SetConnectionLimits(const ConnectionLimits& limits);
  const ConnectionLimits& GetConnectionLimits() const {
    return host_limits_.Limits();
  }

 private:
  struct Event {
    enum class Type {
      kWillSend,
      kChallenge,
      kResponse,
      kData,
      kFinish,
      kFail,
    };
    Type type;
    std::shared_ptr<Connection> connection;
    std::unique_ptr<UrlRequest> request;
    HttpResponsePtr response;
    Chunk data;
    std::unique_ptr<AuthChallenge> challenge;
    // Only a failure has one; kept out of line so that the events of every
    // transfer stay small to move through the queue.
    std::unique_ptr<Error> error;
  };

  // libcurl callbacks.
  static std::size_t HeaderCallback(char* data,
                                    std::size_t size,
                                    std::size_t count,
                                    void* state);
  static std::size_t WriteCallback(char* data,
                                   std::size_t size,
                                   std::size_t count,
                                   void* state);
  std::size_t Write(Connection::State& state, const char* data, std::size_t n);
  static int ProgressCallback(void* state,
                              curl_off_t dltotal,
                              curl_off_t dlnow,
                              curl_off_t ultotal,
                              curl_off_t ulnow);
  // The transfer left libcurl's queue: it resolves a name, opens a socket
  // or is about to send on a connection (new or reused).
  static int ResolverStartCallback(void* resolver, void* reserved, void* state);
  static int SocketOptionCallback(void* state,
                                  curl_socket_t socket,
                                  curlsocktype purpose);
  static int PrerequestCallback(void* state,
                                char* primary_ip,
                                char* local_ip,
                                int primary_port,
                                int local_port);
  static void LeaveQueue(Connection::State& state);

  // Event queue.
  Event& Queue(Connection::State& state, Event::Type type);
  void QueueData(Connection::State& state, const char* data, std::size_t n);
  // `cause` and `detail` as in Error.
  void QueueFail(Connection::State& state,
                 ErrorCode code,
                 int cause = 0,
                 std::string detail = {});
  std::size_t DeliverPending();
  bool Deliver(Event& event);
  void DeliverToDelegate(Event& event,
                         Connection& connection,
                         Connection::State& state,
                         ConnectionDelegate& delegate);
  void End(Connection::State& state);

  // Transfers.
  void SendRequest(Connection::State& state, UrlRequest request);
  // Hands the transfer to libcurl.
  void StartEasy(Connection::State& state);
  // Starts the waiting transfers the limits now leave room for.
  void StartWaiting();
  bool Configure(Connection::State& state);
  void DetachEasy(Connection::State& state);
  void ResetResponse(Connection::State& state);
  void HeaderLine(Connection::State& state, const char* data, std::size_t n);
  void HeadersComplete(Connection::State& state);
  bool IsTunnelHead(const Connection::State& state) const;
  void EnsureResponse(Connection::State& state);
  void ReadDone();
  void TransferDone(Connection::State& state, CURLcode result);
  void AddTransferInfo(Connection::State& state, long connects);
  void QueueDecision(Connection::State& state);
  void QueueRedirect(Connection::State& state);
  void DeliverHeldAsFinal(Connection::State& state);
  // The protocol cache answers: its response, then its body in pieces as
  // they are delivered, then the end.
  void ServeFromCache(Connection::State& state);
  void QueueCachedBody(Connection::State& state);
  void AfterChallenge(Connection::State& state, AuthChallenge& challenge);

  // The loop is declared first so that it goes last: the pool cleans its
  // handles up before the multi handle goes.
  EventLoop loop_;
  EasyPool pool_;
  RingQueue<Event> events_;
  // Every connection not yet ended, each at its state's active_index.
  std::vector<std::shared_ptr<Connection>> active_;
  long connections_opened_ = 0;
  HostLimits host_limits_;
  std::string origin_;  // SendRequest's, kept for its storage
  bool starting_waiting_ = false;  // StartWaiting is running
  bool closing_ = false;           // the destructor is running
  bool in_curl_callback_ = false;  // a libcurl callback is running
};

// The transport of the current thread's run loop.
Transport& CurrentTransport();

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_TRANSPORT_H_
