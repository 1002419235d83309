#include "loomwire/internet/http/request_delegate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "loomwire/internet/http/cookie_bridge.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/origin.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

// ---------------------------------------------------------------------------
// BodyBuffer

BodyBuffer::~BodyBuffer() {
  std::free(data_);
}

void BodyBuffer::Reserve(std::size_t capacity) {
  if (!TryReserve(capacity))
    throw std::bad_alloc();
}

void BodyBuffer::Append(const unsigned char* bytes, std::size_t length) {
  if (!TryAppend(bytes, length))
    throw std::bad_alloc();
}

bool BodyBuffer::TryReserve(std::size_t capacity) noexcept {
  if (capacity <= capacity_)
    return true;
  void* grown = std::realloc(data_, capacity);
  if (!grown)
    return false;
  data_ = static_cast<unsigned char*>(grown);
  capacity_ = capacity;
  return true;
}

bool BodyBuffer::TryAppend(const unsigned char* bytes,
                           std::size_t length,
                           std::size_t max_capacity) noexcept {
  if (length == 0)
    return true;
  if (length > capacity_ - size_) {
    if (length > SIZE_MAX - size_)
      return false;
    std::size_t needed = size_ + length;
    // Doubling keeps appends linear; realloc of a large block remaps pages
    // rather than copying, so the spare capacity costs address space only
    // until Release trims it. A limit caps the doubling.
    std::size_t grown = capacity_ > SIZE_MAX / 2 ? SIZE_MAX : capacity_ * 2;
    if (grown > max_capacity)
      grown = max_capacity;
    if (!TryReserve(grown > needed ? grown : needed))
      return false;
  }
  std::memcpy(data_ + size_, bytes, length);
  size_ += length;
  return true;
}

void BodyBuffer::Free() noexcept {
  std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

unsigned char* BodyBuffer::Release() noexcept {
  unsigned char* block = data_;
  std::size_t wanted = size_ ? size_ : 1;
  if (!block || capacity_ != size_) {
    // Trimming a block cannot really fail; if it does, the untrimmed block
    // serves as well.
    void* trimmed = std::realloc(block, wanted);
    if (trimmed)
      block = static_cast<unsigned char*>(trimmed);
  }
  data_ = nullptr;
  size_ = capacity_ = 0;
  return block;
}

// ---------------------------------------------------------------------------
// InternetRequestDelegate

namespace {

const platform::HeaderFields& EmptyFields() {
  static const platform::HeaderFields* empty = new platform::HeaderFields();
  return *empty;
}

void SetText(utils::IProgressCallback* callback, const veltro_ustring& text) {
  callback->SetText(reinterpret_cast<const unsigned short*>(text.c_str()));
}

}  // namespace

InternetRequestDelegate::InternetRequestDelegate(
    InternetData* client,
    utils::IProgressCallback* progress_callback)
    : p_client_(client),
      progress_callback_(progress_callback),
      streaming_(client && client->stream_body_) {
  SetUsername("anonymous");
  SetPassword(std::string());
}

InternetRequestDelegate::~InternetRequestDelegate() {
  is_running_ = false;
}

void InternetRequestDelegate::SetUsername(const std::string& username) {
  username_ = username;
}

void InternetRequestDelegate::SetPassword(const std::string& password) {
  password_ = password;
}

int InternetRequestDelegate::StatusCode() const {
  return url_response_ ? url_response_->StatusCode() : 0;
}

const platform::HeaderFields& InternetRequestDelegate::AllHeaderFields() const {
  return url_response_ ? url_response_->HeaderFields() : EmptyFields();
}

int64_t InternetRequestDelegate::ExpectedLength() const {
  return url_response_ ? url_response_->ExpectedContentLength() : -1;
}

std::shared_ptr<InternetRequestDelegate> InternetRequestDelegate::KeepAlive() {
  return weak_from_this().lock();
}

void InternetRequestDelegate::SetConnection(
    const std::shared_ptr<platform::Connection>& connection) {
  connection_ = connection;
}

void InternetRequestDelegate::CancelConnection() {
  // A cancelled connection reports nothing more, so a wait on it is over.
  is_running_ = false;
  if (std::shared_ptr<platform::Connection> c = connection_.lock())
    c->Cancel();
}

void InternetRequestDelegate::Detach() {
  p_client_ = nullptr;
  progress_callback_ = nullptr;
  is_running_ = false;
  CancelConnection();
}

// --- Connection events: forwarded to the handlers below.

bool InternetRequestDelegate::PrepareRequest(
    platform::Connection& connection,
    platform::UrlRequest& request,
    const platform::HttpResponsePtr& redirect_response) {
  auto alive = KeepAlive();
  TakeRequestHeads(connection);
  PrepareToSend(request, redirect_response);
  return true;
}

void InternetRequestDelegate::DidReceiveAuthenticationChallenge(
    platform::Connection& connection,
    platform::AuthChallenge& challenge) {
  auto alive = KeepAlive();
  TakeRequestHeads(connection);
  HandleChallenge(challenge);
}

void InternetRequestDelegate::DidCancelAuthenticationChallenge(
    platform::Connection& connection,
    platform::AuthChallenge& /*challenge*/) {
  auto alive = KeepAlive();
  TakeRequestHeads(connection);
  HandleChallengeCancelled();
}

void InternetRequestDelegate::DidReceiveResponse(
    platform::Connection& connection,
    platform::HttpResponsePtr response) {
  auto alive = KeepAlive();
  TakeRequestHeads(connection);
  HandleResponse(std::move(response));
}

void InternetRequestDelegate::DidReceiveData(
    platform::Connection& /*connection*/,
    const unsigned char* data,
    std::size_t length) {
  auto alive = KeepAlive();
  HandleData(data, length);
}

void InternetRequestDelegate::DidFinishLoading(
    platform::Connection& connection) {
  auto alive = KeepAlive();
  ReportFacts(connection, nullptr);
  HandleFinish();
}

void InternetRequestDelegate::DidFailWithError(platform::Connection& connection,
                                               const platform::Error& error) {
  auto alive = KeepAlive();
  ReportFacts(connection, &error);
  HandleFailure(error.description);
}

// --- What each event does.

platform::UrlRequest InternetRequestDelegate::HandleWillSendRequest(
    const platform::UrlRequest& request,
    const platform::HttpResponsePtr& redirect_response) {
  platform::UrlRequest copy = request;
  PrepareToSend(copy, redirect_response);
  return copy;
}

void InternetRequestDelegate::PrepareToSend(
    platform::UrlRequest& request,
    const platform::HttpResponsePtr& redirect_response) {
  if (!redirect_response && !first_url_)
    first_url_ = request.url;
  if (redirect_response)
    AddHop(redirect_response);
  if (p_client_) {
    HandleCookiesForResponse(redirect_response.get(),
                             !p_client_->ignore_cookies_,
                             p_client_->use_cookie_jar_);
  }
  // Every redirect is followed.
  if (p_client_) {
    AddCookiesToRequest(&request, !p_client_->ignore_cookies_,
                        p_client_->use_cookie_jar_);
  }
}

void InternetRequestDelegate::HandleChallenge(
    platform::AuthChallenge& challenge) {
  // Our credentials belong to the origin of the request the caller made.
  // Another origin that asks (after a redirect) gets none: its 401 becomes
  // the response, so an open redirect cannot collect the password. A proxy
  // that asks (407) gets none either: it has been given the proxy
  // credential of the settings already, and its 407 becomes the response.
  const platform::HttpResponsePtr& failure = challenge.FailureResponse();
  AddHop(failure);
  if (!first_url_ || !failure || failure->StatusCode() == 407 ||
      platform::Origin(failure->GetUrl()) != platform::Origin(*first_url_)) {
    challenge.ContinueWithoutCredential();
    return;
  }
  // Our own credentials are tried once per challenge chain; a stored
  // credential that the platform proposes is never used.
  bool give_up = challenge.PreviousFailureCount() > 0 ||
                 (challenge.ProposedCredential() &&
                  challenge.ProposedCredential()->HasPassword());
  // A client that wants the challenge response itself gets it when it has
  // no credential to offer or its credential was refused.
  if (p_client_ && p_client_->deliver_refused_challenge_ &&
      (give_up || p_client_->username_.empty())) {
    challenge.ContinueWithoutCredential();
    return;
  }
  if (!give_up) {
    challenge.UseCredential(platform::Credential{
        username_, password_, platform::kCredentialPersistenceForSession});
    return;
  }
  challenge.Cancel();
  is_running_ = false;
}

void InternetRequestDelegate::HandleChallengeCancelled() {
  is_running_ = false;
  ReportEnd(veltro_ustring("Internet request was cancelled"));
  if (p_client_)
    p_client_->ConnectionDidCancelAuthentication(this);
}

void InternetRequestDelegate::HandleResponse(
    platform::HttpResponsePtr response) {
  if (p_client_) {
    HandleCookiesForResponse(response.get(), !p_client_->ignore_cookies_,
                             p_client_->use_cookie_jar_);
  }
  is_running_ = true;
  AddHop(response);
  // The body of several responses of one transfer adds up: the buffer is
  // not emptied here.
  url_response_ = std::move(response);
  int64_t expected = ExpectedLength();
  if (expected > 0 && loaded_data_.size() == 0 && !streaming_) {
    // A reservation that fails only means the buffer grows as data comes.
    loaded_data_.TryReserve(static_cast<uint64_t>(expected) < kMaxReservation
                                ? static_cast<std::size_t>(expected)
                                : kMaxReservation);
  }
}

void InternetRequestDelegate::HandleData(const unsigned char* data,
                                         std::size_t length) {
  is_running_ = true;
  int64_t received;
  if (streaming_) {
    // Nothing is held, so there is no limit to check.
    streamed_bytes_ += static_cast<int64_t>(length);
    received = streamed_bytes_;
  } else {
    // What the record holds counts against its limit: the buffer (which a
    // client that empties it after every piece keeps small) and a body held
    // from before.
    uint64_t limit =
        p_client_ ? p_client_->max_body_bytes_ : platform::kDefaultMaxBodyBytes;
    uint64_t held = loaded_data_.size();
    if (p_client_ && p_client_->data_)
      held += p_client_->data_length_;
    if (length > limit || held > limit - length ||
        !loaded_data_.TryAppend(
            data, length,
            static_cast<std::size_t>(std::min<uint64_t>(limit, SIZE_MAX)))) {
      FailTooLarge();
      return;
    }
    received = static_cast<int64_t>(loaded_data_.size());
  }
  int64_t expected = ExpectedLength();
  bool first = first_data_received_;
  if (progress_callback_) {
    // An announced length of 0 with a body arriving has no meaningful
    // percentage; the receiver hears it as an unknown length. The client
    // gets the length as announced.
    int64_t divisor = expected == 0 ? -1 : expected;
    if (first) {
      // The percentage that a block of 4096 bytes is of the whole.
      progress_callback_->SetStep(static_cast<double>(409600 / divisor));
      progress_callback_->SetProgress(0.0);
    } else {
      progress_callback_->SetProgress(
          static_cast<double>(received * 100 / divisor));
      progress_callback_->Update();
      veltro_ustring text;
      text.Format("%lld bytes read", static_cast<long long>(received));
      SetText(progress_callback_, text);
    }
  }
  first_data_received_ = false;
  if (streaming_ && p_client_)
    p_client_->DeliverBodyPiece(StatusCode(), data, length, received, expected);
  // The client may cancel the transfer or go away here: nothing of it is
  // touched afterwards.
  if (p_client_)
    p_client_->ConnectionDidReceiveData(this, received, expected, first);
}

void InternetRequestDelegate::HandleFinish() {
  if (p_client_ && !p_client_->MakeRoomForBody(loaded_data_.size())) {
    FailTooLarge();
    return;
  }
  is_running_ = false;
  ReportEnd(veltro_ustring());
  first_data_received_ = true;
  if (p_client_)
    p_client_->ConnectionDidFinishLoading(this);
}

void InternetRequestDelegate::HandleFailure(const std::string& description) {
  is_running_ = false;
  error_description_ = description;
  veltro_ustring message("Internet request failed: " + description);
  ReportEnd(message);
  if (p_client_)
    p_client_->ConnectionDidFail(this, message);
}

void InternetRequestDelegate::AddHop(
    const platform::HttpResponsePtr& response) {
  // A held response (a challenge continued) comes again as the final one.
  if (!response || response == last_hop_)
    return;
  // The client sees each head at once, before any body of its response;
  // the first response of a transfer replaces those of the one before.
  if (p_client_) {
    if (!last_hop_)
      p_client_->response_hops_.clear();
    p_client_->response_hops_.push_back(response);
  }
  last_hop_ = response;
}

// A copy each time: the connection adds to its heads while it runs, and
// the client may outlive it.
void InternetRequestDelegate::TakeRequestHeads(
    const platform::Connection& connection) {
  if (!p_client_)
    return;
  const std::vector<platform::RequestHead>& heads = connection.RequestHeads();
  if (!heads.empty() || !p_client_->request_heads_.empty())
    p_client_->request_heads_ = heads;
}

void InternetRequestDelegate::ReportFacts(
    const platform::Connection& connection,
    const platform::Error* error) {
  if (!p_client_)
    return;
  TakeRequestHeads(connection);
  p_client_->transfer_info_ = connection.Info();
  // The heads went to the client as they arrived; a transfer without any
  // leaves none from the one before.
  if (!last_hop_)
    p_client_->response_hops_.clear();
  last_hop_.reset();
  p_client_->error_detail_.clear();
  p_client_->error_cause_ = 0;
  if (error) {
    utils::AppendUtf8ToUtf16(error->detail.data(), error->detail.size(),
                             p_client_->error_detail_);
    p_client_->error_cause_ = error->cause;
  }
}

void InternetRequestDelegate::FailTooLarge() {
  loaded_data_.Free();
  CancelConnection();
  HandleFailure(
      platform::ErrorDescription(platform::ErrorCode::kResponseTooLarge));
}

void InternetRequestDelegate::ReportEnd(const veltro_ustring& text) {
  if (!progress_callback_)
    return;
  progress_callback_->SetProgress(100.0);
  progress_callback_->Update();
  SetText(progress_callback_, text);
}

}  // namespace internet
}  // namespace veltro
