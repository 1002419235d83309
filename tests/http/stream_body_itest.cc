// Streamed bodies (InternetData::stream_body_) against the local test
// server: the pieces reach OnBodyPiece in order and add up to the body,
// the record keeps none of it, and the transfer otherwise ends as usual.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/connection.h"
#include "tests/support/recording_delegate.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::BytesPattern;
using loomwire_test::RecordingDelegate;
using loomwire_test::TestServer;
using utils::veltro_ustring;

// Collects the pieces and checks that each piece's figures agree with the
// ConnectionDidReceiveData that follows it.
class PieceCollector : public RecordingDelegate {
 public:
  void OnBodyPiece(InternetData* data,
                   void* /*context*/,
                   const unsigned char* bytes,
                   std::size_t length,
                   long long received,
                   long long expected) override {
    body.append(reinterpret_cast<const char*>(bytes), length);
    statuses.push_back(data->status_code_);
    if (pieces == 0) {
      for (const platform::ResponseHead& head : data->ResponseHeads())
        first_piece_heads.push_back(head.status_line);
    }
    held_during_pieces += data->data_length_;
    EXPECT_EQ(received, static_cast<long long>(body.size()));
    last_piece_received = received;
    last_piece_expected = expected;
    ++pieces;
  }
  bool ConnectionDidReceiveData(InternetData* data,
                                long long received,
                                long long expected,
                                bool first,
                                void* context) override {
    EXPECT_EQ(received, last_piece_received);
    EXPECT_EQ(expected, last_piece_expected);
    EXPECT_EQ(first, data_calls == 0);
    if (stop_after >= 0 && received >= stop_after)
      accept_data = false;
    return RecordingDelegate::ConnectionDidReceiveData(data, received, expected,
                                                       first, context);
  }

  std::string body;
  std::vector<int> statuses;
  // The status line of every head the record had at the first piece.
  std::vector<std::string> first_piece_heads;
  unsigned long held_during_pieces = 0;
  long long last_piece_received = -2;
  long long last_piece_expected = -2;
  int pieces = 0;
  long long stop_after = -1;  // refuse once this many bytes have arrived
};

class StreamBodyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  static const TestServer& server() { return TestServer::Get(); }

  static bool RunUntilComplete(const RecordingDelegate& delegate) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    platform::RunLoop& loop = platform::RunLoop::Current();
    while (delegate.completed == 0) {
      if (std::chrono::steady_clock::now() > deadline)
        return false;
      loop.RunOnce(deadline);
    }
    return true;
  }
};

// Fixed length and chunked, asynchronous and blocking: the whole body
// passes through the pieces, none stays in the record, the held-body limit
// does not apply, and the transfer finishes as usual.
TEST_F(StreamBodyTest, PiecesMakeTheBody) {
  const std::size_t n = 3 * 1024 * 1024 + 17;
  struct Case {
    const char* query;
    long long expected;
  } cases[] = {
      {"", static_cast<long long>(n)},
      {"&chunked=1&chunk=100000", -1},
  };
  for (const Case& c : cases) {
    for (bool async : {true, false}) {
      SCOPED_TRACE(std::string(c.query) + (async ? " async" : " blocking"));
      InternetData d(veltro_ustring(
          server().HttpUrl("/bytes?n=" + std::to_string(n) + c.query)));
      d.stream_body_ = true;
      d.max_body_bytes_ = 1 << 20;
      PieceCollector collector;
      if (async) {
        d.DownloadWithDelegate(&collector, nullptr);
        ASSERT_TRUE(RunUntilComplete(collector));
      } else {
        d.delegate_ = &collector;
        EXPECT_TRUE(d.Download());
      }
      EXPECT_EQ(collector.calls,
                (std::vector<std::string>{"data", "finish", "on finished",
                                          "complete"}));
      EXPECT_GT(collector.pieces, 1);
      EXPECT_EQ(collector.data_calls, collector.pieces);
      EXPECT_TRUE(collector.body == BytesPattern(n));
      EXPECT_EQ(collector.last_piece_expected, c.expected);
      EXPECT_EQ(collector.bytes_received_, static_cast<int64_t>(n));
      EXPECT_EQ(collector.statuses.front(), 200);
      EXPECT_EQ(collector.held_during_pieces, 0u);
      // An empty body afterwards: the transfer still counts as loaded.
      EXPECT_NE(d.data_, nullptr);
      EXPECT_EQ(d.data_length_, 0u);
      EXPECT_EQ(d.status_code_, 200);
      EXPECT_EQ(d.ValueForHTTPHeaderField(veltro_ustring("Content-Type")),
                veltro_ustring("application/octet-stream"));
    }
  }
}

// The status is there with the first piece, so an error page can be told
// from the body.
TEST_F(StreamBodyTest, StatusComesWithThePieces) {
  InternetData d(
      veltro_ustring(server().HttpUrl("/status/404?body=missing%20page")));
  d.stream_body_ = true;
  PieceCollector collector;
  d.delegate_ = &collector;
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(collector.body, "missing page");
  EXPECT_EQ(collector.statuses, (std::vector<int>{404}));
}

// Every head up to the final response is the record's by the first piece
// of body, and the heads after the transfer are the same ones: a second
// transfer of the record starts them afresh.
TEST_F(StreamBodyTest, HeadsAreCurrentAtTheFirstPiece) {
  InternetData d(veltro_ustring(server().HttpUrl("/chain?n=2")));
  d.stream_body_ = true;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    PieceCollector collector;
    d.delegate_ = &collector;
    EXPECT_TRUE(d.Download());
    EXPECT_EQ(collector.body, "done");
    const std::vector<std::string> expected = {
        "HTTP/1.1 302 Found", "HTTP/1.1 302 Found", "HTTP/1.1 200 OK"};
    EXPECT_EQ(collector.first_piece_heads, expected);
    std::vector<std::string> after;
    for (const platform::ResponseHead& head : d.ResponseHeads())
      after.push_back(head.status_line);
    EXPECT_EQ(after, expected);
  }
}

// Refusing in ConnectionDidReceiveData stops a streamed transfer as it
// stops any other: ConnectionDidComplete, no finish, no further piece.
TEST_F(StreamBodyTest, RefusalStopsTheStream) {
  InternetData d(
      veltro_ustring(server().HttpUrl("/bytes?n=4000000&chunk=65536")));
  d.stream_body_ = true;
  PieceCollector collector;
  collector.stop_after = 100000;
  d.DownloadWithDelegate(&collector, nullptr);
  ASSERT_TRUE(RunUntilComplete(collector));
  EXPECT_EQ(collector.calls, (std::vector<std::string>{"data", "complete"}));
  std::size_t at_stop = collector.body.size();
  EXPECT_GE(at_stop, 100000u);
  EXPECT_LT(at_stop, 4000000u);
  // Nothing arrives after the refusal.
  auto until =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (std::chrono::steady_clock::now() < until)
    platform::RunLoop::Current().RunOnce(until);
  EXPECT_EQ(collector.body.size(), at_stop);
  EXPECT_EQ(d.data_, nullptr);
}

// Without a delegate a blocking streamed transfer drops the pieces and
// still reports success; a body held from before stays as it was.
TEST_F(StreamBodyTest, NoDelegateAndHeldBody) {
  InternetData d(veltro_ustring(server().HttpUrl("/bytes?n=5000")));
  d.stream_body_ = true;
  EXPECT_TRUE(d.Download());
  EXPECT_EQ(d.data_length_, 0u);

  InternetData held(veltro_ustring(server().HttpUrl("/bytes?n=300")));
  unsigned long length = 0;
  auto again = [&] {
    return held.SendAndRead(held.url_, nullptr, &length, nullptr, nullptr,
                            false, false, false, veltro_ustring("anonymous"),
                            veltro_ustring(), nullptr);
  };
  ASSERT_TRUE(again());
  held.stream_body_ = true;
  PieceCollector collector;
  held.delegate_ = &collector;
  EXPECT_TRUE(again());
  EXPECT_EQ(length, 300u);
  EXPECT_TRUE(std::string(reinterpret_cast<char*>(held.data_),
                          held.data_length_) == BytesPattern(300));
  EXPECT_TRUE(collector.body == BytesPattern(300));
}

}  // namespace
}  // namespace internet
}  // namespace veltro
