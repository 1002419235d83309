/*
 * Turns one UrlRequest into options of a libcurl easy handle, in three independent steps. The
 * method and body are set straight on the handle, the header fields are gathered into a list that
 * the caller hands over, and a credential is written to either the server's or the proxy's
 * options.
 */
#include "loomwire/platform/request_options.h"

#include <string>

#include "loomwire/platform/http_cookie.h"
#include "loomwire/platform/http_rules.h"

namespace veltro {
namespace platform {

void SetMethodAndBody(CURL* easy, const UrlRequest& request) {
  const std::string& method = request.method;
  // With a null CURLOPT_POSTFIELDS libcurl would ask its read callback for the body, so an empty
  // body is given as an empty text.
  const char* body = request.body.empty()
                         ? ""
                         : reinterpret_cast<const char*>(request.body.data());
  auto body_size = static_cast<curl_off_t>(request.body.size());
  // The comparison is case-sensitive, and a GET with a body goes to the last branch, as
  // CURLOPT_HTTPGET would send none.
  if (method == "GET" && request.body.empty()) {
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    curl_easy_setopt(easy, CURLOPT_POST, 1L);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
    curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
  } else {
    curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    // CURLOPT_POSTFIELDS makes the transfer a POST, and the custom name replaces only the method
    // word. The explicit size lets a body contain NUL bytes.
    if (!request.body.empty()) {
      curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, body_size);
      curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body);
    }
  }
}

curl_slist* FieldList(const UrlRequest& request, const char** user_agent) {
  *user_agent = nullptr;
  curl_slist* list = nullptr;
  auto append = [&list](const std::string& line) {
    // On failure curl_slist_append returns null and leaves the list as it was, so the old head is
    // kept.
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next)
      list = next;
  };
  bool has_cookie = false;
  bool has_expect = false;
  std::string line;
  for (const auto& [name, value] : request.header_fields) {
    // Skipped before the flags below are set: an unsendable Cookie field does not keep the store's
    // cookies out.
    if (!IsSendableField(name, value))
      continue;
    if (!value.empty() && EqualsNoCase(name, "User-Agent")) {
      *user_agent = value.c_str();  // for CURLOPT_USERAGENT
      continue;
    }
    if (EqualsNoCase(name, "Cookie"))
      has_cookie = true;
    if (EqualsNoCase(name, "Expect"))
      has_expect = true;
    line.assign(name);
    // "X-Test:" would tell libcurl to leave the field out; "X-Test;" sends it with no value.
    if (value.empty()) {
      line += ';';  // libcurl's form for a field with an empty value
    } else {
      line += ": ";
      line += value;
    }
    append(line);
  }
  // Waiting for "100 Continue" only delays small uploads to servers that
  // never send it.
  if (!has_expect && !request.body.empty())
    append("Expect:");
  if (!has_cookie && request.url.IsHttpOrHttps()) {
    if (auto cookies = CookieStorage::Shared().CookieHeaderForUrl(request.url))
      if (IsSendableField("Cookie", *cookies))
        append("Cookie: " + *cookies);
  }
  return list;
}

void SetCredential(CURL* easy,
                   const Credential& c,
                   bool for_proxy,
                   long scheme) {
  if (for_proxy) {
    curl_easy_setopt(easy, CURLOPT_PROXYUSERNAME, c.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYPASSWORD, c.password.c_str());
    curl_easy_setopt(easy, CURLOPT_PROXYAUTH, scheme);
  } else {
    curl_easy_setopt(easy, CURLOPT_USERNAME, c.user.c_str());
    curl_easy_setopt(easy, CURLOPT_PASSWORD, c.password.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPAUTH, scheme);
  }
}

}  // namespace platform
}  // namespace veltro
