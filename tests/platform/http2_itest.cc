// HTTP/2 against a real nginx on loopback (CTest fixture "nginx",
// tests/nginx/ctl.py). Over https the run loop negotiates HTTP/2 and, once
// the host has shown that it multiplexes, runs many transfers as streams
// of few connections; a host that speaks HTTP/1.1 over TLS, and plain
// http, get one transfer per connection, within the per-host limit. The
// connections are counted as nginx saw them, from its access log.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loomwire/platform/host_limits.h"
#include "loomwire/platform/transport.h"
#include "tests/platform/connection_support.h"
#include "tests/support/test_server.h"

namespace loomwire_test {
namespace {

using veltro::platform::ConnectionLimits;
using veltro::platform::CurrentTransport;
using veltro::platform::kStreamsPerConnection;

enum class Port { kHttp2, kHttp1Tls, kHttp };

// One line of nginx's access log (format in tests/nginx/nginx.conf.in).
struct LogLine {
  std::string connection;  // nginx's connection number
  std::string protocol;    // "HTTP/2.0", "HTTP/1.1"
  std::string upgrade;     // the request's Upgrade field; "-" when none
  int status = 0;
};

// The running nginx, read once from $LOOMWIRE_NGINX_DIR/info.txt.
class Nginx {
 public:
  static const Nginx& Get() {
    static const Nginx nginx;
    return nginx;
  }

  // ctl.py found no nginx to start.
  bool Missing() const { return Value("nginx") == "missing"; }
  bool Available() const { return !Value("h2_port").empty(); }

  std::string Url(Port port, const std::string& path) const {
    const char* key = port == Port::kHttp2      ? "h2_port"
                      : port == Port::kHttp1Tls ? "h1_tls_port"
                                                : "http_port";
    return std::string(port == Port::kHttp ? "http" : "https") +
           "://127.0.0.1:" + Value(key) + path;
  }

  // The names of the files served, and the content of one.
  std::vector<std::string> Files() const {
    std::vector<std::string> names;
    std::istringstream in(Value("files"));
    std::string name;
    while (std::getline(in, name, ','))
      names.push_back(name);
    return names;
  }
  std::string Content(const std::string& name) const {
    return ReadFileText(Value("www") + "/" + name);
  }

  // The log lines of requests whose query held run=KEY. nginx writes a
  // line when a request ends, which may be just after the client has its
  // response: waits up to five seconds for `expected` of them.
  std::vector<LogLine> Log(const std::string& key, std::size_t expected) const {
    std::vector<LogLine> lines;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      lines.clear();
      std::ifstream in(Value("access_log"));
      std::string text;
      while (std::getline(in, text)) {
        std::istringstream words(text);
        std::string run;
        LogLine line;
        words >> run >> line.connection >> line.protocol >> line.upgrade >>
            line.status;
        if (run == key)
          lines.push_back(line);
      }
      if (lines.size() >= expected ||
          std::chrono::steady_clock::now() >= deadline)
        return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string Value(const std::string& key) const {
    auto it = values_.find(key);
    return it == values_.end() ? std::string() : it->second;
  }

 private:
  Nginx() {
    values_ = ReadFixtureInfo("LOOMWIRE_NGINX_DIR");
  }
  std::map<std::string, std::string> values_;
};

// What a batch of transfers started at once came to.
struct Outcome {
  std::vector<std::string> ends;  // the last event of each
  std::vector<std::string> bodies;
  std::vector<std::string> versions;  // from the transfer figures
  long opened = 0;                    // the library's own count
  // The most transfers that were between their response and their end at
  // one time.
  int most_at_once = 0;
};

// Starts every URL at once on a thread of its own, whose run loop starts
// without connections, under `limits`, and runs the loop until all ended.
Outcome LoadAtOnce(const std::vector<std::string>& urls,
                   const ConnectionLimits& limits) {
  Outcome outcome;
  std::thread worker([&] {
    RunLoop::Current().SetConnectionLimits(limits);
    int at_once = 0;
    std::vector<std::shared_ptr<Recorder>> recorders;
    std::vector<std::shared_ptr<Connection>> connections;
    for (const std::string& url : urls) {
      auto recorder = std::make_shared<Recorder>();
      recorder->on_response = [&](Connection&) {
        outcome.most_at_once = std::max(outcome.most_at_once, ++at_once);
      };
      recorder->on_finish = [&](Connection&) { --at_once; };
      recorders.push_back(recorder);
      connections.push_back(Connection::Start(RequestFor(url), recorder));
    }
    RunUntil(
        [&] {
          return std::all_of(recorders.begin(), recorders.end(),
                             [](const auto& r) { return r->done; });
        },
        std::chrono::seconds(30));
    for (std::size_t i = 0; i < recorders.size(); ++i) {
      const Recorder& r = *recorders[i];
      outcome.ends.push_back(r.events.empty() ? "none" : r.events.back());
      outcome.bodies.push_back(r.body);
      outcome.versions.push_back(connections[i]->Info().http_version);
    }
    outcome.opened = CurrentTransport().ConnectionsOpened();
  });
  worker.join();
  return outcome;
}

// How many of `values` are not `want`, and the first of them; empty when
// all are.
std::string Unlike(const std::vector<std::string>& values,
                   const std::string& want) {
  std::size_t n = 0;
  std::string first;
  for (const std::string& v : values) {
    if (v != want && n++ == 0)
      first = v;
  }
  if (n == 0)
    return "";
  return std::to_string(n) + " of " + std::to_string(values.size()) +
         ", the first \"" + first + "\"";
}

class Http2Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (nginx().Missing())
      GTEST_SKIP() << "nginx is not installed (scripts/deps.sh test installs "
                      "nginx-light): no HTTP/2 server to test against";
    ASSERT_TRUE(nginx().Available())
        << "nginx not running: ctest starts it (fixture nginx), or run "
           "tests/nginx/ctl.py start DIR and set LOOMWIRE_NGINX_DIR=DIR, "
           "LOOMWIRE_CA_FILE=DIR/ca.pem";
  }
  static const Nginx& nginx() { return Nginx::Get(); }

  struct Case {
    const char* name;
    Port port;
    ConnectionLimits limits;
    std::size_t count;  // transfers started at once
    // The connections nginx may count.
    std::size_t least;
    std::size_t most;
  };

  // The transfers of the case, of the served files in turn, or of `path`
  // alone (a path of /slow/): each loads its own file whole, over HTTP/2
  // on the HTTP/2 port and HTTP/1.1 elsewhere, as the transfer's figures
  // and nginx both say, no request asks for an upgrade, and nginx saw
  // between `least` and `most` connections, those the library counted.
  Outcome Check(const Case& c, const std::string& path = "") {
    SCOPED_TRACE(c.name);
    const bool h2 = c.port == Port::kHttp2;
    std::vector<std::string> paths;
    for (const std::string& file : nginx().Files())
      paths.push_back("/" + file);
    if (!path.empty())
      paths = {path};
    EXPECT_FALSE(paths.empty());
    if (paths.empty())
      return {};
    const std::string key = TestServer::NewLogKey();
    std::vector<std::string> urls, expected;
    for (std::size_t i = 0; i < c.count; ++i) {
      const std::string& p = paths[i % paths.size()];
      urls.push_back(nginx().Url(c.port, p + "?run=" + key));
      // The file's name is the last part of its path.
      expected.push_back(nginx().Content(p.substr(p.rfind('/') + 1)));
    }
    Outcome outcome = LoadAtOnce(urls, c.limits);

    EXPECT_EQ(Unlike(outcome.ends, "finish"), "");
    std::size_t wrong_bodies = 0;
    for (std::size_t i = 0; i < c.count; ++i)
      wrong_bodies += outcome.bodies[i] != expected[i];
    EXPECT_EQ(wrong_bodies, 0u);
    EXPECT_EQ(Unlike(outcome.versions, h2 ? "HTTP/2" : "HTTP/1.1"), "");

    std::vector<LogLine> log = nginx().Log(key, c.count);
    EXPECT_EQ(log.size(), c.count);
    std::set<std::string> connections;
    std::size_t other = 0;
    for (const LogLine& line : log) {
      connections.insert(line.connection);
      other += line.protocol != (h2 ? "HTTP/2.0" : "HTTP/1.1") ||
               line.upgrade != "\"-\"" || line.status != 200;
    }
    EXPECT_EQ(other, 0u) << "requests of another protocol, status or with "
                            "an Upgrade field";
    EXPECT_GE(connections.size(), c.least);
    EXPECT_LE(connections.size(), c.most);
    EXPECT_EQ(static_cast<std::size_t>(outcome.opened), connections.size());
    return outcome;
  }
};

// Transfers at once to a host that offers HTTP/2, as streams of at most
// kStreamsPerConnection (100) a connection:
// - 100: one connection. The first six (the per-host limit while the host
//   is not known to multiplex) wait for the first connection to learn
//   whether it does (PIPEWAIT), then all fit in its streams. Without the
//   wait the first six would open six.
// - 200: more than one connection (a connection takes 100), at most the
//   per-host limit. Not ceil(200/100) = 2: libcurl (7.88) sends a transfer
//   that finds every connection full to a new one rather than wait for the
//   one being set up, until the host has its limit.
// - 200 under a per-host limit of 2: exactly two.
TEST_F(Http2Test, ManyTransfersToAnHttp2HostShareFewConnections) {
  static_assert(kStreamsPerConnection == 100, "the bounds assume 100");
  const Case cases[] = {
      {"h2, 100", Port::kHttp2, {6, 256}, 100, 1, 1},
      {"h2, 200", Port::kHttp2, {6, 256}, 200, 2, 6},
      {"h2, 200, two per host", Port::kHttp2, {2, 256}, 200, 2, 2},
  };
  for (const Case& c : cases)
    Check(c);
}

// With one connection to the host, a multiplexing host still takes
// kStreamsPerConnection transfers at once on it, and no more. /slow/4k
// takes about a second, so the transfers that run at once are
// seen at once between their response and their end.
TEST_F(Http2Test, AMultiplexingHostRunsItsStreamsAtOnceWithinTheLimit) {
  Outcome outcome =
      Check({"h2, 150 slow, one per host", Port::kHttp2, {1, 256}, 150, 1, 1},
            "/slow/4k");
  EXPECT_GE(outcome.most_at_once, kStreamsPerConnection / 2);
  EXPECT_LE(outcome.most_at_once, kStreamsPerConnection);
}

// A TLS host that speaks HTTP/1.1 only, and plain http (which never asks
// for HTTP/2): one transfer per connection, so with 200 waiting nginx sees
// more than one connection and at most the per-host limit.
TEST_F(Http2Test, Http1HostsGetAtMostThePerHostLimit) {
  const Case cases[] = {
      {"https http/1.1", Port::kHttp1Tls, {6, 256}, 200, 2, 6},
      {"https http/1.1, two per host", Port::kHttp1Tls, {2, 256}, 200, 2, 2},
      {"http", Port::kHttp, {6, 256}, 200, 2, 6},
      {"http, two per host", Port::kHttp, {2, 256}, 200, 2, 2},
  };
  for (const Case& c : cases)
    Check(c);
}

}  // namespace
}  // namespace loomwire_test
