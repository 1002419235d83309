/*
 * Gives tests the local server's ports and URLs, and reads its logs back. The constructor loads
 * the fixture's info file into a map once; ports used for URLs are copied into members, while
 * other values are looked up on demand. Log and cache queries share one raw-socket GET, so they
 * leave the library under test out of the measurement. Helpers for temporary folders, query
 * escaping, patterned bodies and whole files complete the set.
 */
#include "tests/support/test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace loomwire_test {

const TestServer& TestServer::Get() {
  // Built on the first call, so the environment variable must be set before then; later changes to
  // it or to the file go unnoticed.
  static const TestServer server;
  return server;
}

std::map<std::string, std::string> ReadFixtureInfo(const char* dir_variable) {
  std::map<std::string, std::string> values;
  const char* dir = std::getenv(dir_variable);
  if (!dir)
    return values;
  std::ifstream in(std::string(dir) + "/info.txt");
  std::string line;
  while (std::getline(in, line)) {
    // Only the first '=' splits: "a=b=c" stores "b=c" under "a". Lines without one are skipped,
    // and a repeated key keeps its last value.
    auto eq = line.find('=');
    if (eq != std::string::npos)
      values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

TestServer::TestServer() {
  values_ = ReadFixtureInfo("LOOMWIRE_TEST_SERVER_DIR");
  // A missing key and a value that isn't a number both give 0, which Available() reads as no
  // server.
  auto port = [this](const char* key) {
    auto it = values_.find(key);
    return it == values_.end() ? 0 : std::atoi(it->second.c_str());
  };
  http_port_ = port("http_port");
  https_port_ = port("https_port");
  bad_tls_port_ = port("bad_tls_port");
  // Kept as a member because ca_file() returns a reference, which the temporary from Value() could
  // not back.
  ca_file_ = Value("ca_file");
}

std::string TestServer::Value(const std::string& key) const {
  auto it = values_.find(key);
  return it == values_.end() ? std::string() : it->second;
}

int TestServer::IntValue(const std::string& key) const {
  return std::atoi(Value(key).c_str());
}

std::string TestServer::HttpUrl(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(http_port_) + path;
}
std::string TestServer::HttpsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(https_port_) + path;
}
std::string TestServer::HttpLocalhostUrl(const std::string& path) const {
  return "http://localhost:" + std::to_string(http_port_) + path;
}
std::string TestServer::HttpsLocalhostUrl(const std::string& path) const {
  return "https://localhost:" + std::to_string(https_port_) + path;
}
std::string TestServer::BadTlsUrl(const std::string& path) const {
  return "https://127.0.0.1:" + std::to_string(bad_tls_port_) + path;
}

// The process id keeps test programs running in parallel apart, the counter calls within one:
// process 4321 gets "4321-1", then "4321-2".
std::string TestServer::NewLogKey() {
  static int counter = 0;
  return std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

std::vector<std::string> TestServer::PlainGetLines(
    const std::string& target) const {
  std::vector<std::string> lines;
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return lines;
  // Ten seconds for each blocking send or receive, not for the whole exchange, so a silent server
  // cannot hang the test.
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(http_port_));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    // HTTP/1.0: the server closes the connection after its answer.
    std::string request =
        "GET " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; SIGPIPE would
    // otherwise kill the test program.
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[4096];
      ssize_t n;
      // Ends on close (0), on error or timeout (-1), or once 1 MiB has arrived. The size is
      // checked before each receive, so the last piece may overshoot by up to 4095 bytes.
      while (reply.size() < (1 << 20) &&
             (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0)
        reply.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  // Skipping the four separator bytes leaves the body alone. Without a separator, as after a
  // failed connect, the result is empty.
  std::size_t body = reply.find("\r\n\r\n");
  if (body == std::string::npos)
    return lines;
  std::istringstream in(reply.substr(body + 4));
  std::string line;
  while (std::getline(in, line))
    lines.push_back(line);
  return lines;
}

std::vector<std::string> TestServer::RequestLog(const std::string& key,
                                                bool with_proxy) const {
  // The key goes in unescaped, which suits the digits and dash of NewLogKey(); other text needs
  // QueryValue() first.
  return PlainGetLines("/request-log?log=" + key +
                       (with_proxy ? "&proxy=1" : ""));
}

TestServer::CacheCounts TestServer::CacheHits(const std::string& key) const {
  CacheCounts counts;
  for (const std::string& line : PlainGetLines("/cache-hits?key=" + key)) {
    std::istringstream in(line);
    std::string name;
    int value = 0;
    // Expects a word and a number, such as "requests 3". Other lines are passed over, so a count
    // not reported stays -1.
    if (!(in >> name >> value))
      continue;
    if (name == "requests")
      counts.requests = value;
    else if (name == "conditional")
      counts.conditional = value;
    else if (name == "not_modified")
      counts.not_modified = value;
  }
  return counts;
}

int TestServer::ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0)
    return 9;  // discard port; nothing listens there on a test machine
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system pick a free port, which getsockname() then reads back. Without
  // listen(), the socket never accepts a connection.
  addr.sin_port = 0;
  socklen_t len = sizeof(addr);
  int port = 9;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  ::close(fd);
  return port;
}

TempDir::TempDir() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "loomwire-test-XXXXXX")
          .string();
  // mkdtemp() writes the chosen name over the X's in place, hence the mutable buffer and the copy
  // to path_ only afterwards.
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string QueryValue(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, so bytes from 128 up don't turn into negative table indexes: 0xC3 splits into 12 and
  // 3 and becomes "%C3".
  for (unsigned char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
        (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string BytesPattern(std::size_t n) {
  std::string s(n, '\0');
  // The letters wrap after 'z': byte 26 is 'a' again, so 28 bytes end in "ab".
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<char>('a' + i % 26);
  return s;
}

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  // A missing file and an empty one both come back as "".
  out << in.rdbuf();
  return out.str();
}

void WriteFileText(const std::string& path, const std::string& text) {
  // Replaces earlier content; binary mode keeps line ends as given. The stream's destructor
  // flushes and closes the file before the caller goes on.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

}  // namespace loomwire_test
