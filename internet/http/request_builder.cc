// Builds the platform request of a transfer.
#include "loomwire/internet/http/request_builder.h"

#include "loomwire/internet/http/cookie_bridge.h"
#include "loomwire/internet/http/user_agent.h"

namespace veltro {
namespace internet {
namespace {

// UserAgent::GetUserAgent() in UTF-8, joined and converted again only when
// one of the two texts has changed since this thread last asked.
const std::string& UserAgentUtf8() {
  struct Cached {
    bool valid = false;
    utils::veltro_ustring default_text;
    utils::veltro_ustring additional_text;
    std::string utf8;
  };
  thread_local Cached cached;
  if (!cached.valid || cached.default_text != UserAgent::default_user_agent_ ||
      cached.additional_text != UserAgent::additional_user_agent_) {
    cached.default_text = UserAgent::default_user_agent_;
    cached.additional_text = UserAgent::additional_user_agent_;
    cached.utf8 = UserAgent::GetUserAgent().utf8();
    cached.valid = true;
  }
  return cached.utf8;
}

}  // namespace

platform::UrlRequest BuildRequest(const std::optional<platform::Url>& url,
                                  bool use_cache,
                                  const HeaderMap* headers,
                                  bool ignore_cookies,
                                  bool use_cookie_jar,
                                  float timeout) {
  platform::UrlRequest request = platform::UrlRequest::WithUrl(
      url ? *url : platform::Url(),
      use_cache ? platform::kUseProtocolCachePolicy
                : platform::kReloadIgnoringCacheData,
      static_cast<double>(timeout));
  AddCookiesToRequest(&request, !ignore_cookies, use_cookie_jar);
  if (headers) {
    for (const auto& field : *headers)
      request.SetValue(field.first.utf8(), field.second.utf8());
  }
  // Always and last, so a caller's "User-Agent" is replaced, even by the
  // empty text.
  request.SetValue("User-Agent", UserAgentUtf8());
  return request;
}

const platform::UrlRequest& RequestTemplate::Get(
    const utils::veltro_ustring& url_text,
    ParseUrl parse,
    bool use_cache,
    const HeaderMap* headers,
    bool ignore_cookies,
    bool use_cookie_jar,
    float timeout) {
  const std::string& user_agent = UserAgentUtf8();
  // The cheap comparisons first; the header fields only when all else is
  // the same.
  bool same = valid_ && use_cache_ == use_cache &&
              ignore_cookies_ == ignore_cookies &&
              use_cookie_jar_ == use_cookie_jar && timeout_ == timeout &&
              has_headers_ == (headers != nullptr) && url_text_ == url_text &&
              user_agent_ == user_agent && (!headers || headers_ == *headers);
  if (same)
    return request_;
  // Not valid while it is being made: a failure leaves nothing half made
  // to be reused.
  valid_ = false;
  request_ = BuildRequest(parse(url_text), use_cache, headers, ignore_cookies,
                          use_cookie_jar, timeout);
  url_text_ = url_text;
  use_cache_ = use_cache;
  has_headers_ = headers != nullptr;
  if (headers)
    headers_ = *headers;
  else
    headers_.clear();
  ignore_cookies_ = ignore_cookies;
  use_cookie_jar_ = use_cookie_jar;
  timeout_ = timeout;
  user_agent_ = user_agent;
  valid_ = true;
  return request_;
}

}  // namespace internet
}  // namespace veltro
