// The process-wide proxy settings (platform/proxy.h) as a transfer reads
// them: a snapshot that stays the same for as long as it is held. Internal
// to the library.
#ifndef LOOMWIRE_PLATFORM_PROXY_SETTINGS_H_
#define LOOMWIRE_PLATFORM_PROXY_SETTINGS_H_

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>

#include <loomwire/platform/auth_challenge.h>

namespace veltro {
namespace platform {

struct ProxySettings {
  std::optional<std::string> url;  // nothing: the environment's
  std::optional<Credential> credential;
  // The user name and password of `url`, unescaped.
  std::optional<Credential> url_credential;

  // The credential the proxy is given: the set one, else the user info of
  // the set URL.
  const std::optional<Credential>& Known() const {
    return credential ? credential : url_credential;
  }
};

// The settings as they are now; null while nothing was ever set, so that a
// transfer without settings costs one atomic load.
std::shared_ptr<const ProxySettings> CurrentProxySettings();

// Sets the proxy options of a handle that has none: the proxy URL when one
// is set, the credential when one is set.
void ApplyProxySettings(CURL* easy, const ProxySettings& settings);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_PROXY_SETTINGS_H_
