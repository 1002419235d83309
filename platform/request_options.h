// How one request becomes options of a libcurl easy handle that already has
// the shared ones (platform/easy_pool.h): its method and body, the header
// field lines sent, and a credential that answers a challenge. libcurl
// sends the body from the request's own memory, so the request must
// outlive the transfer. Internal to the library.
#ifndef LOOMWIRE_PLATFORM_REQUEST_OPTIONS_H_
#define LOOMWIRE_PLATFORM_REQUEST_OPTIONS_H_

#include <curl/curl.h>

#include <loomwire/platform/auth_challenge.h>
#include <loomwire/platform/url_request.h>

namespace veltro {
namespace platform {

// GET, HEAD and POST by their own options, any other method by name; a body
// is sent as it is, without waiting for "100 Continue".
void SetMethodAndBody(CURL* easy, const UrlRequest& request);

// The field lines of the request for CURLOPT_HTTPHEADER (null when there
// are none), the caller's to free once the transfer is done. Fields that
// are not sendable are left out; a field with an empty value is sent
// empty; "Expect:" turns off libcurl's own Expect field for a body; and an
// http or https request without a Cookie field of its own gets the shared
// cookie store's cookies for its URL. A User-Agent value is not among
// them: `*user_agent` points at it (null when there is none, or it is
// empty and sent as a field), for CURLOPT_USERAGENT, with which libcurl
// writes it itself at less cost than a field line of the caller's. It is
// valid while the request lives.
curl_slist* FieldList(const UrlRequest& request, const char** user_agent);

// The credential for the server or, `for_proxy`, the proxy, sent with
// `scheme` (CURLAUTH_BASIC or CURLAUTH_DIGEST).
void SetCredential(CURL* easy,
                   const Credential& credential,
                   bool for_proxy,
                   long scheme);

}  // namespace platform
}  // namespace veltro

#endif  // LOOMWIRE_PLATFORM_REQUEST_OPTIONS_H_
