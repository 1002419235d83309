#include "tools/lwget/transfer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "loomwire/internet/cookies/cookie_jar.h"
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

// The longest wait between attempts without --retry-delay.
constexpr std::chrono::milliseconds kMaxRetryWait{600000};

std::string FormatSeconds(std::chrono::milliseconds wait) {
  char text[32];
  std::snprintf(text, sizeof text, "%g s",
                static_cast<double>(wait.count()) / 1000.0);
  return text;
}

// A credential field as -v shows it: the scheme word, never the secret.
std::string ShownValue(const std::string& name, const std::string& value) {
  if (!veltro::platform::ascii::EqualsNoCase(name, "Authorization") &&
      !veltro::platform::ascii::EqualsNoCase(name, "Proxy-Authorization"))
    return value;
  size_t space = value.find(' ');
  return (space == std::string::npos ? std::string()
                                     : value.substr(0, space + 1)) +
         "<hidden>";
}

}  // namespace

Transfer::Transfer(const RunContext& context,
                   const Target& target,
                   size_t index,
                   TransferObserver* observer)
    : context_(context),
      url_(target.url),
      target_(target),
      index_(index),
      observer_(observer),
      retries_left_(context.options->retries),
      effective_url_(target.url) {
  if (context.options->retry_delay >= 0) {
    next_wait_ = std::chrono::milliseconds(
        static_cast<int64_t>(context.options->retry_delay * 1000.0));
  }
  MakeRecord();
}

// The record goes first: destroying it stops every event of a transfer
// still running, so none reaches this half-destroyed delegate.
Transfer::~Transfer() {
  if (retry_timer_)
    veltro::platform::RunLoop::Current().CancelTimer(retry_timer_);
  record_.reset();
}

void Transfer::MakeRecord() {
  const veltro_ustring url(url_);
  const auto idle = static_cast<float>(context_.options->idle_timeout_seconds);
  record_ = std::make_unique<InternetData>(url, idle);
  shown_requests_ = 0;
  shown_responses_ = 0;
  body_begun_ = false;
  // Each piece comes to OnBodyPiece and is written at once; the record
  // keeps none of the body.
  record_->stream_body_ = static_cast<bool>(sink_);
}

void Transfer::StreamTo(Sink sink) {
  sink_ = std::move(sink);
  record_->stream_body_ = true;
}

void Transfer::OnBodyPiece(InternetData* data,
                           void*,
                           const unsigned char* bytes,
                           size_t length,
                           long long,
                           long long) {
  const int status = data->status_code_;
  arriving_status_ = status;
  // The heads before the body: the record has all of them by now.
  if (!body_begun_) {
    body_begun_ = true;
    PrintHeads();
  }
  if (!write_error_.empty() || length == 0)
    return;
  if (context_.options->fail && status >= 400)
    return;  // an error page is not the body the user asked for
  if (retries_left_ > 0 && IsRetryableStatus(status))
    return;  // the answer of an attempt that is tried again
  if (context_.options->resume && status == 416)
    return;  // the file is whole already
  bytes_written_ += static_cast<int64_t>(length);
  sink_(bytes, length, &write_error_);
}

void Transfer::Prepare() {
  const Options& o = *context_.options;
  InternetData& r = *record_;
  r.ignore_cookies_ = o.no_cookies;
  r.use_cookie_jar_ = context_.use_jar;
  r.total_timeout_ = static_cast<float>(o.max_time_seconds);
  r.connect_timeout_ = static_cast<float>(o.connect_timeout_seconds);
  // A challenge lwget cannot answer ends with its 401 as the response,
  // which is printed (or is an error with -f) like any other.
  r.deliver_refused_challenge_ = true;
  // -v shows the heads as libcurl sent them.
  r.capture_request_heads_ = o.verbose;
  if (!o.method.empty())
    r.method_ = o.method;
  else if (o.head)
    r.method_ = "HEAD";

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
  if (!context_.cookie_text.empty())
    add("Cookie", context_.cookie_text);
  bool has_content_type = false;
  for (const HeaderField& field : o.headers) {
    add(field.name, field.value);
    has_content_type =
        has_content_type ||
        veltro::platform::ascii::EqualsNoCase(field.name, "Content-Type");
  }
  if (!context_.content_type.empty() && !has_content_type)
    add("Content-Type", context_.content_type);
  if (resume_from_ > 0)
    add("Range", "bytes=" + std::to_string(resume_from_) + "-");

  if (context_.has_body) {
    // Borrowed, not copied: the body outlives every transfer of the run.
    // An empty body still needs a pointer, or the request would be a GET.
    auto* bytes = reinterpret_cast<unsigned char*>(
        const_cast<char*>(context_.body.data()));
    r.set_send_data(bytes, context_.body.size());
  }
}

void Transfer::PrintHeads() {
  if (!context_.options->verbose || !record_)
    return;
  const std::vector<veltro::platform::RequestHead> heads =
      record_->RequestHeads();
  std::string text;
  // The last request shown may have had more of its responses since.
  for (size_t i = shown_requests_ == 0 ? 0 : shown_requests_ - 1;
       i < heads.size(); ++i) {
    const veltro::platform::RequestHead& head = heads[i];
    if (i >= shown_requests_) {
      FieldLines fields;
      for (const auto& field : head.fields)
        fields.emplace_back(field.first, ShownValue(field.first, field.second));
      text += HeadLines(head.request_line, fields, "> ", "\n");
      shown_requests_ = i + 1;
      shown_responses_ = 0;
    }
    for (; shown_responses_ < head.responses.size(); ++shown_responses_) {
      const veltro::platform::ResponseHead& response =
          head.responses[shown_responses_];
      text += HeadLines(response.status_line, response.fields, "< ", "\n");
    }
  }
  if (text.empty())
    return;
  if (context_.progress)
    context_.progress->BreakLine();
  std::fputs(text.c_str(), stderr);
}

void Transfer::RunSynchronously() {
  synchronous_ = true;
  for (;;) {
    Prepare();
    started_ = true;
    InternetData& r = *record_;
    // Synchronous transfers report to the record's delegate too: that is
    // where progress and the failure text arrive.
    r.delegate_ = this;
    r.context_ = nullptr;
    attempt_start_ = std::chrono::steady_clock::now();
    r.SendAndRead(r.url_, nullptr, nullptr, nullptr, &r.send_headers_,
                  context_.options->cache, r.ignore_cookies_, r.use_cookie_jar_,
                  veltro_ustring(target_.user),
                  veltro_ustring(target_.password), nullptr);
    PrintHeads();
    if (!loaded_ && failure_.empty())
      failure_ = kGivenUpChallenge;
    std::chrono::milliseconds wait;
    if (!NextAttempt(&wait))
      break;
    std::this_thread::sleep_for(wait);
    MakeRecord();
  }
  Finish();
}

void Transfer::Start() {
  Prepare();
  started_ = true;
  StartAttempt();
}

void Transfer::StartAttempt() {
  InternetData& r = *record_;
  attempt_start_ = std::chrono::steady_clock::now();
  // What DownloadWithDelegate does, with the URL's credentials.
  r.is_loading_ = true;
  r.delegate_ = this;
  r.context_ = nullptr;
  r.SendRequest(context_.options->cache, r.ignore_cookies_, r.use_cookie_jar_,
                veltro_ustring(target_.user), veltro_ustring(target_.password));
}

bool Transfer::NextAttempt(std::chrono::milliseconds* wait) {
  seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                           attempt_start_)
                 .count();
  if (retries_left_ <= 0 || bytes_written_ > 0 || !write_error_.empty())
    return false;
  std::string reason;
  if (loaded_) {
    const int status = record_->status_code_;
    if (!IsRetryableStatus(status))
      return false;
    reason = "the server answered " + StatusLine(status);
  } else {
    if (!IsRetryableFailure(failure_, failure_cause_))
      return false;
    reason = FailureText(failure_, failure_detail_);
  }
  *wait = next_wait_;
  --retries_left_;
  PrintError(context_.progress,
             url_ + ": " + reason + "; retrying in " + FormatSeconds(*wait) +
                 " (" + std::to_string(retries_left_) +
                 (retries_left_ == 1 ? " retry" : " retries") + " left)");
  // Without --retry-delay each wait doubles, up to ten minutes.
  if (context_.options->retry_delay < 0)
    next_wait_ = std::min(next_wait_ * 2, kMaxRetryWait);
  loaded_ = false;
  failure_.clear();
  failure_cause_ = 0;
  failure_detail_.clear();
  info_ = veltro::platform::TransferInfo();
  bytes_received_ = 0;
  bytes_expected_ = -1;
  arriving_status_ = 0;
  effective_url_ = url_;
  return true;
}

void Transfer::Finish() {
  done_ = true;
  if (observer_)
    observer_->OnDone(this);
}

void Transfer::Abandon(const std::string& reason) {
  if (done_)
    return;
  if (retry_timer_) {
    veltro::platform::RunLoop::Current().CancelTimer(retry_timer_);
    retry_timer_ = 0;
  }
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
  if (!body_begun_) {
    body_begun_ = true;
    PrintHeads();
  }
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

void Transfer::ConnectionDidFinishLoading(InternetData* data, void*) {
  loaded_ = true;
  // The URL the last response came from, which after redirects is not the
  // one asked for.
  info_ = data->LastTransferInfo();
  PrintHeads();
  const std::string& last = info_.url;
  if (!last.empty())
    effective_url_ = last;
}

void Transfer::ConnectionDidCancelAuthentication(InternetData*, void*) {
  PrintHeads();
  failure_ = "Authentication Failed";
}

void Transfer::ConnectionDidFail(InternetData* data,
                                 const veltro_ustring& message,
                                 void*) {
  failure_ = message.utf8();
  failure_cause_ = data->ErrorCause();
  info_ = data->LastTransferInfo();
  failure_detail_ = data->ErrorDetail().utf8();
  PrintHeads();
}

void Transfer::ConnectionDidComplete(InternetData*, void*) {
  PrintHeads();  // a cancelled transfer reports nothing else
  // A synchronous transfer decides in RunSynchronously, after the wait.
  if (synchronous_ || done_ || !started_ || retry_timer_)
    return;
  if (!loaded_ && failure_.empty())
    failure_ = "the transfer was cancelled";
  std::chrono::milliseconds wait;
  if (NextAttempt(&wait)) {
    // The new record is made from the run loop, not inside a call of the
    // record that is replaced.
    retry_timer_ = veltro::platform::RunLoop::Current().AddTimer(wait, [this] {
      retry_timer_ = 0;
      MakeRecord();
      Prepare();
      StartAttempt();
    });
    return;
  }
  Finish();
}

}  // namespace lwget
