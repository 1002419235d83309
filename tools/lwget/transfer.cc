#include "tools/lwget/transfer.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "loomwire/internet/cookies/cookie_jar.h"
#include "loomwire/internet/http/user_agent.h"
#include "loomwire/internet/url/url.h"
#include "loomwire/platform/ascii.h"
#include "loomwire/platform/url_loading.h"
#include "tools/lwget/output.h"
#include "tools/lwget/reporter.h"

namespace lwget {

using veltro::internet::CookieJar;
using veltro::internet::InternetData;
using veltro::internet::URL;
using veltro::utils::veltro_ustring;

namespace {

// What a synchronous wait that ended without a report means: the only
// such end is a challenge that the library gave up after its one try.
constexpr char kGivenUpChallenge[] = "Authentication Failed";

std::string Trim(const std::string& text) {
  size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos)
    return std::string();
  size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// The jar gives "Cookie: a=1; b=2\r\n" or the empty text; the request
// wants the value alone.
std::string CookieValueFromJar(const std::string& url_text,
                               const InternetData& record) {
  veltro_ustring standardized = record.StandardizedURL();
  URL url(standardized.empty() ? veltro_ustring(url_text) : standardized);
  std::string line = CookieJar::Get()->GetCookieHeaderForURL(url).utf8();
  const std::string prefix = "Cookie:";
  if (line.compare(0, prefix.size(), prefix) == 0)
    line.erase(0, prefix.size());
  return Trim(line);
}

// The Host field the library sends for the record's URL: the host in its
// ASCII form and the port unless it is the scheme's default. Empty for
// other schemes, and when the user sets the field.
std::string HostField(const InternetData& record) {
  for (const auto& field : record.send_headers_) {
    if (veltro::platform::ascii::EqualsNoCase(field.first.utf8(), "Host"))
      return std::string();
  }
  const std::string scheme = record.GetScheme().utf8();
  const bool http = veltro::platform::ascii::EqualsNoCase(scheme, "http");
  const bool https = veltro::platform::ascii::EqualsNoCase(scheme, "https");
  if (!http && !https)
    return std::string();
  std::string host = record.GetHostName().utf8();
  const int port = record.GetPort();
  if (port >= 0 && port != (https ? 443 : 80))
    host += ":" + std::to_string(port);
  return host;
}

}  // namespace

Transfer::Transfer(const RunContext& context,
                   const std::string& url,
                   size_t index,
                   TransferObserver* observer)
    : context_(context),
      url_(url),
      index_(index),
      observer_(observer),
      record_(std::make_unique<InternetData>(
          veltro_ustring(url),
          static_cast<float>(context.options->timeout_seconds))) {}

// The record goes first: destroying it stops every event of a transfer
// still running, so none reaches this half-destroyed delegate.
Transfer::~Transfer() {
  record_.reset();
}

void Transfer::StreamTo(Sink sink) {
  sink_ = std::move(sink);
  // Each piece comes to OnBodyPiece and is written at once; the record
  // keeps none of the body.
  record_->stream_body_ = true;
}

void Transfer::OnBodyPiece(InternetData* data,
                           void*,
                           const unsigned char* bytes,
                           size_t length,
                           long long,
                           long long) {
  if (!write_error_.empty() || length == 0)
    return;
  if (context_.options->fail && data->status_code_ >= 400)
    return;  // an error page is not the body the user asked for
  sink_(bytes, length, &write_error_);
}

void Transfer::Prepare() {
  const Options& o = *context_.options;
  InternetData& r = *record_;
  r.ignore_cookies_ = o.no_cookies;
  r.use_cookie_jar_ = !o.cookie_jar.empty();

  // The record keeps one value per name: repeated fields are joined as
  // HTTP allows, cookies with "; ".
  auto add = [&r](const std::string& name, const std::string& value) {
    veltro_ustring key(name);
    auto it = r.send_headers_.find(key);
    if (it == r.send_headers_.end() || it->second.empty()) {
      r.SetValueForHTTPSendHeaders(key, veltro_ustring(value));
      return;
    }
    veltro_ustring joined = it->second;
    joined.append(name == "Cookie" ? u"; " : u", ");
    joined.append(veltro_ustring(value));
    r.SetValueForHTTPSendHeaders(key, joined);
  };
  if (r.use_cookie_jar_) {
    std::string jar_cookies = CookieValueFromJar(url_, r);
    if (!jar_cookies.empty())
      add("Cookie", jar_cookies);
  }
  for (const HeaderField& field : o.headers)
    add(field.name, field.value);

  if (context_.has_body) {
    // Borrowed, not copied: the body outlives every transfer of the run.
    // An empty body still needs a pointer, or the request would be a GET.
    auto* bytes = reinterpret_cast<unsigned char*>(
        const_cast<char*>(context_.body.data()));
    r.set_send_data(bytes, context_.body.size());
  }
}

void Transfer::PrintRequest() const {
  const Options& o = *context_.options;
  if (!o.verbose)
    return;
  if (context_.progress)
    context_.progress->BreakLine();
  const InternetData& r = *record_;
  std::string text =
      std::string("> ") + (context_.has_body ? "POST " : "GET ") + url_ + "\n";
  // The host as it goes on the wire: a name typed in Unicode shows the
  // ASCII form the transfer connects to.
  const std::string host_field = HostField(r);
  if (!host_field.empty())
    text += "> Host: " + host_field + "\n";
  text +=
      "> User-Agent: " + veltro::internet::UserAgent::GetUserAgent().utf8() +
      "\n";
  for (const auto& field : r.send_headers_) {
    if (field.first == "User-Agent")
      continue;  // replaced by the library's user agent
    text += "> " + field.first.utf8() + ": " + field.second.utf8() + "\n";
  }
  if (context_.has_body)
    text += "> (" + std::to_string(context_.body.size()) + " bytes of body)\n";
  text += ">\n";
  std::fputs(text.c_str(), stderr);
}

void Transfer::RunSynchronously() {
  Prepare();
  PrintRequest();
  started_ = true;
  const Options& o = *context_.options;
  InternetData& r = *record_;
  // Synchronous transfers report to the record's delegate too: that is
  // where progress and the failure text arrive.
  r.delegate_ = this;
  r.context_ = nullptr;
  if (!context_.has_body && !o.has_credentials) {
    r.Download();
  } else if (context_.has_body && !context_.body.empty() &&
             !o.has_credentials) {
    r.UploadWithProgress(nullptr);
  } else {
    // Credentials, or an empty POST body, need the general transfer.
    r.SendAndRead(r.url_, nullptr, nullptr, nullptr, &r.send_headers_, false,
                  r.ignore_cookies_, r.use_cookie_jar_, veltro_ustring(o.user),
                  veltro_ustring(o.password), nullptr);
  }
  if (!done_) {
    done_ = true;
    if (!loaded_ && failure_.empty())
      failure_ = kGivenUpChallenge;
  }
}

void Transfer::Start() {
  Prepare();
  PrintRequest();
  started_ = true;
  const Options& o = *context_.options;
  InternetData& r = *record_;
  if (!context_.has_body && !o.has_credentials) {
    r.DownloadWithDelegate(this, nullptr);
  } else if (context_.has_body && !context_.body.empty() &&
             !o.has_credentials) {
    r.UploadWithDelegate(this, nullptr);
  } else {
    // What DownloadWithDelegate does, with the caller's credentials.
    r.is_loading_ = true;
    r.delegate_ = this;
    r.context_ = nullptr;
    r.SendRequest(false, r.ignore_cookies_, r.use_cookie_jar_,
                  veltro_ustring(o.user), veltro_ustring(o.password));
  }
}

void Transfer::Abandon(const std::string& reason) {
  if (done_)
    return;
  record_.reset();
  failure_ = reason;
  done_ = true;
  if (observer_)
    observer_->OnDone(this);
}

bool Transfer::ConnectionDidReceiveData(InternetData* data,
                                        long long received,
                                        long long expected,
                                        bool first,
                                        void* context) {
  InternetDataDelegate::ConnectionDidReceiveData(data, received, expected,
                                                 first, context);
  if (!write_error_.empty()) {
    failure_ = write_error_;
    return false;  // cancels the transfer
  }
  int64_t old_received = bytes_received_;
  int64_t old_expected = bytes_expected_;
  bytes_received_ = received;
  bytes_expected_ = expected;
  if (observer_)
    observer_->OnProgress(this, old_received, old_expected);
  return true;
}

void Transfer::ConnectionDidFinishLoading(InternetData*, void*) {
  loaded_ = true;
}

void Transfer::ConnectionDidCancelAuthentication(InternetData*, void*) {
  failure_ = "Authentication Failed";
}

void Transfer::ConnectionDidFail(InternetData*,
                                 const veltro_ustring& message,
                                 void*) {
  failure_ = message.utf8();
}

void Transfer::ConnectionDidComplete(InternetData*, void*) {
  if (done_)
    return;
  if (!loaded_ && failure_.empty())
    failure_ = "the transfer was cancelled";
  done_ = true;
  if (observer_)
    observer_->OnDone(this);
}

}  // namespace lwget
