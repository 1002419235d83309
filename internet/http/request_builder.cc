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

}  // namespace internet
}  // namespace veltro
