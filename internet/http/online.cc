// The online check and the record's connection test.
#include "loomwire/internet/http/online.h"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/platform_url.h"
#include "loomwire/internet/http/request_builder.h"
#include "loomwire/platform/connection.h"
#include "loomwire/platform/url.h"

namespace veltro {
namespace internet {

using utils::veltro_ustring;

namespace {

// The time-out of the online check, in seconds.
constexpr double kOnlineTestTimeout = 2.0;

// The test URL and its lock; never destroyed, so a check may run from a
// host's static destructors.
struct OnlineTestUrlState {
  std::mutex mutex;
  veltro_ustring url{"http://example.com/"};
};

OnlineTestUrlState& OnlineTestUrl() {
  static OnlineTestUrlState* const state = new OnlineTestUrlState();
  return *state;
}

}  // namespace

void SetIsOnlineTestUrl(const veltro_ustring& url) {
  OnlineTestUrlState& state = OnlineTestUrl();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.url = url;
}

veltro_ustring GetIsOnlineTestURL() {
  OnlineTestUrlState& state = OnlineTestUrl();
  std::lock_guard<std::mutex> lock(state.mutex);
  return state.url;
}

bool IsOnline() {
  // Parsed as it stands: no escape normalisation.
  std::optional<platform::Url> url =
      platform::Url::Parse(GetIsOnlineTestURL().utf8());
  platform::UrlRequest request = platform::UrlRequest::WithUrl(
      url ? *url : platform::Url(), platform::kReloadIgnoringCacheData,
      kOnlineTestTimeout);
  platform::HttpResponsePtr response;
  std::optional<std::vector<unsigned char>> body =
      platform::SendSynchronousRequest(request, &response, nullptr);
  return body && response;
}

bool InternetData::TestConnection(bool use_cache, veltro_ustring* error) {
  std::optional<platform::Url> url = CreatePlatformURL(url_);
  platform::UrlRequest request = BuildRequest(
      url, use_cache, nullptr, ignore_cookies_, use_cookie_jar_, timeout_);
  bool can = platform::CanHandleRequest(request);
  if (!can && error) {
    std::string shown = url ? url->AbsoluteString() : std::string();
    *error = veltro_ustring("Cannot connect to URL " + shown);
  }
  return can;
}

}  // namespace internet
}  // namespace veltro
