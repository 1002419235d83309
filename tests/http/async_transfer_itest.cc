// Asynchronous transfers against the local test server, driven by this
// thread's run loop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "loomwire/internet/http/internet_data.h"
#include "loomwire/platform/connection.h"
#include "tests/support/recording_delegate.h"
#include "tests/support/test_server.h"

namespace veltro {
namespace internet {
namespace {

using loomwire_test::Body;
using loomwire_test::BytesPattern;
using loomwire_test::RecordingDelegate;
using loomwire_test::TestServer;
using utils::CNotificationCenter;
using utils::veltro_ustring;

// Serves the run loop until `done` holds or ten seconds pass.
bool RunUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  platform::RunLoop& loop = platform::RunLoop::Current();
  // The condition is tested before the clock, so an event that satisfies it in the last wait still
  // counts as success.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // Each wait is capped at 100 ms, and at the overall deadline, so that `done` is tested again
    // even when no event arrives.
    loop.RunOnce(std::min(deadline, std::chrono::steady_clock::now() +
                                        std::chrono::milliseconds(100)));
  }
  return true;
}

// Serves the run loop for a while, to see that nothing more arrives.
void RunFor(std::chrono::milliseconds span) {
  auto deadline = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < deadline)
    platform::RunLoop::Current().RunOnce(deadline);
}

class AsyncTransferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test waits on a server
    // that isn't there.
    ASSERT_TRUE(server().Available()) << "test server not running";
  }
  static const TestServer& server() { return TestServer::Get(); }
};

TEST_F(AsyncTransferTest, FinishedTransfer) {
  std::vector<std::string> posted;
  int id = CNotificationCenter::Default().AddObserver(
      "async.finished",
      [&](const char* name, void*) { posted.push_back(name); });
  RecordingDelegate delegate("async.finished", "async.failed");
  InternetData d(veltro_ustring(server().HttpUrl("/bytes?n=5000")));
  // Only the address matters: it must come back to the delegate unchanged.
  int context = 7;
  // This call only starts the transfer. The record is marked as loading and holds a connection at
  // once, but callbacks come from the run loop, which RunUntil drives below.
  d.DownloadWithDelegate(&delegate, &context);
  EXPECT_TRUE(d.is_loading_);
  EXPECT_NE(d.connection_, nullptr);
  EXPECT_TRUE(delegate.calls.empty());  // nothing before the loop runs
  ASSERT_TRUE(RunUntil([&] { return delegate.completed > 0; }));
  // The order is part of the contract: data first, then the finish callback, the named "finished"
  // notification, and completion last. Waiting for completion therefore means that the earlier
  // steps are done.
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{
                                "data", "finish", "on finished", "complete"}));
  EXPECT_EQ(delegate.last_context, &context);
  EXPECT_EQ(posted, (std::vector<std::string>{"async.finished"}));
  EXPECT_EQ(delegate.bytes_received_, 5000);
  EXPECT_DOUBLE_EQ(delegate.percent_complete_, 100.0);
  EXPECT_EQ(Body(d), BytesPattern(5000));
  EXPECT_FALSE(d.is_loading_);
  EXPECT_EQ(d.connection_, nullptr);
  EXPECT_EQ(d.status_code_, 200);
  CNotificationCenter::Default().RemoveObserver(id);
}

// Each case lists the exact callbacks for one kind of failure. All end with "fail", "on failed"
// and "complete", and none reports a finish. Only the dropped connection has "data" first, because
// 100 of its 1000 bytes arrive before the loss.
TEST_F(AsyncTransferTest, FailedTransfers) {
  struct Case {
    std::string url;
    std::vector<std::string> calls;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(TestServer::ClosedPort()) + "/",
       {"fail 'Internet request failed: Could not connect to the server.'",
        "on failed 'Internet request failed: Could not connect to the "
        "server.'",
        "complete"}},
      {server().HttpUrl("/drop?n=1000&after=100"),
       {"data",
        "fail 'Internet request failed: The network connection was lost.'",
        "on failed 'Internet request failed: The network connection was "
        "lost.'",
        "complete"}},
      // The delegate gives up after the wrong password was refused once.
      {server().HttpUrl("/basic-auth?user=u&pass=p"),
       {"fail 'Internet request failed: The user cancelled authentication.'",
        "on failed 'Internet request failed: The user cancelled "
        "authentication.'",
        "complete"}},
      // Not a URL at all: still ends through the delegate.
      {"just text",
       {"fail 'Internet request failed: unsupported URL'",
        "on failed 'Internet request failed: unsupported URL'", "complete"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> posted;
    int id = CNotificationCenter::Default().AddObserver(
        "async.failed",
        [&](const char* name, void*) { posted.push_back(name); });
    RecordingDelegate delegate("async.finished", "async.failed");
    InternetData d(veltro_ustring(c.url));
    d.DownloadWithDelegate(&delegate, nullptr);
    ASSERT_TRUE(RunUntil([&] { return delegate.completed > 0; }));
    EXPECT_EQ(delegate.calls, c.calls);
    // The failure is posted once, under the second name given to the delegate.
    EXPECT_EQ(posted, (std::vector<std::string>{"async.failed"}));
    EXPECT_EQ(d.connection_, nullptr);
    // A failure leaves is_loading_ set.
    EXPECT_TRUE(d.is_loading_);
    CNotificationCenter::Default().RemoveObserver(id);
  }
}

TEST_F(AsyncTransferTest, RefusedDataEndsTheTransfer) {
  RecordingDelegate delegate;
  // The delegate turns down the first data it is offered. That ends the transfer with "complete"
  // alone, neither finish nor failure, and leaves no body on the record.
  delegate.accept_data = false;
  InternetData d(veltro_ustring(
      server().HttpUrl("/slow?n=5000&chunk=500&interval_ms=10")));
  d.DownloadWithDelegate(&delegate, nullptr);
  ASSERT_TRUE(RunUntil([&] { return delegate.completed > 0; }));
  // The full body would take 10 chunks at 10 ms intervals, about 100 ms, so 200 ms is long enough
  // for a transfer that had not stopped to show further calls.
  RunFor(std::chrono::milliseconds(200));
  EXPECT_EQ(delegate.calls, (std::vector<std::string>{"data", "complete"}));
  EXPECT_EQ(d.data_, nullptr);
  EXPECT_EQ(d.connection_, nullptr);
}

TEST_F(AsyncTransferTest, Upload) {
  RecordingDelegate delegate;
  InternetData d(veltro_ustring(server().HttpUrl("/echo")));
  const unsigned char body[] = "sent body";
  // The length 9 leaves out the terminating zero of the literal.
  d.set_send_data(body, 9);
  d.UploadWithDelegate(&delegate, nullptr);
  ASSERT_TRUE(RunUntil([&] { return delegate.completed > 0; }));
  std::string echoed = Body(d);
  // rfind with position 0 can only match at the start, which makes this a prefix test. The echo
  // begins with the request line and ends with the body that was sent.
  EXPECT_EQ(echoed.rfind("POST /echo\n", 0), 0u) << echoed;
  EXPECT_EQ(echoed.substr(echoed.size() - 9), "sent body");
}

// The delegate deletes the record inside its completion callback, so the test must not touch `d`
// after the wait or delete it itself. One path succeeds and the other loses its connection,
// covering both ways to reach completion.
TEST_F(AsyncTransferTest, DelegateMayDestroyTheRecordWhenComplete) {
  for (const char* path : {"/bytes?n=100", "/drop?n=100&after=10"}) {
    SCOPED_TRACE(path);
    RecordingDelegate delegate;
    delegate.destroy_on_complete = true;
    auto* d = new InternetData(veltro_ustring(server().HttpUrl(path)));
    d->DownloadWithDelegate(&delegate, nullptr);
    ASSERT_TRUE(RunUntil([&] { return delegate.completed > 0; }));
    // Keeps the loop running after the deletion, so that a late event for the destroyed record or
    // a second completion would show up.
    RunFor(std::chrono::milliseconds(50));
    EXPECT_EQ(delegate.completed, 1);
  }
}

TEST_F(AsyncTransferTest, RecordDestroyedMidTransferHearsNothingMore) {
  RecordingDelegate delegate;
  auto* d = new InternetData(veltro_ustring(
      server().HttpUrl("/slow?n=2000&chunk=100&interval_ms=20")));
  d->DownloadWithDelegate(&delegate, nullptr);
  // Waiting for the first callback makes sure the transfer is under way. The body needs 20 chunks
  // at 20 ms intervals, about 400 ms, so most of it is still to come.
  ASSERT_TRUE(RunUntil([&] { return !delegate.calls.empty(); }));
  // A second transfer on the same record, the first one released but still
  // running: both must stop.
  d->DownloadWithDelegate(&delegate, nullptr);
  delete d;
  // Counted right after the deletion; any callback that the loop delivers later would raise the
  // number.
  std::size_t seen = delegate.calls.size();
  RunFor(std::chrono::milliseconds(400));
  EXPECT_EQ(delegate.calls.size(), seen);
  EXPECT_EQ(delegate.completed, 0);
}

TEST_F(AsyncTransferTest, TwoTransfersOnOneRecord) {
  RecordingDelegate delegate;
  InternetData d(veltro_ustring(server().HttpUrl("/bytes?n=300")));
  d.DownloadWithDelegate(&delegate, nullptr);
  // The loop has not run yet, so the first transfer is still pending when the URL changes. The
  // total of 300 + 400 = 700 bytes below shows that each transfer kept the URL it was started
  // with.
  d.url_ = server().HttpUrl("/bytes?n=400");
  d.DownloadWithDelegate(&delegate, nullptr);
  ASSERT_TRUE(RunUntil([&] { return delegate.completed == 2; }));
  // Leaves time for a wrong third completion to appear before the count is checked again.
  RunFor(std::chrono::milliseconds(50));
  EXPECT_EQ(delegate.completed, 2);
  // Both report to the same record: the second body is appended to the
  // first one still held.
  EXPECT_EQ(d.data_length_, 700u);
  EXPECT_EQ(d.connection_, nullptr);
}

TEST_F(AsyncTransferTest, SynchronousTransferInsideAnEvent) {
  InternetData inner(veltro_ustring(server().HttpUrl("/bytes?n=64")));
  bool inner_ok = false;
  RecordingDelegate delegate;
  // Runs a blocking download from within a callback of the outer transfer, while the run loop is
  // still handling that event. The inner transfer must be able to finish without the outer one
  // returning first.
  delegate.on_finish = [&](InternetData*) { inner_ok = inner.Download(); };
  InternetData outer(veltro_ustring(server().HttpUrl("/bytes?n=32")));
  outer.DownloadWithDelegate(&delegate, nullptr);
  ASSERT_TRUE(RunUntil([&] { return delegate.completed > 0; }));
  EXPECT_TRUE(inner_ok);
  // The two bodies differ in length, so data delivered to the wrong record would be noticed.
  EXPECT_EQ(Body(inner), BytesPattern(64));
  EXPECT_EQ(Body(outer), BytesPattern(32));
}

TEST_F(AsyncTransferTest, ManyAtOnceOnOneThread) {
  const int kCount = 60;
  // Held by pointer so that each record keeps its address while the vector grows; transfers
  // already started refer to them.
  std::vector<std::unique_ptr<InternetData>> records;
  RecordingDelegate delegate;
  for (int i = 0; i < kCount; ++i) {
    // Sizes run from 0 to 59 * 53 = 3127 bytes, so the first record covers an empty body. Every
    // third response is chunked and even indexes use HTTPS, which gives all four combinations: 0
    // is chunked over HTTPS, 1 plain over HTTP, 2 plain over HTTPS and 3 chunked over HTTP.
    std::string path = "/bytes?n=" + std::to_string(i * 53);
    if (i % 3 == 0)
      path += "&chunked=1&chunk=100";
    records.push_back(std::make_unique<InternetData>(veltro_ustring(
        i % 2 ? server().HttpUrl(path) : server().HttpsLocalhostUrl(path))));
    records.back()->DownloadWithDelegate(&delegate, nullptr);
  }
  // All records share one delegate, so its counter reaches kCount only when every transfer has
  // completed, in whatever order.
  ASSERT_TRUE(RunUntil([&] { return delegate.completed == kCount; }));
  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(records[i]->status_code_, 200);
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing whole bodies; the trace gives
    // the index instead.
    EXPECT_TRUE(Body(*records[i]) == BytesPattern(i * 53));
  }
}

}  // namespace
}  // namespace internet
}  // namespace veltro
