#include "platform/transport.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "platform/escapes.h"
#include "platform/hsts.h"
#include "platform/http_cookie.h"
#include "platform/origin.h"
#include "platform/utilities.h"

namespace veltro {
namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using State = Connection::State;

// Data of one connection queued back to back is delivered as one piece up
// to this size, so a fast download costs one event per socket read burst
// while the piece stays in the processor's cache.
constexpr std::size_t kCoalesceBytes = 64 * 1024;
constexpr std::size_t kMaxQueuedBytes = 256 * 1024;
// The most libcurl reads from a socket at once (its own default). libcurl
// decodes a whole read before a pause takes effect and keeps what the rest
// of it expands to in a buffer of its own, which fails the transfer past
// 64 MiB. At about 1000 to 1 (gzip and deflate at most) a read of this
// size expands to some 16 MiB, so such a body streams in bounded memory; a
// coding that expands further fails cleanly when it overflows that buffer.
// Larger reads gained nothing measurable on a 1 GiB download over
// loopback and let a gzip body of 1000 to 1 overflow it.
constexpr long kReceiveBufferBytes = 16 * 1024;
// Header fields of one response kept at most; a server sending more is
// misbehaving, and the fields are held in memory until the response goes.
constexpr std::size_t kMaxHeaderBytes = 1 << 20;
constexpr std::size_t kMaxPooledBuffers = 64;
// Handles kept for reuse: creating one costs about as much as a small
// transfer, so a loop that runs many transfers at once keeps that many.
constexpr std::size_t kMaxPooledEasyHandles = 1024;
constexpr int kMaxEpollEvents = 256;
// Uploads bigger than this report their progress as activity, so a long
// upload to a server that says nothing until the end is not idle.
constexpr std::size_t kUploadProgressBytes = 64 * 1024;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z')
      x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z')
      y = static_cast<unsigned char>(y + 32);
    if (x != y)
      return false;
  }
  return true;
}

bool IsFileUrl(const Url& url) {
  auto scheme = url.SchemeView();
  return scheme && EqualsNoCase(*scheme, "file");
}

// The URL as libcurl gets it: no user name or password (those are offered
// only when a challenge asks for them) and no fragment.
std::string TransferUrl(const Url& url) {
  const std::string& absolute = url.AbsoluteString();
  std::string text = absolute;
  auto hash = text.find('#');
  if (hash != std::string::npos)
    text.resize(hash);
  auto user = url.UserView();
  if (user) {
    // The userinfo ends at the '@' before the host. The views point into
    // `absolute`, so offsets are taken from it, not from the copy.
    auto host = url.HostView();
    std::size_t start =
        static_cast<std::size_t>(user->data() - absolute.data());
    std::size_t end =
        host ? static_cast<std::size_t>(host->data() - absolute.data()) : start;
    if (end > start && end <= text.size())
      text.erase(start, end - start);
  }
  return text;
}

std::string Unescaped(std::string_view text) {
  auto decoded = ReplacePercentEscapes(text);
  return decoded ? *decoded : std::string(text);
}

std::optional<Credential> UrlCredential(const Url& url) {
  auto user = url.UserView();
  if (!user)
    return std::nullopt;
  Credential credential;
  credential.user = Unescaped(*user);
  if (auto password = url.PasswordView())
    credential.password = Unescaped(*password);
  credential.persistence = kCredentialPersistenceNone;
  return credential;
}

// The Basic and Digest schemes a WWW-Authenticate (Proxy-Authenticate)
// value offers. Challenges are separated by commas; a scheme token is at
// the start of the value or after a comma, followed by a space or the end.
long OfferedSchemes(std::string_view value) {
  long schemes = 0;
  std::size_t i = 0;
  while (i < value.size()) {
    while (i < value.size() &&
           (value[i] == ' ' || value[i] == '\t' || value[i] == ','))
      ++i;
    std::size_t start = i;
    while (i < value.size() && value[i] != ' ' && value[i] != ',' &&
           value[i] != '\t' && value[i] != '=')
      ++i;
    std::string_view token = value.substr(start, i - start);
    bool is_scheme = i >= value.size() || value[i] != '=';
    if (is_scheme && EqualsNoCase(token, "basic"))
      schemes |= CURLAUTH_BASIC;
    else if (is_scheme && EqualsNoCase(token, "digest"))
      schemes |= CURLAUTH_DIGEST;
    // Skip to the next comma outside a quoted string.
    bool quoted = false;
    while (i < value.size()) {
      char c = value[i];
      if (c == '"')
        quoted = !quoted;
      else if (c == '\\' && quoted && i + 1 < value.size())
        ++i;
      else if (c == ',' && !quoted)
        break;
      ++i;
    }
  }
  return schemes;
}

// A Content-Length value, or -1 when it is not a plain decimal number that
// fits (a length of 100 GB parses; nothing is reserved from it here).
int64_t ParseLength(std::string_view text) {
  if (text.empty() || text.size() > 18)
    return -1;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9')
      return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The request's idle time-out; none (or nonsense) means practically never.
Clock::duration IdleLimit(const UrlRequest& request) {
  double seconds = request.timeout_seconds;
  if (!(seconds > 0) || seconds > 1e7)
    seconds = 1e7;
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(seconds));
}

bool IsRedirectStatus(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 ||
         status == 308;
}

ErrorCode ErrorForCurl(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return ErrorCode::kUnsupportedUrl;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return ErrorCode::kCannotFindHost;
    case CURLE_COULDNT_CONNECT:
      return ErrorCode::kCannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
      return ErrorCode::kTimedOut;
    case CURLE_TOO_MANY_REDIRECTS:
      return ErrorCode::kTooManyRedirects;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
      return ErrorCode::kSecureConnectionFailed;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
      return ErrorCode::kNetworkConnectionLost;
    case CURLE_FILE_COULDNT_READ_FILE:
      return ErrorCode::kFileDoesNotExist;
    case CURLE_OUT_OF_MEMORY:
      // Also what libcurl reports when a body decodes to more than its
      // pause buffer holds.
      return ErrorCode::kResponseTooLarge;
    default:
      return ErrorCode::kBadServerResponse;
  }
}

// The extra CA file of $LOOMWIRE_CA_FILE and libcurl's default CA folder,
// read once. Given both, OpenSSL trusts the file's certificates and the
// system's (the folder holds the system certificates by hash).
struct TrustSettings {
  std::string ca_file;
  std::string ca_path;
};

const TrustSettings& Trust() {
  static const TrustSettings settings = [] {
    TrustSettings s;
    const char* file = std::getenv("LOOMWIRE_CA_FILE");
    if (file && *file && ::access(file, R_OK) == 0) {
      s.ca_file = file;
      CURL* probe = curl_easy_init();
      char* path = nullptr;
      if (probe &&
          curl_easy_getinfo(probe, CURLINFO_CAPATH, &path) == CURLE_OK && path)
        s.ca_path = path;
      if (probe)
        curl_easy_cleanup(probe);
      if (s.ca_path.empty())
        s.ca_path = "/etc/ssl/certs";
    }
    return s;
  }();
  return settings;
}

// A field that would change the request's framing (a line break or NUL in
// the name or value, or a name that is no token) is not sent.
bool IsSendableField(std::string_view name, std::string_view value) {
  if (name.empty())
    return false;
  for (char c : name) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u >= 0x7F || c == ':')
      return false;
  }
  for (char c : value)
    if (c == '\r' || c == '\n' || c == '\0')
      return false;
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Setup and teardown.

Transport::Transport() {
  GlobalInit();
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  multi_ = curl_multi_init();
  curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION,
                    &Transport::SocketCallback);
  curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &Transport::TimerCallback);
  curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
  curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  now_ = Clock::now();
}

Transport::~Transport() {
  // The thread is ending: connections still running stop without events.
  auto active = std::move(active_);
  for (auto& entry : active) {
    State& state = *entry.second->state_;
    state.ended = true;
    DetachEasy(state);
    state.delegate.reset();
    state.transport = nullptr;
  }
  events_.clear();
  transferring_.clear();
  active.clear();
  for (CURL* easy : easy_pool_)
    curl_easy_cleanup(easy);
  for (CURL* easy : configured_pool_)
    curl_easy_cleanup(easy);
  curl_multi_cleanup(multi_);
  if (epoll_fd_ >= 0)
    ::close(epoll_fd_);
}

// Handles come back either plain (reset: no options) or still set up with
// the options every transfer shares; see Configure.
CURL* Transport::AcquireEasy(bool* configured) {
  if (!configured_pool_.empty()) {
    CURL* easy = configured_pool_.back();
    configured_pool_.pop_back();
    *configured = true;
    return easy;
  }
  *configured = false;
  if (!easy_pool_.empty()) {
    CURL* easy = easy_pool_.back();
    easy_pool_.pop_back();
    return easy;
  }
  return curl_easy_init();
}

void Transport::ReleaseEasy(CURL* easy, bool reusable) {
  if (easy_pool_.size() + configured_pool_.size() >= kMaxPooledEasyHandles) {
    curl_easy_cleanup(easy);
  } else if (reusable) {
    configured_pool_.push_back(easy);
  } else {
    // A reset clears every option, credentials included, before the handle
    // serves another transfer.
    curl_easy_reset(easy);
    easy_pool_.push_back(easy);
  }
}

// A buffer for at least `n` bytes. `expected` is how much more the body is
// announced to bring: a small body gets a small buffer, so many small
// transfers at once do not each hold a full-size one.
Chunk Transport::TakeBuffer(std::size_t n, int64_t expected) {
  std::size_t want = kCoalesceBytes;
  if (expected >= 0 && static_cast<uint64_t>(expected) < want)
    want = static_cast<std::size_t>(expected);
  want = std::max(want, n);
  if (want == kCoalesceBytes && !buffer_pool_.empty()) {
    Chunk buffer = std::move(buffer_pool_.back());
    buffer_pool_.pop_back();
    buffer.size = 0;
    return buffer;
  }
  Chunk buffer;
  buffer.capacity = want;
  buffer.bytes.reset(new unsigned char[want]);
  return buffer;
}

void Transport::ReturnBuffer(Chunk&& buffer) {
  if (buffer.capacity == kCoalesceBytes &&
      buffer_pool_.size() < kMaxPooledBuffers)
    buffer_pool_.push_back(std::move(buffer));
}

// ---------------------------------------------------------------------------
// Connections.

std::shared_ptr<Connection> Transport::Start(
    const UrlRequest& request,
    std::shared_ptr<ConnectionDelegate> delegate) {
  if (!delegate || request.url.AbsoluteString().empty())
    return nullptr;
  auto state = std::make_unique<State>();
  state->transport = this;
  state->delegate = std::move(delegate);
  state->request = request;
  // One allocation for the connection and its reference count.
  struct Allocated : Connection {
    explicit Allocated(std::unique_ptr<State> s) : Connection(std::move(s)) {}
  };
  std::shared_ptr<Connection> connection =
      std::make_shared<Allocated>(std::move(state));
  connection->state_->self = connection.get();
  active_.emplace(connection.get(), connection);
  // The first request is offered from state->request itself.
  Queue(*connection->state_, Event::Type::kWillSend);
  StartTotalTimer(*connection->state_);
  return connection;
}

// The total time limit runs from here, across redirects, retries and any
// wait of the transfer; one timer per connection that has a limit.
void Transport::StartTotalTimer(State& state) {
  double seconds = state.request.total_timeout_seconds;
  if (!(seconds > 0))
    return;
  Clock::duration limit = seconds >= 1e7
                              ? std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(1e7))
                              : std::chrono::duration_cast<Clock::duration>(
                                    std::chrono::duration<double>(seconds));
  Timer timer;
  timer.internal = true;
  State* target = &state;
  timer.callback = [this, target] {
    target->total_timer = 0;
    if (!target->ended)
      QueueFail(*target, ErrorCode::kTimedOut);
  };
  state.total_timer = AddTimerAt(Clock::now() + limit, std::move(timer));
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
  if (state.total_timer) {
    CancelTimer(state.total_timer);
    state.total_timer = 0;
  }
  std::shared_ptr<ConnectionDelegate> delegate = std::move(state.delegate);
  state.transport = nullptr;  // a later Cancel has nothing to reach
  auto it = active_.find(state.self);
  std::shared_ptr<Connection> keep;
  if (it != active_.end()) {
    keep = std::move(it->second);
    active_.erase(it);
  }
  delegate.reset();
}

void Transport::DetachEasy(State& state) {
  DetachTransferring(state);
  if (state.flow_paused)
    state.easy_reusable = false;  // a paused handle goes through a reset
  state.flow_paused = false;
  if (state.easy) {
    curl_multi_remove_handle(multi_, state.easy);
    ReleaseEasy(state.easy, state.easy_reusable);
    state.easy = nullptr;
  }
  if (state.header_list) {
    curl_slist_free_all(state.header_list);
    state.header_list = nullptr;
  }
  state.paused = false;
}

Transport::Event& Transport::Queue(State& state, Event::Type type) {
  events_.emplace_back();
  Event& event = events_.back();
  event.type = type;
  event.connection = state.self->shared_from_this();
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
      state.body_received += static_cast<int64_t>(n);
      state.queued_bytes += n;
      return;
    }
  }
  int64_t expected = -1;
  if (state.response && state.response->ExpectedContentLength() >= 0)
    expected = std::max<int64_t>(
        0, state.response->ExpectedContentLength() - state.body_received);
  state.body_received += static_cast<int64_t>(n);
  state.queued_bytes += n;
  Event& event = Queue(state, Event::Type::kData);
  event.data = TakeBuffer(n, expected);
  std::memcpy(event.data.bytes.get(), data, n);
  event.data.size = n;
}

void Transport::QueueFail(State& state, ErrorCode code) {
  // libcurl forbids removing a handle from inside its own callbacks; there
  // the handle stays paused until the failure is delivered and ends it.
  if (!in_curl_callback_)
    DetachEasy(state);
  Event& event = Queue(state, Event::Type::kFail);
  event.error = Error::FromCode(code);
}

std::size_t Transport::DeliverPending() {
  std::size_t delivered = 0;
  // Events queued while these are delivered wait for the next pass, so one
  // pass always ends.
  std::size_t budget = events_.size();
  while (budget-- > 0 && !events_.empty()) {
    Event event = std::move(events_.front());
    events_.pop_front();
    if (Deliver(event))
      ++delivered;
    if (event.type == Event::Type::kData)
      ReturnBuffer(std::move(event.data));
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
    state.resuming = false;
    End(state);
    events_.erase(std::remove_if(events_.begin(), events_.end(),
                                 [&connection](const Event& queued) {
                                   return queued.connection == connection;
                                 }),
                  events_.end());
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
      const UrlRequest& offered =
          event.request ? *event.request : state.request;
      std::optional<UrlRequest> next =
          delegate.WillSendRequest(connection, offered, event.response);
      if (state.ended)
        break;
      if (!next) {
        if (redirect)
          DeliverHeldAsFinal(state);
        else
          End(state);  // refusing the first request cancels it
        break;
      }
      if (redirect)
        ++state.redirects;
      SendRequest(state, std::move(*next));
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
      state.queued_bytes -= event.data.size;
      delegate.DidReceiveData(connection, event.data.bytes.get(),
                              event.data.size);
      if (state.flow_paused && state.queued_bytes == 0 && !state.ended &&
          state.easy) {
        // libcurl hands over what it kept while paused from inside this
        // call. That is already in memory, so all of it is queued: pausing
        // again would make libcurl copy the rest into a new buffer, once
        // per pause.
        state.flow_paused = false;
        state.resuming = true;
        curl_easy_pause(state.easy, CURLPAUSE_CONT);
        state.resuming = false;
      }
      break;
    case Event::Type::kFinish:
      state.ended = true;
      delegate.DidFinishLoading(connection);
      End(state);
      break;
    case Event::Type::kFail:
      state.ended = true;
      delegate.DidFailWithError(connection, event.error);
      End(state);
      break;
  }
}

void Transport::AfterChallenge(State& state, AuthChallenge& challenge) {
  switch (challenge.disposition()) {
    case AuthChallenge::Disposition::kUseCredential: {
      state.credential = challenge.credential();
      state.credential_origin = Origin(state.request.url);
      state.credential_for_proxy = state.status == 407;
      long offered = state.credential_for_proxy ? state.offered_proxy_auth
                                                : state.offered_auth;
      state.credential_auth =
          (offered & CURLAUTH_DIGEST) ? CURLAUTH_DIGEST : CURLAUTH_BASIC;
      // The credential answers the challenge: a caller's own field would
      // replace what libcurl sends for it.
      UrlRequest again = state.request;
      again.header_fields.erase(
          state.credential_for_proxy ? "Proxy-Authorization" : "Authorization");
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
  state.mode = State::Mode::kStream;
  state.hold = State::Hold::kNone;
  Event& response = Queue(state, Event::Type::kResponse);
  response.response = state.response;
  if (!state.held_body.empty()) {
    Event& data = Queue(state, Event::Type::kData);
    data.data = TakeBuffer(state.held_body.size(), 0);
    std::memcpy(data.data.bytes.get(), state.held_body.data(),
                state.held_body.size());
    data.data.size = state.held_body.size();
    state.queued_bytes += data.data.size;
    state.held_body.clear();
  }
  if (state.completed) {
    Queue(state, Event::Type::kFinish);
  } else if (state.paused && state.easy) {
    state.paused = false;
    state.last_activity = Clock::now();
    curl_easy_pause(state.easy, CURLPAUSE_CONT);
  }
}

// ---------------------------------------------------------------------------
// Sending a request.

void Transport::SendRequest(State& state, UrlRequest request) {
  DetachEasy(state);
  state.request = std::move(request);
  if (auto https = HstsUpgrade(state.request.url))
    state.request.url = std::move(*https);
  if (state.first_origin.empty()) {
    state.first_origin = Origin(state.request.url);
    state.url_credential = UrlCredential(state.request.url);
  }
  if (!Connection::CanHandleRequest(state.request)) {
    QueueFail(state, ErrorCode::kUnsupportedUrl);
    return;
  }
  if (state.credential && Origin(state.request.url) != state.credential_origin)
    state.credential.reset();
  ResetResponse(state);
  state.completed = false;
  state.callback_failure = 0;
  state.easy = AcquireEasy(&state.easy_configured);
  if (!state.easy || !Configure(state) ||
      curl_multi_add_handle(multi_, state.easy) != CURLM_OK) {
    QueueFail(state, ErrorCode::kBadServerResponse);
    return;
  }
  state.last_activity = Clock::now();
  state.idle_limit = IdleLimit(state.request);
  AttachTransferring(state);
}

bool Transport::Configure(State& state) {
  CURL* easy = state.easy;
  const UrlRequest& request = state.request;
  std::string url = TransferUrl(request.url);
  bool ok = curl_easy_setopt(easy, CURLOPT_URL, url.c_str()) == CURLE_OK;
  curl_easy_setopt(easy, CURLOPT_PRIVATE, &state);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &state);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &state);
  if (!state.easy_configured) {
    // What every transfer shares. A handle that served a plain GET keeps
    // these for the next one instead of a reset and a fresh setup.
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https,file");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transport::HeaderCallback);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transport::WriteCallback);
    // Every coding this libcurl decodes (gzip, deflate, br, zstd here).
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    const TrustSettings& trust = Trust();
    if (!trust.ca_file.empty()) {
      curl_easy_setopt(easy, CURLOPT_CAINFO, trust.ca_file.c_str());
      curl_easy_setopt(easy, CURLOPT_CAPATH, trust.ca_path.c_str());
    }
    // Connecting counts as idle time: the sweep ends a connect that takes
    // longer than the time-out, so libcurl's own connect limit stays off.
  }
  // Anything beyond a plain GET without credentials sends the handle
  // through a reset when it comes back.
  state.easy_reusable =
      request.method == "GET" && request.body.empty() && !state.credential;

  // Method and body. The body stays in state.request while libcurl sends.
  const std::string& method = request.method;
  const char* body = request.body.empty()
                         ? ""
                         : reinterpret_cast<const char*>(request.body.data());
  auto body_size = static_cast<curl_off_t>(request.body.size());
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    if (!request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    }
  }
  if (request.body.size() > kUploadProgressBytes) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION,
                     &Transport::ProgressCallback);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &state);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }

  // Header fields.
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next)
      list = next;
  };
  bool has_cookie = false;
  bool has_expect = false;
  std::string line;
  for (const auto& [name, value] : request.header_fields) {
    if (!IsSendableField(name, value))
      continue;
    if (EqualsNoCase(name, "Cookie"))
      has_cookie = true;
    if (EqualsNoCase(name, "Expect"))
      has_expect = true;
    line.assign(name);
    if (value.empty()) {
      line += ';';  // libcurl's form for a field with an empty value
    } else {
      line += ": ";
      line += value;
    }
    append(line);
  }
  // Waiting for "100 Continue" only delays small uploads to servers that
  // never send it.
  if (!has_expect && !request.body.empty())
    append("Expect:");
  if (!has_cookie && request.url.IsHttpOrHttps()) {
    if (auto cookies = CookieStorage::Shared().CookieHeaderForUrl(request.url))
      if (IsSendableField("Cookie", *cookies))
        append("Cookie: " + *cookies);
  }
  state.header_list = list;
  curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);

  state.credential_sent = false;
  if (state.credential) {
    const Credential& c = *state.credential;
    if (state.credential_for_proxy) {
      curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, c.user.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, c.password.c_str());
      curl_easy_setopt(easy, CURLOPT_PROXYAUTH, state.credential_auth);
    } else {
      curl_easy_setopt(easy, CURLOPT_USERNAME, c.user.c_str());
      curl_easy_setopt(easy, CURLOPT_PASSWORD, c.password.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPAUTH, state.credential_auth);
    }
    state.credential_sent = true;
  }
  return ok;
}

void Transport::ResetResponse(State& state) {
  state.mode = State::Mode::kHeaders;
  state.hold = State::Hold::kNone;
  state.decision_queued = false;
  state.status = 0;
  state.field_lines.clear();
  state.field_lines.reserve(512);  // moved into each response
  state.body_received = 0;
  state.has_location = false;
  state.has_set_cookie = false;
  state.content_length = -1;
  state.content_length_conflict = false;
  state.content_coded = false;
  state.offered_auth = 0;
  state.offered_proxy_auth = 0;
  state.response.reset();
  state.held_body.clear();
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
  state.last_activity = state.transport->now_;
  if (state.field_lines.size() + n > kMaxHeaderBytes)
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
  state.last_activity = now_;
  if (state.mode == State::Mode::kHeaders)
    EnsureResponse(state);  // file URLs have no header fields
  if (state.mode == State::Mode::kStream) {
    // libcurl reads for as long as the socket has data; past this much
    // undelivered body the transfer waits for the delegate to catch up, so
    // memory stays bounded and the queued pieces stay in the cache.
    if (state.queued_bytes >= kMaxQueuedBytes && !state.resuming) {
      state.flow_paused = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    QueueData(state, data, n);
    return n;
  }
  if (state.held_body.size() + n > kMaxHeldBodyBytes) {
    if (!state.decision_queued) {
      in_curl_callback_ = true;
      QueueDecision(state);
      in_curl_callback_ = false;
    }
    state.paused = true;
    state.easy_reusable = false;  // a paused handle goes through a reset
    return CURL_WRITEFUNC_PAUSE;
  }
  state.held_body.insert(state.held_body.end(), data, data + n);
  return n;
}

int Transport::ProgressCallback(void* user,
                                curl_off_t,
                                curl_off_t,
                                curl_off_t,
                                curl_off_t ulnow) {
  auto& state = *static_cast<State*>(user);
  if (ulnow > 0)
    state.last_activity = state.transport->now_;
  return 0;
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
    state.status = status;
    return;
  }
  if (line.empty()) {
    if (state.status >= 100 && state.status < 200)
      return;  // interim response; the real one follows
    if (state.mode == State::Mode::kHeaders && state.status > 0)
      HeadersComplete(state);
    return;
  }
  if (state.mode != State::Mode::kHeaders)
    return;  // trailers
  std::string& lines = state.field_lines;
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
        if (state.content_length >= 0 && length != state.content_length)
          state.content_length_conflict = true;
        state.content_length = length;
      } else if (EqualsNoCase(name, "Content-Encoding")) {
        if (!value.empty() && !EqualsNoCase(value, "identity"))
          state.content_coded = true;
      }
      break;
    case 'l':
      if (EqualsNoCase(name, "Location"))
        state.has_location = true;
      break;
    case 's':
      if (EqualsNoCase(name, "Set-Cookie"))
        state.has_set_cookie = true;
      break;
    case 'w':
      if (EqualsNoCase(name, "WWW-Authenticate"))
        state.offered_auth |= OfferedSchemes(value);
      break;
    case 'p':
      if (EqualsNoCase(name, "Proxy-Authenticate"))
        state.offered_proxy_auth |= OfferedSchemes(value);
      break;
  }
}

void Transport::HeadersComplete(State& state) {
  int64_t expected = state.content_length;
  if (state.content_coded || state.content_length_conflict)
    expected = -1;
  state.response = HttpResponse::FromFieldLines(
      state.status, std::move(state.field_lines), expected, state.request.url);
  state.field_lines.clear();
  NoteHstsHeader(*state.response);
  if (state.has_set_cookie && state.request.url.IsHttpOrHttps()) {
    CookieStorage::Shared().SetCookies(
        CookiesFromSetCookieFields(state.response->SetCookieFields(),
                                   state.request.url),
        state.request.url);
  }
  if (IsRedirectStatus(state.status) && state.has_location) {
    state.mode = State::Mode::kHold;
    state.hold = State::Hold::kRedirect;
  } else if ((state.status == 401 && state.offered_auth) ||
             (state.status == 407 && state.offered_proxy_auth)) {
    state.mode = State::Mode::kHold;
    state.hold = State::Hold::kChallenge;
    // libcurl keeps what a challenge offered (the schemes, a Digest nonce)
    // in the handle. A handle that kept it would send a credential given
    // later at once and then take the server's refusal for a challenge of
    // its own to answer, sending the refused credential a second time; a
    // reset handle runs Digest's round trip cleanly, the credential on one
    // request only.
    state.easy_reusable = false;
  } else {
    state.mode = State::Mode::kStream;
    Event& event = Queue(state, Event::Type::kResponse);
    event.response = state.response;
  }
}

// A response for a transfer that has no header fields (file URLs).
void Transport::EnsureResponse(State& state) {
  if (state.mode != State::Mode::kHeaders)
    return;
  curl_off_t length = -1;
  if (state.easy)
    curl_easy_getinfo(state.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  bool file = IsFileUrl(state.request.url);
  state.response = HttpResponse::FromFieldLines(
      file ? 200 : state.status, std::move(state.field_lines),
      length >= 0 ? length : -1, state.request.url);
  state.field_lines.clear();
  state.mode = State::Mode::kStream;
  Event& event = Queue(state, Event::Type::kResponse);
  event.response = state.response;
}

// ---------------------------------------------------------------------------
// The end of a libcurl transfer.

void Transport::TransferDone(State& state, CURLcode result) {
  long connects = 0;
  if (curl_easy_getinfo(state.easy, CURLINFO_NUM_CONNECTS, &connects) ==
      CURLE_OK)
    connections_opened_ += connects;
  DetachEasy(state);
  state.completed = true;
  if (state.callback_failure) {
    QueueFail(state, static_cast<ErrorCode>(state.callback_failure));
    return;
  }
  if (result != CURLE_OK) {
    QueueFail(state, ErrorForCurl(result));
    return;
  }
  if (state.mode == State::Mode::kHeaders) {
    if (!IsFileUrl(state.request.url)) {
      QueueFail(state, ErrorCode::kBadServerResponse);
      return;
    }
    EnsureResponse(state);
  }
  if (state.mode == State::Mode::kHold) {
    if (!state.decision_queued)
      QueueDecision(state);
    return;
  }
  Queue(state, Event::Type::kFinish);
}

void Transport::QueueDecision(State& state) {
  state.decision_queued = true;
  if (state.hold == State::Hold::kRedirect) {
    QueueRedirect(state);
    return;
  }
  if (state.credential_sent)
    ++state.auth_failures;
  std::optional<Credential> proposed;
  if (state.auth_failures > 0 && state.credential)
    proposed = state.credential;
  else if (Origin(state.request.url) == state.first_origin)
    proposed = state.url_credential;
  long offered =
      state.status == 407 ? state.offered_proxy_auth : state.offered_auth;
  Event& event = Queue(state, Event::Type::kChallenge);
  event.challenge = std::make_unique<AuthChallenge>(
      state.auth_failures, std::move(proposed), state.response,
      (offered & CURLAUTH_DIGEST) ? "Digest" : "Basic");
}

// The request a redirect leads to, offered to the delegate.
void Transport::QueueRedirect(State& state) {
  if (state.redirects >= kMaxRedirects) {
    QueueFail(state, ErrorCode::kTooManyRedirects);
    return;
  }
  const std::string& location =
      state.response->HeaderFields().find("Location")->second;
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
  auto next = std::make_unique<UrlRequest>(state.request);
  next->url = std::move(*target);
  int status = state.status;
  bool to_get = (status == 303 && next->method != "HEAD") ||
                ((status == 301 || status == 302) && next->method == "POST");
  if (to_get) {
    next->method = "GET";
    next->body.clear();
    next->header_fields.erase("Content-Type");
    next->header_fields.erase("Content-Length");
  }
  if (Origin(next->url) != Origin(state.request.url)) {
    // Another origin gets none of what was meant for this one.
    next->header_fields.erase("Authorization");
    next->header_fields.erase("Proxy-Authorization");
    next->header_fields.erase("Cookie");
    state.credential.reset();
  }
  Event& event = Queue(state, Event::Type::kWillSend);
  event.request = std::move(next);
  event.response = state.response;
}

// ---------------------------------------------------------------------------
// The loop.

bool Transport::HasSources() const {
  return !events_.empty() || !active_.empty() || user_timers_ > 0;
}

bool Transport::RunOnce(Clock::time_point deadline) {
  if (!HasSources())
    return false;
  for (;;) {
    std::size_t delivered = DeliverPending();
    delivered += FireDueTimers();
    if (delivered == 0)
      delivered += DeliverPending();  // an idle check may have queued a failure
    if (delivered > 0 || !HasSources())
      return true;
    Clock::time_point now = Clock::now();
    if (now >= deadline)
      return true;
    Clock::time_point wake = deadline;
    if (!timers_.empty())
      wake = std::min(wake, timers_.begin()->first.first);
    wake = std::min(wake, curl_deadline_);
    Poll(wake);
  }
}

void Transport::Poll(Clock::time_point wake) {
  Clock::time_point now = Clock::now();
  int timeout_ms = -1;
  if (wake != Clock::time_point::max()) {
    if (wake <= now) {
      timeout_ms = 0;
    } else {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                    wake - now + std::chrono::microseconds(999))
                    .count();
      timeout_ms = static_cast<int>(std::min<int64_t>(ms, INT_MAX));
    }
  }
  epoll_event events[kMaxEpollEvents];
  int n = ::epoll_wait(epoll_fd_, events, kMaxEpollEvents, timeout_ms);
  now_ = Clock::now();
  for (int i = 0; i < n; ++i) {
    int mask = 0;
    if (events[i].events & EPOLLIN)
      mask |= CURL_CSELECT_IN;
    if (events[i].events & EPOLLOUT)
      mask |= CURL_CSELECT_OUT;
    if (events[i].events & (EPOLLERR | EPOLLHUP))
      mask |= CURL_CSELECT_ERR;
    SocketAction(events[i].data.fd, mask);
  }
  if (curl_deadline_ <= now_) {
    curl_deadline_ = Clock::time_point::max();
    SocketAction(CURL_SOCKET_TIMEOUT, 0);
  }
  ReadDone();
}

void Transport::SocketAction(curl_socket_t socket, int mask) {
  int running = 0;
  curl_multi_socket_action(multi_, socket, mask, &running);
}

void Transport::ReadDone() {
  int left = 0;
  while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
    if (message->msg != CURLMSG_DONE)
      continue;
    State* state = nullptr;
    curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &state);
    CURLcode result = message->data.result;
    if (state && state->easy == message->easy_handle)
      TransferDone(*state, result);
  }
}

int Transport::SocketCallback(CURL*,
                              curl_socket_t socket,
                              int what,
                              void* user,
                              void* assigned) {
  auto* transport = static_cast<Transport*>(user);
  if (what == CURL_POLL_REMOVE) {
    ::epoll_ctl(transport->epoll_fd_, EPOLL_CTL_DEL, socket, nullptr);
    return 0;
  }
  epoll_event event{};
  event.data.fd = socket;
  if (what & CURL_POLL_IN)
    event.events |= EPOLLIN;
  if (what & CURL_POLL_OUT)
    event.events |= EPOLLOUT;
  if (!assigned) {
    if (::epoll_ctl(transport->epoll_fd_, EPOLL_CTL_ADD, socket, &event) != 0 &&
        errno == EEXIST)
      ::epoll_ctl(transport->epoll_fd_, EPOLL_CTL_MOD, socket, &event);
    curl_multi_assign(transport->multi_, socket, transport);
  } else if (::epoll_ctl(transport->epoll_fd_, EPOLL_CTL_MOD, socket, &event) !=
                 0 &&
             errno == ENOENT) {
    ::epoll_ctl(transport->epoll_fd_, EPOLL_CTL_ADD, socket, &event);
  }
  return 0;
}

int Transport::TimerCallback(CURLM*, long timeout_ms, void* user) {
  auto* transport = static_cast<Transport*>(user);
  if (timeout_ms < 0)
    transport->curl_deadline_ = Clock::time_point::max();
  else
    transport->curl_deadline_ =
        Clock::now() + std::chrono::milliseconds(timeout_ms);
  return 0;
}

// ---------------------------------------------------------------------------
// Timers.

uint64_t Transport::AddTimerAt(Clock::time_point at, Timer timer) {
  uint64_t id = next_timer_id_++;
  if (!timer.internal)
    ++user_timers_;
  timers_.emplace(TimerKey(at, id), std::move(timer));
  timer_index_.emplace(id, at);
  return id;
}

uint64_t Transport::AddTimer(Clock::duration delay,
                             std::function<void()> callback) {
  if (delay < Clock::duration::zero())
    delay = Clock::duration::zero();
  Clock::time_point now = Clock::now();
  Clock::time_point at = delay >= Clock::time_point::max() - now
                             ? Clock::time_point::max()
                             : now + delay;
  Timer timer;
  timer.callback = std::move(callback);
  return AddTimerAt(at, std::move(timer));
}

bool Transport::CancelTimer(uint64_t id) {
  auto it = timer_index_.find(id);
  if (it == timer_index_.end())
    return false;
  auto timer = timers_.find(TimerKey(it->second, id));
  if (timer != timers_.end()) {
    if (!timer->second.internal)
      --user_timers_;
    timers_.erase(timer);
  }
  timer_index_.erase(it);
  return true;
}

std::size_t Transport::FireDueTimers() {
  std::size_t fired = 0;
  Clock::time_point now = Clock::now();
  // Only timers due now: one added by a callback waits for the next pass.
  while (!timers_.empty() && timers_.begin()->first.first <= now) {
    auto it = timers_.begin();
    uint64_t id = it->first.second;
    Timer timer = std::move(it->second);
    timers_.erase(it);
    timer_index_.erase(id);
    if (timer.internal) {
      timer.callback();
    } else {
      --user_timers_;
      ++fired;
      timer.callback();
    }
  }
  return fired;
}

// Idle time-outs: the transfers in libcurl's hands are kept in a list, and
// one timer fires at the earliest moment one of them could have been idle
// too long. Activity only pushes those moments later, so each sweep either
// fails transfers or finds the next moment; no per-request timer work.
void Transport::AttachTransferring(State& state) {
  state.transferring_index = transferring_.size();
  transferring_.push_back(&state);
  ScheduleSweep(state.last_activity + state.idle_limit);
}

void Transport::DetachTransferring(State& state) {
  std::size_t i = state.transferring_index;
  if (i >= transferring_.size() || transferring_[i] != &state)
    return;
  transferring_[i] = transferring_.back();
  transferring_[i]->transferring_index = i;
  transferring_.pop_back();
  state.transferring_index = static_cast<std::size_t>(-1);
}

void Transport::ScheduleSweep(Clock::time_point at) {
  if (sweep_timer_ && at >= sweep_at_)
    return;
  if (sweep_timer_)
    CancelTimer(sweep_timer_);
  Timer timer;
  timer.internal = true;
  timer.callback = [this] {
    sweep_timer_ = 0;
    sweep_at_ = Clock::time_point::max();
    SweepIdle();
  };
  sweep_at_ = at;
  sweep_timer_ = AddTimerAt(at, std::move(timer));
}

void Transport::SweepIdle() {
  Clock::time_point now = Clock::now();
  Clock::time_point next = Clock::time_point::max();
  std::vector<State*> expired;
  for (State* state : transferring_) {
    if (state->paused || state->flow_paused)
      state->last_activity = now;  // waiting for the delegate, not the server
    Clock::time_point at = state->last_activity + state->idle_limit;
    if (at <= now)
      expired.push_back(state);
    else
      next = std::min(next, at);
  }
  for (State* state : expired)
    QueueFail(*state, ErrorCode::kTimedOut);
  if (next != Clock::time_point::max())
    ScheduleSweep(next);
}

}  // namespace platform
}  // namespace veltro
