// Where the local test server listens. The CTest fixture "server" starts it
// (tests/server/ctl.py) and writes $LOOMWIRE_TEST_SERVER_DIR/info.txt with
// one "key=value" per line: http_port, https_port, bad_tls_port (a TLS
// server whose certificate nobody trusts), expired_tls_port and
// wrong_host_tls_port (certificates of the CA that expired, or name another
// host), ca_file, and the tinyproxy forward proxies: proxy_port (open),
// auth_proxy_port (Basic, proxy_user and proxy_password).
#ifndef LOOMWIRE_TESTS_SUPPORT_TEST_SERVER_H_
#define LOOMWIRE_TESTS_SUPPORT_TEST_SERVER_H_

#include <map>
#include <string>
#include <vector>

namespace loomwire_test {

// The "key=value" lines of the info.txt a fixture script writes into the
// folder named by the environment variable `dir_variable`; empty when the
// variable is not set.
std::map<std::string, std::string> ReadFixtureInfo(const char* dir_variable);

class TestServer {
 public:
  // The running server, read once from $LOOMWIRE_TEST_SERVER_DIR/info.txt.
  // When that cannot be read every port is 0 and Available() is false; the
  // caller decides whether that fails its test.
  static const TestServer& Get();

  bool Available() const { return http_port_ > 0; }
  int http_port() const { return http_port_; }
  int https_port() const { return https_port_; }
  int bad_tls_port() const { return bad_tls_port_; }
  int expired_tls_port() const { return IntValue("expired_tls_port"); }
  int wrong_host_tls_port() const { return IntValue("wrong_host_tls_port"); }
  // The proxies; 0 when they were not started (no tinyproxy).
  int proxy_port() const { return IntValue("proxy_port"); }
  int auth_proxy_port() const { return IntValue("auth_proxy_port"); }
  std::string proxy_user() const { return Value("proxy_user"); }
  std::string proxy_password() const { return Value("proxy_password"); }
  const std::string& ca_file() const { return ca_file_; }

  // "http://127.0.0.1:PORT" + path (path starts with "/").
  std::string HttpUrl(const std::string& path) const;
  std::string HttpsUrl(const std::string& path) const;
  // "http://localhost:PORT" + path: the same server as HttpUrl under
  // another origin.
  std::string HttpLocalhostUrl(const std::string& path) const;
  // "https://localhost:PORT" + path: host name matching the certificate.
  std::string HttpsLocalhostUrl(const std::string& path) const;
  std::string BadTlsUrl(const std::string& path) const;

  // A loopback port with nothing listening (bound, then closed).
  static int ClosedPort();

  std::string Value(const std::string& key) const;
  int IntValue(const std::string& key) const;

  // A key for the server's request log, unique to this process and call:
  // requests whose query holds log=KEY are written down under it.
  static std::string NewLogKey();
  // The lines the server wrote down under `key`, each "HOST PATH SCHEME"
  // (SCHEME: the first word of the Authorization field, "-" without one),
  // in the order received. Asked over a plain socket, not the library.
  // `with_proxy`: each line has a fourth word, the same for the
  // Proxy-Authorization field.
  std::vector<std::string> RequestLog(const std::string& key,
                                      bool with_proxy = false) const;

  // What the server's /cache?key=KEY saw: requests, those that carried
  // validators, those it answered with 304. Asked over a plain socket.
  struct CacheCounts {
    int requests = -1;  // -1: the server could not be asked
    int conditional = -1;
    int not_modified = -1;
  };
  CacheCounts CacheHits(const std::string& key) const;

 private:
  TestServer();
  // The body lines of a plain HTTP/1.0 GET of `target` on the http port.
  std::vector<std::string> PlainGetLines(const std::string& target) const;
  int http_port_ = 0;
  int https_port_ = 0;
  int bad_tls_port_ = 0;
  std::string ca_file_;
  std::map<std::string, std::string> values_;
};

// A folder under the system temporary folder, removed with its content
// when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// `text` escaped for use as one query value: every byte but letters,
// digits and "-._" as "%XX", so a whole URL can be one ("to=URL").
std::string QueryValue(const std::string& text);

// The body the server's /bytes?n=N sends: byte i is 'a' + i % 26.
std::string BytesPattern(std::size_t n);

std::string ReadFileText(const std::string& path);
void WriteFileText(const std::string& path, const std::string& text);

}  // namespace loomwire_test

#endif  // LOOMWIRE_TESTS_SUPPORT_TEST_SERVER_H_
