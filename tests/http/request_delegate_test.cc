// The connection delegate driven by synthetic events: progress arithmetic,
// what the client is told, and how challenges are answered.
#include "loomwire/internet/http/request_delegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/connection.h"

namespace veltro {
namespace internet {
namespace {

using platform::AuthChallenge;
using platform::Credential;
using platform::HttpResponse;
using platform::HttpResponsePtr;

// Writes every call it gets as one line.
class RecordingProgress : public utils::IProgressCallback {
 public:
  void SetProgress(double percent) override {
    calls.push_back("progress " + Number(percent));
  }
  void SetStep(double percent) override {
    calls.push_back("step " + Number(percent));
  }
  void Update() override { calls.push_back("update"); }
  // The text arrives as UTF-16 units typed unsigned short. The cast to char16_t lets the string
  // class take it, and the end is found by the terminating zero.
  void SetText(const unsigned short* text) override {
    calls.push_back(
        "text '" +
        utils::veltro_ustring(reinterpret_cast<const char16_t*>(text)).utf8() +
        "'");
  }
  // Two decimals make truncation visible: a percentage of 66.67 would print differently from the
  // 66.00 that integer division gives.
  static std::string Number(double d) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", d);
    return buffer;
  }
  std::vector<std::string> calls;
};

// A record that writes down what its connection delegate tells it.
class RecordingClient : public InternetData {
 public:
  // Records the figures as passed, so the expected lines show whether the count is a running total
  // or the size of one piece.
  void ConnectionDidReceiveData(void* /*sender*/,
                                long long received,
                                long long expected,
                                bool first) override {
    calls.push_back("data " + std::to_string(received) + "/" +
                    std::to_string(expected) + (first ? " first" : ""));
  }
  void ConnectionDidFinishLoading(void* /*sender*/) override {
    calls.push_back("finish");
  }
  void ConnectionDidCancelAuthentication(void* /*sender*/) override {
    calls.push_back("cancelled");
  }
  void ConnectionDidFail(void* /*sender*/,
                         const utils::veltro_ustring& message) override {
    calls.push_back("fail '" + message.utf8() + "'");
  }
  std::vector<std::string> calls;
};

HttpResponsePtr Response(int64_t expected_length, int status = 200) {
  platform::HeaderFields fields;
  fields["Content-Type"] = "text/plain";
  return std::make_shared<const HttpResponse>(
      status, fields, expected_length,
      *platform::Url::Parse("http://127.0.0.1/x"));
}

// The parse result is dereferenced unchecked, so callers must pass a URL that parses.
platform::UrlRequest FirstRequest(const char* url) {
  return platform::UrlRequest::WithUrl(*platform::Url::Parse(url));
}

// One call is one HandleData event of that many bytes. The tests depend on the number of events as
// well as the total, because the first event is reported differently from later ones.
void Feed(InternetRequestDelegate& d, std::size_t piece) {
  std::vector<unsigned char> bytes(piece, 'x');
  d.HandleData(bytes.data(), bytes.size());
}

// Step is 4096 * 100 / expected and progress is received * 100 / expected, both in integers. For
// 1000 bytes the step is 409600 / 1000 = 409, and 500 bytes read give 50. The first piece yields
// the step and a progress of 0 without a text; later pieces yield progress, update and text. An
// unknown length counts as -1, hence the step of -409600 and 30 * 100 / -1 = -3000.
TEST(RequestDelegateTest, ProgressArithmetic) {
  struct Case {
    const char* name;
    bool has_response;
    int64_t expected;
    std::vector<std::size_t> pieces;
    std::vector<std::string> calls;  // progress receiver, finish included
  } cases[] = {
      {"known length",
       true,
       1000,
       {300, 200, 500},
       {"step 409.00", "progress 0.00", "progress 50.00", "update",
        "text '500 bytes read'", "progress 100.00", "update",
        "text '1000 bytes read'", "progress 100.00", "update", "text ''"}},
      // Integer division: 2 of 3 bytes is 66, not 66.67.
      {"truncated",
       true,
       3,
       {1, 1, 1},
       {"step 136533.00", "progress 0.00", "progress 66.00", "update",
        "text '2 bytes read'", "progress 100.00", "update",
        "text '3 bytes read'", "progress 100.00", "update", "text ''"}},
      // A 4096-byte block is under 1 % of the whole: step 0.
      {"long body",
       true,
       409601,
       {409600, 1},
       {"step 0.00", "progress 0.00", "progress 100.00", "update",
        "text '409601 bytes read'", "progress 100.00", "update", "text ''"}},
      {"no response",
       false,
       -1,
       {10, 20},
       {"step -409600.00", "progress 0.00", "progress -3000.00", "update",
        "text '30 bytes read'", "progress 100.00", "update", "text ''"}},
      {"unknown length",
       true,
       -1,
       {10, 20},
       {"step -409600.00", "progress 0.00", "progress -3000.00", "update",
        "text '30 bytes read'", "progress 100.00", "update", "text ''"}},
      // A body arriving after an announced length of 0: reported as an
      // unknown length, never divided by zero.
      {"zero length",
       true,
       0,
       {10, 20},
       {"step -409600.00", "progress 0.00", "progress -3000.00", "update",
        "text '30 bytes read'", "progress 100.00", "update", "text ''"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingProgress progress;
    InternetRequestDelegate d(nullptr, &progress);
    // Without a response the expected length stays -1, so this row must produce the same calls as
    // the one with an unknown length.
    if (c.has_response)
      d.HandleResponse(Response(c.expected));
    for (std::size_t piece : c.pieces)
      Feed(d, piece);
    // Finishing adds a last progress of 100, an update and an empty text that clears the byte
    // count, even after the negative figures of an unknown length.
    d.HandleFinish();
    // Compares the whole list, so an extra, missing or reordered call fails the row.
    EXPECT_EQ(progress.calls, c.calls);
    EXPECT_FALSE(d.IsRunning());
  }
}

TEST(RequestDelegateTest, FiftyMillionBytesEndAtOneHundredPercent) {
  // byte count × 100 exceeds 32 bits long before the end.
  const int64_t kTotal = 50000000;
  RecordingProgress progress;
  InternetRequestDelegate d(nullptr, &progress);
  d.HandleResponse(Response(kTotal));
  // Ten pieces of 5,000,000 bytes. The product passes the signed 32-bit limit at the fifth piece
  // (2,500,000,000) and the unsigned one at the ninth (4,500,000,000).
  std::vector<unsigned char> piece(kTotal / 10, 'x');
  for (int i = 0; i < 10; ++i)
    d.HandleData(piece.data(), piece.size());
  // Stops the test here if there are fewer calls, because size() - 3 below is unsigned and would
  // wrap around to an index far outside the vector.
  ASSERT_GE(progress.calls.size(), 3u);
  // HandleFinish has not been called, so this 100 is the computed figure for the tenth piece and
  // not the fixed one sent at the end.
  EXPECT_EQ(progress.calls[progress.calls.size() - 3], "progress 100.00");
  EXPECT_EQ(progress.calls.back(), "text '50000000 bytes read'");
  EXPECT_EQ(d.LoadedData().size(), static_cast<std::size_t>(kTotal));
}

// The client hears of the first piece at once, with its bytes counted, whereas the progress
// receiver gets no byte count until the second.
TEST(RequestDelegateTest, ClientSeesRunningTotalsAndFirstOnce) {
  RecordingClient client;
  InternetRequestDelegate d(&client);
  d.HandleResponse(Response(1000));
  Feed(d, 300);
  Feed(d, 200);
  Feed(d, 500);
  d.HandleFinish();
  // A reused delegate starts afresh after finishing.
  Feed(d, 7);
  // After the finish the first flag is set again, but the count and the expected length carry on:
  // 1000 + 7 gives 1007/1000.
  EXPECT_EQ(client.calls,
            (std::vector<std::string>{"data 300/1000 first", "data 500/1000",
                                      "data 1000/1000", "finish",
                                      "data 1007/1000 first"}));

  // An announced length of 0 reaches the client as it is (the default
  // InternetDataDelegate then keeps its figure at 0), though the progress
  // receiver hears an unknown length.
  RecordingClient zero_client;
  // Attached so that both listeners are present for a zero length. Its calls are not compared
  // here; the zero length row of ProgressArithmetic holds those figures.
  RecordingProgress progress;
  InternetRequestDelegate zero(&zero_client, &progress);
  zero.HandleResponse(Response(0));
  Feed(zero, 4);
  Feed(zero, 6);
  EXPECT_EQ(zero_client.calls,
            (std::vector<std::string>{"data 4/0 first", "data 10/0"}));
}

// A failure and a cancelled challenge both stop the delegate and bring the progress to 100, but
// they reach the client through different methods. Neither block sends a response or data first,
// so an end must work as the very first event.
TEST(RequestDelegateTest, EndsAreReported) {
  {
    RecordingProgress progress;
    RecordingClient client;
    InternetRequestDelegate d(&client, &progress);
    d.HandleFailure("The request timed out.");
    EXPECT_FALSE(d.IsRunning());
    // The stored description is the bare reason, while the receiver and the client get it with the
    // prefix. value_or turns a missing description into a failed comparison instead of an invalid
    // access.
    EXPECT_EQ(d.ErrorDescription().value_or(""), "The request timed out.");
    EXPECT_EQ(progress.calls,
              (std::vector<std::string>{
                  "progress 100.00", "update",
                  "text 'Internet request failed: The request timed out.'"}));
    EXPECT_EQ(client.calls,
              (std::vector<std::string>{
                  "fail 'Internet request failed: The request timed out.'"}));
  }
  {
    RecordingProgress progress;
    RecordingClient client;
    InternetRequestDelegate d(&client, &progress);
    d.HandleChallengeCancelled();
    EXPECT_FALSE(d.IsRunning());
    EXPECT_EQ(progress.calls, (std::vector<std::string>{
                                  "progress 100.00", "update",
                                  "text 'Internet request was cancelled'"}));
    EXPECT_EQ(client.calls, (std::vector<std::string>{"cancelled"}));
  }
}

// A delegate counts as running from construction, before any request or response, so a caller
// waiting on IsRunning does not stop too early. Until a response comes, status 0 and length -1
// stand for not known.
TEST(RequestDelegateTest, StateBeforeAnyResponse) {
  InternetRequestDelegate d(nullptr);
  EXPECT_TRUE(d.IsRunning());
  EXPECT_FALSE(d.WasCancelled());
  EXPECT_EQ(d.StatusCode(), 0);
  EXPECT_TRUE(d.AllHeaderFields().empty());
  EXPECT_EQ(d.ExpectedLength(), -1);
  EXPECT_FALSE(d.ErrorDescription().has_value());
  d.HandleResponse(Response(5, 404));
  EXPECT_EQ(d.StatusCode(), 404);
  // The field was stored as Content-Type and is looked up in lower case, so the map has to ignore
  // case in names.
  EXPECT_EQ(d.AllHeaderFields().at("content-type"), "text/plain");
}

// A credential is sent when nothing has failed before and the proposed credential, if there is
// one, has no password. What goes out is then the delegate's own user, not the proposed one: with
// "p" proposed and "u" set, "u" is sent.
TEST(RequestDelegateTest, AnswersEachChallengeChainOnce) {
  struct Case {
    const char* name;
    int previous_failures;
    std::optional<Credential> proposed;
    const char* user;  // set on the delegate, or null
    AuthChallenge::Disposition disposition;
    const char* sent_user;
    bool still_running;
  } cases[] = {
      {"first, defaults", 0, std::nullopt, nullptr,
       AuthChallenge::Disposition::kUseCredential, "anonymous", true},
      {"first, given user", 0, std::nullopt, "u",
       AuthChallenge::Disposition::kUseCredential, "u", true},
      // Our own credential was refused: give up.
      {"refused before", 1, std::nullopt, "u",
       AuthChallenge::Disposition::kCancel, "", false},
      // A stored credential with a password is never used.
      {"proposed with password", 0, Credential{"p", "secret"}, "u",
       AuthChallenge::Disposition::kCancel, "", false},
      {"proposed without password", 0, Credential{"p", ""}, "u",
       AuthChallenge::Disposition::kUseCredential, "u", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InternetRequestDelegate d(nullptr);
    // Sets the origin that may be answered, which matches the URL inside Response(). Without this
    // call the challenge would be let through with kContinue and no row would get its expected
    // disposition.
    d.HandleWillSendRequest(FirstRequest("http://127.0.0.1/x"), nullptr);
    // Rows with a null user leave both setters uncalled, which tests the defaults: the name
    // "anonymous" and an empty password.
    if (c.user) {
      d.SetUsername(c.user);
      d.SetPassword("pw");
    }
    AuthChallenge challenge(c.previous_failures, c.proposed, Response(0, 401),
                            "Basic");
    // The decision is written into the challenge object, so the checks read it from there.
    d.HandleChallenge(challenge);
    EXPECT_EQ(challenge.disposition(), c.disposition);
    EXPECT_EQ(d.IsRunning(), c.still_running);
    // Cancelled rows carry no credential to look at, so their empty sent_user is a filler and is
    // not compared.
    if (c.disposition == AuthChallenge::Disposition::kUseCredential) {
      EXPECT_EQ(challenge.credential().user, c.sent_user);
      EXPECT_EQ(challenge.credential().password, c.user ? "pw" : "");
      EXPECT_EQ(challenge.credential().persistence,
                platform::kCredentialPersistenceForSession);
    }
  }
}

// Credentials answer only the origin of the first request; any other
// origin's challenge is let through as the response, still running.
TEST(RequestDelegateTest, AnswersOnlyTheFirstRequestsOrigin) {
  struct Case {
    const char* name;
    const char* first;       // the first request's URL, or null for none
    const char* challenger;  // the URL that answered 401
    bool answered;
  } cases[] = {
      {"same origin", "http://u:p@127.0.0.1/a", "http://127.0.0.1:80/b", true},
      {"host differs", "http://127.0.0.1:8080/", "http://localhost:8080/",
       false},
      {"port differs", "http://127.0.0.1:8080/", "http://127.0.0.1:8081/",
       false},
      {"scheme differs", "http://127.0.0.1/", "https://127.0.0.1:80/", false},
      {"no first request", nullptr, "http://127.0.0.1/", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InternetRequestDelegate d(nullptr);
    // A null response marks a request that no redirect led to, and that one fixes the origin. In
    // the last row the delegate sees just the redirected request below.
    if (c.first)
      d.HandleWillSendRequest(FirstRequest(c.first), nullptr);
    // A redirect elsewhere does not move the origin.
    d.HandleWillSendRequest(FirstRequest("http://elsewhere.test/"),
                            Response(0, 302));
    d.SetUsername("alice");
    d.SetPassword("pw");
    // Built by hand instead of with Response(), because the answering URL has to vary from row to
    // row.
    AuthChallenge challenge(0, std::nullopt,
                            std::make_shared<const HttpResponse>(
                                401, platform::HeaderFields(), 12,
                                *platform::Url::Parse(c.challenger)),
                            "Basic");
    d.HandleChallenge(challenge);
    EXPECT_EQ(challenge.disposition(),
              c.answered ? AuthChallenge::Disposition::kUseCredential
                         : AuthChallenge::Disposition::kContinue);
    // Holds for both outcomes: unlike kCancel, letting a challenge through does not end the
    // transfer.
    EXPECT_TRUE(d.IsRunning());
  }
}

TEST(RequestDelegateTest, FollowsRedirectsUnchanged) {
  RecordingClient client;
  InternetRequestDelegate d(&client);
  platform::UrlRequest request =
      platform::UrlRequest::WithUrl(*platform::Url::Parse("http://h/next"));
  // Gives the header comparison below something to find; with no fields set, a delegate that
  // dropped them could still pass.
  request.SetValue("X-Kept", "1");
  platform::UrlRequest sent =
      d.HandleWillSendRequest(request, Response(0, 302));
  EXPECT_EQ(sent.url, request.url);
  EXPECT_EQ(sent.header_fields, request.header_fields);
  EXPECT_EQ(sent.method, request.method);
}

TEST(RequestDelegateTest, ReservationIsCapped) {
  InternetRequestDelegate huge(nullptr);
  huge.HandleResponse(Response(107374182400LL));  // 100 GB announced
  // Checked before any data arrives, so the capacity comes from the announced length alone. An
  // upper bound is enough here, since a server can announce any size without sending it.
  EXPECT_LE(huge.LoadedData().capacity(),
            InternetRequestDelegate::kMaxReservation);

  InternetRequestDelegate exact(nullptr);
  exact.HandleResponse(Response(1024));
  // Below the cap the announced length is reserved exactly, so a body of that size needs no
  // regrowth.
  EXPECT_EQ(exact.LoadedData().capacity(), 1024u);
}

// Release passes ownership of the block to the caller, who must give it back with std::free, not
// delete. The buffer can be filled again afterwards, as the appends after the first Release show.
TEST(BodyBufferTest, GrowsAndHandsOver) {
  BodyBuffer buffer;
  unsigned char* empty = buffer.Release();
  ASSERT_NE(empty, nullptr);  // an empty body is still a body
  std::free(empty);

  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    // Lengths run from 0 to 36, so empty appends are covered too, and the letter changes with each
    // piece so that a misplaced one shows. The total is 27 rounds of 666 bytes, 17982, which makes
    // the buffer grow many times over.
    std::string piece(static_cast<std::size_t>(i % 37), char('a' + i % 26));
    buffer.Append(reinterpret_cast<const unsigned char*>(piece.data()),
                  piece.size());
    expected += piece;
  }
  // Must stop the test on a mismatch: the comparison below reads expected.size() bytes from the
  // block and would run past the end of a shorter one.
  ASSERT_EQ(buffer.size(), expected.size());
  unsigned char* block = buffer.Release();
  // The length is given explicitly because the block is raw bytes, with no promise of a
  // terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), expected.size()),
            expected);
  EXPECT_EQ(buffer.size(), 0u);
  std::free(block);
}

}  // namespace
}  // namespace internet
}  // namespace veltro
