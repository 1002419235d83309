// The connection state machine: a request sent, its response head read,
// the body streamed or held, a redirect or challenge decided, the end. It
// is one file of about a thousand lines because each step hands the
// connection to the next through the same state and event queue, from libcurl's
// callbacks and from delivery alike; the parts that stand alone (the HTTP
// rules, the request's libcurl options, the handle pool, the event loop)
// have files of their own.
#include "loomwire/platform/transport.h"

#include <algorithm>
#include <cstring>

#include "loomwire/platform/escapes.h"
#include "loomwire/platform/hsts.h"
#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/http_rules.h"
#include "loomwire/platform/origin.h"
#include "loomwire/platform/request_options.h"

namespace veltro {
namespace platform {
namespace {

using State = Connection::State;

// Undelivered body past which libcurl waits for the delegate to catch up.
constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
// Header fields of one response kept at most; a server sending more is
// misbehaving, and the fields are held in memory until the response goes.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
// Uploads bigger than this report their progress as activity, so a long
// upload to a server that says nothing until the end is not idle.
constexpr std::size_t kUploadProgressBytes = 64 * 1024;

}  // namespace

// ---------------------------------------------------------------------------
// Setup and teardown.

Transport::Transport()
    : loop_([this](State& state) {
        bool idle = Clock::now() - state.timing.last_activity >=
                    state.timing.idle_limit;
        QueueFail(state, ErrorCode::kTimedOut, 0,
                  idle ? "nothing received within the time-out"
                       : "the total time limit passed");
      }),
      pool_(&Transport::HeaderCallback, &Transport::WriteCallback) {
  curl_multi_setopt(loop_.multi(), CURLMOPT_MAX_CONCURRENT_STREAMS,
                    kStreamsPerConnection);
  SetConnectionLimits(ConnectionLimits());
}

void Transport::SetConnectionLimits(const ConnectionLimits& limits) {
  ConnectionLimits set;
  set.per_host = std::max(0L, limits.per_host);
  set.total = std::max(0L, limits.total);
  host_limits_.SetLimits(set);
  // libcurl enforces the same on connections: the queue above keeps the
  // order, libcurl bounds what a multiplexing host opens.
  CURLM* multi = loop_.multi();
  curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, set.per_host);
  curl_multi_setopt(multi, CURLMOPT_MAX_TOTAL_CONNECTIONS, set.total);
  // Connections kept open for reuse once their transfers are done. With
  // no total, libcurl's own default (four per handle added) applies.
  if (set.total > 0)
    curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, set.total);
  StartWaiting();
}

void Transport::StartWaiting() {
  if (starting_waiting_ || closing_)
    return;
  starting_waiting_ = true;
  while (State* next = host_limits_.Next())
    StartEasy(*next);
  starting_waiting_ = false;
}

Transport::~Transport() {
  // The thread is ending: connections still running stop without events.
  closing_ = true;
  auto active = std::move(active_);
  for (auto& connection : active) {
    State& state = *connection->state_;
    state.ended = true;
    DetachEasy(state);
    state.preparer = nullptr;
    state.delegate.reset();
    state.transport = nullptr;
  }
  events_.clear();
  active.clear();
}

// ---------------------------------------------------------------------------
// Connections.

std::shared_ptr<Connection> Transport::Start(
    UrlRequest request,
    std::shared_ptr<ConnectionDelegate> delegate,
    RequestPreparer* preparer) {
  if (!delegate || request.url.AbsoluteString().empty())
    return nullptr;
  // One allocation for the connection, its state and its reference count.
  struct Allocated : Connection {
    Allocated() : Connection(&held) {}
    State held;
  };
  auto allocated = std::make_shared<Allocated>();
  State& state = allocated->held;
  state.transport = this;
  state.preparer = preparer;
  state.delegate = std::move(delegate);
  state.request = std::move(request);
  state.self = allocated.get();
  state.active_index = active_.size();
  std::shared_ptr<Connection> connection = std::move(allocated);
  active_.push_back(connection);
  // The first request is offered from state.request itself.
  Queue(state, Event::Type::kWillSend);
  loop_.StartTotalTimer(state);
  return connection;
}

void Transport::Cancel(State& state) {
  if (state.ended)
    return;
  state.ended = true;
  End(state);
}

// Drops everything the connection holds. The delegate goes last: it may
// own the last reference to the connection.
void Transport::End(State& state) {
  state.ended = true;
  DetachEasy(state);
  state.cache.reset();  // a body being stored and not whole is dropped
  loop_.StopTotalTimer(state);
  std::shared_ptr<ConnectionDelegate> delegate = std::move(state.delegate);
  state.preparer = nullptr;   // it is the delegate
  state.transport = nullptr;  // a later Cancel has nothing to reach
  std::shared_ptr<Connection> keep;
  const std::size_t index = state.active_index;
  if (index < active_.size() && active_[index].get() == state.self) {
    keep = std::move(active_[index]);
    if (index + 1 < active_.size()) {
      active_[index] = std::move(active_.back());
      active_[index]->state_->active_index = index;
    }
    active_.pop_back();
  }
  delegate.reset();
}

void Transport::DetachEasy(State& state) {
  loop_.DetachTransferring(state);
  if (state.flow.queue_paused)
    state.easy_reusable = false;  // a paused handle goes through a reset
  state.flow.queue_paused = false;
  if (state.easy) {
    curl_multi_remove_handle(loop_.multi(), state.easy);
    pool_.ReleaseEasy(state.easy, state.easy_reusable);
    state.easy = nullptr;
  }
  if (state.header_list) {
    curl_slist_free_all(state.header_list);
    state.header_list = nullptr;
  }
  state.flow.hold_paused = false;
  if (state.slot.held || state.slot.waiting) {
    host_limits_.Release(state);
    StartWaiting();
  }
}

Transport::Event& Transport::Queue(State& state, Event::Type type) {
  events_.emplace_back();
  Event& event = events_.back();
  event.type = type;
  event.connection = state.self->shared_from_this();
  loop_.NotifyQueued();
  return event;
}

void Transport::QueueData(State& state, const char* data, std::size_t n) {
  if (!events_.empty()) {
    Event& last = events_.back();
    if (last.type == Event::Type::kData &&
        last.connection.get() == state.self &&
        last.data.size + n <= last.data.capacity) {
      std::memcpy(last.data.bytes.get() + last.data.size, data, n);
      last.data.size += n;
      state.body.received += static_cast<int64_t>(n);
      state.flow.queued_bytes += n;
      return;
    }
  }
  int64_t expected = -1;
  if (state.head.response && state.head.response->ExpectedContentLength() >= 0)
    expected = std::max<int64_t>(
        0, state.head.response->ExpectedContentLength() - state.body.received);
  state.body.received += static_cast<int64_t>(n);
  state.flow.queued_bytes += n;
  Event& event = Queue(state, Event::Type::kData);
  event.data = pool_.TakeBuffer(n, expected);
  std::memcpy(event.data.bytes.get(), data, n);
  event.data.size = n;
}

void Transport::QueueFail(State& state,
                          ErrorCode code,
                          int cause,
                          std::string detail) {
  // libcurl forbids removing a handle from inside its own callbacks; there
  // the handle stays paused until the failure is delivered and ends it.
  if (!in_curl_callback_)
    DetachEasy(state);
  Event& event = Queue(state, Event::Type::kFail);
  event.error = std::make_unique<Error>(Error::FromCode(code));
  event.error->cause = cause;
  event.error->detail = std::move(detail);
}

std::size_t Transport::DeliverPending() {
  std::size_t delivered = 0;
  // Events queued while these are delivered wait for the next pass, so one
  // pass always ends.
  std::size_t budget = events_.size();
  while (budget-- > 0 && !events_.empty()) {
    Event event = events_.PopFront();
    if (Deliver(event))
      ++delivered;
    if (event.type == Event::Type::kData)
      pool_.ReturnBuffer(std::move(event.data));
  }
  return delivered;
}

bool Transport::Deliver(Event& event) {
  // Held for the call: a delegate may cancel and drop the connection, or
  // drop its own last reference, from inside an event.
  std::shared_ptr<Connection> connection = event.connection;
  State& state = *connection->state_;
  if (state.ended)
    return false;
  std::shared_ptr<ConnectionDelegate> delegate = state.delegate;
  try {
    DeliverToDelegate(event, *connection, state, *delegate);
  } catch (...) {
    // A delegate that throws ends its connection, so that nothing of it
    // stays behind in the loop; the exception goes on to whoever runs it.
    state.flow.resuming = false;
    End(state);
    events_.RemoveIf([&connection](const Event& queued) {
      return queued.connection == connection;
    });
    throw;
  }
  return true;
}

void Transport::DeliverToDelegate(Event& event,
                                  Connection& connection,
                                  State& state,
                                  ConnectionDelegate& delegate) {
  switch (event.type) {
    case Event::Type::kWillSend: {
      bool redirect = event.response != nullptr;
      // The first request is offered from state.request itself.
      UrlRequest& offered = event.request ? *event.request : state.request;
      std::optional<UrlRequest> next;
      bool accepted;
      if (state.preparer) {
        // Changed where it lies: no copy of the request.
        accepted =
            state.preparer->PrepareRequest(connection, offered, event.response);
      } else {
        next = delegate.WillSendRequest(connection, offered, event.response);
        accepted = next.has_value();
      }
      if (state.ended)
        break;
      if (!accepted) {
        if (redirect)
          DeliverHeldAsFinal(state);
        else
          End(state);  // refusing the first request cancels it
        break;
      }
      if (redirect)
        ++state.redirects;
      SendRequest(state, next ? std::move(*next) : std::move(offered));
      break;
    }
    case Event::Type::kChallenge:
      delegate.DidReceiveAuthenticationChallenge(connection, *event.challenge);
      if (!state.ended)
        AfterChallenge(state, *event.challenge);
      break;
    case Event::Type::kResponse:
      delegate.DidReceiveResponse(connection, event.response);
      break;
    case Event::Type::kData:
      state.flow.queued_bytes -= event.data.size;
      delegate.DidReceiveData(connection, event.data.bytes.get(),
                              event.data.size);
      if (!state.ended && state.cache && state.cache->Serving()) {
        QueueCachedBody(state);
        break;
      }
      if (state.flow.queue_paused && state.flow.queued_bytes == 0 &&
          !state.ended && state.easy) {
        // libcurl hands over what it kept while paused from inside this
        // call. That is already in memory, so all of it is queued: pausing
        // again would make libcurl copy the rest into a new buffer, once
        // per pause.
        state.flow.queue_paused = false;
        state.flow.resuming = true;
        curl_easy_pause(state.easy, CURLPAUSE_CONT);
        state.flow.resuming = false;
      }
      break;
    case Event::Type::kFinish:
      state.ended = true;
      delegate.DidFinishLoading(connection);
      End(state);
      break;
    case Event::Type::kFail:
      state.ended = true;
      delegate.DidFailWithError(connection, *event.error);
      End(state);
      break;
  }
}

void Transport::AfterChallenge(State& state, AuthChallenge& challenge) {
  switch (challenge.disposition()) {
    case AuthChallenge::Disposition::kUseCredential: {
      // A 407 is the proxy's: its credential goes to the proxy only, and the
      // server's credential stays as it was.
      bool for_proxy = state.head.status == 407;
      long offered =
          for_proxy ? state.head.offered_proxy_auth : state.head.offered_auth;
      long scheme =
          (offered & CURLAUTH_DIGEST) ? CURLAUTH_DIGEST : CURLAUTH_BASIC;
      if (for_proxy) {
        state.auth.given_proxy = challenge.credential();
        state.auth.proxy_scheme = scheme;
      } else {
        state.auth.given = challenge.credential();
        state.auth.given_origin = Origin(state.request.url);
        state.auth.scheme = scheme;
      }
      // The credential answers the challenge: a caller's own field would
      // replace what libcurl sends for it.
      UrlRequest again = state.request;
      again.header_fields.erase(for_proxy ? "Proxy-Authorization"
                                          : "Authorization");
      SendRequest(state, std::move(again));
      break;
    }
    case AuthChallenge::Disposition::kCancel:
      QueueFail(state, ErrorCode::kUserCancelledAuthentication);
      break;
    case AuthChallenge::Disposition::kContinue:
      DeliverHeldAsFinal(state);
      break;
    case AuthChallenge::Disposition::kUnanswered: {
      // Left unanswered: the layer cancels it, and that is the last event.
      std::shared_ptr<Connection> connection = state.self->shared_from_this();
      std::shared_ptr<ConnectionDelegate> delegate = state.delegate;
      state.ended = true;
      DetachEasy(state);
      delegate->DidCancelAuthenticationChallenge(*connection, challenge);
      End(state);
      break;
    }
  }
}

// The response that was held (a redirect the delegate did not follow, a
// challenge answered without a credential) becomes the final response.
void Transport::DeliverHeldAsFinal(State& state) {
  state.body.mode = State::Mode::kStream;
  state.body.hold = State::Hold::kNone;
  Event& response = Queue(state, Event::Type::kResponse);
  response.response = state.head.response;
  if (!state.body.held.empty()) {
    Event& data = Queue(state, Event::Type::kData);
    data.data = pool_.TakeBuffer(state.body.held.size(), 0);
    std::memcpy(data.data.bytes.get(), state.body.held.data(),
                state.body.held.size());
    data.data.size = state.body.held.size();
    state.flow.queued_bytes += data.data.size;
    state.body.held.clear();
  }
  if (state.completed) {
    Queue(state, Event::Type::kFinish);
  } else if (state.flow.hold_paused && state.easy) {
    state.flow.hold_paused = false;
    state.timing.last_activity = Clock::now();
    curl_easy_pause(state.easy, CURLPAUSE_CONT);
  }
}

// ---------------------------------------------------------------------------
// Sending a request.

void Transport::SendRequest(State& state, UrlRequest request) {
  DetachEasy(state);
  state.cache.reset();
  state.request = std::move(request);
  if (auto https = HstsUpgrade(state.request.url))
    state.request.url = std::move(*https);
  // Worked out once per request: the credentials and the host limits
  // both go by it.
  AssignOrigin(state.request.url, origin_);
  const std::string& origin = origin_;
  if (!state.auth.first_seen) {
    state.auth.first_seen = true;
    state.auth.from_url = UrlCredential(state.request.url);
    // Only that credential goes by the first origin.
    if (state.auth.from_url)
      state.auth.first_origin = origin;
  }
  if (!Connection::CanHandleRequest(state.request)) {
    QueueFail(state, ErrorCode::kUnsupportedUrl);
    return;
  }
  if (state.auth.given && origin != state.auth.given_origin)
    state.auth.given.reset();
  ResetResponse(state);
  state.completed = false;
  state.callback_failure = 0;
  if (state.request.cache_policy == kUseProtocolCachePolicy) {
    state.cache = CacheTransfer::Begin(state.request);
    if (state.cache && state.cache->Fresh()) {
      ServeFromCache(state);
      return;
    }
  }
  if (host_limits_.Acquire(state, origin))
    StartEasy(state);
}

void Transport::StartEasy(State& state) {
  state.easy = pool_.AcquireEasy();
  if (!state.easy || !Configure(state) ||
      curl_multi_add_handle(loop_.multi(), state.easy) != CURLM_OK) {
    QueueFail(state, ErrorCode::kBadServerResponse);
    return;
  }
  state.timing.last_activity = Clock::now();
  state.timing.idle_limit = IdleLimit(state.request);
  // Until libcurl takes it out of its queue, the transfer waits for a
  // connection: its idle clock has not started.
  state.timing.queued = true;
  loop_.AttachTransferring(state);
}

bool Transport::Configure(State& state) {
  CURL* easy = state.easy;
  const UrlRequest& request = state.request;
  // libcurl keeps its own copy: the URL as it stands goes unless it has a
  // fragment or user info to drop.
  const std::string& absolute = request.url.AbsoluteString();
  std::string stripped;
  const char* url = absolute.c_str();
  if (request.url.UserView() || absolute.find('#') != std::string::npos) {
    stripped = TransferUrl(request.url);
    url = stripped.c_str();
  }
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, url) == CURLE_OK;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &state);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_FUNCTION,
                   &Transport::ResolverStartCallback);
  curl_easy_setopt(easy, CURLOPT_RESOLVER_START_DATA, &state);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION,
                   &Transport::SocketOptionCallback);
  curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &state);
  curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION,
                   &Transport::PrerequestCallback);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, &state);
  // HTTP/2 only where it can be negotiated (TLS): there a transfer waits
  // for a connection being set up, to share it as a stream. Plain http
  // speaks HTTP/1.1 and never waits for a connection that could multiplex.
  bool tls = request.url.SchemeIs("https");
  curl_easy_setopt(
      easy, CURLOPT_HTTP_VERSION,
      tls ? long{CURL_HTTP_VERSION_2TLS} : long{CURL_HTTP_VERSION_1_1});
  curl_easy_setopt(easy, CURLOPT_PIPEWAIT, tls ? 1L : 0L);
  // Anything beyond a plain GET without credentials sends the handle
  // through a reset when it comes back.
  state.easy_reusable =
      request.method == "GET" && request.body.empty() && !state.auth.given;

  if (request.capture_request_heads) {
    if (!state.capture)
      state.capture = std::make_unique<HeadCapture>();
    state.capture->Attach(easy);
    state.easy_reusable = false;  // verbose stays on until a reset
  }

  // The body stays in state.request while libcurl sends.
  SetMethodAndBody(easy, request);
  if (request.body.size() > kUploadProgressBytes) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION,
                     &Transport::ProgressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  // Set on every handle, reused or not, so that one request's limit does
  // not stay behind for the next.
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS,
                   ConnectLimitMilliseconds(request));

  const char* user_agent = nullptr;
  state.header_list = FieldList(request, &user_agent);
  // Set on every handle: a reused one still has the last transfer's.
  curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent);
  if (state.cache) {
    // A stale stored response is revalidated with its validators.
    for (const std::string& line : state.cache->ConditionalFields()) {
      if (curl_slist* next = curl_slist_append(state.header_list, line.c_str()))
        state.header_list = next;
    }
  }
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, state.header_list);

  state.auth.sent = false;
  if (state.auth.given) {
    SetCredential(easy, *state.auth.given, false, state.auth.scheme);
    state.auth.sent = true;
  }

  // Proxy options make the handle go through a reset when it comes back,
  // so that a handle taken again never keeps a proxy or its credential
  // after the settings change.
  state.proxy = CurrentProxySettings();
  state.auth.proxy_sent = false;
  if (state.proxy) {
    ApplyProxySettings(easy, *state.proxy);
    state.auth.proxy_sent = state.proxy->Known().has_value();
    state.easy_reusable = false;
  }
  if (state.auth.given_proxy) {
    SetCredential(easy, *state.auth.given_proxy, true, state.auth.proxy_scheme);
    state.auth.proxy_sent = true;
    state.easy_reusable = false;
  }
  return ok;
}

void Transport::ResetResponse(State& state) {
  state.body.mode = State::Mode::kHeaders;
  state.body.hold = State::Hold::kNone;
  state.body.decision_queued = false;
  state.head.status = 0;
  state.head.status_line.clear();
  state.head.tunnel = false;
  state.head.field_lines.clear();
  state.head.field_lines.reserve(512);  // moved into each response
  state.body.received = 0;
  state.head.has_location = false;
  state.head.has_set_cookie = false;
  state.head.has_hsts = false;
  state.head.content_length = -1;
  state.head.content_length_conflict = false;
  state.head.content_coded = false;
  state.head.offered_auth = 0;
  state.head.offered_proxy_auth = 0;
  state.head.response.reset();
  state.body.held.clear();
}

// ---------------------------------------------------------------------------
// libcurl callbacks: they record and queue, nothing more.

// An exception must not cross libcurl's frames: a callback that fails
// (memory ran out) records why and stops the transfer, which then fails
// with that reason.
std::size_t Transport::HeaderCallback(char* data,
                                      std::size_t size,
                                      std::size_t count,
                                      void* user) {
  auto& state = *static_cast<State*>(user);
  std::size_t n = size * count;
  state.timing.last_activity = state.transport->loop_.Now();
  if (state.head.field_lines.size() + n > kMaxHeaderBytes)
    return 0;  // ends the transfer: a bad response
  try {
    state.transport->HeaderLine(state, data, n);
  } catch (...) {
    state.callback_failure = static_cast<int>(ErrorCode::kResponseTooLarge);
    return 0;
  }
  return n;
}

std::size_t Transport::WriteCallback(char* data,
                                     std::size_t size,
                                     std::size_t count,
                                     void* user) {
  auto& state = *static_cast<State*>(user);
  try {
    return state.transport->Write(state, data, size * count);
  } catch (...) {
    state.transport->in_curl_callback_ = false;
    state.callback_failure = static_cast<int>(ErrorCode::kResponseTooLarge);
    return 0;
  }
}

std::size_t Transport::Write(State& state, const char* data, std::size_t n) {
  state.timing.last_activity = loop_.Now();
  if (state.body.mode == State::Mode::kHeaders)
    EnsureResponse(state);  // file URLs have no header fields
  if (state.body.mode == State::Mode::kStream) {
    if (state.cache && state.cache->Serving())
      return n;  // a 304 has no body; the stored one is delivered
    // libcurl reads for as long as the socket has data; past this much
    // undelivered body the transfer waits for the delegate to catch up, so
    // memory stays bounded and the queued pieces stay in the cache.
    if (state.flow.queued_bytes >= kMaxQueuedBytes && !state.flow.resuming) {
      state.flow.queue_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    QueueData(state, data, n);
    if (state.cache)
      state.cache->OnBody(reinterpret_cast<const unsigned char*>(data), n);
    return n;
  }
  if (state.body.held.size() + n > kMaxHeldBodyBytes) {
    if (!state.body.decision_queued) {
      in_curl_callback_ = true;
      QueueDecision(state);
      in_curl_callback_ = false;
    }
    state.flow.hold_paused = true;
    state.easy_reusable = false;  // a paused handle goes through a reset
    return CURL_WRITEFUNC_PAUSE;
  }
  state.body.held.insert(state.body.held.end(), data, data + n);
  return n;
}

int Transport::ProgressCallback(void* user,
                                curl_off_t,
                                curl_off_t,
                                curl_off_t,
                                curl_off_t ulnow) {
  auto& state = *static_cast<State*>(user);
  if (ulnow > 0)
    state.timing.last_activity = state.transport->loop_.Now();
  return 0;
}

void Transport::LeaveQueue(State& state) {
  if (state.timing.queued) {
    state.timing.queued = false;
    state.timing.last_activity = state.transport->loop_.Now();
  }
}

int Transport::ResolverStartCallback(void*, void*, void* user) {
  LeaveQueue(*static_cast<State*>(user));
  return 0;
}

int Transport::SocketOptionCallback(void* user, curl_socket_t, curlsocktype) {
  LeaveQueue(*static_cast<State*>(user));
  return CURL_SOCKOPT_OK;
}

int Transport::PrerequestCallback(void* user, char*, char*, int, int) {
  LeaveQueue(*static_cast<State*>(user));
  return CURL_PREREQFUNC_OK;
}

void Transport::HeaderLine(State& state, const char* data, std::size_t n) {
  while (n > 0 && (data[n - 1] == '\n' || data[n - 1] == '\r'))
    --n;
  std::string_view line(data, n);
  if (line.size() >= 5 && line.compare(0, 5, "HTTP/") == 0) {
    // A new response (after 100 Continue, or libcurl's own retry of a
    // Digest challenge) replaces what came before.
    ResetResponse(state);
    auto space = line.find(' ');
    int status = 0;
    if (space != std::string_view::npos) {
      for (std::size_t i = space + 1; i < line.size() && i < space + 4; ++i) {
        if (line[i] < '0' || line[i] > '9') {
          status = 0;
          break;
        }
        status = status * 10 + (line[i] - '0');
      }
    }
    state.head.status = status;
    state.head.status_line.assign(line);
    return;
  }
  if (line.empty()) {
    if (state.head.status >= 100 && state.head.status < 200)
      return;  // interim response; the real one follows
    if (state.body.mode == State::Mode::kHeaders && state.head.status > 0)
      HeadersComplete(state);
    return;
  }
  if (state.body.mode != State::Mode::kHeaders)
    return;  // trailers
  std::string& lines = state.head.field_lines;
  if (line[0] == ' ' || line[0] == '\t') {
    // An obsolete folded line continues the previous field.
    std::size_t start = line.find_first_not_of(" \t");
    if (!lines.empty() && start != std::string_view::npos) {
      lines.back() = ' ';
      lines.append(line.substr(start));
      lines.push_back('\n');
    }
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0)
    return;
  // Kept as received; the response builds its map when first asked.
  lines.append(line);
  lines.push_back('\n');

  // Only the few fields the transport acts on are looked at here.
  char first = static_cast<char>(line[0] | 0x20);
  if (first != 'c' && first != 'l' && first != 's' && first != 'w' &&
      first != 'p')
    return;
  std::string_view name = line.substr(0, colon);
  while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
    name.remove_suffix(1);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
    value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  switch (first) {
    case 'c':
      if (EqualsNoCase(name, "Content-Length")) {
        int64_t length = ParseLength(value);
        if (state.head.content_length >= 0 &&
            length != state.head.content_length)
          state.head.content_length_conflict = true;
        state.head.content_length = length;
      } else if (EqualsNoCase(name, "Content-Encoding")) {
        if (!value.empty() && !EqualsNoCase(value, "identity"))
          state.head.content_coded = true;
      }
      break;
    case 'l':
      if (EqualsNoCase(name, "Location"))
        state.head.has_location = true;
      break;
    case 's':
      if (EqualsNoCase(name, "Set-Cookie"))
        state.head.has_set_cookie = true;
      else if (EqualsNoCase(name, "Strict-Transport-Security"))
        state.head.has_hsts = true;
      break;
    case 'w':
      if (EqualsNoCase(name, "WWW-Authenticate"))
        state.head.offered_auth |= OfferedSchemes(value);
      break;
    case 'p':
      if (EqualsNoCase(name, "Proxy-Authenticate"))
        state.head.offered_proxy_auth |= OfferedSchemes(value);
      break;
  }
}

// The head just complete is a proxy's answer to the CONNECT of an https
// transfer: libcurl passes it on like a server's, with no response code of
// the server yet.
bool Transport::IsTunnelHead(const State& state) const {
  if (!state.easy || !state.request.url.SchemeIs("https"))
    return false;
  long connect_code = 0;
  curl_easy_getinfo(state.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code);
  if (connect_code == 0)
    return false;  // no proxy tunnel was asked for
  long code = 0;
  curl_easy_getinfo(state.easy, CURLINFO_RESPONSE_CODE, &code);
  return code == 0;
}

void Transport::HeadersComplete(State& state) {
  if (IsTunnelHead(state)) {
    if (state.head.status >= 200 && state.head.status < 300) {
      ResetResponse(state);  // the tunnel stands; the server's head follows
      return;
    }
    // Refused: libcurl ends the transfer with an error. A 407 is kept to
    // become the proxy's challenge or response then (libcurl drops its
    // body); any other refusal is a failure to connect.
    state.head.tunnel = true;
    state.head.response = HttpResponse::FromFieldLines(
        state.head.status, std::move(state.head.field_lines), -1,
        state.request.url, std::move(state.head.status_line));
    state.head.field_lines.clear();
    state.body.mode = State::Mode::kHold;
    state.body.hold = state.head.offered_proxy_auth ? State::Hold::kChallenge
                                                    : State::Hold::kNone;
    state.easy_reusable = false;
    return;
  }
  if (state.easy && state.request.url.SchemeIs("https")) {
    // Whether the host multiplexes decides how many of its transfers run
    // at once.
    long version = 0;
    curl_easy_getinfo(state.easy, CURLINFO_HTTP_VERSION, &version);
    host_limits_.SetMultiplexing(state, version == CURL_HTTP_VERSION_2_0);
  }
  int64_t expected = state.head.content_length;
  if (state.head.content_coded || state.head.content_length_conflict)
    expected = -1;
  state.head.response = HttpResponse::FromFieldLines(
      state.head.status, std::move(state.head.field_lines), expected,
      state.request.url, std::move(state.head.status_line));
  state.head.field_lines.clear();
  if (state.head.has_hsts)
    NoteHstsHeader(*state.head.response);
  if (state.head.has_set_cookie && state.request.url.IsHttpOrHttps()) {
    CookieStorage::Shared().SetCookies(
        CookiesFromSetCookieFields(state.head.response->SetCookieFields(),
                                   state.request.url),
        state.request.url);
  }
  const bool redirect =
      IsRedirectStatus(state.head.status) && state.head.has_location;
  const bool challenge =
      (state.head.status == 401 && state.head.offered_auth) ||
      (state.head.status == 407 && state.head.offered_proxy_auth);
  HttpResponsePtr from_cache;
  if (state.cache) {
    if (redirect || challenge) {
      // Neither is stored; an unsafe request's redirect still makes the
      // stored response of its URL obsolete.
      state.cache->OnResponse(*state.head.response, state.auth.sent, false);
    } else {
      from_cache = state.cache->OnResponse(
          *state.head.response,
          state.auth.sent || state.request.header_fields.count("Authorization"),
          true);
    }
  }
  if (redirect) {
    state.body.mode = State::Mode::kHold;
    state.body.hold = State::Hold::kRedirect;
  } else if (challenge) {
    state.body.mode = State::Mode::kHold;
    state.body.hold = State::Hold::kChallenge;
    // libcurl keeps what a challenge offered (the schemes, a Digest nonce)
    // in the handle. A handle that kept it would send a credential given
    // later at once and then take the server's refusal for a challenge of
    // its own to answer, sending the refused credential a second time; a
    // reset handle runs Digest's round trip cleanly, the credential on one
    // request only.
    state.easy_reusable = false;
  } else {
    state.body.mode = State::Mode::kStream;
    Event& event = Queue(state, Event::Type::kResponse);
    event.response = from_cache ? from_cache : state.head.response;
    if (from_cache)
      state.info.from_cache = true;
  }
}

// A response for a transfer that has no header fields (file URLs).
void Transport::EnsureResponse(State& state) {
  if (state.body.mode != State::Mode::kHeaders)
    return;
  curl_off_t length = -1;
  if (state.easy)
    curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  bool file = IsFileUrl(state.request.url);
  state.head.response = HttpResponse::FromFieldLines(
      file ? 200 : state.head.status, std::move(state.head.field_lines),
      length >= 0 ? length : -1, state.request.url,
      std::move(state.head.status_line));
  state.head.field_lines.clear();
  state.body.mode = State::Mode::kStream;
  Event& event = Queue(state, Event::Type::kResponse);
  event.response = state.head.response;
}

// ---------------------------------------------------------------------------
// The end of a libcurl transfer.

void Transport::TransferDone(State& state, CURLcode result) {
  long connects = 0;
  if (curl_easy_getinfo(state.easy, CURLINFO_NUM_CONNECTS, &connects) ==
      CURLE_OK)
    connections_opened_ += connects;
  AddTransferInfo(state, connects);
  std::string detail;
  if (result != CURLE_OK) {
    long os_error = 0;
    curl_easy_getinfo(state.easy, CURLINFO_OS_ERRNO, &os_error);
    detail = FailureDetail(result, pool_.ErrorText(state.easy), os_error);
  }
  DetachEasy(state);
  state.completed = true;
  if (state.cache) {
    // Stored only when it arrived whole.
    const bool whole = result == CURLE_OK && !state.callback_failure &&
                       state.body.mode == State::Mode::kStream;
    state.cache->OnComplete(whole,
                            state.head.response
                                ? state.head.response->ExpectedContentLength()
                                : -1);
  }
  if (state.callback_failure) {
    QueueFail(state, static_cast<ErrorCode>(state.callback_failure));
    return;
  }
  if (result != CURLE_OK && state.head.tunnel && state.head.status == 407) {
    // The proxy refused the tunnel for want of a credential: its 407 is
    // handled like one that came without a tunnel.
    if (state.body.hold == State::Hold::kChallenge)
      QueueDecision(state);
    else
      DeliverHeldAsFinal(state);
    return;
  }
  if (result != CURLE_OK) {
    QueueFail(state,
              state.head.tunnel ? ErrorCode::kCannotConnectToHost
                                : ErrorForCurl(result),
              static_cast<int>(result), std::move(detail));
    return;
  }
  if (state.body.mode == State::Mode::kHeaders) {
    if (!IsFileUrl(state.request.url)) {
      QueueFail(state, ErrorCode::kBadServerResponse);
      return;
    }
    EnsureResponse(state);
  }
  if (state.body.mode == State::Mode::kHold) {
    if (!state.body.decision_queued)
      QueueDecision(state);
    return;
  }
  if (state.cache && state.cache->Serving()) {
    QueueCachedBody(state);  // the end follows the stored body
    return;
  }
  Queue(state, Event::Type::kFinish);
}

void Transport::ServeFromCache(State& state) {
  state.completed = true;  // nothing goes to the server
  state.info.from_cache = true;
  state.info.url = TransferUrl(state.request.url);
  state.info.redirects = state.redirects;
  state.body.mode = State::Mode::kStream;
  state.head.response = state.cache->Response(state.request.url);
  Event& event = Queue(state, Event::Type::kResponse);
  event.response = state.head.response;
  QueueCachedBody(state);
}

// Queues the stored body up to the limit of undelivered body, then the end
// once it is all queued and the server, if asked, has finished.
void Transport::QueueCachedBody(State& state) {
  CacheTransfer& cache = *state.cache;
  CachedBody* body = cache.Body();
  const uint64_t size = body ? body->Size() : 0;
  while (cache.served_bytes < size &&
         state.flow.queued_bytes < kMaxQueuedBytes) {
    const uint64_t left = size - cache.served_bytes;
    const std::size_t n =
        static_cast<std::size_t>(std::min<uint64_t>(left, kCoalesceBytes));
    Chunk piece = pool_.TakeBuffer(n, static_cast<int64_t>(left));
    std::size_t copied = 0;
    if (!body->Read(cache.served_bytes, piece.bytes.get(), n, &copied) ||
        copied == 0) {
      pool_.ReturnBuffer(std::move(piece));
      state.cache.reset();
      QueueFail(state, ErrorCode::kNetworkConnectionLost, 0,
                "the stored body could not be read");
      return;
    }
    piece.size = copied;
    cache.served_bytes += copied;
    state.flow.queued_bytes += copied;
    Event& event = Queue(state, Event::Type::kData);
    event.data = std::move(piece);
  }
  if (cache.served_bytes >= size && state.completed && !cache.finish_queued) {
    cache.finish_queued = true;
    Queue(state, Event::Type::kFinish);
  }
}

void Transport::QueueDecision(State& state) {
  state.body.decision_queued = true;
  if (state.body.hold == State::Hold::kRedirect) {
    QueueRedirect(state);
    return;
  }
  std::optional<Credential> proposed;
  int failures = 0;
  long offered = 0;
  if (state.head.status == 407) {
    // The proxy's challenge: only a proxy credential is proposed.
    if (state.auth.proxy_sent)
      ++state.auth.proxy_failures;
    if (state.auth.given_proxy)
      proposed = state.auth.given_proxy;
    else if (state.proxy)
      proposed = state.proxy->Known();
    failures = state.auth.proxy_failures;
    offered = state.head.offered_proxy_auth;
  } else {
    if (state.auth.sent)
      ++state.auth.failures;
    if (state.auth.failures > 0 && state.auth.given)
      proposed = state.auth.given;
    else if (state.auth.from_url &&
             Origin(state.request.url) == state.auth.first_origin)
      proposed = state.auth.from_url;
    failures = state.auth.failures;
    offered = state.head.offered_auth;
  }
  Event& event = Queue(state, Event::Type::kChallenge);
  event.challenge = std::make_unique<AuthChallenge>(
      failures, std::move(proposed), state.head.response,
      (offered & CURLAUTH_DIGEST) ? "Digest" : "Basic");
}

// What libcurl measured of the request that just ended, added to the
// transfer's figures: read once per request, never per piece of body.
void Transport::AddTransferInfo(State& state, long connects) {
  CURL* easy = state.easy;
  TransferInfo& info = state.info;
  auto add_time = [easy](CURLINFO what, TransferInfo::Duration& into) {
    curl_off_t microseconds = 0;
    if (curl_easy_getinfo(easy, what, &microseconds) == CURLE_OK &&
        microseconds > 0)
      into += TransferInfo::Duration(microseconds);
  };
  add_time(CURLINFO_NAMELOOKUP_TIME_T, info.name_lookup);
  add_time(CURLINFO_CONNECT_TIME_T, info.connect);
  add_time(CURLINFO_APPCONNECT_TIME_T, info.tls_handshake);
  add_time(CURLINFO_STARTTRANSFER_TIME_T, info.first_byte);
  add_time(CURLINFO_TOTAL_TIME_T, info.total);

  long header_bytes = 0;
  long request_bytes = 0;
  curl_off_t body_down = 0;
  curl_off_t body_up = 0;
  curl_easy_getinfo(easy, CURLINFO_HEADER_SIZE, &header_bytes);
  curl_easy_getinfo(easy, CURLINFO_REQUEST_SIZE, &request_bytes);
  curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &body_down);
  curl_easy_getinfo(easy, CURLINFO_SIZE_UPLOAD_T, &body_up);
  info.bytes_sent += request_bytes + body_up;
  info.bytes_received += header_bytes + body_down;
  info.body_bytes_received = body_down;

  long version = 0;
  curl_easy_getinfo(easy, CURLINFO_HTTP_VERSION, &version);
  switch (version) {
    case CURL_HTTP_VERSION_1_0:
      info.http_version = "HTTP/1.0";
      break;
    case CURL_HTTP_VERSION_1_1:
      info.http_version = "HTTP/1.1";
      break;
    case CURL_HTTP_VERSION_2_0:
      info.http_version = "HTTP/2";
      break;
    case CURL_HTTP_VERSION_3:
      info.http_version = "HTTP/3";
      break;
    default:
      info.http_version.clear();
      break;
  }
  info.connection_reused = connects == 0 && !IsFileUrl(state.request.url);
  char* address = nullptr;
  long port = 0;
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_IP, &address);
  curl_easy_getinfo(easy, CURLINFO_PRIMARY_PORT, &port);
  info.remote_address = address ? address : "";
  info.remote_port = static_cast<int>(port);
  info.url = TransferUrl(state.request.url);
  info.redirects = state.redirects;
}

// The request a redirect leads to, offered to the delegate.
void Transport::QueueRedirect(State& state) {
  if (state.redirects >= kMaxRedirects) {
    QueueFail(state, ErrorCode::kTooManyRedirects, 0,
              "more than " + std::to_string(kMaxRedirects) + " redirects");
    return;
  }
  const std::string& location =
      state.head.response->HeaderFields().find("Location")->second;
  std::optional<Url> target = state.request.url.Resolve(location);
  if (!target)
    target = state.request.url.Resolve(AddPercentEscapes(location));
  if (!target) {
    QueueFail(state, ErrorCode::kBadServerResponse);
    return;
  }
  if (!target->IsHttpOrHttps()) {
    QueueFail(state, ErrorCode::kUnsupportedUrl);
    return;
  }
  RedirectedRequest next =
      RedirectRequest(state.request, state.head.status, std::move(*target));
  if (next.other_origin)
    state.auth.given.reset();
  Event& event = Queue(state, Event::Type::kWillSend);
  event.request = std::make_unique<UrlRequest>(std::move(next.request));
  event.response = state.head.response;
}

// ---------------------------------------------------------------------------
// The loop.

namespace {

// One pass of the run loop, however it ends; the descriptor is brought up
// to date after the outermost.
template <typename Queue>
class Pass {
 public:
  Pass(EventLoop& loop, const Queue& queue) : loop_(loop), queue_(queue) {
    loop_.EnterPass();
  }
  ~Pass() { loop_.LeavePass(!queue_.empty()); }
  Pass(const Pass&) = delete;
  Pass& operator=(const Pass&) = delete;

 private:
  EventLoop& loop_;
  const Queue& queue_;
};

}  // namespace

bool Transport::RunOnce(Clock::time_point deadline) {
  if (!HasSources())
    return false;
  Pass pass(loop_, events_);
  for (;;) {
    std::size_t delivered = DeliverPending();
    delivered += loop_.FireDueTimers();
    if (delivered == 0)
      delivered += DeliverPending();  // an idle check may have queued a failure
    if (delivered > 0 || !HasSources())
      return true;
    Clock::time_point now = Clock::now();
    if (now >= deadline)
      return true;
    loop_.Poll(loop_.WakeAt(deadline));
    ReadDone();
    // A host that turned out to multiplex takes more transfers at once;
    // they could not be added from inside libcurl's callbacks.
    StartWaiting();
  }
}

// What is ready now, without waiting: the sockets and libcurl's timeout,
// the events queued so far, the timers due. What this queues or makes due
// waits for the next call.
bool Transport::ServePending() {
  Pass pass(loop_, events_);
  loop_.Poll(Clock::time_point::min());
  ReadDone();
  std::size_t delivered = DeliverPending();
  delivered += loop_.FireDueTimers();
  return delivered > 0;
}

void Transport::ReadDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(loop_.multi(), &left)) {
    if (message->msg != CURLMSG_DONE)
      continue;
    State* state = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
    CURLcode result = message->data.result;
    if (state && state->easy == message->easy_handle)
      TransferDone(*state, result);
  }
}

}  // namespace platform
}  // namespace veltro
