// The proxy of the URL loading layer, process-wide.
//
// By default transfers go through the proxies the environment names, as
// libcurl reads them: `http_proxy` (lower case only: a server program may
// have HTTP_PROXY set from a request's "Proxy:" field) for http URLs,
// `https_proxy` or `HTTPS_PROXY` for https URLs, `all_proxy` or
// `ALL_PROXY` for both when the one of the scheme is not set, and
// `no_proxy` or `NO_PROXY`, a comma-separated list of host names, domains
// and addresses that are reached directly ("*" for all). A proxy is given
// as "http://[user:password@]host:port" (plain http to the proxy) or
// "https://..." (TLS to the proxy). https URLs go through the proxy in a
// tunnel (CONNECT); http URLs are sent to the proxy as they are.
//
// Credentials: the proxy gets only proxy credentials, the server only the
// server's. A proxy credential comes from SetProxyCredential, else from
// the user info of the proxy's URL (the one of SetProxy or of the
// environment). It is sent to the proxy with every request (Basic), for
// the tunnel of an https URL too, and never to a server. A 407 the proxy
// answers anyway (no credential, a refused one, a scheme other than Basic)
// is a challenge like a server's 401: its proposed credential is the
// proxy credential known here, and a credential used for it goes to the
// proxy only. On a tunnel the 407 raises the same challenge, then is
// delivered as the response when continued without a credential. The
// credentials of a request, of its URL or given for a 401 never go to a
// proxy.
#ifndef LOOMWIRE_PLATFORM_PROXY_H_
#define LOOMWIRE_PLATFORM_PROXY_H_

#include <optional>
#include <string>

#include <loomwire/platform/auth_challenge.h>
#include <loomwire/platform/export.h>

namespace veltro {
namespace platform {

// The proxy of every transfer started afterwards, on any thread, in place
// of the environment's `http_proxy`, `https_proxy` and `all_proxy`:
// nothing (the default) goes back to the environment; an empty text turns
// proxies off; a URL makes every transfer go through that proxy, except to
// the hosts `no_proxy` names.
LOOMWIRE_EXPORT void SetProxy(std::optional<std::string> url);

// The credential for the proxy of every transfer started afterwards, in
// place of the user info of the proxy's URL; nothing (the default) goes
// back to that user info. Its password never appears in a failure's
// detail or a log.
LOOMWIRE_EXPORT void SetProxyCredential(std::optional<Credential> credential);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_PROXY_H_
