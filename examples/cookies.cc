// The two cookie stores, and the request fields the library sets.
//
//   cookies SET_COOKIE_URL ECHO_URL JAR_FILE
//
// SET_COOKIE_URL answers with a persistent cookie named SESSIONID; ECHO_URL
// sends the request back as its body. The program checks:
//   - the platform store keeps the cookie and sends it with every request
//     on its own; IsSessionCookieValid sees it;
//   - the jar keeps it too when use_cookie_jar_ is set, but the library
//     never adds the jar's cookies to a request: the caller sets the Cookie
//     field from GetCookieHeaderForURL;
//   - the jar is saved to JAR_FILE by CookieJar::Terminate();
//   - the User-Agent field carries nothing while the user-agent texts are
//     empty.
#include <loomwire/internet/cookies/cookie_jar.h>
#include <loomwire/internet/http/cookie_bridge.h>
#include <loomwire/internet/http/internet_data.h>
#include <loomwire/internet/http/user_agent.h>
#include <loomwire/internet/url/url.h>
#include <loomwire/platform/url_loading.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

using veltro::internet::CookieJar;
using veltro::internet::InternetData;
using veltro::internet::URL;
using veltro::internet::UserAgent;
using veltro::utils::veltro_ustring;

namespace {

bool Check(bool ok, const char* what) {
  std::printf("%s %s\n", ok ? "ok  " : "FAIL", what);
  return ok;
}

// The request as the echo endpoint saw it.
std::string Echo(InternetData& record) {
  if (!record.Download() || record.status_code_ != 200)
    return std::string();
  return std::string(reinterpret_cast<const char*>(record.data_),
                     record.data_length_);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s SET_COOKIE_URL ECHO_URL JAR_FILE\n",
                 argv[0]);
    return 2;
  }
  const veltro_ustring echo_url(argv[2]);
  bool ok = true;

  // The jar's file is set before the jar is first used: Get() loads it.
  CookieJar::cookie_jar_path_ = veltro_ustring(argv[3]);

  // A response's Set-Cookie reaches the platform store always, and the jar
  // when the record asks for it.
  InternetData login{veltro_ustring(argv[1])};
  login.use_cookie_jar_ = true;
  ok &= Check(login.Download() && login.status_code_ == 200, "cookie set");
  ok &= Check(veltro::internet::IsSessionCookieValid(echo_url),
              "platform store: a valid session cookie");

  // The platform store sends its cookies with every request.
  InternetData plain(echo_url);
  std::string echoed = Echo(plain);
  ok &= Check(echoed.find("\nCookie: SESSIONID=7f3a9c\n") != std::string::npos,
              "platform store's cookie sent by itself");
  // No User-Agent text set: the field carries nothing.
  std::size_t agent = echoed.find("\nUser-Agent:");
  ok &= Check(agent == std::string::npos ||
                  echoed.compare(agent, 14, "\nUser-Agent: \n") == 0 ||
                  echoed.compare(agent, 13, "\nUser-Agent:\n") == 0,
              "User-Agent carries nothing while the texts are empty");

  // Without the platform store's copy, only a Cookie field set by the
  // caller brings the jar's cookie to the server.
  veltro::platform::CookieStorage::Shared().DeleteAll();
  UserAgent::additional_user_agent_ = veltro_ustring("cookies-example/1");
  InternetData with_jar(echo_url);
  with_jar.use_cookie_jar_ = true;
  echoed = Echo(with_jar);
  ok &= Check(echoed.find("\nCookie:") == std::string::npos,
              "the jar adds nothing to a request");
  ok &= Check(
      echoed.find("\nUser-Agent: cookies-example/1\n") != std::string::npos,
      "User-Agent from additional_user_agent_");

  // "Cookie: SESSIONID=7f3a9c\r\n": the value is what follows the name.
  std::string line =
      CookieJar::Get()->GetCookieHeaderForURL(URL(echo_url)).utf8();
  std::string value = line.substr(0, line.find("\r\n"));
  value.erase(0, value.find(':') + 1);
  value.erase(0, value.find_first_not_of(' '));
  with_jar.SetValueForHTTPSendHeaders(u"Cookie", veltro_ustring(value));
  echoed = Echo(with_jar);
  ok &= Check(echoed.find("\nCookie: SESSIONID=7f3a9c\n") != std::string::npos,
              "the jar's cookie sent through the Cookie field");

  // Saves the jar (persistent cookies only) and destroys it.
  CookieJar::Terminate();
  std::ifstream file(argv[3]);
  std::stringstream saved;
  saved << file.rdbuf();
  ok &= Check(saved.str().find("name=\"SESSIONID\"") != std::string::npos,
              "jar saved to its file");
  return ok ? 0 : 1;
}
