#include "loomwire/platform/proxy.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

#include "loomwire/platform/http_rules.h"
#include "loomwire/platform/proxy_settings.h"
#include "loomwire/platform/url.h"

namespace veltro {
namespace platform {
namespace {

struct Shared {
  std::mutex mutex;
  std::shared_ptr<const ProxySettings> settings;
  // Bumped on every change; 0 while nothing was ever set.
  std::atomic<uint64_t> generation{0};
};

Shared& TheShared() {
  static Shared* shared = new Shared();  // used until the process ends
  return *shared;
}

// Replaces the settings with `change` applied to a copy of them.
template <typename Change>
void Update(Change&& change) {
  Shared& shared = TheShared();
  std::lock_guard<std::mutex> lock(shared.mutex);
  auto next = shared.settings
                  ? std::make_shared<ProxySettings>(*shared.settings)
                  : std::make_shared<ProxySettings>();
  change(*next);
  shared.settings = std::move(next);
  shared.generation.fetch_add(1, std::memory_order_release);
}

}  // namespace

void SetProxy(std::optional<std::string> url) {
  std::optional<Credential> from_url;
  if (url && !url->empty()) {
    // libcurl takes a proxy without a scheme for an http one.
    std::string text =
        url->find("://") == std::string::npos ? "http://" + *url : *url;
    if (std::optional<Url> parsed = Url::Parse(text))
      from_url = UrlCredential(*parsed);
  }
  Update([&](ProxySettings& settings) {
    settings.url = std::move(url);
    settings.url_credential = std::move(from_url);
  });
}

void SetProxyCredential(std::optional<Credential> credential) {
  Update([&](ProxySettings& settings) {
    settings.credential = std::move(credential);
  });
}

std::shared_ptr<const ProxySettings> CurrentProxySettings() {
  Shared& shared = TheShared();
  uint64_t generation = shared.generation.load(std::memory_order_acquire);
  if (generation == 0)
    return nullptr;
  // Each thread keeps the snapshot it read last and takes the lock only
  // after a change.
  struct Cached {
    uint64_t generation = 0;
    std::shared_ptr<const ProxySettings> settings;
  };
  thread_local Cached cached;
  if (cached.generation != generation) {
    std::lock_guard<std::mutex> lock(shared.mutex);
    cached.settings = shared.settings;
    cached.generation = shared.generation.load(std::memory_order_relaxed);
  }
  return cached.settings;
}

void ApplyProxySettings(CURL* easy, const ProxySettings& settings) {
  if (settings.url)
    curl_easy_setopt(easy, CURLOPT_PROXY, settings.url->c_str());
  if (settings.credential) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME,
                     settings.credential->user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD,
                     settings.credential->password.c_str());
  }
  curl_easy_setopt(easy, CURLOPT_PROXYAUTH, CURLAUTH_BASIC);
}

}  // namespace platform
}  // namespace veltro
