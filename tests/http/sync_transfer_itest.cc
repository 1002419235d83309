// Synchronous transfers against the local test server.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/internet/http/user_agent.h"
#include "loomwire/platform/connection.h"
#include "tests/support/recording_delegate.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::Body;
using loomwire_test::BytesPattern;
using loomwire_test::TestServer;
using utils::veltro_ustring;

// Runs InternetData's blocking calls against the local test server and checks what the record
// holds once each call has returned: body, status, header fields and error text. Most tests walk a
// table of cases with a new record for each, so nothing carries over between cases. The tests that
// send one record out again do so to check what a later transfer drops, appends to or keeps. The
// fixture needs the server to be running and clears the shared user agent strings after each test,
// while a small progress receiver notes what the transfers report to it.
std::string Header(InternetData& d, const char* name) {
  return d.ValueForHTTPHeaderField(veltro_ustring(name)).utf8();
}

// Keeps just the latest percentage and text but counts steps and updates, so a test can check the
// final state without fixing how many reports came before it.
class RecordingProgress : public utils::IProgressCallback {
 public:
  void SetProgress(double percent) override { last_progress = percent; }
  void SetStep(double /*percent*/) override { ++steps; }
  void Update() override { ++updates; }
  // The text arrives as 16-bit units and is kept as UTF-8, so tests can compare it with plain
  // string literals.
  void SetText(const unsigned short* text) override {
    last_text = veltro_ustring(reinterpret_cast<const char16_t*>(text)).utf8();
  }
  // Starts outside 0 to 100, so a transfer that reported nothing cannot look like one that did.
  double last_progress = -1;
  int steps = 0;
  int updates = 0;
  // A successful transfer ends with an empty text, so the start value has to be something else to
  // show that SetText was called.
  std::string last_text = "(none)";
};

class SyncTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here makes gtest skip the test body, so without a server each test fails
    // with this message instead of a misleading transfer error.
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  // Both strings are static and outlive the test. Left set, they would change the User-Agent of
  // later tests in the same process.
  void TearDown() override {
    UserAgent::default_user_agent_.clear();
    UserAgent::additional_user_agent_.clear();
  }
  static const TestServer& server() { return TestServer::Get(); }
};

TEST_F(SyncTransferTest, DownloadsBodies) {
  struct Case {
    std::string url;
    // Length of the body as the record holds it. The gzip case also expects the plain 5000-byte
    // pattern.
    std::size_t length;
  } cases[] = {
      {server().HttpUrl("/bytes?n=1000"), 1000},
      {server().HttpUrl("/bytes?n=70000&chunked=1&chunk=4000"), 70000},
      {server().HttpsLocalhostUrl("/bytes?n=3000"), 3000},
      // Larger than the reservation cap of the body buffer.
      {server().HttpUrl("/bytes?n=40000000&chunk=65536"), 40000000},
      {server().HttpUrl("/gzip?n=5000"), 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    InternetData d(veltro_ustring(c.url));
    ASSERT_TRUE(d.Download());
    EXPECT_EQ(d.status_code_, 200);
    ASSERT_EQ(d.data_length_, c.length);
    // Compared inside EXPECT_TRUE, so a mismatch does not print bodies of up to 40,000,000 bytes
    // as EXPECT_EQ would.
    EXPECT_TRUE(Body(d) == BytesPattern(c.length));
    EXPECT_EQ(d.error_text_.utf8(), "");
    EXPECT_EQ(d.username_.utf8(), "anonymous");
  }
}

TEST_F(SyncTransferTest, EmptyBodyAndStatusCodes) {
  struct Case {
    const char* path;
    int status;
    const char* body;
  } cases[] = {
      {"/bytes?n=0", 200, ""},
      {"/status/204", 204, ""},
      {"/status/404?body=missing", 404, "missing"},
      {"/status/500?body=broken", 500, "broken"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    InternetData d(veltro_ustring(server().HttpUrl(c.path)));
    // An error status is still a finished transfer with a body.
    ASSERT_TRUE(d.Download());
    // An empty body still has a non-null pointer. Null is what a failed transfer leaves, so the
    // pointer, not the length, tells the two apart.
    EXPECT_NE(d.data_, nullptr);
    EXPECT_EQ(d.status_code_, c.status);
    EXPECT_EQ(Body(d), c.body);
  }
}

// Each failure has to make the blocking call return false, with its reason as the last progress
// text and no body in the record.
TEST_F(SyncTransferTest, FailuresEndTheWait) {
  struct Case {
    std::string url;
    float timeout;
    const char* text;  // what the progress receiver is told last
    // 200 where the response head had arrived before the transfer broke off, as with /drop; 0
    // where no final response came, as with the refused connection or the endless redirects.
    int status;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) + "/", 10,
       "Internet request failed: Could not connect to the server.", 0},
      {server().HttpUrl("/drop?n=1000&after=100"), 10,
       "Internet request failed: The network connection was lost.", 200},
      {server().HttpUrl("/stall?after=10&seconds=10"), 1,
       "Internet request failed: The request timed out.", 200},
      {server().HttpUrl("/huge"), 10,
       "Internet request failed: The network connection was lost.", 200},
      {server().HttpUrl("/loop"), 10,
       "Internet request failed: too many HTTP redirects", 0},
      {server().BadTlsUrl("/bytes?n=10"), 10,
       "Internet request failed: An SSL error has occurred and a secure "
       "connection to the server cannot be made.",
       0},
      {"gopher://127.0.0.1/", 10, "Internet request failed: unsupported URL",
       0},
      // No URL at all: the request cannot start, yet the wait ends.
      {"just text", 10, "Internet request failed: unsupported URL", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    InternetData d(veltro_ustring(c.url), c.timeout);
    RecordingProgress progress;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(d.DownloadWithProgress(&progress));
    // The limit lies below the 10 second timeout of most cases, so a failure noticed only when
    // that timeout runs out does not pass. The stall case sets 1 second and must end by its own
    // timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(8));
    // The part of a body that came before the break is not kept: /drop is asked for 1000 bytes and
    // breaks off after 100, yet the record holds none.
    EXPECT_EQ(d.data_, nullptr);
    EXPECT_EQ(d.status_code_, c.status);
    EXPECT_EQ(progress.last_text, c.text);
    // Progress ends at 100 on failure too, so only the text and the return value tell failure from
    // success.
    EXPECT_EQ(progress.last_progress, 100.0);
  }
}

TEST_F(SyncTransferTest, DownloadDropsTheOldBodyFirst) {
  InternetData d(veltro_ustring(server().HttpUrl("/bytes?n=10")));
  ASSERT_TRUE(d.Download());
  // Pointing the same record at a closed port makes the second transfer fail before any body
  // arrives. If the 10 bytes of the first were still there, the checks below would find them.
  d.url_ = "http://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) + "/";
  EXPECT_FALSE(d.Download());
  EXPECT_EQ(d.data_, nullptr);
  EXPECT_EQ(d.data_length_, 0u);
}

// A POST answered with 301 or 303 goes on as a GET without its body, while 307 and 308 repeat the
// method and the body. The 308 case also redirects to an absolute URL instead of a path.
TEST_F(SyncTransferTest, FollowsRedirects) {
  struct Case {
    std::string path;
    bool post;
    // Null for the chain, which does not end at /echo but at a page whose body is "done".
    const char* echoed_first_line;
  } cases[] = {
      {"/redirect?code=302&to=/echo", false, "GET /echo\n"},
      {"/redirect?code=301&to=/echo", true, "GET /echo\n"},
      {"/redirect?code=303&to=/echo", true, "GET /echo\n"},
      {"/redirect?code=307&to=/echo", true, "POST /echo\n"},
      {"/redirect?code=308&to=" + server().HttpUrl("/echo"), true,
       "POST /echo\n"},
      {"/chain?n=3", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    InternetData d(veltro_ustring(server().HttpUrl(c.path)));
    // The array has eight bytes with its terminating zero; only the seven letters are sent.
    const unsigned char body[] = "payload";
    if (c.post)
      d.set_send_data(body, 7);
    ASSERT_TRUE(c.post ? d.UploadWithProgress(nullptr) : d.Download());
    EXPECT_EQ(d.status_code_, 200);
    if (!c.echoed_first_line) {
      EXPECT_EQ(Body(d), "done");
      continue;
    }
    std::string echoed = Body(d);
    // With position 0, rfind can match only at the start, so this is a prefix test.
    EXPECT_EQ(echoed.rfind(c.echoed_first_line, 0), 0u) << echoed;
    // Derived from the expected line: "POST /echo" means the payload must come back at the end of
    // the echo, "GET /echo" means it must not.
    bool body_kept = std::string(c.echoed_first_line).rfind("POST", 0) == 0;
    // The size is checked first because size() - 7 would wrap around for a shorter echo, and
    // compare throws when the position is past the end.
    EXPECT_EQ(echoed.size() >= 7 &&
                  echoed.compare(echoed.size() - 7, 7, "payload") == 0,
              body_kept)
        << echoed;
  }
}

TEST_F(SyncTransferTest, AnswersChallengesWithTheGivenCredentials) {
  for (const char* kind : {"basic-auth", "digest-auth"}) {
    SCOPED_TRACE(kind);
    std::string url =
        server().HttpUrl(std::string("/") + kind + "?user=alice&pass=s3cret");
    // Made without a URL: SendAndRead takes it as an argument and stores it in url_, as checked
    // below.
    InternetData d;
    unsigned char* data = nullptr;
    unsigned long length = 0;
    int status = 0;
    HeaderMap fields;
    ASSERT_TRUE(d.SendAndRead(
        veltro_ustring(url), &data, &length, &status, nullptr, false, false,
        false, veltro_ustring("alice"), veltro_ustring("s3cret"), &fields));
    EXPECT_EQ(status, 200);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), length),
              "authenticated alice");
    EXPECT_EQ(data, d.data_);  // the record keeps owning it
    EXPECT_EQ(fields, d.response_headers_);
    EXPECT_EQ(d.url_.utf8(), url);

    // A wrong password is tried once, then the wait ends without a body.
    InternetData wrong;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wrong.SendAndRead(
        veltro_ustring(url), nullptr, nullptr, nullptr, nullptr, false, false,
        false, veltro_ustring("alice"), veltro_ustring("wrong"), nullptr));
    // Bounds the wait, so a refused password that was offered over and over would show up as a
    // failure here.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::seconds(5));
    EXPECT_EQ(wrong.data_, nullptr);
  }
  // Download offers "anonymous" and the empty password: refused.
  InternetData anonymous(
      veltro_ustring(server().HttpUrl("/basic-auth?user=alice&pass=x")));
  EXPECT_FALSE(anonymous.Download());
}

// A record that asks for it gets the challenge response itself: without a
// user name of its own, and after its credential was refused. The server is
// asked once and twice; the default stays the cancel.
TEST_F(SyncTransferTest, DeliversRefusedChallengesWhenAsked) {
  for (const char* kind : {"basic-auth", "digest-auth"}) {
    SCOPED_TRACE(kind);
    std::string url =
        server().HttpUrl(std::string("/") + kind + "?user=alice&pass=s3cret");
    // The empty password goes with an empty user name, the case with no credential to offer;
    // "wrong" goes with alice, the case where one is offered and refused.
    for (const char* password : {"", "wrong"}) {
      SCOPED_TRACE(password);
      InternetData d;
      d.deliver_refused_challenge_ = true;
      const char* user = *password ? "alice" : "";
      // Succeeds where the same wrong password fails by default: the 401 counts as a finished
      // transfer, with its status, body and fields in the record.
      ASSERT_TRUE(d.SendAndRead(
          veltro_ustring(url), nullptr, nullptr, nullptr, nullptr, false, false,
          false, veltro_ustring(user), veltro_ustring(password), nullptr));
      EXPECT_EQ(d.status_code_, 401);
      EXPECT_EQ(Body(d), "unauthorized");
      EXPECT_NE(d.response_headers_.count(u"WWW-Authenticate"), 0u);
    }
    // The right password still gets in.
    InternetData right;
    right.deliver_refused_challenge_ = true;
    ASSERT_TRUE(right.SendAndRead(
        veltro_ustring(url), nullptr, nullptr, nullptr, nullptr, false, false,
        false, veltro_ustring("alice"), veltro_ustring("s3cret"), nullptr));
    EXPECT_EQ(Body(right), "authenticated alice");
  }
}

// The method setting, with or without a body; HEAD has no body.
TEST_F(SyncTransferTest, SendsTheMethodSet) {
  // An empty method leaves the choice to the record: GET without a body, POST with one. A method
  // that is set wins in both situations, so PUT with "x=1" stays PUT.
  struct Case {
    const char* method;
    const char* body;
    const char* line;
  } cases[] = {
      {"", "", "GET /echo"},
      {"", "x=1", "POST /echo"},
      {"PUT", "x=1", "PUT /echo"},
      {"DELETE", "", "DELETE /echo"},
      {"OPTIONS", "", "OPTIONS /echo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    InternetData d(veltro_ustring(server().HttpUrl("/echo")));
    d.method_ = c.method;
    std::string body = c.body;
    // Without a body set_send_data is not called at all, since having request data is what turns
    // the default GET into a POST.
    if (!body.empty())
      d.set_send_data(reinterpret_cast<const unsigned char*>(body.data()),
                      body.size());
    ASSERT_TRUE(d.SendAndRead(d.url_, nullptr, nullptr, nullptr, nullptr, false,
                              false, false, veltro_ustring(), veltro_ustring(),
                              nullptr));
    std::string text = Body(d);
    EXPECT_EQ(text.substr(0, text.find('\n')), c.line);
    // The echo puts a blank line between the fields and the body; adding 2 steps over both
    // newlines.
    EXPECT_EQ(text.substr(text.find("\n\n") + 2), body);
  }
  InternetData head(veltro_ustring(server().HttpUrl("/bytes?n=100")));
  head.method_ = "HEAD";
  ASSERT_TRUE(head.Download());
  EXPECT_EQ(head.status_code_, 200);
  // The body is empty although Content-Length says 100, because in a HEAD response that field
  // gives the size a GET would have. The length must come from what arrived, not from the field.
  EXPECT_EQ(head.data_length_, 0u);
  EXPECT_EQ(head.response_headers_[u"Content-Length"], u"100");
}

// The first two values are MIME encoded words, percent-encoded once more for the query; the record
// holds them as decoded UTF-8. Three transfers of one record then show that fields add up: a name
// the new response lacks keeps its earlier value.
TEST_F(SyncTransferTest, StoresHeaderFieldsDecodedAndKeepsEarlierOnes) {
  InternetData d(veltro_ustring(
      server().HttpUrl("/headers?X-Title=%3D%3FUTF-8%3FB%3FSGVsbG8%3D%3F%3D"
                       "&X-Word=%3D%3FUTF-8%3FB%3Fw6k%3D%3F%3D&X-First=1")));
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(Header(d, "X-Title"), "Hello");
  EXPECT_EQ(Header(d, "X-Word"), "\xC3\xA9");
  d.url_ = server().HttpUrl("/headers?X-Second=2");
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(Header(d, "X-Second"), "2");
  // The second response was not asked for X-First, so this value is left from the first transfer.
  // A caller who reuses a record can read fields that the latest response did not send.
  EXPECT_EQ(Header(d, "X-First"), "1");
  // A held name gets the new value whole, shorter or not encoded.
  d.url_ = server().HttpUrl("/headers?X-Title=x&X-Second=22");
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(Header(d, "X-Title"), "x");
  EXPECT_EQ(Header(d, "X-Second"), "22");
  EXPECT_EQ(Header(d, "X-First"), "1");
}

// A User-Agent set by the caller is not sent, whatever the two static parts hold. With both parts
// set they are joined by a space; with the default part alone no value goes out, not even that
// part.
TEST_F(SyncTransferTest, UserAgentReplacesTheCallersField) {
  struct Case {
    const char* default_part;
    const char* additional_part;
    const char* sent;  // null: no User-Agent value at all
  } cases[] = {
      {"A/1", "B/2", "A/1 B/2"},
      {"A/1", "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.default_part + std::string("|") + c.additional_part);
    UserAgent::default_user_agent_ = c.default_part;
    UserAgent::additional_user_agent_ = c.additional_part;
    InternetData d(veltro_ustring(server().HttpUrl("/echo")));
    d.SetValueForHTTPSendHeaders(veltro_ustring("User-Agent"),
                                 veltro_ustring("caller/9"));
    // An ordinary field set the same way must get through, which shows that only User-Agent is
    // replaced.
    d.SetValueForHTTPSendHeaders(veltro_ustring("X-Extra"),
                                 veltro_ustring("yes"));
    ASSERT_TRUE(d.Download());
    std::string echoed = Body(d);
    EXPECT_EQ(echoed.find("caller/9"), std::string::npos) << echoed;
    EXPECT_NE(echoed.find("X-Extra: yes\n"), std::string::npos) << echoed;
    if (c.sent) {
      EXPECT_NE(echoed.find(std::string("User-Agent: ") + c.sent + "\n"),
                std::string::npos)
          << echoed;
    } else {
      // Either no field or an empty one: nothing of the caller's.
      std::size_t at = echoed.find("User-Agent:");
      // The npos test comes first because compare throws on a position past the end. The counts 13
      // and 12 are the lengths of the two literals, with and without the space.
      EXPECT_TRUE(at == std::string::npos ||
                  echoed.compare(at, 13, "User-Agent: \n") == 0 ||
                  echoed.compare(at, 12, "User-Agent:\n") == 0)
          << echoed;
    }
  }
}

// Unlike Download, an upload leaves the body already held in place and adds the new response
// behind it.
TEST_F(SyncTransferTest, UploadsAppendTheirBodies) {
  InternetData d(veltro_ustring(server().HttpUrl("/echo")));
  EXPECT_FALSE(d.UploadWithProgress(nullptr));  // no request body
  const unsigned char first[] = "one";
  d.set_send_data(first, 3);
  ASSERT_TRUE(d.UploadWithProgress(nullptr));
  std::string after_one = Body(d);
  EXPECT_EQ(after_one.rfind("POST /echo\n", 0), 0u);
  unsigned char second[] = "two";
  d.set_send_data(second, 3);  // borrowed this time
  ASSERT_TRUE(d.UploadWithProgress(nullptr));
  std::string both = Body(d);
  ASSERT_GT(both.size(), after_one.size());
  EXPECT_EQ(both.compare(0, after_one.size(), after_one), 0);
  // The last request line starts exactly where the first response ended, so the second response
  // follows with nothing between them.
  EXPECT_EQ(both.rfind("POST /echo\n"), after_one.size());
  EXPECT_EQ(both.substr(both.size() - 3), "two");
  EXPECT_EQ(second[0], 't');  // the borrowed buffer is left alone
}

// The body is requested as 200000 bytes in chunks of 20000 with a short delay between them, so
// that it arrives in several pieces and more than one update can be seen.
TEST_F(SyncTransferTest, ReportsProgress) {
  InternetData d(veltro_ustring(
      server().HttpUrl("/bytes?n=200000&chunk=20000&delay_ms=5")));
  RecordingProgress progress;
  ASSERT_TRUE(d.DownloadWithProgress(&progress));
  EXPECT_EQ(progress.steps, 1);
  EXPECT_GT(progress.updates, 1);
  EXPECT_EQ(progress.last_progress, 100.0);
  EXPECT_EQ(progress.last_text, "");
  // The record still points at the receiver after the call has returned; the plain Download below
  // sets the pointer back to null.
  EXPECT_EQ(d.progress_callback_, &progress);
  ASSERT_TRUE(d.Download());
  EXPECT_EQ(d.progress_callback_, nullptr);
}

// The test never runs the loop itself, so the timer can fire only if the blocking Download serves
// this thread's run loop. The body comes as ten pieces 20 ms apart, which leaves the 20 ms timer
// ample time to fall due before the transfer ends.
TEST_F(SyncTransferTest, ServesTheRunLoopWhileWaiting) {
  bool fired = false;
  platform::RunLoop::Current().AddTimer(std::chrono::milliseconds(20),
                                        [&] { fired = true; });
  InternetData d(
      veltro_ustring(server().HttpUrl("/slow?n=100&chunk=10&interval_ms=20")));
  ASSERT_TRUE(d.Download());
  EXPECT_TRUE(fired);
}

}  // namespace
}  // namespace internet
}  // namespace veltro
