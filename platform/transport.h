// The engine behind RunLoop and Connection: one libcurl multi handle driven
// by curl_multi_socket_action from an epoll set, a queue of events that
// libcurl's callbacks fill and the loop delivers after libcurl returns, and
// the timers of the loop. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_TRANSPORT_H_
#define LOOMWIRE_PLATFORM_TRANSPORT_H_

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/connection.h"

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

  Transport* transport = nullptr;
  Connection* self = nullptr;
  std::shared_ptr<ConnectionDelegate> delegate;
  UrlRequest request;

  CURL* easy = nullptr;
  bool easy_configured = false;  // the shared options are already set
  bool easy_reusable = false;    // may skip the reset when it comes back
  curl_slist* header_list = nullptr;
  bool ended = false;            // last event delivered, or cancelled
  bool paused = false;           // held body overflowed; waiting for a decision
  bool flow_paused = false;      // waiting for queued body to be delivered
  bool resuming = false;         // libcurl hands over what it kept paused
  std::size_t queued_bytes = 0;  // body queued, not yet delivered
  bool completed = false;        // libcurl finished the current transfer
  int redirects = 0;

  // The origin of the first request, and the user name and password of its
  // URL: proposed to challenges from that origin only. A redirect's
  // Location never supplies a credential.
  std::string first_origin;
  std::optional<Credential> url_credential;
  // A credential given in a challenge: sent again to the same origin only.
  std::optional<Credential> credential;
  std::string credential_origin;
  long credential_auth = 0;  // CURLAUTH_BASIC or CURLAUTH_DIGEST
  bool credential_for_proxy = false;
  bool credential_sent = false;  // the current request carried it
  int auth_failures = 0;

  // The response being received.
  Mode mode = Mode::kHeaders;
  Hold hold = Hold::kNone;
  bool decision_queued = false;
  int status = 0;
  std::string field_lines;  // "Name: value\n" as received
  bool has_location = false;
  bool has_set_cookie = false;
  int64_t content_length = -1;
  bool content_length_conflict = false;
  bool content_coded = false;
  long offered_auth = 0;        // schemes of WWW-Authenticate
  long offered_proxy_auth = 0;  // schemes of Proxy-Authenticate
  HttpResponsePtr response;
  int64_t body_received = 0;  // decoded bytes queued so far
  std::vector<unsigned char> held_body;

  std::chrono::steady_clock::time_point last_activity;
  std::chrono::steady_clock::duration idle_limit{};
  std::size_t transferring_index = static_cast<std::size_t>(-1);
  uint64_t total_timer = 0;  // the total time limit's timer, 0 when none
  // Why a libcurl callback stopped the transfer (0: it did not); reported
  // instead of libcurl's own error for it.
  int callback_failure = 0;
};

// Body bytes queued for delivery: a plain buffer so that appending is one
// memcpy, reused across events.
struct Chunk {
  std::unique_ptr<unsigned char[]> bytes;
  std::size_t size = 0;
  std::size_t capacity = 0;
};

class Transport {
 public:
  using Clock = std::chrono::steady_clock;

  Transport();
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  std::shared_ptr<Connection> Start(
      const UrlRequest& request,
      std::shared_ptr<ConnectionDelegate> delegate);
  void Cancel(Connection::State& state);

  bool RunOnce(Clock::time_point deadline);
  uint64_t AddTimer(Clock::duration delay, std::function<void()> callback);
  bool CancelTimer(uint64_t id);
  bool HasSources() const;

  // Connections opened by libcurl so far (for tests of connection reuse).
  long ConnectionsOpened() const { return connections_opened_; }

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
    Error error;
  };
  struct Timer {
    std::function<void()> callback;
    bool internal = false;  // the loop's own; not a source
  };
  using TimerKey = std::pair<Clock::time_point, uint64_t>;

  static int SocketCallback(CURL* easy,
                            curl_socket_t socket,
                            int what,
                            void* transport,
                            void* assigned);
  static int TimerCallback(CURLM* multi, long timeout_ms, void* transport);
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

  // Event queue.
  Event& Queue(Connection::State& state, Event::Type type);
  void QueueData(Connection::State& state, const char* data, std::size_t n);
  void QueueFail(Connection::State& state, ErrorCode code);
  std::size_t DeliverPending();
  bool Deliver(Event& event);
  void DeliverToDelegate(Event& event,
                         Connection& connection,
                         Connection::State& state,
                         ConnectionDelegate& delegate);
  void End(Connection::State& state);

  // Transfers.
  void SendRequest(Connection::State& state, UrlRequest request);
  void StartTotalTimer(Connection::State& state);
  bool Configure(Connection::State& state);
  void DetachEasy(Connection::State& state);
  void ResetResponse(Connection::State& state);
  void HeaderLine(Connection::State& state, const char* data, std::size_t n);
  void HeadersComplete(Connection::State& state);
  void EnsureResponse(Connection::State& state);
  void TransferDone(Connection::State& state, CURLcode result);
  void QueueDecision(Connection::State& state);
  void QueueRedirect(Connection::State& state);
  void DeliverHeldAsFinal(Connection::State& state);
  void AfterChallenge(Connection::State& state, AuthChallenge& challenge);

  // Loop.
  void Poll(Clock::time_point wake);
  void SocketAction(curl_socket_t socket, int mask);
  void ReadDone();
  std::size_t FireDueTimers();
  void AttachTransferring(Connection::State& state);
  void DetachTransferring(Connection::State& state);
  void ScheduleSweep(Clock::time_point at);
  void SweepIdle();
  uint64_t AddTimerAt(Clock::time_point at, Timer timer);

  CURL* AcquireEasy(bool* configured);
  void ReleaseEasy(CURL* easy, bool reusable);
  Chunk TakeBuffer(std::size_t n, int64_t expected);
  void ReturnBuffer(Chunk&& buffer);

  CURLM* multi_ = nullptr;
  int epoll_fd_ = -1;
  Clock::time_point now_;
  Clock::time_point curl_deadline_ = Clock::time_point::max();
  std::deque<Event> events_;
  std::unordered_map<Connection*, std::shared_ptr<Connection>> active_;
  std::map<TimerKey, Timer> timers_;
  std::unordered_map<uint64_t, Clock::time_point> timer_index_;
  uint64_t next_timer_id_ = 1;
  std::size_t user_timers_ = 0;
  std::vector<Connection::State*> transferring_;  // easy handle in multi_
  uint64_t sweep_timer_ = 0;
  Clock::time_point sweep_at_ = Clock::time_point::max();
  std::vector<CURL*> easy_pool_;        // reset, no options
  std::vector<CURL*> configured_pool_;  // shared options set, plain GET
  std::vector<Chunk> buffer_pool_;
  long connections_opened_ = 0;
  bool in_curl_callback_ = false;  // a libcurl callback is running
};

// The transport of the current thread's run loop.
Transport& CurrentTransport();

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_TRANSPORT_H_
