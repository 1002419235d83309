// The transfers of InternetData: the synchronous and asynchronous
// operations and the completion handlers every transfer ends in.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

#include "loomwire/internet/http/cookie_bridge.h"
#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/platform_url.h"
#include "loomwire/internet/http/request_builder.h"
#include "loomwire/internet/http/request_delegate.h"
#include "loomwire/internet/url/base64.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/transport.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

// CreatePlatformURL of a text, remembered for the last text this thread
// asked about: records that load the same URL again, one after the other
// or many at once, parse it once.
const std::optional<platform::Url>& PlatformUrlOf(const veltro_ustring& text) {
  struct Parsed {
    bool valid = false;
    veltro_ustring text;
    std::optional<platform::Url> url;
  };
  thread_local Parsed parsed;
  if (!parsed.valid || parsed.text != text) {
    parsed.url = CreatePlatformURL(text);
    parsed.text = text;
    parsed.valid = true;
  }
  return parsed.url;
}

// Starts the connection of a transfer. When the layer gives none (no URL
// to load), the failure is reported from the run loop instead, so that
// every transfer ends through its delegate and a synchronous wait always
// stops.
std::shared_ptr<platform::Connection> StartConnection(
    platform::UrlRequest&& request,
    const std::shared_ptr<InternetRequestDelegate>& delegate) {
  std::shared_ptr<platform::Connection> connection =
      platform::CurrentTransport().Start(std::move(request), delegate,
                                         delegate.get());
  if (connection) {
    delegate->SetConnection(connection);
    return connection;
  }
  // The timer keeps the delegate alive, as a connection would; a record
  // that goes away first has detached it.
  platform::RunLoop::Current().AddTimer(
      platform::RunLoop::Clock::duration::zero(), [delegate] {
        delegate->HandleFailure(
            platform::ErrorDescription(platform::ErrorCode::kUnsupportedUrl));
      });
  return nullptr;
}

// The user name of transfers that take no credential from the caller; a
// request delegate starts with it too.
const veltro_ustring& AnonymousUser() {
  static const veltro_ustring* const name = new veltro_ustring("anonymous");
  return *name;
}

InternetRequestDelegate* AsRequestDelegate(void* sender) {
  return static_cast<InternetRequestDelegate*>(sender);
}

// Whether two names are the same when ASCII letter case is ignored, as the
// platform's field map compares them.
bool SameFieldName(const veltro_ustring& a, const veltro_ustring& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x == y)
      continue;
    if (x >= u'A' && x <= u'Z')
      x = static_cast<char16_t>(x - u'A' + u'a');
    if (y >= u'A' && y <= u'Z')
      y = static_cast<char16_t>(y - u'A' + u'a');
    if (x != y)
      return false;
  }
  return true;
}

// Whether `wide` holds exactly the ASCII text `narrow`.
bool SameAsciiText(const veltro_ustring& wide, std::string_view narrow) {
  if (wide.size() != narrow.size())
    return false;
  // No branch per unit: the loop compiles to vector code, and the common
  // answer (equal) needs every unit looked at anyway.
  const char16_t* w = wide.data();
  const auto* n = reinterpret_cast<const unsigned char*>(narrow.data());
  unsigned differ = 0;
  unsigned high = 0;
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    differ |= static_cast<unsigned>(w[i] ^ n[i]);
    high |= n[i];
  }
  return differ == 0 && high < 0x80;
}

// Equality of two texts by their bytes; cheaper than the ordered
// comparison that operator== goes through.
bool SameText(const veltro_ustring& a, const veltro_ustring& b) {
  return a.size() == b.size() &&
         std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0;
}

// The entry of `name`, emptied; a name already held keeps its node and the
// value its storage.
HeaderMap::iterator SetField(HeaderMap& headers, const veltro_ustring& name) {
  auto it = headers.lower_bound(name);
  if (it == headers.end() || it->first != name)
    it = headers.emplace_hint(it, name, veltro_ustring());
  it->second.clear();
  return it;
}

// Puts the fields of a response into the record's map the way the
// platform's joined field map holds them: one entry per name (letter case
// ignored, the spelling first received kept), repeated fields joined with
// ", ", an encoded word decoded; a "Cookie" field left out when asked.
class ResponseFieldFill {
 public:
  // So many fields that looking through the names taken would cost more
  // than the field map does.
  static constexpr std::size_t kMaxNames = 32;

  // A map of up to this many entries is indexed for the fill.
  static constexpr std::size_t kMaxIndexed = 32;

  ResponseFieldFill(HeaderMap& headers, bool skip_cookie)
      : headers_(headers), skip_cookie_(skip_cookie) {
    // The map as it stands, in one small array: a name is then found by
    // its key among a few entries instead of a descent through the tree,
    // which touches several nodes (each far apart in memory) per name.
    if (headers_.size() <= kMaxIndexed) {
      indexed_ = true;
      for (auto it = headers_.begin(); it != headers_.end(); ++it) {
        index_key_[index_count_] = NameKey(it->first);
        index_[index_count_++] = it;
      }
    }
  }

  static void Take(void* context,
                   std::string_view name,
                   std::string_view value) {
    static_cast<ResponseFieldFill*>(context)->Add(name, value);
  }

  // False when there were too many names for this way (nothing is lost:
  // every name taken so far is one of the response's).
  bool Finish() {
    if (too_many_)
      return false;
    for (std::size_t i = 0; i < taken_count_; ++i) {
      HeaderMap::iterator it = taken_[i];
      // Looked at closer only when it starts as an encoded word does.
      const veltro_ustring& value = it->second;
      if (value.size() >= 2 && value[0] == u'=' && value[1] == u'?' &&
          IsBase64Encoded(value))
        it->second = DecodeBase64RFC2045Text(it->second);
    }
    return true;
  }

 private:
  void Add(std::string_view name, std::string_view value) {
    if (too_many_)
      return;
    name_.clear();
    utils::AppendUtf8ToUtf16(name.data(), name.size(), name_);
    const uint32_t key = NameKey(name_);
    for (std::size_t i = 0; i < taken_count_; ++i) {
      HeaderMap::iterator it = taken_[i];
      if (taken_key_[i] == key && SameFieldName(it->first, name_)) {
        it->second.append(u", ");
        utils::AppendUtf8ToUtf16(value.data(), value.size(), it->second);
        return;
      }
    }
    if (cookie_left_out_ && SameFieldName(name_, kCookie))
      return;
    if (skip_cookie_ && SameText(name_, kCookie)) {
      cookie_left_out_ = true;
      return;
    }
    if (taken_count_ == kMaxNames) {
      too_many_ = true;
      return;
    }
    HeaderMap::iterator it = indexed_ ? FindIndexed(key) : headers_.end();
    bool held = it != headers_.end();
    if (!held) {
      // Not indexed, or a new name: one descent finds it or its place.
      it = headers_.lower_bound(name_);
      held = it != headers_.end() && SameText(it->first, name_);
    }
    if (!held) {
      it = headers_.emplace_hint(it, name_, veltro_ustring());
      utils::AppendUtf8ToUtf16(value.data(), value.size(), it->second);
    } else if (!SameAsciiText(it->second, value)) {
      // A value the last response also sent, the usual case for most
      // fields of a resource fetched again, is left as it is.
      it->second.clear();
      utils::AppendUtf8ToUtf16(value.data(), value.size(), it->second);
    }
    taken_key_[taken_count_] = key;
    taken_[taken_count_++] = it;
  }

  // The indexed entry of name_ (whose key is `key`), or end().
  HeaderMap::iterator FindIndexed(uint32_t key) {
    for (std::size_t i = 0; i < index_count_; ++i) {
      if (index_key_[i] == key && SameText(index_[i]->first, name_))
        return index_[i];
    }
    return headers_.end();
  }

  // The length and the first letter, case ignored: two names that differ
  // in either are not the same, which settles most comparisons at once.
  static uint32_t NameKey(const veltro_ustring& name) {
    char16_t first = name.empty() ? u'\0' : name[0];
    if (first >= u'A' && first <= u'Z')
      first = static_cast<char16_t>(first - u'A' + u'a');
    return static_cast<uint32_t>(name.size()) << 16 | first;
  }

  static const veltro_ustring kCookie;
  HeaderMap& headers_;
  bool skip_cookie_;
  bool cookie_left_out_ = false;
  bool too_many_ = false;
  veltro_ustring name_;
  // The map's entries before the fill, with their keys; entries the fill
  // adds are not among them, and need not be: a name comes once per fill.
  bool indexed_ = false;
  HeaderMap::iterator index_[kMaxIndexed];
  uint32_t index_key_[kMaxIndexed];
  std::size_t index_count_ = 0;
  // This response's names so far, in the order received.
  HeaderMap::iterator taken_[kMaxNames];
  uint32_t taken_key_[kMaxNames];
  std::size_t taken_count_ = 0;
};

const veltro_ustring ResponseFieldFill::kCookie("Cookie");

// The same from the response's field map, for a response with many names.
void TakeJoinedFields(const platform::HeaderFields& fields,
                      bool skip_cookie,
                      HeaderMap& headers) {
  veltro_ustring name;
  for (const auto& field : fields) {
    if (skip_cookie && field.first == "Cookie")
      continue;
    name.clear();
    utils::AppendUtf8ToUtf16(field.first.data(), field.first.size(), name);
    veltro_ustring& value = SetField(headers, name)->second;
    utils::AppendUtf8ToUtf16(field.second.data(), field.second.size(), value);
    if (IsBase64Encoded(value))
      value = DecodeBase64RFC2045Text(value);
  }
}

// Fields of earlier responses stay unless this one carries the name.
void TakeResponseFields(const platform::HttpResponse& response,
                        bool skip_cookie,
                        HeaderMap& headers) {
  ResponseFieldFill fill(headers, skip_cookie);
  response.ForEachField(&ResponseFieldFill::Take, &fill);
  if (!fill.Finish())
    TakeJoinedFields(response.HeaderFields(), skip_cookie, headers);
}

}  // namespace

std::shared_ptr<InternetRequestDelegate> InternetData::StartTransfer(
    const HeaderMap* request_headers,
    bool use_cache,
    bool ignore_cookies,
    bool use_cookie_jar,
    utils::IProgressCallback* progress_callback,
    std::shared_ptr<platform::Connection>* connection) {
  if (!request_template_)
    request_template_ = std::make_unique<RequestTemplate>();
  platform::UrlRequest request =
      request_template_->Get(url_, &PlatformUrlOf, use_cache, request_headers,
                             ignore_cookies, use_cookie_jar, timeout_);
  request.total_timeout_seconds = static_cast<double>(total_timeout_);
  request.connect_timeout_seconds = static_cast<double>(connect_timeout_);
  request.capture_request_heads = capture_request_heads_;
  if (send_data_) {
    request.method = "POST";
    request.body.assign(send_data_, send_data_ + send_data_length_);
  } else {
    request.method = "GET";
  }
  if (!method_.empty())
    request.method = method_;
  auto delegate =
      std::make_shared<InternetRequestDelegate>(this, progress_callback);
  // The delegate starts as the anonymous user.
  if (!username_.empty() && username_ != AnonymousUser())
    delegate->SetUsername(username_.utf8());
  if (!password_.empty())
    delegate->SetPassword(password_.utf8());

  // Forget delegates whose transfers are over, then remember this one so
  // the destructor can stop it.
  live_delegates_.erase(
      std::remove_if(live_delegates_.begin(), live_delegates_.end(),
                     [](const std::weak_ptr<InternetRequestDelegate>& weak) {
                       return weak.expired();
                     }),
      live_delegates_.end());
  live_delegates_.push_back(delegate);

  *connection = StartConnection(std::move(request), delegate);
  return delegate;
}

// ---------------------------------------------------------------------------
// Synchronous transfers

bool InternetData::SendAndRead(veltro_ustring url,
                               unsigned char** data,
                               unsigned long* length,
                               int* status,
                               HeaderMap* request_headers,
                               bool use_cache,
                               bool ignore_cookies,
                               bool use_cookie_jar,
                               veltro_ustring username,
                               veltro_ustring password,
                               HeaderMap* response_headers) {
  url_ = url;
  username_ = username;
  password_ = password;

  std::shared_ptr<platform::Connection> connection;
  std::shared_ptr<InternetRequestDelegate> delegate =
      StartTransfer(request_headers, use_cache, ignore_cookies, use_cookie_jar,
                    progress_callback_, &connection);

  // A challenge given up ends the wait before the platform has reported
  // the end; cancelling keeps its late events from the record. The same
  // holds when a delegate's exception leaves the wait.
  auto stop = [&connection, &delegate] {
    if (connection)
      connection->Cancel();
    delegate->Detach();
    connection.reset();
    delegate.reset();
  };
  platform::RunLoop& loop = platform::RunLoop::Current();
  try {
    while (delegate->IsRunning()) {
      // A loop without sources can deliver nothing more; waiting on would
      // never end.
      if (!loop.RunOnce())
        break;
    }
  } catch (...) {
    stop();
    throw;
  }
  stop();

  if (status)
    *status = status_code_;
  if (length)
    *length = data_length_;
  if (data)
    *data = data_;
  if (response_headers && response_headers != &response_headers_)
    *response_headers = response_headers_;
  return data_ != nullptr;
}

bool InternetData::DoGetRequest() {
  set_send_data(static_cast<const unsigned char*>(nullptr), 0);
  DropResponseBody();
  return SendAndRead(url_, nullptr, nullptr, &status_code_, &send_headers_,
                     false, ignore_cookies_, use_cookie_jar_, AnonymousUser(),
                     veltro_ustring(), &response_headers_);
}

bool InternetData::Download() {
  progress_callback_ = nullptr;
  return DoGetRequest();
}

bool InternetData::DownloadWithProgress(utils::IProgressCallback* callback) {
  progress_callback_ = callback;
  return DoGetRequest();
}

bool InternetData::UploadWithProgress(utils::IProgressCallback* callback) {
  if (!send_data_ || send_data_length_ == 0)
    return false;
  progress_callback_ = callback;
  return SendAndRead(url_, nullptr, nullptr, &status_code_, &send_headers_,
                     false, ignore_cookies_, use_cookie_jar_, AnonymousUser(),
                     veltro_ustring(), nullptr);
}

// ---------------------------------------------------------------------------
// Asynchronous transfers

void InternetData::SendRequest(bool use_cache,
                               bool ignore_cookies,
                               bool use_cookie_jar,
                               veltro_ustring username,
                               veltro_ustring password) {
  username_ = username;
  password_ = password;
  std::shared_ptr<platform::Connection> connection;
  // No progress receiver: asynchronous progress goes to delegate_.
  StartTransfer(&send_headers_, use_cache, ignore_cookies, use_cookie_jar,
                nullptr, &connection);
  // The previous connection is released, not cancelled: it keeps running
  // and reporting to this record.
  connection_ = std::move(connection);
}

void InternetData::DownloadWithDelegate(InternetDataDelegate* delegate,
                                        void* context) {
  if (!delegate)
    return;
  if (url_.empty()) {
    connection_.reset();
    delegate->ConnectionDidComplete(this, context);
    return;
  }
  is_loading_ = true;
  set_send_data(static_cast<const unsigned char*>(nullptr), 0);
  DropResponseBody();
  delegate_ = delegate;
  context_ = context;
  SendRequest(false, ignore_cookies_, use_cookie_jar_, AnonymousUser(),
              veltro_ustring());
}

void InternetData::UploadWithDelegate(InternetDataDelegate* delegate,
                                      void* context) {
  if (!delegate)
    return;
  if (send_data_ && send_data_length_ != 0) {
    is_loading_ = true;
    DropResponseBody();
    delegate_ = delegate;
    context_ = context;
    SendRequest(false, ignore_cookies_, use_cookie_jar_, AnonymousUser(),
                veltro_ustring());
    return;
  }
  connection_.reset();
  delegate->ConnectionDidComplete(this, context);
}

// ---------------------------------------------------------------------------
// Completion handlers

bool InternetData::MakeRoomForBody(std::size_t length) {
  uint64_t held = data_ ? data_length_ : 0;
  if (length > max_body_bytes_ || held > max_body_bytes_ - length)
    return false;
  if (!data_)
    return true;
  std::size_t total = data_length_ + length;
  // Growing to the size it already has keeps the block where it is.
  void* grown = std::realloc(data_, total ? total : 1);
  if (!grown)
    return false;
  data_ = static_cast<unsigned char*>(grown);
  return true;
}

void InternetData::CompleteWithDelegate(InternetDataDelegate* delegate,
                                        void* context) {
  connection_.reset();
  // Last call: the delegate may destroy this record inside it.
  delegate->ConnectionDidComplete(this, context);
}

void InternetData::ConnectionDidReceiveData(void* sender,
                                            long long received,
                                            long long expected,
                                            bool first) {
  if (!delegate_)
    return;
  InternetDataDelegate* delegate = delegate_;
  void* context = context_;
  if (delegate->ConnectionDidReceiveData(this, received, expected, first,
                                         context))
    return;
  // Refused: stop the transfer that delivered the data, so it reports
  // nothing more.
  if (InternetRequestDelegate* source = AsRequestDelegate(sender))
    source->CancelConnection();
  if (connection_)
    connection_->Cancel();
  CompleteWithDelegate(delegate, context);
}

void InternetData::DeliverBodyPiece(int status,
                                    const unsigned char* bytes,
                                    std::size_t length,
                                    long long received,
                                    long long expected) {
  // The status comes first so the receiver can tell an error page from the
  // body it asked for.
  status_code_ = status;
  if (delegate_)
    delegate_->OnBodyPiece(this, context_, bytes, length, received, expected);
}

void InternetData::ConnectionDidFinishLoading(void* sender) {
  InternetRequestDelegate* source = AsRequestDelegate(sender);
  status_code_ = source ? source->StatusCode() : 0;

  // The bridge copies nothing unless the jar is in use; only then is the
  // record's URL worth parsing. The response's Set-Cookie fields go one by
  // one: in the joined field map a comma could not be told from a
  // separator.
  if (!ignore_cookies_ && use_cookie_jar_ && source) {
    const std::optional<platform::Url>& url = PlatformUrlOf(url_);
    HandleCookiesForResponse(source->Response().get(), url ? &*url : nullptr,
                             !ignore_cookies_, use_cookie_jar_);
  }
  bool skip_cookie_field = !ignore_cookies_ && use_cookie_jar_;

  // Fields of earlier responses stay unless this one carries the name.
  if (source && source->Response())
    TakeResponseFields(*source->Response(), skip_cookie_field,
                       response_headers_);
  if (source) {
    BodyBuffer& body = source->LoadedData();
    std::size_t length = body.size();
    if (!data_) {
      // Taken over rather than copied: a large body needs its memory once.
      data_ = body.Release();
      data_length_ = length;
    } else if (MakeRoomForBody(length)) {
      // A body still held (uploads, SendAndRead) gets the new one appended;
      // the connection delegate made room for it before reporting the end.
      if (length)
        std::memcpy(data_ + data_length_, body.data(), length);
      data_length_ += length;
    }
    error_text_.clear();
  } else {
    DropResponseBody();
    error_text_.clear();
  }
  is_loading_ = false;

  if (delegate_) {
    InternetDataDelegate* delegate = delegate_;
    void* context = context_;
    delegate->ConnectionDidFinishLoading(this, context);
    CompleteWithDelegate(delegate, context);
  }
}

void InternetData::ConnectionDidCancelAuthentication(void* /*sender*/) {
  if (!delegate_)
    return;
  InternetDataDelegate* delegate = delegate_;
  void* context = context_;
  delegate->ConnectionDidCancelAuthentication(this, context);
  CompleteWithDelegate(delegate, context);
}

void InternetData::ConnectionDidFail(void* sender,
                                     const veltro_ustring& message) {
  InternetRequestDelegate* source = AsRequestDelegate(sender);
  status_code_ = source ? source->StatusCode() : 0;
  if (!delegate_)
    return;
  InternetDataDelegate* delegate = delegate_;
  void* context = context_;
  delegate->ConnectionDidFail(this, message, context);
  CompleteWithDelegate(delegate, context);
}

}  // namespace internet
}  // namespace veltro
